// The script that tells the page about an export: a DOM CustomEvent with a
// detail object, dispatched on window. The detail's texts are written as
// ASCII-only JSON so that any path reaches the page intact whatever the
// script's transport does with non-ASCII bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace threadmere {

inline constexpr const char* EXPORT_STARTED_EVENT = "imessage-export-started";
inline constexpr const char* EXPORT_FINISHED_EVENT = "imessage-export-finished";
inline constexpr const char* EXPORT_FAILED_EVENT = "imessage-export-failed";
inline constexpr const char* EXPORT_CANCELLED_EVENT = "imessage-export-cancelled";

// An event's detail: a path, or nothing (an empty object).
struct ExportEventDetail {
  std::optional<std::string> path;
};

// A JSON string literal with every character outside printable ASCII written
// as \u escapes (UTF-16 pairs above U+FFFF). Bytes that are not UTF-8 become
// U+FFFD, since JSON cannot carry them. Not the API's writer (to_json_text):
// that one refuses such bytes and leaves U+007F as it is, while a file path
// from the disk must always reach the page.
std::string ascii_json_string(std::string_view utf8);

// {"path": "..."} or {}.
std::string export_event_detail_json(const ExportEventDetail& detail);

// window.dispatchEvent(new CustomEvent("<name>", { detail: <detail> }));
std::string export_event_script(std::string_view event_name, const ExportEventDetail& detail = {});

}  // namespace threadmere
