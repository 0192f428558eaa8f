// A PropertyList is one value of an Apple property list, the format of the
// small description files beside an iPhone or iPad backup (Info.plist,
// Manifest.plist, Status.plist). Both encodings that occur there are read:
// the XML text form and the binary form ("bplist00"). A parsed value owns
// everything it holds and is a plain, immutable tree; parsing reads nothing
// but the bytes it is given and is safe from any thread.
//
// What is kept of each kind: strings as UTF-8; integers as signed 64-bit
// values; reals and dates as doubles (a date as seconds since
// 2001-01-01T00:00:00Z, as both encodings count them); data as raw bytes;
// arrays in order; dictionaries with their keys in file order. Sets read as
// arrays, UIDs as integers, and the binary null as an empty data value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace threadmere {

// Deeper than any description file goes; also what stops a binary list whose
// references run in a circle.
inline constexpr std::size_t MAX_PROPERTY_LIST_DEPTH = 64;
// Bounds the work of a binary list whose objects refer to each other many times.
inline constexpr std::size_t MAX_PROPERTY_LIST_VALUES = 1'000'000;

// The bytes are not a property list this reader understands.
class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PropertyList {
 public:
  enum class Kind { string, integer, real, boolean, date, data, array, dictionary };

  static PropertyList of_string(std::string text) { return PropertyList(Kind::string, std::move(text)); }
  static PropertyList of_data(std::string bytes) { return PropertyList(Kind::data, std::move(bytes)); }
  static PropertyList of_integer(int64_t value);
  static PropertyList of_real(double value);
  static PropertyList of_date(double seconds_since_2001);
  static PropertyList of_boolean(bool value);
  static PropertyList of_array(std::vector<PropertyList> items);
  static PropertyList of_dictionary(std::vector<std::pair<std::string, PropertyList>> entries);

  Kind kind() const { return kind_; }

  // Each accessor answers nullopt (or null) when the value is of another kind.
  std::optional<std::string_view> string() const;
  std::optional<int64_t> integer() const;
  std::optional<double> real() const;
  std::optional<bool> boolean() const;
  std::optional<double> date() const;  // seconds since 2001-01-01T00:00:00Z
  std::optional<std::string_view> data() const;
  const std::vector<PropertyList>* array() const;
  const std::vector<std::pair<std::string, PropertyList>>* dictionary() const;

  // The value under key in a dictionary (the first one, should a key repeat);
  // null when this is not a dictionary or has no such key.
  const PropertyList* find(std::string_view key) const;

 private:
  PropertyList(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  explicit PropertyList(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;  // string or data
  int64_t integer_ = 0;
  double real_ = 0;  // real or date
  bool boolean_ = false;
  std::vector<PropertyList> items_;
  std::vector<std::pair<std::string, PropertyList>> entries_;
};

// Reads a whole property list in either encoding. Throws PropertyListError.
PropertyList parse_property_list(std::string_view bytes);

// A date as "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds); nullopt outside the
// years 1 to 9999 or when not finite.
std::optional<std::string> property_list_date_text(double seconds_since_2001);

}  // namespace threadmere
