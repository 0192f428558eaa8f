/*
 * Reduces phone numbers and e-mail addresses to comparable keys, so that matching is a plain
 * string comparison and a batch look-up can index by the same keys.
 */
#include "shell/contacts/contact_matching.h"

#include "text/text_rules.h"

namespace threadmere::contacts {

std::string phone_digits(std::string_view text) {
  std::string digits;
  for (const char32_t c : text::decode_utf8(text)) {
    if (text::is_digit(c)) text::append_utf8(digits, c);
  }
  return digits;
}

// "+1 555 010 2030" gives "15550102030" and its tail "5550102030"; "555-010-2030" gives only the
// latter, as its full string and its tail coincide in the set. The shared tail makes the two
// match.
std::set<std::string> phone_match_keys(std::string_view text) {
  std::set<std::string> keys;
  std::u32string digits;
  for (const char32_t c : text::decode_utf8(text)) {
    if (text::is_digit(c)) digits.push_back(c);
  }
  if (digits.empty()) return keys;
  keys.insert(text::encode_utf8(digits));
  // Digits are counted as characters: a non-ASCII digit is more than one byte.
  if (digits.size() >= PHONE_TAIL_DIGITS) {
    keys.insert(text::encode_utf8(std::u32string_view(digits).substr(digits.size() - PHONE_TAIL_DIGITS)));
  }
  return keys;
}

std::string email_match_key(std::string_view text) { return text::case_fold(text::trim(text)); }

bool phone_numbers_match(std::string_view first, std::string_view second) {
  const std::set<std::string> first_keys = phone_match_keys(first);
  for (const std::string& key : phone_match_keys(second)) {
    if (first_keys.contains(key)) return true;
  }
  return false;
}

bool email_addresses_match(std::string_view first, std::string_view second) {
  const std::string key = email_match_key(first);
  // Without the check for an empty key, two blank texts would match each other.
  return !key.empty() && key == email_match_key(second);
}

}  // namespace threadmere::contacts
