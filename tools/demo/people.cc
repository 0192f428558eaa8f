/*
 * Derives a contact's name and phone number from the contact's index alone, and an e-mail address
 * from the index and two random choices. phone_number_of yields the parts of a number and
 * format_phone spells them in a chosen style, so one number can appear in several spellings.
 * Nothing is stored between calls.
 */
#include "demo/people.h"

#include <cstdio>
#include <iterator>

#include "demo/text.h"
#include "demo/vocabulary.h"

namespace threadmere::demo {
namespace {

// Area codes for the reserved 555-01xx numbers.
inline constexpr int AREA_CODES[] = {415, 202, 312, 617, 206, 512, 718, 305, 404,
                                     503, 702, 212, 646, 773, 808, 917, 213, 201};

// Replaces ASCII digits by the digits of another script (U+FF10, U+0660, U+0966).
std::string with_digits_of(std::string_view text, char32_t zero) {
  std::string out;
  for (const char character : text) {
    if (character < '0' || character > '9') {
      out.push_back(character);
      continue;
    }
    const char32_t code_point = zero + static_cast<char32_t>(character - '0');
    // Encodes the digit as UTF-8, in two bytes below U+0800 and three from there on. With zero at
    // U+0660 the digit 5 is U+0665, bytes D9 A5.
    if (code_point < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
  return out;
}

}  // namespace

PhoneNumber phone_number_of(uint32_t person_index, bool uk) {
  if (uk) return {true, 0, 0, static_cast<int>(person_index % 1000)};
  constexpr uint32_t AREAS = std::size(AREA_CODES);
  constexpr uint32_t BLOCK = AREAS * 99;
  const uint32_t block = person_index / BLOCK;
  const uint32_t in_block = person_index % BLOCK;
  if (block == 0) return {false, AREA_CODES[in_block % AREAS], 555, static_cast<int>(101 + in_block / AREAS)};
  return {false, 555, static_cast<int>(block), static_cast<int>(in_block)};
}

// The last three styles use the plain +1 pattern and swap its digits afterwards; the plus sign
// stays ASCII. UK numbers have just a bare and a spaced form.
std::string format_phone(const PhoneNumber& number, PhoneStyle style) {
  char buffer[64];
  if (number.uk) {
    const bool spaced = style != PhoneStyle::E164;
    std::snprintf(buffer, sizeof buffer, spaced ? "+44 20 7946 0%03d" : "+442079460%03d", number.line);
    return buffer;
  }
  const char* pattern = "+1%03d%03d%04d";
  if (style == PhoneStyle::Dressed) pattern = "+1 (%03d) %03d-%04d";
  if (style == PhoneStyle::Local) pattern = "(%03d) %03d-%04d";
  if (style == PhoneStyle::Dashed) pattern = "%03d-%03d-%04d";
  std::snprintf(buffer, sizeof buffer, pattern, number.area, number.exchange, number.line);
  switch (style) {
    case PhoneStyle::Fullwidth:
      return with_digits_of(buffer, U'\uFF10');
    case PhoneStyle::ArabicIndic:
      return with_digits_of(buffer, U'\u0660');
    case PhoneStyle::Devanagari:
      return with_digits_of(buffer, U'\u0966');
    default:
      return buffer;
  }
}

std::string_view first_name_of(uint32_t person_index) { return FIRST_NAMES[person_index % std::size(FIRST_NAMES)]; }

std::string_view last_name_of(uint32_t person_index) {
  // The quotient shifts the last name one further on each pass through the first names, which
  // delays repeated pairs. Lists of 30 and 20 names would give persons 0, 30 and 60 the last names
  // 0, 11 and 2.
  return LAST_NAMES[(person_index / std::size(FIRST_NAMES) + person_index) % std::size(LAST_NAMES)];
}

std::string email_of(uint32_t person_index, Rng& rng) {
  const std::string_view first = first_name_of(person_index);
  const std::string_view last = last_name_of(person_index);
  std::string email;
  switch (rng.below(3)) {
    case 0:
      email = std::string(first) + "." + std::string(last);
      break;
    case 1:
      email = std::string(first.substr(0, 1)) + std::string(last);
      break;
    default:
      email = to_lower_ascii(std::string(first) + std::string(last));
      break;
  }
  // From the second pass through the first names on, the index is added to tell namesakes apart.
  if (person_index >= std::size(FIRST_NAMES)) append_number(email, person_index);
  email += "@";
  email += rng.pick(Phrases(EMAIL_DOMAINS));
  return email;
}

}  // namespace threadmere::demo
