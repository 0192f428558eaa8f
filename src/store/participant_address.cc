/*
 * Picks the form by content: an at sign first, then digits.
 */
#include "store/participant_address.h"

#include "text/text_rules.h"

namespace threadmere {

std::string normalize_participant_address(std::string_view address) {
  const std::string_view trimmed = text::trim(address);
  if (trimmed.find('@') != std::string_view::npos) return text::to_lower(trimmed);
  std::string digits;
  for (char32_t c : text::decode_utf8(trimmed)) {
    if (text::is_digit(c)) text::append_utf8(digits, c);  // copied as they are, not turned into ASCII
  }
  if (digits.empty()) return std::string(trimmed);
  // At least one digit was found, so trimmed is not empty and front() is valid: "+1 (555) 010"
  // gives "+1555010".
  return trimmed.front() == '+' ? "+" + digits : digits;
}

}  // namespace threadmere
