// Display cleaning, applied to every message text the system shows, counts or
// exports: control characters become blanks, an agent marker word and all
// after it are cut, leading "+x"/"-x" switch runs are stripped, and runs of
// white space collapse to one blank. Pure and thread-safe; never fails.
#pragma once

#include <string>
#include <string_view>

namespace threadmere {

inline constexpr std::u32string_view DISPLAY_CUT_MARKER = U"cursor-agent";

// Ill-formed UTF-8 is read as U+FFFD first.
std::string clean_display_text(std::string_view text);

// The same cleaning of text already known to be well-formed UTF-8, written
// into out (whose buffer is reused, so a scan cleans without allocating).
void clean_valid_display_text(std::string_view valid_utf8, std::string& out);

}  // namespace threadmere
