#include "sentiment/vader_tokenizer.h"

#include <string>

#include "sentiment/python_text.h"

namespace threadmere {
namespace {

// Python's string.punctuation: ASCII only, so "…", "’" and "¡" stay on a word.
bool is_ascii_punctuation(char32_t c) {
  return (c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') ||
         (c >= U'{' && c <= U'~');
}

// Every emoji key is beyond ASCII (the lowest is U+00A9).
constexpr char32_t FIRST_EMOJI_KEY = 0xA9;
constexpr char32_t KELVIN_SIGN = 0x212A;

// Emoji become words; a blank goes before a description unless the text just
// had one, never after it ("😀good" reads "grinning facegood"). False, with
// substituted untouched, when the text holds no emoji.
bool substitute_emoji(const std::u32string& code_points, const VaderLexicon& lexicon, std::u32string& substituted) {
  size_t first = 0;
  for (; first < code_points.size(); ++first) {
    const char32_t c = code_points[first];
    if (c >= FIRST_EMOJI_KEY && lexicon.emoji_description.contains(c)) break;
  }
  if (first == code_points.size()) return false;
  substituted.assign(code_points, 0, first);
  bool after_blank = first == 0 || code_points[first - 1] == U' ';
  for (size_t index = first; index < code_points.size(); ++index) {
    const char32_t c = code_points[index];
    const auto emoji = c >= FIRST_EMOJI_KEY ? lexicon.emoji_description.find(c) : lexicon.emoji_description.end();
    if (emoji == lexicon.emoji_description.end()) {
      substituted.push_back(c);
      after_blank = c == U' ';  // a blank exactly; tabs and line breaks do not count
      continue;
    }
    if (!after_blank) substituted.push_back(U' ');
    substituted += emoji->second;
    after_blank = false;
  }
  return true;
}

// Python's str.strip(string.punctuation), kept only when more than two
// characters remain: ":)" and "ok!" stay as written, "good!!" becomes "good".
std::u32string_view strip_edge_punctuation(std::u32string_view piece) {
  std::size_t begin = 0;
  std::size_t end = piece.size();
  while (begin < end && is_ascii_punctuation(piece[begin])) ++begin;
  while (end > begin && is_ascii_punctuation(piece[end - 1])) --end;
  if (end - begin <= 2) return piece;
  return piece.substr(begin, end - begin);
}

// Every key and rule word is lower-case ASCII, and the Kelvin sign is the one
// code point beyond ASCII whose lower case is ASCII ("k"). A token holding
// any other lowers to something no list names; its ASCII letters still
// lower as Python lowers them, which is all the "n't" test needs.
VaderToken read_token(std::u32string_view token, const VaderLexicon& lexicon, std::string& lowered) {
  lowered.clear();
  bool matchable = true;
  bool ascii = true;
  bool has_upper = false;
  bool has_lower = false;
  for (const char32_t c : token) {
    if (c < 0x80) {
      const bool upper = c >= U'A' && c <= U'Z';
      has_upper = has_upper || upper;
      has_lower = has_lower || (c >= U'a' && c <= U'z');
      lowered.push_back(static_cast<char>(upper ? c + 32 : c));
      continue;
    }
    ascii = false;
    if (c == KELVIN_SIGN) {
      lowered.push_back('k');
    } else {
      matchable = false;
      lowered.push_back('\x80');  // stands for any other lower case; never part of "n't"
    }
  }
  VaderToken read;
  read.word = matchable ? lexicon.ids.find(lowered) : UNKNOWN_WORD;
  read.negation = lexicon.words[read.word].is_negation || lowered.find("n't") != std::string::npos;
  read.all_caps = ascii ? has_upper && !has_lower : python_isupper(token);
  return read;
}

}  // namespace

void read_vader_text(std::string_view utf8_text, const VaderLexicon& lexicon, VaderText& read) {
  read.tokens.clear();
  read.exclamation_marks = 0;
  read.question_marks = 0;
  thread_local std::u32string decoded;
  thread_local std::u32string substituted;
  thread_local std::string lowered;
  decode_utf8_lossy(utf8_text, decoded);
  const std::u32string& text = substitute_emoji(decoded, lexicon, substituted) ? substituted : decoded;
  std::size_t position = 0;
  while (position < text.size()) {
    const char32_t c = text[position];
    if (c == U'!') ++read.exclamation_marks;
    if (c == U'?') ++read.question_marks;
    if (is_python_whitespace(c)) {
      ++position;
      continue;
    }
    std::size_t end = position + 1;
    while (end < text.size() && !is_python_whitespace(text[end])) {
      if (text[end] == U'!') ++read.exclamation_marks;
      if (text[end] == U'?') ++read.question_marks;
      ++end;
    }
    read.tokens.push_back(
        read_token(strip_edge_punctuation(std::u32string_view(text).substr(position, end - position)), lexicon,
                   lowered));
    position = end;
  }
}

}  // namespace threadmere
