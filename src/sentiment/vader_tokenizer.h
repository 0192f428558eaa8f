// How VADER reads a text before scoring it: each emoji code point is replaced
// by its description, the result is split on white space, and a word keeps
// its edge punctuation only when stripping it would leave two characters or
// fewer (so ":)" survives and "good!!" becomes "good"). Also counts the "!"
// and "?" the substituted text contains. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sentiment/vader_lexicon.h"

namespace threadmere {

struct VaderToken {
  std::string lower;      // Python lower() of the token, UTF-8; every look-up uses it
  bool all_caps = false;  // Python isupper() of the token as written
};

struct VaderText {
  std::vector<VaderToken> tokens;
  std::size_t exclamation_marks = 0;
  std::size_t question_marks = 0;
};

// Ill-formed UTF-8 is read as U+FFFD.
VaderText read_vader_text(std::string_view utf8_text, const VaderLexicon& lexicon);

}  // namespace threadmere
