/*
 * Finds emoji in two stages: a linear scan for code points that an emoji needs, then, when one
 * turns up, ICU's character segmentation with a test on each cluster's own bytes. Both stages
 * decode through the same helper, so they agree on ill-formed input. The break iterator is made
 * once and pointed at a new text by find, which is why calls on one finder must not overlap.
 */
#include "text/emoji.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace threadmere::text {
namespace {

inline constexpr UChar32 COMBINING_ENCLOSING_KEYCAP = 0x20E3;

bool is_regional_indicator(UChar32 c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_keycap_base(UChar32 c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

// The code point at offset (which must be inside text), moving offset past it;
// U+FFFD for an ill-formed sequence.
UChar32 next_code_point(std::string_view text, int32_t& offset) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
  return c < 0 ? 0xFFFD : c;
}

// Needs a non-empty cluster. "1" alone ends at the size check and is no emoji; "1", U+FE0F, U+20E3
// gets to the loop below and is one.
bool is_emoji_cluster(std::string_view cluster) {
  int32_t offset = 0;
  const UChar32 first = next_code_point(cluster, offset);
  if (u_hasBinaryProperty(first, UCHAR_EXTENDED_PICTOGRAPHIC)) return true;
  if (offset >= static_cast<int32_t>(cluster.size())) return false;
  if (is_regional_indicator(first)) return is_regional_indicator(next_code_point(cluster, offset));
  if (!is_keycap_base(first)) return false;
  // U+FE0F may stand between base and keycap, so the last code point decides, not the second.
  UChar32 last = 0;
  while (offset < static_cast<int32_t>(cluster.size())) last = next_code_point(cluster, offset);
  return last == COMBINING_ENCLOSING_KEYCAP;
}

}  // namespace

struct EmojiFinder::Iterator {
  std::unique_ptr<icu::BreakIterator> characters;
};

bool may_hold_emoji(std::string_view utf8) {
  int32_t offset = 0;
  const auto size = static_cast<int32_t>(utf8.size());
  while (offset < size) {
    // Digits, # and * are passed over here: they become emoji only with U+20E3, which the scan
    // does look for.
    if (static_cast<unsigned char>(utf8[offset]) < 0x80) {
      ++offset;
      continue;
    }
    const UChar32 c = next_code_point(utf8, offset);
    if (c == COMBINING_ENCLOSING_KEYCAP || is_regional_indicator(c) ||
        u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) {
      return true;
    }
  }
  return false;
}

EmojiFinder::EmojiFinder() : iterator_(std::make_unique<Iterator>()) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale keeps boundaries independent of the process's default locale.
  iterator_->characters.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !iterator_->characters) throw std::runtime_error("no ICU character break iterator");
}

EmojiFinder::~EmojiFinder() = default;

void EmojiFinder::find(std::string_view utf8, std::vector<std::string_view>& found) {
  // Cleared before the early return, so no views into an earlier text remain.
  found.clear();
  if (!may_hold_emoji(utf8)) return;
  UErrorCode status = U_ZERO_ERROR;
  // A UTF-8 UText indexes by byte, so the boundaries are byte offsets into utf8.
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU cannot read the text");
  icu::BreakIterator& characters = *iterator_->characters;
  characters.setText(text, status);
  if (U_FAILURE(status)) {
    // A UText is a C handle without a destructor, so the throwing path must close it too.
    utext_close(text);
    throw std::runtime_error("ICU cannot read the text");
  }
  int32_t start = characters.first();
  // Each end is the next start, so the clusters cover the text without gaps and none is empty.
  for (int32_t end = characters.next(); end != icu::BreakIterator::DONE; start = end, end = characters.next()) {
    const std::string_view cluster = utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    if (is_emoji_cluster(cluster)) found.push_back(cluster);
  }
  // The iterator keeps its own shallow clone of the UText, which stays valid
  // until the next setText; closing ours here is what ICU asks.
  utext_close(text);
}

}  // namespace threadmere::text
