#include "store/display_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "text/text_rules.h"

namespace threadmere {
namespace {

// The cleaning works on the UTF-8 bytes: controls, the switch characters and
// the marker's letters are all ASCII, and every white space character beyond
// ASCII starts with C2, E1, E2 or E3.

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_ascii_word_character(unsigned char c) {
  return (c >= '0' && c <= '9') || is_ascii_letter(c) || c == '_';
}

// Bytes of the sequence that a lead byte starts.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t decode_sequence(const unsigned char* bytes, size_t length) {
  switch (length) {
    case 1:
      return bytes[0];
    case 2:
      return (char32_t{bytes[0] & 0x1Fu} << 6) | (bytes[1] & 0x3Fu);
    case 3:
      return (char32_t{bytes[0] & 0x0Fu} << 12) | (char32_t{bytes[1] & 0x3Fu} << 6) | (bytes[2] & 0x3Fu);
    default:
      return (char32_t{bytes[0] & 0x07u} << 18) | (char32_t{bytes[1] & 0x3Fu} << 12) |
             (char32_t{bytes[2] & 0x3Fu} << 6) | (bytes[3] & 0x3Fu);
  }
}

enum ByteKind : uint8_t { PLAIN_BYTE, BLANK_BYTE, WHITE_SPACE_LEAD };

// What one byte can be, looked up once per byte of every message: a blank
// (or a control, which becomes one), the lead of a character that may be
// white space, or anything else (ASCII, continuation bytes, other leads).
constexpr std::array<ByteKind, 256> BYTE_KINDS = [] {
  std::array<ByteKind, 256> kinds{};
  for (int byte = 0; byte <= 0x20; ++byte) kinds[byte] = BLANK_BYTE;
  kinds[0x7F] = BLANK_BYTE;
  for (int byte : {0xC2, 0xE1, 0xE2, 0xE3}) kinds[byte] = WHITE_SPACE_LEAD;
  return kinds;
}();

// Length of the white space character at `at`, or 0. Controls count: they
// have become blanks by the time white space is looked at.
size_t white_space_length(const unsigned char* bytes, size_t at, size_t end) {
  const unsigned char lead = bytes[at];
  if (lead <= 0x20 || lead == 0x7F) return 1;
  if (lead < 0xC2 || lead > 0xE3 || (lead > 0xC2 && lead < 0xE1)) return 0;
  const size_t length = sequence_length(lead);
  if (end - at < length) return 0;
  return text::is_white_space(decode_sequence(bytes + at, length)) ? length : 0;
}

// Letters, numbers and "_" of the character that ends just before `at`.
bool word_character_before(const unsigned char* bytes, size_t at) {
  if (at == 0) return false;
  size_t start = at - 1;
  if (bytes[start] < 0x80) return is_ascii_word_character(bytes[start]);
  while (start > 0 && (bytes[start] & 0xC0) == 0x80) --start;
  return text::is_word_character(decode_sequence(bytes + start, at - start));
}

bool word_character_at(const unsigned char* bytes, size_t at, size_t end) {
  if (at == end) return false;
  if (bytes[at] < 0x80) return is_ascii_word_character(bytes[at]);
  return text::is_word_character(decode_sequence(bytes + at, sequence_length(bytes[at])));
}

// Where the marker, matched as a whole word under simple case folding, ends
// if it starts at `at`; 0 when it does not start there. The only characters
// beyond ASCII that fold into its letters are U+017F (to "s").
size_t marker_end(const unsigned char* bytes, size_t at, size_t end) {
  size_t cursor = at;
  for (const char32_t wanted : DISPLAY_CUT_MARKER) {
    if (cursor == end) return 0;
    unsigned char c = bytes[cursor];
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c == wanted) {
      ++cursor;
    } else if (wanted == U's' && c == 0xC5 && end - cursor >= 2 && bytes[cursor + 1] == 0xBF) {
      cursor += 2;
    } else {
      return 0;
    }
  }
  return cursor;
}

constexpr uint64_t EVERY_BYTE = 0x0101010101010101ULL;

