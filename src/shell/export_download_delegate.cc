/*
 * Takes a CSV response from the web view to a file on disk and tells the page how it went. The
 * policy decision turns the response into a download, the download gets this object as its
 * delegate, and from then on the download drives the work: first the destination, then finish or
 * failure. Two containers keyed by the download's hash link those calls, one for chosen
 * destinations and one for dismissed panels. Neither is locked.
 */
#include "shell/export_download_delegate.h"

#include <openssl/rand.h>

#include <array>
#include <system_error>

#include "text/hex_digits.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

std::string random_uuid_hex() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
  // Keeps the low four bits and forces the high four to 0100: 0xAB becomes 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Forces the top two bits to 10, so this byte's first hex digit is 8, 9, a or b: 0xFF becomes
  // 0xBF.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return text::lower_hex(bytes);
}

// A dangling symbolic link counts as absent. With the error_code overload, a path that cannot be
// examined gives false instead of an exception.
bool exists_following_links(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::string proposed_export_file_name(const std::optional<std::string>& suggested_filename) {
  std::string name = suggested_filename && !suggested_filename->empty() ? *suggested_filename : DEFAULT_EXPORT_FILE_NAME;
  // Example: "reports/May.CSV" becomes "May.CSV" and keeps its ending, while "reports/may" becomes
  // "may.csv".
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (!text::ends_with_folded(name, ".csv")) name += ".csv";
  return name;
}

// Appending to the full path keeps the temporary file in the chosen file's directory, so the final
// rename stays within one directory.
std::filesystem::path temporary_download_path(const std::filesystem::path& chosen) {
  return std::filesystem::path(chosen.string() + "." + random_uuid_hex() + ".download");
}

ExportDownloadDelegate::ExportDownloadDelegate(WebView& webview, SavePanelFactory save_panels)
    : webview_(webview), save_panels_(std::move(save_panels)) {}

NavigationResponsePolicy ExportDownloadDelegate::decide_policy_for_navigation_response(
    std::optional<std::string_view> mime_type) {
  const std::string folded = text::case_fold(mime_type.value_or(""));
  return folded == "text/csv" || folded == "application/csv" ? NavigationResponsePolicy::download
                                                             : NavigationResponsePolicy::allow;
}

void ExportDownloadDelegate::navigation_response_did_become_download(Download& download) {
  download.set_delegate(*this);
}

void ExportDownloadDelegate::navigation_action_did_become_download(Download& download) {
  download.set_delegate(*this);
}

void ExportDownloadDelegate::decide_destination(Download& download, const std::optional<std::string>& suggested_filename,
                                                const DestinationHandler& completion_handler) {
  const DownloadKey key = key_of(download);
  std::unique_ptr<SavePanel> panel = save_panels_();
  panel->set_can_create_directories(true);
  panel->set_allowed_file_types({"csv"});
  panel->set_name_field_string_value(proposed_export_file_name(suggested_filename));
  if (!panel->run_modal()) {
    // Recorded before the handler runs, because refusing the download makes it fail, and
    // download_did_fail must find the key to stay silent.
    cancelled_downloads_.insert(key);
    completion_handler(std::nullopt);
    dispatch_event(EXPORT_CANCELLED_EVENT);
    return;
  }
  const std::filesystem::path chosen = panel->chosen_path();
  // Something already there stays intact until the new file is complete.
  const std::filesystem::path download_path = exists_following_links(chosen) ? temporary_download_path(chosen) : chosen;
  // Stored before the handler lets the download proceed, so finish and failure find it. A key can
  // recur, as GTK's is the object's address; a leftover record is then overwritten.
  destinations_.insert_or_assign(key, DestinationRecord{chosen, download_path});
  completion_handler(download_path);
  dispatch_event(EXPORT_STARTED_EVENT, {chosen.string()});
}

void ExportDownloadDelegate::download_did_finish(Download& download) {
  const auto found = destinations_.find(key_of(download));
  if (found == destinations_.end()) {
    dispatch_event(EXPORT_FINISHED_EVENT);
    return;
  }
  // Copied because erase destroys the map's record, and both paths are still needed below.
  const DestinationRecord record = found->second;
  destinations_.erase(found);
  // The paths differ only when a file already existed at the chosen path. If the rename fails, the
  // temporary file is removed and the page hears of a failure.
  if (record.download_path != record.requested_path) {
    std::error_code error;
    std::filesystem::rename(record.download_path, record.requested_path, error);
    if (error) {
      remove_quietly(record.download_path);
      dispatch_event(EXPORT_FAILED_EVENT);
      return;
    }
  }
  dispatch_event(EXPORT_FINISHED_EVENT, {record.requested_path.string()});
}

void ExportDownloadDelegate::download_did_fail(Download& download) {
  const DownloadKey key = key_of(download);
  if (const auto found = destinations_.find(key); found != destinations_.end()) {
    // A download writing straight to the chosen path leaves what the web view left there.
    if (found->second.download_path != found->second.requested_path) remove_quietly(found->second.download_path);
    destinations_.erase(found);
  }
  // The page already got the cancelled event when the panel was dismissed, so a failure event
  // would report the same export twice. Erasing also frees the key for reuse.
  if (cancelled_downloads_.erase(key) > 0) return;
  dispatch_event(EXPORT_FAILED_EVENT);
}

void ExportDownloadDelegate::dispatch_event(std::string_view event_name, const ExportEventDetail& detail) {
  webview_.evaluate_script(export_event_script(event_name, detail));
}

std::unique_ptr<ExportDownloadDelegate> create_export_download_delegate(WebView& webview,
                                                                        SavePanelFactory save_panels) {
  return std::make_unique<ExportDownloadDelegate>(webview, std::move(save_panels));
}

}  // namespace threadmere
