// The VADER lexicon: word valences, emoji descriptions and the rule word lists
// (boosters, negations, special-case phrases), parsed once from the embedded
// data files at first use and immutable afterwards. Every lower-case word the
// lists or the rules name is interned: a token is looked up once and the
// rules then compare small ids instead of strings. The one instance lives
// until the program exits and may be read from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace threadmere {

using VaderWordId = uint32_t;
inline constexpr VaderWordId UNKNOWN_WORD = 0;  // a text no list and no rule names

// What the lists say of one interned word.
struct VaderWord {
  double valence = 0.0;
  double booster = 0.0;
  bool in_lexicon = false;
  bool is_booster = false;
  bool is_negation = false;  // one of the negation words; "n't" is the reader's test
  bool starts_phrase = false;
};

// A special-case or booster phrase of two or three words, as ids.
struct VaderPhrase {
  std::array<VaderWordId, 3> words{};
  size_t length = 0;
  double value = 0.0;
};

// The words the rules name, by id.
struct VaderRuleWords {
  VaderWordId kind, of, no, or_word, nor, never, so, this_word, without, doubt, least, at, very, but;
};

// Lower-case words by id, found by an open-addressing hash of their bytes.
class VaderWordTable {
 public:
  VaderWordTable();
  // The word's id, made on first sight.
  VaderWordId intern(std::string_view lower);
  // UNKNOWN_WORD for a text that was never interned.
  VaderWordId find(std::string_view lower) const;
  size_t size() const { return spellings_.size(); }

 private:
  void grow();
  std::vector<std::string> spellings_;  // by id; the unknown word's is empty
  std::vector<VaderWordId> slots_;      // a power of two long, at most half full
};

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

  VaderWordTable ids;
  // By id; words[UNKNOWN_WORD] says nothing of anything.
  std::vector<VaderWord> words;
  VaderRuleWords rule{};
  std::vector<VaderPhrase> special_cases;    // keys are distinct, so order does not matter
  std::vector<VaderPhrase> booster_phrases;  // the booster keys of more than one word
};

// Parses on the first call (thread-safe); later calls return the same object.
const VaderLexicon& vader_lexicon();

}  // namespace threadmere
