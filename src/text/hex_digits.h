// Bytes as text: two lower-case hexadecimal digits per byte, high nibble
// first, the way digests and random identifiers are written. A pure function.
#pragma once

#include <span>
#include <string>

namespace threadmere::text {

inline std::string lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex += DIGITS[byte >> 4];
    hex += DIGITS[byte & 0x0F];
  }
  return hex;
}

}  // namespace threadmere::text
