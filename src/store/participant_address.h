// The normalised form in which participant addresses are listed and looked up:
// e-mail addresses trimmed and lower-cased, phone-like identifiers reduced to
// their digits (with a leading "+" kept), anything else only trimmed. Pure;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace threadmere {

std::string normalize_participant_address(std::string_view address);

}  // namespace threadmere
