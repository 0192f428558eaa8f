// The one JSON writer of the API. Values are nlohmann::ordered_json, so maps
// keep their insertion order; the text is written the way the service has
// always written it: ", " and ": " separators, ASCII only with lower-case
// \u escapes (surrogate pairs beyond U+FFFF), "/" unescaped, reals in the
// shortest round-trip form that always carries a point or an exponent.
// The writer is a pure function; a JsonValue is a plain value its holder owns.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace threadmere {

using JsonValue = nlohmann::ordered_json;

// The value, or null when there is none.
template <typename T>
JsonValue json_or_null(const std::optional<T>& value) {
  return value ? JsonValue(*value) : JsonValue(nullptr);
}

// A value that has no JSON text (a non-finite real, a string that is not UTF-8).
class JsonWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string to_json_text(const JsonValue& value);  // throws JsonWriteError

// The same text appended piece by piece, for writers that stream a large
// document from typed records instead of building its tree first.
void append_json(std::string& out, const JsonValue& value);     // throws JsonWriteError
void append_json_string(std::string& out, std::string_view utf8);  // throws JsonWriteError
void append_json_integer(std::string& out, int64_t value);

// A double as Python's repr writes it: "2.0", "0.25", "1e-05", "1e+16", "-0.0".
std::string format_real(double value);  // throws JsonWriteError when not finite

}  // namespace threadmere
