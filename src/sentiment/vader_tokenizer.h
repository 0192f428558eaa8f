// How VADER reads a text before scoring it: each emoji code point is replaced
// by its description, the result is split on white space, and a word keeps
// its edge punctuation only when stripping it would leave two characters or
// fewer (so ":)" survives and "good!!" becomes "good"). Also counts the "!"
// and "?" the substituted text contains. Each token is looked up once in the
// lexicon's word table; the text is read without an allocation per token.
// Pure; safe from any thread (each thread keeps its own scratch buffers).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "sentiment/vader_lexicon.h"

namespace threadmere {

struct VaderToken {
  VaderWordId word = UNKNOWN_WORD;  // the id of Python lower() of the token
  bool all_caps = false;            // Python isupper() of the token as written
  bool negation = false;            // a negation word, or "n't" inside the lower-cased token
};

struct VaderText {
  std::vector<VaderToken> tokens;
  std::size_t exclamation_marks = 0;
  std::size_t question_marks = 0;
};

// Ill-formed UTF-8 is read as U+FFFD. Reuses the storage of text.
void read_vader_text(std::string_view utf8_text, const VaderLexicon& lexicon, VaderText& text);

}  // namespace threadmere
