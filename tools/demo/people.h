// The people of the demo archive and how their addresses are written: the
// owner's two accounts, and for each contact (numbered from 0 by the planner)
// a phone number and an e-mail address. Every number is in a range reserved
// for fiction (555-01xx, 020 7946 0xxx) and every mailbox at an example domain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "demo/random.h"

namespace threadmere::demo {

inline constexpr std::string_view OWNER_EMAIL = "demo.owner@example.com";
inline constexpr std::string_view OWNER_PHONE = "+12125550100";  // line 0100 is never given to a contact
inline constexpr std::string_view IMESSAGE_ACCOUNT = "E:demo.owner@example.com";
inline constexpr std::string_view SMS_ACCOUNT = "P:+12125550100";
inline constexpr std::string_view IMESSAGE_ACCOUNT_GUID = "6A1D3F52-0B8E-4C27-9D4A-3E5F7B9C1D20";
inline constexpr std::string_view SMS_ACCOUNT_GUID = "C5E8B0A4-7F31-4D69-8B2E-14A9D6F03C7B";

// The ways people type a number into their address book.
enum class PhoneStyle : uint8_t { E164, Dressed, Local, Dashed, Fullwidth, ArabicIndic, Devanagari };

struct PhoneNumber {
  bool uk = false;
  int area = 0;      // US area code
  int exchange = 0;  // US: the three digits after the area code
  int line = 0;      // last four digits (UK: 0000-0999 of the 020 7946 0xxx range)
};

// Distinct people get distinct numbers: 555-0101..0199 in a list of area
// codes first, then the 555 area code itself.
PhoneNumber phone_number_of(uint32_t person_index, bool uk);

std::string format_phone(const PhoneNumber& number, PhoneStyle style);

// The person's names; past 600 people, names come round again.
std::string_view first_name_of(uint32_t person_index);
std::string_view last_name_of(uint32_t person_index);

// One of three spellings of the person's name at one of the example domains,
// chosen with rng.
std::string email_of(uint32_t person_index, Rng& rng);

}  // namespace threadmere::demo
