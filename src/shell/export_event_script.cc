/*
 * Builds the JavaScript statement that announces an export event. The event name and the path both
 * go through the same escaper, so a quote, backslash or line break in either cannot end its string
 * literal early.
 */
#include "shell/export_event_script.h"

#include <unicode/utf8.h>

#include <cstdio>

namespace threadmere {
namespace {

void append_u_escape(std::string& out, unsigned unit) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
  out += buffer;
}

}  // namespace

std::string ascii_json_string(std::string_view utf8) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT advances i itself, hence the loop header without an increment, and sets c negative
    // for an ill-formed sequence.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    switch (c) {
      // Inside this switch, continue moves on to the next character of the loop, skipping the
      // range checks below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else if (c <= 0xFFFF) {
      append_u_escape(out, static_cast<unsigned>(c));
    } else {
      append_u_escape(out, U16_LEAD(c));
      append_u_escape(out, U16_TRAIL(c));
    }
  }
  out += '"';
  return out;
}

std::string export_event_detail_json(const ExportEventDetail& detail) {
  if (!detail.path) return "{}";
  return "{\"path\": " + ascii_json_string(*detail.path) + "}";
}

std::string export_event_script(std::string_view event_name, const ExportEventDetail& detail) {
  return "window.dispatchEvent(new CustomEvent(" + ascii_json_string(event_name) +
         ", { detail: " + export_event_detail_json(detail) + " }));";
}

}  // namespace threadmere
