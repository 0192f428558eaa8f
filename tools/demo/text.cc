/*
 * Composes message bodies from phrase lists: an Rng seeded with the text seed picks a shape, then
 * phrases and emoji, and slots in braces are filled while a phrase is appended. Both compose
 * functions clear the caller's string and build the body in it. The order of draws decides the
 * text, so adding, dropping or moving one changes what the same seed gives. The remaining
 * functions are stateless helpers for digits, lengths and case.
 */
#include "demo/text.h"

#include <cctype>
#include <charconv>
#include <span>

#include "demo/random.h"

namespace threadmere::demo {
namespace {

struct Slot {
  std::string_view name;
  Phrases words;
};
inline constexpr Slot SLOTS[] = {
    {"food", FOODS}, {"place", PLACES}, {"time", TIMES}, {"day", DAYS}, {"thing", THINGS}, {"event", EVENTS},
};

// Fills "{code}" with six digits, "{n}" with a small number, the rest with words.
void append_slot(std::string& out, std::string_view slot, Rng& rng) {
  for (const Slot& known : SLOTS) {
    if (known.name == slot) {
      out.append(rng.pick(known.words));
      return;
    }
  }
  // A name that is in no list and is not "code" ends up as a number, so a new kind of slot needs
  // an entry in SLOTS.
  if (slot == "code") {
    append_number(out, rng.below(1'000'000), 6);
  } else {
    append_number(out, static_cast<uint64_t>(rng.between(2, 99)));
  }
}

// For "The {food} was", open is 4 and close is 9: "The " is copied, "food" is filled, and the scan
// resumes after the brace. Filled-in words are not scanned again, and an unclosed brace is copied
// as it stands.
void append_expanded(std::string& out, std::string_view line, Rng& rng) {
  size_t position = 0;
  while (position < line.size()) {
    const size_t open = line.find('{', position);
    const size_t close = open == std::string_view::npos ? open : line.find('}', open);
    if (close == std::string_view::npos) {
      out.append(line.substr(position));
      return;
    }
    out.append(line.substr(position, open - position));
    append_slot(out, line.substr(open + 1, close - open - 1), rng);
    position = close + 1;
  }
}

// Empty text counts as ended, and so does a comma, so that "long story short," runs on without a
// period.
bool ends_sentence(const std::string& text) {
  if (text.empty()) return true;
  const char last = text.back();
  // Any non-ASCII ending (…, ！, ？, an emoji) already closes the sentence.
  return last == '.' || last == '!' || last == '?' || last == ',' || (last & 0x80) != 0;
}

// "On my way" and "Got it" join as "On my way. Got it" when spaced. After a newline nothing is put
// in between.
void append_sentence(std::string& out, std::string_view line, bool spaced, Rng& rng) {
  if (!out.empty() && out.back() != '\n') {
    if (!ends_sentence(out)) out.push_back(spaced ? '.' : ' ');
    if (spaced) out.push_back(' ');
  }
  append_expanded(out, line, rng);
}

// The 3 has to match the number of Tone values.
Tone mixed_tone(Rng& rng) { return static_cast<Tone>(rng.below(3)); }

}  // namespace

void compose_text(uint64_t text_seed, Tone tone, Language chat_language, std::string& out) {
  Rng rng(text_seed);
  out.clear();
  // An English chat makes no draw here, because && stops at the first test.
  const Language language =
      chat_language != Language::English && rng.per_mille(700) ? chat_language : Language::English;
  const PhraseBook book = phrase_book(language);
  // Out of 10,000: 30 blank, 200 emoji only, 30 long letters, 1,000 short replies, 800 of several
  // sentences, and the remaining 7,940 of one or two lines.
  const uint64_t shape = rng.below(10'000);
  if (shape < 30) {
    out.append(rng.pick(Phrases(BLANK_TEXTS)));
    return;
  }
  if (shape < 230) {
    const uint64_t count = 1 + rng.below(3);
    for (uint64_t index = 0; index < count; ++index) {
      out.append(rng.per_mille(400) ? rng.pick(Phrases(COMPLEX_EMOJI)) : rng.pick(emoji_for(tone)));
    }
    return;
  }
  if (shape < 260) {
    // A long letter: well past 1000 bytes, with paragraph breaks.
    const size_t target = 1000 + rng.below(1500);
    append_sentence(out, rng.pick(Phrases(STORY_LINES)), book.spaced, rng);
    while (out.size() < target) {
      if (rng.per_mille(120)) {
        // append_sentence adds nothing after a newline, so the period has to be set before the
        // break.
        if (book.spaced && !ends_sentence(out)) out.push_back('.');
        out.append("\n\n");
      }
      const Phrases lines =
          rng.per_mille(150) ? Phrases(STORY_LINES) : lines_for(book, rng.per_mille(700) ? tone : mixed_tone(rng));
      append_sentence(out, rng.pick(lines), book.spaced, rng);
    }
    return;
  }
  if (shape < 1260) {
    out.append(rng.pick(Phrases(SHORT_REPLIES)));
    return;
  }
  if (shape < 2060) {
    // A few sentences in one go, past the 127 bytes of a one-byte length.
    const size_t target = 128 + rng.below(200);
    while (out.size() < target) append_sentence(out, rng.pick(lines_for(book, tone)), book.spaced, rng);
  } else {
    append_sentence(out, rng.pick(lines_for(book, tone)), book.spaced, rng);
    if (rng.per_mille(200)) append_sentence(out, rng.pick(lines_for(book, tone)), book.spaced, rng);
  }
  if (language == Language::English && rng.per_mille(8)) {
    // People borrow a phrase from another language now and then.
    const PhraseBook borrowed = phrase_book(rng.pick(std::span<const Language>(FOREIGN_LANGUAGES)));
    append_sentence(out, rng.pick(lines_for(borrowed, tone)), borrowed.spaced, rng);
  }
  if (rng.per_mille(150)) {
    out.push_back(' ');
    out.append(rng.per_mille(150) ? rng.pick(Phrases(COMPLEX_EMOJI)) : rng.pick(emoji_for(tone)));
  }
  if (rng.per_mille(12)) {
    out.insert(0, rng.pick(Phrases(PADDING)));
    out.append(rng.pick(Phrases(PADDING)));
  }
}

void compose_automated_text(uint64_t text_seed, std::string& out) {
  Rng rng(text_seed);
  out.clear();
  append_expanded(out, rng.pick(Phrases(AUTOMATED)), rng);
}

void append_number(std::string& out, uint64_t value, int min_digits) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  // For 42 with min_digits 6 this writes four zeros. A longer value is kept whole; the largest has
  // 20 digits and fits the buffer.
  for (int pad = min_digits - static_cast<int>(end - digits); pad > 0; --pad) out.push_back('0');
  out.append(digits, end);
}

// Expects valid UTF-8. "é" as two bytes counts 1; "😂" as four bytes counts 2.
int64_t utf16_length(std::string_view utf8) {
  int64_t length = 0;
  for (const char byte : utf8) {
    const auto value = static_cast<unsigned char>(byte);
    if ((value & 0xC0) != 0x80) ++length;  // a lead byte starts a code point
    if (value >= 0xF0) ++length;           // four-byte sequences need a surrogate pair
  }
  return length;
}

std::string to_lower_ascii(std::string text) {
  // The cast keeps bytes above 127 from reaching std::tolower as negative values, which it does
  // not accept.
  for (auto& character : text) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return text;
}

}  // namespace threadmere::demo
