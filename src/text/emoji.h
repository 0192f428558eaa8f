// An EmojiFinder picks the emoji out of texts: the extended grapheme clusters
// (ICU's character boundaries) that begin with an Extended_Pictographic
// character (so ZWJ sequences, skin tones and tag flags stay whole), keycaps
// (0-9, # or * with U+20E3) and flags made of a pair of regional indicators.
// It owns one ICU break iterator, reused for every text: make one per pass and
// use it from one thread at a time. The views it hands out point into the
// text it was given and live as long as that text.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace threadmere::text {

// Whether the UTF-8 text holds a character an emoji can start with or end on
// (an Extended_Pictographic character, a regional indicator, U+20E3). Cheap:
// texts without one never reach the break iterator.
bool may_hold_emoji(std::string_view utf8);

class EmojiFinder {
 public:
  EmojiFinder();  // throws std::runtime_error when ICU cannot make the iterator
  ~EmojiFinder();
  EmojiFinder(const EmojiFinder&) = delete;
  EmojiFinder& operator=(const EmojiFinder&) = delete;

  // The emoji of the UTF-8 text, left to right, each a slice of it. Replaces
  // what found held. Ill-formed sequences are read as U+FFFD and are no emoji.
  void find(std::string_view utf8, std::vector<std::string_view>& found);

 private:
  struct Iterator;
  std::unique_ptr<Iterator> iterator_;
};

}  // namespace threadmere::text
