// The export download bridge: the web view's navigation delegate and the
// delegate of the downloads it starts. CSV responses become downloads; the
// user picks the destination in a save panel; a file already at the chosen
// path is replaced only when the download has finished, in one rename; and
// the page hears about each export through one of four export events.
// One instance per web view, kept for the web view's life. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/desktop_platform.h"
#include "shell/export_event_script.h"

namespace threadmere {

inline constexpr const char* DEFAULT_EXPORT_FILE_NAME = "imessage-analysis.csv";

enum class NavigationResponsePolicy { allow, download };

struct DestinationRecord {
  std::filesystem::path requested_path;
  std::filesystem::path download_path;
  bool operator==(const DestinationRecord&) const = default;
};

using DownloadKey = std::uintptr_t;
// Called once with the destination, or with nothing to refuse the download.
using DestinationHandler = std::function<void(const std::optional<std::filesystem::path>& destination)>;

class ExportDownloadDelegate {
 public:
  ExportDownloadDelegate(WebView& webview, SavePanelFactory save_panels);
  ExportDownloadDelegate(const ExportDownloadDelegate&) = delete;
  ExportDownloadDelegate& operator=(const ExportDownloadDelegate&) = delete;

  // A missing MIME type counts as empty.
  NavigationResponsePolicy decide_policy_for_navigation_response(std::optional<std::string_view> mime_type);
  void navigation_response_did_become_download(Download& download);
  void navigation_action_did_become_download(Download& download);
  // Runs the save panel, then answers the handler once.
  void decide_destination(Download& download, const std::optional<std::string>& suggested_filename,
                          const DestinationHandler& completion_handler);
  void download_did_finish(Download& download);
  // The error is not needed: cancelled downloads are known by key.
  void download_did_fail(Download& download);

  // Downloads with a chosen destination that have not yet finished or failed.
  const std::map<DownloadKey, DestinationRecord>& destinations() const { return destinations_; }
  // Downloads whose save panel was dismissed, until their failure arrives.
  const std::set<DownloadKey>& cancelled_downloads() const { return cancelled_downloads_; }

 private:
  static DownloadKey key_of(const Download& download) { return download.hash(); }
  // Sends one export event into the page.
  void dispatch_event(std::string_view event_name, const ExportEventDetail& detail = {});

  WebView& webview_;
  SavePanelFactory save_panels_;
  std::map<DownloadKey, DestinationRecord> destinations_;
  std::set<DownloadKey> cancelled_downloads_;
};

std::unique_ptr<ExportDownloadDelegate> create_export_download_delegate(WebView& webview,
                                                                        SavePanelFactory save_panels);

// The name the save panel proposes for a suggested file name: its last path
// component, "imessage-analysis.csv" when there is none, ".csv" appended when
// it does not end so (in any case).
std::string proposed_export_file_name(const std::optional<std::string>& suggested_filename);

// "<chosen>.<32 lower-case hex digits of a random version 4 UUID>.download".
std::filesystem::path temporary_download_path(const std::filesystem::path& chosen);

}  // namespace threadmere
