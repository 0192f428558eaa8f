// How an address asked about is matched with a contact's numbers and
// addresses. Telephone numbers match by their digits: two numbers match when
// their digit strings are equal, or when both have at least ten digits and
// the last ten are equal (so +1 555 010 2030 meets 555-010-2030 and a short
// code meets only itself). E-mail addresses match when equal after trimming
// and full case folding. Digits, trimming and folding follow the text rules.
// Pure functions of plain values; safe from any thread.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace threadmere::contacts {

// Enough digits to carry an area code; also the length of the shared tail.
inline constexpr std::size_t PHONE_TAIL_DIGITS = 10;

// The digit characters of the text, in order, copied unchanged.
std::string phone_digits(std::string_view text);

// The digit string and, from ten digits on, its last ten digits; empty
// without digits. Two numbers match exactly when their key sets meet.
std::set<std::string> phone_match_keys(std::string_view text);

// The text trimmed and case-folded; empty for a blank text.
std::string email_match_key(std::string_view text);

bool phone_numbers_match(std::string_view first, std::string_view second);
bool email_addresses_match(std::string_view first, std::string_view second);

}  // namespace threadmere::contacts
