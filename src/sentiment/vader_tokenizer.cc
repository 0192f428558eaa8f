#include "sentiment/vader_tokenizer.h"

#include "sentiment/python_text.h"

namespace threadmere {
namespace {

// Python's string.punctuation: ASCII only, so "…", "’" and "¡" stay on a word.
bool is_ascii_punctuation(char32_t c) {
  return (c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') ||
         (c >= U'{' && c <= U'~');
}

// Emoji become words; a blank goes before a description unless the text just
// had one, never after it ("😀good" reads "grinning facegood").
std::u32string substitute_emoji(std::string_view utf8_text, const VaderLexicon& lexicon) {
  const std::u32string code_points = decode_utf8_lossy(utf8_text);
  std::u32string substituted;
  substituted.reserve(code_points.size());
  bool after_blank = true;
  for (char32_t c : code_points) {
    const auto emoji = lexicon.emoji_description.find(c);
    if (emoji == lexicon.emoji_description.end()) {
      substituted.push_back(c);
      after_blank = c == U' ';  // a blank exactly; tabs and line breaks do not count
      continue;
    }
    if (!after_blank) substituted.push_back(U' ');
    substituted += emoji->second;
    after_blank = false;
  }
  return substituted;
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

}  // namespace

VaderText read_vader_text(std::string_view utf8_text, const VaderLexicon& lexicon) {
  const std::u32string text = substitute_emoji(utf8_text, lexicon);
  VaderText read;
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
    const std::u32string_view token =
        strip_edge_punctuation(std::u32string_view(text).substr(position, end - position));
    read.tokens.push_back({python_lower(token), python_isupper(token)});
    position = end;
  }
  return read;
}

}  // namespace threadmere
