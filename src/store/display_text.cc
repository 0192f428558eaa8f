#include "store/display_text.h"

#include <unicode/uchar.h>

#include "text/text_rules.h"

namespace threadmere {
namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The first whole-word occurrence of the marker, compared with simple case
// folding (so "CURSOR-AGENT" and a long s match too), or npos.
size_t find_marker(const std::u32string& text) {
  const size_t length = DISPLAY_CUT_MARKER.size();
  for (size_t start = 0; start + length <= text.size(); ++start) {
    // Only "c" and "C" fold to "c": every other start is skipped cheaply.
    if (text[start] != U'c' && text[start] != U'C') continue;
    bool same = true;
    for (size_t offset = 0; offset < length && same; ++offset) {
      same = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(text[start + offset]), U_FOLD_CASE_DEFAULT)) ==
             DISPLAY_CUT_MARKER[offset];
    }
    if (!same) continue;
    const bool starts_word = start == 0 || !text::is_word_character(text[start - 1]);
    const bool ends_word = start + length == text.size() || !text::is_word_character(text[start + length]);
    if (starts_word && ends_word) return start;
  }
  return std::u32string::npos;
}

bool is_ascii_word_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Most texts are ASCII: then every control is a blank, the only white space
// left is the blank, and case folding is ASCII lower-casing (the non-ASCII
// characters that fold into the marker cannot occur).
std::string clean_ascii(std::string_view raw) {
  std::string text(raw);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) <= 0x1F || c == 0x7F) c = ' ';
  }
  const size_t length = DISPLAY_CUT_MARKER.size();
  for (size_t start = 0; start + length <= text.size(); ++start) {
    if (text[start] != 'c' && text[start] != 'C') continue;
    bool same = true;
    for (size_t offset = 0; offset < length && same; ++offset) {
      char c = text[start + offset];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = static_cast<char32_t>(c) == DISPLAY_CUT_MARKER[offset];
    }
    if (same && (start == 0 || !is_ascii_word_character(text[start - 1])) &&
        (start + length == text.size() || !is_ascii_word_character(text[start + length]))) {
      text.resize(start);
      break;
    }
  }
  size_t begin = 0;
  while (begin + 1 < text.size() && (text[begin] == '+' || text[begin] == '-') &&
         is_ascii_letter(static_cast<unsigned char>(text[begin + 1]))) {
    begin += 2;
    while (begin < text.size() && text[begin] == ' ') ++begin;
  }
  std::string cleaned;
  cleaned.reserve(text.size() - begin);
  bool pending_blank = false;
  for (size_t index = begin; index < text.size(); ++index) {
    if (text[index] == ' ') {
      pending_blank = !cleaned.empty();
      continue;
    }
    if (pending_blank) cleaned += ' ';
    pending_blank = false;
    cleaned += text[index];
  }
  return cleaned;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string clean_display_text(std::string_view raw) {
  if (raw.empty()) return {};
  if (is_ascii(raw)) return clean_ascii(raw);
  std::u32string text = text::decode_utf8(raw);
  for (char32_t& c : text) {
    if (c <= 0x1F || c == 0x7F) c = U' ';
  }
  if (const size_t marker = find_marker(text); marker != std::u32string::npos) text.resize(marker);

  size_t begin = 0;
  while (begin + 1 < text.size() && (text[begin] == U'+' || text[begin] == U'-') && is_ascii_letter(text[begin + 1])) {
    begin += 2;
    while (begin < text.size() && text::is_white_space(text[begin])) ++begin;
  }

  std::string cleaned;
  cleaned.reserve(raw.size());
  bool pending_blank = false;
  for (size_t index = begin; index < text.size(); ++index) {
    if (text::is_white_space(text[index])) {
      pending_blank = !cleaned.empty();
      continue;
    }
    if (pending_blank) cleaned += ' ';
    pending_blank = false;
    text::append_utf8(cleaned, text[index]);
  }
  return cleaned;
}

}  // namespace threadmere