// Whether any of the eight bytes, with bit 5 set, is "c": so "c" or "C".
bool may_hold_marker_start(uint64_t block) {
  const uint64_t differences = (block | (0x20 * EVERY_BYTE)) ^ ('c' * EVERY_BYTE);
  return ((differences - EVERY_BYTE) & ~differences & (0x80 * EVERY_BYTE)) != 0;
}

// Eight printable ASCII bytes (blank to "~") without two blanks side by
// side: the cleaning leaves such a block as it is, unless it starts with a
// blank that follows another or opens the text.
bool is_clean_ascii_block(uint64_t block) {
  constexpr uint64_t HIGH_BITS = 0x80 * EVERY_BYTE;
  if ((block & HIGH_BITS) != 0) return false;
  // With every byte below 0x80 these sums carry into no neighbouring byte.
  if (((block + 0x60 * EVERY_BYTE) & HIGH_BITS) != HIGH_BITS) return false;  // a byte below 0x20
  if (((block + EVERY_BYTE) & HIGH_BITS) != 0) return false;                  // 0x7F
  const uint64_t blanks = ~((block ^ (' ' * EVERY_BYTE)) + 0x7F * EVERY_BYTE) & HIGH_BITS;
  return (blanks & (blanks << 8)) == 0;
}

// The first whole-word marker, or end.
size_t find_marker(const unsigned char* bytes, size_t end) {
  size_t at = 0;
  while (at < end) {
    // Texts without a "c" are skipped eight bytes at a time.
    if (end - at >= 8) {
      uint64_t block;
      std::memcpy(&block, bytes + at, 8);
      if (!may_hold_marker_start(block)) {
        at += 8;
        continue;
      }
    }
    const size_t stop = std::min(end, at + 8);
    for (; at < stop; ++at) {
      if (bytes[at] != 'c' && bytes[at] != 'C') continue;
      const size_t after = marker_end(bytes, at, end);
      if (after != 0 && !word_character_before(bytes, at) && !word_character_at(bytes, after, end)) return at;
    }
  }
  return end;
}

}  // namespace

void clean_valid_display_text(std::string_view valid_utf8, std::string& out) {
  out.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(valid_utf8.data());
  const size_t end = find_marker(bytes, valid_utf8.size());

  size_t at = 0;
  while (at + 1 < end && (bytes[at] == '+' || bytes[at] == '-') && is_ascii_letter(bytes[at + 1])) {
    at += 2;
    while (at < end) {
      const size_t blank = white_space_length(bytes, at, end);
      if (blank == 0) break;
      at += blank;
    }
  }

  // The cleaned text is never longer: each run of white space becomes at
  // most one blank. A blank is written when a run starts and dropped again
  // at the end; no other character written is a blank.
  out.resize(end - at);
  char* const first = out.data();
  char* write = first;
  while (at < end) {
    if (end - at >= 8) {
      uint64_t block;
      std::memcpy(&block, bytes + at, 8);
      // Eight bytes that are already clean go over as they are.
      if (is_clean_ascii_block(block) && (bytes[at] != ' ' || (write != first && write[-1] != ' '))) {
        std::memcpy(write, bytes + at, 8);
        write += 8;
        at += 8;
        continue;
      }
    }
    const unsigned char c = bytes[at];
    if (BYTE_KINDS[c] == PLAIN_BYTE) {
      *write++ = static_cast<char>(c);
      ++at;
      continue;
    }
    const size_t blank = BYTE_KINDS[c] == BLANK_BYTE ? 1 : white_space_length(bytes, at, end);
    if (blank == 0) {
      *write++ = static_cast<char>(c);
      ++at;
      continue;
    }
    if (write != first && write[-1] != ' ') *write++ = ' ';
    at += blank;
  }
  if (write != first && write[-1] == ' ') --write;
  out.resize(static_cast<size_t>(write - first));
}

std::string clean_display_text(std::string_view text) {
  std::string cleaned;
  if (text::is_valid_utf8(text)) {
    clean_valid_display_text(text, cleaned);
  } else {
    clean_valid_display_text(text::encode_utf8(text::decode_utf8(text)), cleaned);
  }
  return cleaned;
}

}  // namespace threadmere
