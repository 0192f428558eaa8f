// The VADER lexicon: word valences, emoji descriptions and the rule word lists
// (boosters, negations, special-case phrases), parsed once from the embedded
// data files at first use and immutable afterwards. The one instance lives
// until the program exits and may be read from any thread.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace threadmere {

struct VaderLexicon {
  // Lower-case word or emoticon -> mean valence, roughly -4 to 4.
  std::unordered_map<std::string, double> word_valence;
  // One code point -> its UTF-32 description ("grinning face"). Emoji of
  // several code points are left out: text is substituted one code point at
  // a time, so they could never match.
  std::unordered_map<char32_t, std::u32string> emoji_description;
  // Booster or dampener word or two-word phrase -> +0.293 or -0.293.
  std::unordered_map<std::string, double> booster_scalar;
  std::unordered_set<std::string> negation_words;
  // Phrase of two or three words -> the valence it imposes.
  std::unordered_map<std::string, double> special_case_valence;
};

// Parses on the first call (thread-safe); later calls return the same object.
const VaderLexicon& vader_lexicon();

}  // namespace threadmere
