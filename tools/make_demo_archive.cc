// make_demo_archive writes an invented Messages database (chat.db) with the
// schema of recent macOS releases, for demos, manual checks and benchmarks.
// Every byte follows from the arguments: the generator reads no clock, no
// locale and no library random source, so one seed always gives one archive.
//
//   make_demo_archive --output PATH [--messages N] [--chats N] [--seed N]
//                     [--utc-offset HOURS] [--force]
//
// The file is built under PATH.partial and renamed into place at the end, so
// a failed run never leaves a half-written archive behind.

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "demo_vocabulary.h"
#include "typedstream_encoder.h"

namespace threadmere::tools {
namespace {

// ---------------------------------------------------------------------------
// Random numbers: xoshiro256** seeded through splitmix64. Both are fixed
// algorithms, unlike std:: distributions, whose output differs between
// standard libraries. Probabilities are integers per mille so no floating
// point rounding can change an archive between machines.

uint64_t mix64(uint64_t value) {
  value += 0x9E3779B97F4A7C15ULL;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (auto& word : state_) {
      word = mix64(seed);
      seed += 0x9E3779B97F4A7C15ULL;
    }
  }

  uint64_t next() {
    const uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const uint64_t shifted = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= shifted;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, bound); bound must be positive.
  uint64_t below(uint64_t bound) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * bound) >> 64);
  }
  int64_t between(int64_t low, int64_t high) {  // inclusive
    return low + static_cast<int64_t>(below(static_cast<uint64_t>(high - low) + 1));
  }
  bool per_mille(uint32_t chance) { return below(1000) < chance; }

  template <typename T>
  const T& pick(std::span<const T> items) {
    return items[below(items.size())];
  }

 private:
  static uint64_t rotl(uint64_t value, int shift) { return (value << shift) | (value >> (64 - shift)); }
  std::array<uint64_t, 4> state_{};
};

// A value drawn by weight from a small table.
template <typename T>
struct Weighted {
  uint32_t weight;
  T value;
};

template <typename T>
const T& pick_weighted(Rng& rng, std::span<const Weighted<T>> table) {
  uint64_t total = 0;
  for (const auto& row : table) total += row.weight;
  uint64_t draw = rng.below(total);
  for (const auto& row : table) {
    if (draw < row.weight) return row.value;
    draw -= row.weight;
  }
  return table.back().value;
}

struct Range {
  int64_t low, high;
};

// ---------------------------------------------------------------------------
// Calendar. Messages counts time in nanoseconds since 2001-01-01 UTC ("Cocoa
// time"); days below are whole days since that epoch, which was a Monday.

inline constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;
inline constexpr int64_t SECONDS_PER_DAY = 86'400;
// 2025-06-30: a fixed last day keeps the archive independent of today's date.
inline constexpr int64_t LAST_DAY = 8946;
inline constexpr int64_t ARCHIVE_DAYS = 1096;  // 2022-07-01 through 2025-06-30
inline constexpr int64_t FIRST_DAY = LAST_DAY - ARCHIVE_DAYS + 1;
inline constexpr int64_t UNIX_DAYS_AT_COCOA_EPOCH = 11'323;

struct MonthDay {
  int month, day;
};

MonthDay month_day_of(int64_t cocoa_day) {
  // Civil-from-days on the proleptic Gregorian calendar (H. Hinnant's method).
  const int64_t shifted = cocoa_day + UNIX_DAYS_AT_COCOA_EPOCH + 719'468;
  const int64_t era = shifted / 146'097;
  const int64_t day_of_era = shifted - era * 146'097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  return {month, day};
}

// Relative activity by local hour: quiet nights, a lunch bump, busy evenings.
inline constexpr uint32_t HOUR_WEIGHTS[24] = {
    22, 11, 5, 3, 2, 3, 9, 22, 32, 36, 37, 41, 52, 47, 41, 41, 47, 57, 68, 78, 88, 90, 74, 48,
};
// Work chats keep office hours.
inline constexpr uint32_t WORK_HOUR_WEIGHTS[24] = {
    1, 0, 0, 0, 0, 1, 3, 10, 40, 70, 75, 70, 45, 60, 70, 68, 60, 40, 18, 10, 8, 6, 4, 2,
};
// Monday first; Friday and the weekend are busier.
inline constexpr uint32_t WEEKDAY_WEIGHTS[7] = {90, 90, 95, 100, 115, 125, 105};
inline constexpr uint32_t WORK_WEEKDAY_WEIGHTS[7] = {110, 115, 115, 110, 95, 25, 20};

// Seconds between two messages of one exchange.
inline constexpr Weighted<Range> REPLY_GAPS[] = {
    {20, {1, 8}}, {30, {8, 30}}, {22, {30, 90}}, {15, {90, 300}}, {10, {300, 1200}}, {3, {1200, 3600}},
};
// Messages in one exchange: many short ones, a long tail of chatty evenings.
inline constexpr Weighted<Range> EXCHANGE_SIZES[] = {
    {15, {1, 1}}, {20, {2, 3}}, {30, {4, 8}}, {25, {9, 20}}, {10, {21, 60}},
};

void append_number(std::string& out, uint64_t value, int min_digits = 1) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int pad = min_digits - static_cast<int>(end - digits); pad > 0; --pad) out.push_back('0');
  out.append(digits, end);
}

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
  if (slot == "code") {
    append_number(out, rng.below(1'000'000), 6);
  } else {
    append_number(out, static_cast<uint64_t>(rng.between(2, 99)));
  }
}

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

bool ends_sentence(const std::string& text) {
  if (text.empty()) return true;
  const char last = text.back();
  // Any non-ASCII ending (…, ！, ？, an emoji) already closes the sentence.
  return last == '.' || last == '!' || last == '?' || last == ',' || (last & 0x80) != 0;
}

void append_sentence(std::string& out, std::string_view line, bool spaced, Rng& rng) {
  if (!out.empty() && out.back() != '\n') {
    if (!ends_sentence(out)) out.push_back(spaced ? '.' : ' ');
    if (spaced) out.push_back(' ');
  }
  append_expanded(out, line, rng);
}

Tone mixed_tone(Rng& rng) { return static_cast<Tone>(rng.below(3)); }

// The body of an ordinary message. A pure function of its arguments: a
// reaction quotes its target by composing the target's text again.
void compose_text(uint64_t text_seed, Tone tone, Language chat_language, std::string& out) {
  Rng rng(text_seed);
  out.clear();
  const Language language =
      chat_language != Language::English && rng.per_mille(700) ? chat_language : Language::English;
  const PhraseBook book = phrase_book(language);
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

// Length in UTF-16 code units, the unit of Messages' text ranges.
int64_t utf16_length(std::string_view utf8) {
  int64_t length = 0;
  for (const char byte : utf8) {
    const auto value = static_cast<unsigned char>(byte);
    if ((value & 0xC0) != 0x80) ++length;  // a lead byte starts a code point
    if (value >= 0xF0) ++length;           // four-byte sequences need a surrogate pair
  }
  return length;
}

inline constexpr std::string_view OBJECT_REPLACEMENT = "\uFFFC";

std::string to_lower_ascii(std::string text) {
  for (auto& character : text) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return text;
}

// ---------------------------------------------------------------------------
// People, handles and chats.

// Area codes for the reserved 555-01xx numbers.
inline constexpr int AREA_CODES[] = {415, 202, 312, 617, 206, 512, 718, 305, 404,
                                     503, 702, 212, 646, 773, 808, 917, 213, 201};

inline constexpr std::string_view OWNER_EMAIL = "demo.owner@example.com";
inline constexpr std::string_view OWNER_PHONE = "+12125550100";  // line 0100 is never given to a contact
inline constexpr std::string_view IMESSAGE_ACCOUNT = "E:demo.owner@example.com";
inline constexpr std::string_view SMS_ACCOUNT = "P:+12125550100";

enum class PhoneStyle : uint8_t { E164, Dressed, Local, Dashed, Fullwidth, ArabicIndic, Devanagari };

struct PhoneNumber {
  bool uk = false;
  int area = 0;      // US area code
  int exchange = 0;  // US: the three digits after the area code
  int line = 0;      // last four digits (UK: 0000-0999 of the 020 7946 0xxx range)
};

// Distinct people get distinct numbers: 555-0101..0199 in the listed area
// codes first, then the 555 area code itself.
PhoneNumber phone_number_of(uint32_t person_index, bool uk) {
  if (uk) return {true, 0, 0, static_cast<int>(person_index % 1000)};
  constexpr uint32_t AREAS = std::size(AREA_CODES);
  constexpr uint32_t BLOCK = AREAS * 99;
  const uint32_t block = person_index / BLOCK;
  const uint32_t in_block = person_index % BLOCK;
  if (block == 0) return {false, AREA_CODES[in_block % AREAS], 555, static_cast<int>(101 + in_block / AREAS)};
  return {false, 555, static_cast<int>(block), static_cast<int>(in_block)};
}

// Replaces ASCII digits by the digits of another script (U+FF10, U+0660, U+0966).
std::string with_digits_of(std::string_view text, char32_t zero) {
  std::string out;
  for (const char character : text) {
    if (character < '0' || character > '9') {
      out.push_back(character);
      continue;
    }
    const char32_t code_point = zero + static_cast<char32_t>(character - '0');
    if (code_point < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
  return out;
}

std::string format_phone(const PhoneNumber& number, PhoneStyle style) {
  char buffer[64];
  if (number.uk) {
    const bool spaced = style != PhoneStyle::E164;
    std::snprintf(buffer, sizeof buffer, spaced ? "+44 20 7946 0%03d" : "+442079460%03d", number.line);
    return buffer;
  }
  const char* pattern = "+1%03d%03d%04d";
  if (style == PhoneStyle::Dressed) pattern = "+1 (%03d) %03d-%04d";
  if (style == PhoneStyle::Local) pattern = "(%03d) %03d-%04d";
  if (style == PhoneStyle::Dashed) pattern = "%03d-%03d-%04d";
  std::snprintf(buffer, sizeof buffer, pattern, number.area, number.exchange, number.line);
  switch (style) {
    case PhoneStyle::Fullwidth:
      return with_digits_of(buffer, U'\uFF10');
    case PhoneStyle::ArabicIndic:
      return with_digits_of(buffer, U'\u0660');
    case PhoneStyle::Devanagari:
      return with_digits_of(buffer, U'\u0966');
    default:
      return buffer;
  }
}

enum class ChatKind : uint8_t { Person, ShortCode, Group };
enum class ToneProfile : uint8_t { Warm, Mixed, Rocky, Work };

inline constexpr uint32_t NO_INDEX = UINT32_MAX;
inline constexpr std::string_view IMESSAGE = "iMessage";
inline constexpr std::string_view SMS = "SMS";

struct HandleRow {
  std::string id;
  std::string_view service;
  std::string_view country;
};

struct ChatPlan {
  ChatKind kind = ChatKind::Person;
  std::string_view service = IMESSAGE;
  std::vector<uint32_t> participants;  // handle indices in join-table order
  Language language = Language::English;
  ToneProfile tone = ToneProfile::Mixed;
  int64_t first_day = FIRST_DAY, last_day = LAST_DAY;
  uint64_t weight = 1;
  uint32_t twin = NO_INDEX;                 // the same person's other chat
  std::optional<std::string> display_name;  // nullopt is stored as NULL
  std::string chat_identifier, guid, group_id;
  bool archived = false;
};

// ---------------------------------------------------------------------------
// Message records: everything the planner decides; the writer derives the
// remaining columns from text_seed so the plan stays small in memory.

enum class Kind : uint8_t {
  Text,
  Attachment,
  Caption,
  Audio,
  Reaction,
  Rename,
  MemberAdded,
  MemberRemoved,
  MemberLeft,
};

inline constexpr uint8_t FLAG_DATE_NULL = 1;
inline constexpr uint8_t FLAG_DATE_ZERO = 2;
inline constexpr uint8_t FLAG_SECOND_CHAT = 4;
inline constexpr uint8_t FLAG_DELETED = 8;

struct MessageRecord {
  int64_t date_ns;  // planned instant; also the sort key of undated rows
  uint64_t text_seed;
  uint32_t serial;         // creation order: names the guid
  uint32_t target_serial;  // the reaction's or inline reply's target
  uint32_t chat;
  uint32_t sender;  // handle index + 1; 0 is the archive's owner
  Kind kind;
  Tone tone;
  uint8_t reaction;  // 0-5 added, 10-15 removed
  uint8_t flags;
};

bool quotable(Kind kind) { return kind == Kind::Text || kind == Kind::Attachment || kind == Kind::Caption; }
bool is_system(Kind kind) { return kind >= Kind::Rename; }

struct Guid {
  char text[37];
  std::string_view view() const { return {text, 36}; }
};

Guid make_guid(uint64_t namespace_seed, uint64_t index) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  uint64_t high = mix64(namespace_seed ^ mix64(index * 2 + 1));
  uint64_t low = mix64(namespace_seed + mix64(index * 2 + 2));
  high = (high & ~0xF000ULL) | 0x4000ULL;  // version 4
  low = (low & ~(0xC000ULL << 48)) | (0x8000ULL << 48);
  Guid guid{};
  int position = 0;
  for (int nibble = 0; nibble < 32; ++nibble) {
    if (nibble == 8 || nibble == 12 || nibble == 16 || nibble == 20) guid.text[position++] = '-';
    const uint64_t word = nibble < 16 ? high : low;
    guid.text[position++] = HEX[(word >> (60 - 4 * (nibble % 16))) & 0xF];
  }
  guid.text[36] = '\0';
  return guid;
}

struct Options {
  std::filesystem::path output;
  uint64_t seed = 1;
  uint64_t messages = 20'000;
  std::optional<uint64_t> chats;
  int64_t utc_offset_hours = 0;
  bool force = false;
};

struct ArchivePlan {
  uint64_t seed = 0;
  int64_t utc_offset_seconds = 0;
  std::vector<HandleRow> handles;
  std::vector<ChatPlan> chats;
  std::vector<MessageRecord> records;     // sorted by planned date
  std::vector<uint32_t> index_of_serial;  // serial -> position in records
};

// Salts that give each kind of guid its own stream.
inline constexpr uint64_t MESSAGE_GUID_SALT = 0x6D657373616765ULL;
inline constexpr uint64_t ATTACHMENT_GUID_SALT = 0x6174746163680AULL;
inline constexpr uint64_t CHAT_GUID_SALT = 0x63686174677569ULL;
inline constexpr uint64_t STYLE_SALT = 0x7374796C65ULL;

class Planner {
 public:
  Planner(const Options& options, ArchivePlan& plan) : options_(options), plan_(plan), rng_(mix64(options.seed)) {}

  void run() {
    plan_.seed = options_.seed;
    plan_.utc_offset_seconds = options_.utc_offset_hours * 3600;
    const uint64_t chat_count = options_.chats.value_or(std::clamp<uint64_t>(options_.messages / 250, 6, 600));
    make_chats(chat_count);
    make_messages();
  }

 private:
  uint32_t intern_handle(std::string id, std::string_view service, std::string_view country) {
    auto [entry, inserted] = handle_ids_.try_emplace({id, std::string(service)}, plan_.handles.size());
    if (inserted) plan_.handles.push_back({std::move(id), service, country});
    return static_cast<uint32_t>(entry->second);
  }

  std::string email_of(uint32_t person_index) {
    const std::string_view first = FIRST_NAMES[person_index % std::size(FIRST_NAMES)];
    const std::string_view last =
        LAST_NAMES[(person_index / std::size(FIRST_NAMES) + person_index) % std::size(LAST_NAMES)];
    std::string email;
    switch (rng_.below(3)) {
      case 0:
        email = std::string(first) + "." + std::string(last);
        break;
      case 1:
        email = std::string(first.substr(0, 1)) + std::string(last);
        break;
      default:
        email = to_lower_ascii(std::string(first) + std::string(last));
        break;
    }
    if (person_index >= std::size(FIRST_NAMES)) append_number(email, person_index);
    email += "@";
    email += rng_.pick(Phrases(EMAIL_DOMAINS));
    return email;
  }

  uint32_t phone_handle(uint32_t person_index, PhoneStyle style, std::string_view service, bool uk = false) {
    return intern_handle(format_phone(phone_number_of(person_index, uk), style), service, uk ? "gb" : "us");
  }

  ChatPlan& add_chat(ChatKind kind, std::string_view service) {
    ChatPlan& chat = plan_.chats.emplace_back();
    chat.kind = kind;
    chat.service = service;
    return chat;
  }

  void add_person_chat(uint32_t handle, std::string_view service, Language language, ToneProfile tone) {
    ChatPlan& chat = add_chat(ChatKind::Person, service);
    chat.participants.push_back(handle);
    chat.language = language;
    chat.tone = tone;
    if (rng_.per_mille(600)) chat.display_name = std::string();
  }

  ToneProfile random_tone() {
    static constexpr Weighted<ToneProfile> TONES[] = {
        {35, ToneProfile::Warm},
        {40, ToneProfile::Mixed},
        {10, ToneProfile::Rocky},
        {15, ToneProfile::Work},
    };
    return pick_weighted(rng_, std::span<const Weighted<ToneProfile>>(TONES));
  }

  // One contact and their one or two chats. The first persons show every
  // address shape at least once; later ones are drawn at random.
  void add_person(uint32_t person_index, uint32_t slots_left, Language language) {
    const ToneProfile tone = random_tone();
    const uint64_t variant = person_index < 12 ? person_index : rng_.below(1000);
    const size_t first_chat = plan_.chats.size();
    auto twin_chats = [&](uint32_t first_handle, std::string_view first_service, uint32_t second_handle,
                          std::string_view second_service) {
      add_person_chat(first_handle, first_service, language, tone);
      add_person_chat(second_handle, second_service, language, tone);
      plan_.chats[first_chat].twin = static_cast<uint32_t>(first_chat + 1);
      plan_.chats[first_chat + 1].twin = static_cast<uint32_t>(first_chat);
    };
    const bool two_chats = slots_left >= 2 && (variant < 4 || (variant >= 12 && variant < 100));
    if (two_chats) {
      switch (variant % 4) {
        case 0:  // reachable by phone and by e-mail
          twin_chats(phone_handle(person_index, PhoneStyle::E164, IMESSAGE), IMESSAGE,
                     intern_handle(email_of(person_index), IMESSAGE, ""), IMESSAGE);
          break;
        case 1:  // the same number on both services
          twin_chats(phone_handle(person_index, PhoneStyle::E164, IMESSAGE), IMESSAGE,
                     phone_handle(person_index, PhoneStyle::E164, SMS), SMS);
          break;
        case 2:  // the same number written two ways
          twin_chats(phone_handle(person_index, PhoneStyle::E164, IMESSAGE), IMESSAGE,
                     phone_handle(person_index, PhoneStyle::Dressed, SMS), SMS);
          break;
        default: {  // one mailbox, spelled with and without capitals
          std::string email = email_of(person_index);
          const std::string lowered = to_lower_ascii(email);
          if (lowered == email) email[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(email[0])));
          twin_chats(intern_handle(email, IMESSAGE, ""), IMESSAGE, intern_handle(lowered, IMESSAGE, ""), IMESSAGE);
          break;
        }
      }
      return;
    }
    static constexpr Weighted<PhoneStyle> STYLES[] = {
        {80, PhoneStyle::E164},  {8, PhoneStyle::Dressed},   {7, PhoneStyle::Local},
        {3, PhoneStyle::Dashed}, {1, PhoneStyle::Fullwidth}, {1, PhoneStyle::ArabicIndic},
    };
    switch (variant) {
      case 4:
        add_person_chat(intern_handle(email_of(person_index), IMESSAGE, ""), IMESSAGE, language, tone);
        return;
      case 5:
        add_person_chat(phone_handle(person_index, PhoneStyle::Dressed, IMESSAGE), IMESSAGE, language, tone);
        return;
      case 6:
        add_person_chat(phone_handle(person_index, PhoneStyle::Local, SMS), SMS, language, tone);
        return;
      case 7:
        add_person_chat(phone_handle(person_index, PhoneStyle::ArabicIndic, SMS), SMS, language, tone);
        return;
      case 8:
        add_person_chat(phone_handle(person_index, PhoneStyle::E164, IMESSAGE, true), IMESSAGE, language, tone);
        return;
      case 9:
        add_person_chat(phone_handle(person_index, PhoneStyle::Fullwidth, IMESSAGE), IMESSAGE, language, tone);
        return;
      case 10: {  // an address typed with stray blanks around it
        add_person_chat(intern_handle(" " + email_of(person_index) + " ", IMESSAGE, ""), IMESSAGE, language, tone);
        return;
      }
      case 11:
        add_person_chat(phone_handle(person_index, PhoneStyle::Devanagari, SMS), SMS, language, tone);
        return;
      default:
        break;
    }
    if (rng_.per_mille(120)) {
      add_person_chat(intern_handle(email_of(person_index), IMESSAGE, ""), IMESSAGE, language, tone);
    } else if (person_index < 1000 && rng_.per_mille(30)) {
      const bool spaced = rng_.per_mille(300);
      add_person_chat(phone_handle(person_index, spaced ? PhoneStyle::Dressed : PhoneStyle::E164, IMESSAGE, true),
                      IMESSAGE, language, tone);
    } else {
      const std::string_view service = rng_.per_mille(200) ? SMS : IMESSAGE;
      const PhoneStyle style = pick_weighted(rng_, std::span<const Weighted<PhoneStyle>>(STYLES));
      add_person_chat(phone_handle(person_index, style, service), service, language, tone);
    }
  }

  // A group member's address: their phone number for SMS groups, else the
  // address of their first chat when that is an iMessage one.
  uint32_t member_handle(uint32_t person_index, std::string_view service) {
    if (service == SMS) return phone_handle(person_index, PhoneStyle::E164, SMS);
    if (person_index < person_first_handle_.size()) {
      const uint32_t known = person_first_handle_[person_index];
      if (plan_.handles[known].service == IMESSAGE) return known;
    }
    return phone_handle(person_index, PhoneStyle::E164, IMESSAGE);
  }

  void make_chats(uint64_t chat_count) {
    const uint64_t groups = chat_count >= 3 ? std::max<uint64_t>(1, chat_count / 5) : 0;
    const uint64_t short_codes = chat_count >= 8 ? std::max<uint64_t>(1, chat_count / 25) : 0;
    const uint64_t person_chats = chat_count - groups - short_codes;

    uint32_t person_index = 0;
    while (plan_.chats.size() < person_chats) {
      // With room for it, the first chats cover one language each.
      const size_t position = plan_.chats.size();
      Language language = Language::English;
      if (person_chats >= 24 && position < std::size(FOREIGN_LANGUAGES)) {
        language = FOREIGN_LANGUAGES[position];
      } else if (rng_.per_mille(80)) {
        language = rng_.pick(std::span<const Language>(FOREIGN_LANGUAGES));
      }
      const size_t before = plan_.chats.size();
      add_person(person_index, static_cast<uint32_t>(person_chats - before), language);
      person_first_handle_.push_back(plan_.chats[before].participants.front());
      ++person_index;
    }

    std::set<uint64_t> codes;
    for (uint64_t index = 0; index < short_codes; ++index) {
      uint64_t code = index == 0 ? 12'345 : 0;
      while (code == 0 || codes.count(code) != 0) code = static_cast<uint64_t>(rng_.between(20'000, 899'999));
      codes.insert(code);
      std::string id;
      append_number(id, code);
      ChatPlan& chat = add_chat(ChatKind::ShortCode, SMS);
      chat.participants.push_back(intern_handle(id, SMS, "us"));
      chat.tone = ToneProfile::Work;
    }

    const uint32_t known_persons = person_index;
    for (uint64_t index = 0; index < groups; ++index) {
      // Group texts with Android phones run over SMS/MMS.
      const std::string_view service = index == 1 || rng_.per_mille(100) ? SMS : IMESSAGE;
      ChatPlan& chat = add_chat(ChatKind::Group, service);
      chat.tone = random_tone();
      chat.language = rng_.per_mille(850) ? Language::English : rng_.pick(std::span<const Language>(FOREIGN_LANGUAGES));
      // The last group has lost all members but one: a group of two people.
      const uint64_t members = index + 1 == groups && groups >= 3 ? 1 : static_cast<uint64_t>(rng_.between(2, 8));
      std::set<uint32_t> chosen;
      while (chosen.size() < members) {
        // Mostly friends with their own chat, sometimes someone known only here.
        const uint32_t member = rng_.per_mille(700) && known_persons > 0
                                    ? static_cast<uint32_t>(rng_.below(known_persons))
                                    : person_index++;
        if (!chosen.insert(member).second) continue;
        chat.participants.push_back(member_handle(member, service));
      }
      if (rng_.per_mille(400)) {
        chat.display_name = std::string(rng_.pick(Phrases(GROUP_NAMES)));
      } else if (rng_.per_mille(850)) {
        chat.display_name = std::string();  // Messages stores "" for most unnamed groups
      }
      std::string identifier = "chat";
      append_number(identifier, rng_.below(1'000'000'000'000'000'000ULL), 18);
      chat.chat_identifier = std::move(identifier);
    }

    // Which chats matter: a few carry most of the traffic.
    std::vector<uint64_t> ranks(plan_.chats.size());
    for (size_t index = 0; index < ranks.size(); ++index) ranks[index] = index;
    for (size_t index = ranks.size(); index > 1; --index) std::swap(ranks[index - 1], ranks[rng_.below(index)]);
    for (size_t index = 0; index < plan_.chats.size(); ++index) {
      ChatPlan& chat = plan_.chats[index];
      chat.weight = 1'000'000'000 / (ranks[index] + 1);
      if (chat.kind == ChatKind::ShortCode) chat.weight /= 3;
      if (chat.twin != NO_INDEX && chat.twin < index) chat.weight /= 4;
      chat.weight = std::max<uint64_t>(chat.weight, 1);
      if (rng_.per_mille(450)) chat.first_day = FIRST_DAY + rng_.between(0, ARCHIVE_DAYS - 60);
      if (rng_.per_mille(180) && LAST_DAY - chat.first_day > 90) {
        chat.last_day = rng_.between(chat.first_day + 60, LAST_DAY - 30);
      }
      chat.archived = rng_.per_mille(30);
      chat.group_id = std::string(make_guid(plan_.seed ^ CHAT_GUID_SALT, index).view());
    }

    // Chats get their ROWIDs in the order they began, as on a real device.
    std::vector<uint32_t> order(plan_.chats.size());
    for (uint32_t index = 0; index < order.size(); ++index) order[index] = index;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t left, uint32_t right) {
      return plan_.chats[left].first_day < plan_.chats[right].first_day;
    });
    std::vector<uint32_t> new_index(order.size());
    std::vector<ChatPlan> sorted;
    sorted.reserve(order.size());
    for (uint32_t position = 0; position < order.size(); ++position) {
      new_index[order[position]] = position;
      sorted.push_back(std::move(plan_.chats[order[position]]));
    }
    for (auto& chat : sorted) {
      if (chat.twin != NO_INDEX) chat.twin = new_index[chat.twin];
      if (chat.kind == ChatKind::Group) {
        chat.guid = std::string(chat.service) + ";+;" + chat.chat_identifier;
      } else {
        chat.chat_identifier = plan_.handles[chat.participants.front()].id;
        chat.guid = std::string(chat.service) + ";-;" + chat.chat_identifier;
      }
    }
    plan_.chats = std::move(sorted);
  }

  int64_t pick_day(const ChatPlan& chat) {
    const bool work = chat.tone == ToneProfile::Work;
    constexpr uint64_t MAX_WEIGHT = 125 * 1300 * 2;
    for (;;) {
      const int64_t day = rng_.between(chat.first_day, chat.last_day);
      uint64_t weight = (work ? WORK_WEEKDAY_WEIGHTS : WEEKDAY_WEIGHTS)[day % 7];
      // Use grows over the years.
      weight *= static_cast<uint64_t>(700 + 600 * (day - FIRST_DAY) / ARCHIVE_DAYS);
      const MonthDay date = month_day_of(day);
      if ((date.month == 12 && date.day >= 24) || (date.month == 1 && date.day == 1)) weight *= 2;
      if (rng_.below(MAX_WEIGHT) < weight) return day;
    }
  }

  uint32_t pick_hour(const ChatPlan& chat) {
    const auto& weights = chat.tone == ToneProfile::Work ? WORK_HOUR_WEIGHTS : HOUR_WEIGHTS;
    uint64_t total = 0;
    for (const uint32_t weight : weights) total += weight;
    uint64_t draw = rng_.below(total);
    for (uint32_t hour = 0; hour < 24; ++hour) {
      if (draw < weights[hour]) return hour;
      draw -= weights[hour];
    }
    return 20;
  }

  // Tone weights per mille (positive, negative); the rest is neutral.
  std::pair<uint32_t, uint32_t> exchange_mood(const ChatPlan& chat) {
    struct Mood {
      uint32_t happy, tense, positive, negative;
    };
    static constexpr Mood MOODS[] = {
        {250, 50, 420, 100},   // Warm
        {150, 100, 300, 200},  // Mixed
        {100, 300, 200, 350},  // Rocky
        {100, 80, 180, 120},   // Work
    };
    const Mood& mood = MOODS[static_cast<size_t>(chat.tone)];
    const uint64_t draw = rng_.below(1000);
    if (draw < mood.happy) return {650, 50};
    if (draw < mood.happy + mood.tense) return {100, 600};
    return {mood.positive, mood.negative};
  }

  Kind pick_kind(const ChatPlan& chat, bool can_react) {
    const uint64_t draw = rng_.below(10'000);
    if (chat.kind == ChatKind::Group && draw < 120) {
      static constexpr Weighted<Kind> SYSTEM[] = {
          {40, Kind::Rename},
          {25, Kind::MemberAdded},
          {20, Kind::MemberRemoved},
          {15, Kind::MemberLeft},
      };
      const Kind kind = pick_weighted(rng_, std::span<const Weighted<Kind>>(SYSTEM));
      // Only named groups were ever renamed; their last rename gave the name.
      const bool named = chat.display_name && !chat.display_name->empty();
      return kind == Kind::Rename && !named ? Kind::MemberAdded : kind;
    }
    if (can_react && draw < 720) return Kind::Reaction;
    if (draw < 1070) return Kind::Attachment;
    if (draw < 1220) return Kind::Caption;
    if (draw < 1260) return Kind::Audio;
    return Kind::Text;
  }

  void add_exchange(uint32_t chat_index, size_t wanted) {
    const ChatPlan& chat = plan_.chats[chat_index];
    const int64_t day = pick_day(chat);
    const int64_t local_seconds = day * SECONDS_PER_DAY + pick_hour(chat) * 3600 + rng_.between(0, 3599);
    int64_t instant = (local_seconds - plan_.utc_offset_seconds) * NANOS_PER_SECOND +
                      static_cast<int64_t>(rng_.below(NANOS_PER_SECOND));
    const int64_t archive_end = ((LAST_DAY + 1) * SECONDS_PER_DAY - plan_.utc_offset_seconds) * NANOS_PER_SECOND;

    const bool automated = chat.kind == ChatKind::ShortCode;
    const Range size = automated ? Range{1, rng_.per_mille(900) ? 1 : 2}
                                 : pick_weighted(rng_, std::span<const Weighted<Range>>(EXCHANGE_SIZES));
    const int64_t count = rng_.between(size.low, size.high);
    const auto [positive, negative] = exchange_mood(chat);
    const size_t first = plan_.records.size();
    const uint32_t members = static_cast<uint32_t>(chat.participants.size());
    uint32_t sender = automated || rng_.per_mille(500) ? chat.participants.front() + 1 : 0;

    for (int64_t position = 0; position < count && plan_.records.size() < wanted; ++position) {
      if (position > 0) {
        if (automated) {
          sender = rng_.per_mille(850) ? chat.participants.front() + 1 : 0;
        } else if (chat.kind == ChatKind::Group) {
          if (rng_.per_mille(600)) {
            sender = rng_.per_mille(300) ? 0 : chat.participants[rng_.below(members)] + 1;
          }
        } else if (rng_.per_mille(600)) {
          sender = sender == 0 ? chat.participants.front() + 1 : 0;
        }
        const Range gap = pick_weighted(rng_, std::span<const Weighted<Range>>(REPLY_GAPS));
        instant +=
            rng_.between(gap.low, gap.high) * NANOS_PER_SECOND + static_cast<int64_t>(rng_.below(NANOS_PER_SECOND));
      }
      if (instant >= archive_end) break;

      MessageRecord record{};
      record.date_ns = instant;
      record.text_seed = rng_.next();
      record.serial = static_cast<uint32_t>(plan_.records.size());
      record.target_serial = NO_INDEX;
      record.chat = chat_index;
      record.sender = sender;
      const uint64_t tone_draw = rng_.below(1000);
      record.tone = tone_draw < positive              ? Tone::Positive
                    : tone_draw < positive + negative ? Tone::Negative
                                                      : Tone::Neutral;
      // A reaction answers one of the last few messages of the exchange.
      uint32_t target = NO_INDEX;
      if (plan_.records.size() > first) {
        const size_t back = 1 + rng_.below(std::min<size_t>(6, plan_.records.size() - first));
        const MessageRecord& candidate = plan_.records[plan_.records.size() - back];
        if (quotable(candidate.kind)) target = candidate.serial;
      }
      record.kind = automated ? Kind::Text : pick_kind(chat, target != NO_INDEX);
      if (record.kind == Kind::Reaction) {
        record.target_serial = target;
        record.reaction = static_cast<uint8_t>(pick_weighted(rng_, std::span<const Weighted<int>>(REACTIONS)));
        if (rng_.per_mille(80)) record.reaction += 10;
      } else if (record.kind == Kind::Text && target != NO_INDEX && rng_.per_mille(20)) {
        record.target_serial = target;  // an inline reply
      }
      plan_.records.push_back(record);
    }
  }

  static constexpr Weighted<int> REACTIONS[] = {{30, 0}, {25, 1}, {5, 2}, {25, 3}, {10, 4}, {5, 5}};

  // Marks `count` records that satisfy `eligible` with `flag`.
  template <typename Eligible>
  void mark(uint64_t count, uint8_t flag, Eligible eligible) {
    auto& records = plan_.records;
    for (uint64_t marked = 0, attempts = 0; marked < count && attempts < count * 1000; ++attempts) {
      MessageRecord& record = records[rng_.below(records.size())];
      if (record.flags != 0 || !eligible(record)) continue;
      record.flags |= flag;
      ++marked;
    }
  }

  void make_messages() {
    // A few messages were deleted on the device: they leave ROWID gaps and
    // rows in deleted_messages, and are generated beyond the requested count.
    const uint64_t deleted = options_.messages / 1000;
    const size_t wanted = options_.messages + deleted;
    plan_.records.reserve(wanted);

    std::vector<uint64_t> cumulative;
    uint64_t total_weight = 0;
    for (const auto& chat : plan_.chats) cumulative.push_back(total_weight += chat.weight);
    while (plan_.records.size() < wanted) {
      const uint64_t draw = rng_.below(total_weight);
      const auto chat = std::upper_bound(cumulative.begin(), cumulative.end(), draw) - cumulative.begin();
      add_exchange(static_cast<uint32_t>(chat), wanted);
    }

    std::vector<bool> referenced(plan_.records.size());
    for (const auto& record : plan_.records) {
      if (record.target_serial != NO_INDEX) referenced[record.target_serial] = true;
    }
    auto plain_text = [&](const MessageRecord& record) {
      return record.kind == Kind::Text && record.target_serial == NO_INDEX && !referenced[record.serial];
    };
    mark(deleted, FLAG_DELETED, plain_text);
    if (options_.messages >= 10) {
      const uint64_t undated = std::max<uint64_t>(1, options_.messages / 4000);
      mark(undated, FLAG_DATE_NULL, plain_text);
      mark(undated, FLAG_DATE_ZERO, plain_text);
    }
    if (plan_.chats.size() >= 2 && options_.messages >= 10) {
      mark(std::max<uint64_t>(1, options_.messages / 2000), FLAG_SECOND_CHAT, plain_text);
    }

    std::sort(plan_.records.begin(), plan_.records.end(), [](const MessageRecord& left, const MessageRecord& right) {
      return left.date_ns != right.date_ns ? left.date_ns < right.date_ns : left.serial < right.serial;
    });
    plan_.index_of_serial.resize(plan_.records.size());
    for (uint32_t index = 0; index < plan_.records.size(); ++index) {
      plan_.index_of_serial[plan_.records[index].serial] = index;
    }
  }

  const Options& options_;
  ArchivePlan& plan_;
  Rng rng_;
  std::map<std::pair<std::string, std::string>, size_t> handle_ids_;
  std::vector<uint32_t> person_first_handle_;
};

// ---------------------------------------------------------------------------
// Schema of chat.db on macOS 15, tables first; the indexes are created after
// the bulk insert, which is several times faster than keeping them current.

inline constexpr std::string_view SCHEMA_TABLES[] = {
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key))",
    "CREATE TABLE deleted_messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, guid TEXT NOT NULL)",
    "CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
    "handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id))",
    "CREATE TABLE sync_deleted_messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, guid TEXT NOT NULL, "
    "recordID TEXT)",
    "CREATE TABLE message_processing_task (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, guid TEXT NOT NULL, "
    "task_flags INTEGER NOT NULL)",
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT, "
    "service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, UNIQUE (id, service))",
    "CREATE TABLE sync_deleted_chats (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, guid TEXT NOT NULL, "
    "recordID TEXT, timestamp INTEGER)",
    "CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, "
    "attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id))",
    "CREATE TABLE sync_deleted_attachments (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, guid TEXT NOT NULL, "
    "recordID TEXT)",
    "CREATE TABLE kvtable (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, key TEXT UNIQUE NOT NULL, "
    "value BLOB NOT NULL)",
    "CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
    "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0, "
    "PRIMARY KEY (chat_id, message_id))",
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, "
    "replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT, "
    "attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT, "
    "account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER, "
    "is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, "
    "is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, "
    "is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
    "is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, "
    "is_service_message INTEGER DEFAULT 0, is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, "
    "is_archive INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, "
    "was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT 0, is_audio_message INTEGER DEFAULT 0, "
    "is_played INTEGER DEFAULT 0, date_played INTEGER, item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, "
    "group_title TEXT, group_action_type INTEGER DEFAULT 0, share_status INTEGER DEFAULT 0, "
    "share_direction INTEGER DEFAULT 0, is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0, "
    "message_action_type INTEGER DEFAULT 0, message_source INTEGER DEFAULT 0, associated_message_guid TEXT, "
    "associated_message_type INTEGER DEFAULT 0, balloon_bundle_id TEXT, payload_data BLOB, "
    "expressive_send_style_id TEXT, associated_message_range_location INTEGER DEFAULT 0, "
    "associated_message_range_length INTEGER DEFAULT 0, time_expressive_send_played INTEGER, "
    "message_summary_info BLOB, ck_sync_state INTEGER DEFAULT 0, ck_record_id TEXT, ck_record_change_tag TEXT, "
    "destination_caller_id TEXT, is_corrupt INTEGER DEFAULT 0, reply_to_guid TEXT, sort_id INTEGER, "
    "is_spam INTEGER DEFAULT 0, has_unseen_mention INTEGER DEFAULT 0, thread_originator_guid TEXT, "
    "thread_originator_part TEXT, syndication_ranges TEXT, synced_syndication_ranges TEXT, "
    "was_delivered_quietly INTEGER DEFAULT 0, did_notify_recipient INTEGER DEFAULT 0, date_retracted INTEGER, "
    "date_edited INTEGER, was_detonated INTEGER DEFAULT 0, part_count INTEGER, is_stewie INTEGER DEFAULT 0, "
    "is_kt_verified INTEGER DEFAULT 0, is_sos INTEGER DEFAULT 0, is_critical INTEGER DEFAULT 0, "
    "bia_reference_id TEXT DEFAULT NULL, fallback_hash TEXT DEFAULT NULL, associated_message_emoji TEXT DEFAULT NULL, "
    "is_pending_satellite_send INTEGER DEFAULT 0, needs_relay INTEGER DEFAULT 0, schedule_type INTEGER DEFAULT 0, "
    "schedule_state INTEGER DEFAULT 0, sent_or_received_off_grid INTEGER DEFAULT 0)",
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, "
    "state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT, "
    "account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT, "
    "group_id TEXT, is_filtered INTEGER DEFAULT 0, successful_query INTEGER, engram_id TEXT, "
    "server_change_token TEXT, ck_sync_state INTEGER DEFAULT 0, original_group_id TEXT, "
    "last_read_message_timestamp INTEGER DEFAULT 0, cloudkit_record_id TEXT, last_addressed_sim_id TEXT, "
    "is_blackholed INTEGER DEFAULT 0, syndication_date INTEGER DEFAULT 0, syndication_type INTEGER DEFAULT 0, "
    "is_recovered INTEGER DEFAULT 0, is_deleting_incoming_messages INTEGER DEFAULT 0, "
    "is_pending_review INTEGER DEFAULT 0)",
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
    "created_date INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, "
    "transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, user_info BLOB, transfer_name TEXT, "
    "total_bytes INTEGER DEFAULT 0, is_sticker INTEGER DEFAULT 0, sticker_user_info BLOB, attribution_info BLOB, "
    "hide_attachment INTEGER DEFAULT 0, ck_sync_state INTEGER DEFAULT 0, ck_server_change_token_blob BLOB, "
    "ck_record_id TEXT, original_guid TEXT UNIQUE NOT NULL, is_commsafety_sensitive INTEGER DEFAULT 0, "
    "emoji_image_content_identifier TEXT DEFAULT NULL, emoji_image_short_description TEXT DEFAULT NULL, "
    "preview_generation_state INTEGER DEFAULT 0)",
    "CREATE TABLE chat_recoverable_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
    "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, delete_date INTEGER, "
    "ck_sync_state INTEGER DEFAULT 0, PRIMARY KEY (chat_id, message_id), CHECK (delete_date != 0))",
    "CREATE TABLE recoverable_message_part (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
    "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, part_index INTEGER, delete_date INTEGER, "
    "part_text BLOB NOT NULL, ck_sync_state INTEGER DEFAULT 0, PRIMARY KEY (chat_id, message_id, part_index), "
    "CHECK (delete_date != 0))",
    "CREATE TABLE unsynced_removed_recoverable_messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, "
    "chat_guid TEXT NOT NULL, message_guid TEXT NOT NULL, part_index INTEGER)",
};

inline constexpr std::string_view SCHEMA_INDEXES[] = {
    "CREATE INDEX message_attachment_join_idx_message_id ON message_attachment_join(message_id)",
    "CREATE INDEX chat_idx_chat_identifier_service_name ON chat(chat_identifier, service_name)",
    "CREATE INDEX chat_handle_join_idx_handle_id ON chat_handle_join(handle_id)",
    "CREATE INDEX message_attachment_join_idx_attachment_id ON message_attachment_join(attachment_id)",
    "CREATE INDEX message_idx_date ON message(date)",
    "CREATE INDEX attachment_idx_purged_attachments_v2 ON attachment(hide_attachment,ck_sync_state,transfer_state) "
    "WHERE hide_attachment=0 AND (ck_sync_state=1 OR ck_sync_state=4) AND transfer_state=0",
    "CREATE INDEX message_idx_thread_originator_guid ON message(thread_originator_guid)",
    "CREATE INDEX message_idx_handle ON message(handle_id, date)",
    "CREATE INDEX message_idx_handle_id ON message(handle_id)",
    "CREATE INDEX message_idx_is_sent_is_from_me_error ON message(is_sent, is_from_me, error)",
    "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id)",
    "CREATE INDEX message_idx_associated_message ON message(associated_message_guid)",
    "CREATE INDEX chat_idx_chat_identifier ON chat(chat_identifier)",
    "CREATE INDEX message_processing_task_idx_guid_task_flags ON message_processing_task(guid, task_flags)",
    "CREATE INDEX message_idx_undelivered_one_to_one_imessage ON "
    "message(cache_roomnames,service,is_sent,is_delivered,was_downgraded,item_type) WHERE cache_roomnames IS NULL "
    "AND service = 'iMessage' AND is_sent = 1 AND is_delivered = 0 AND was_downgraded = 0 AND item_type == 0",
    "CREATE INDEX chat_message_join_idx_chat_id ON chat_message_join(chat_id)",
    "CREATE INDEX message_idx_cache_has_attachments ON message(cache_has_attachments)",
    "CREATE INDEX chat_idx_chat_room_name_service_name ON chat(room_name, service_name)",
    "CREATE INDEX message_idx_other_handle ON message(other_handle)",
    "CREATE INDEX message_idx_was_downgraded ON message(was_downgraded)",
    "CREATE INDEX chat_idx_is_archived ON chat(is_archived)",
    "CREATE INDEX chat_idx_group_id ON chat(group_id)",
    "CREATE INDEX message_idx_expire_state ON message(expire_state)",
    "CREATE INDEX chat_message_join_idx_message_date_id_chat_id ON chat_message_join(chat_id, message_date, "
    "message_id)",
    "CREATE INDEX message_idx_is_read ON message(is_read, is_from_me, is_finished)",
    "CREATE INDEX message_idx_isRead_isFromMe_itemType ON message(is_read, is_from_me, item_type)",
    "CREATE INDEX message_idx_failed ON message(is_finished, is_from_me, error)",
    "CREATE INDEX attachment_idx_is_sticker ON attachment(is_sticker)",
};

// ---------------------------------------------------------------------------
// SQLite, each handle with one owner.

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] void fail(sqlite3* db, std::string_view doing) {
  throw std::runtime_error(std::string(doing) + ": " + sqlite3_errmsg(db));
}

void exec(sqlite3* db, std::string_view sql) {
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, sql);
}

Statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
      SQLITE_OK) {
    fail(db, sql);
  }
  return Statement(raw);
}

// Binds one row's values in column order, then runs and resets the statement.
// Text and blobs are bound without a copy: they must outlive step().
class Row {
 public:
  Row(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  Row& integer(int64_t value) { return check(sqlite3_bind_int64(statement_, ++index_, value)); }
  Row& null() { return check(sqlite3_bind_null(statement_, ++index_)); }
  Row& text(std::string_view value) {
    return check(sqlite3_bind_text(statement_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
  }
  Row& text_or_null(std::optional<std::string_view> value) { return value ? text(*value) : null(); }
  Row& text_if(bool present, std::string_view value) { return present ? text(value) : null(); }
  Row& integer_or_null(std::optional<int64_t> value) { return value ? integer(*value) : null(); }
  Row& blob_if(bool present, std::string_view value) { return present ? blob(value) : null(); }
  Row& blob(std::string_view value) {
    return check(sqlite3_bind_blob(statement_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
  }

  void step() {
    if (index_ != sqlite3_bind_parameter_count(statement_)) {
      throw std::logic_error("bound " + std::to_string(index_) + " values for " + sqlite3_sql(statement_));
    }
    if (sqlite3_step(statement_) != SQLITE_DONE) fail(db_, "insert");
    sqlite3_reset(statement_);
    index_ = 0;
  }

 private:
  Row& check(int result) {
    if (result != SQLITE_OK) fail(db_, "bind");
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* statement_;
  int index_ = 0;
};

std::string insert_sql(std::string_view table, std::span<const std::string_view> columns) {
  std::string sql = "INSERT INTO " + std::string(table) + " (";
  std::string values;
  for (const auto& column : columns) {
    if (!values.empty()) {
      sql += ", ";
      values += ", ";
    }
    sql += column;
    values += "?";
  }
  return sql + ") VALUES (" + values + ")";
}

inline constexpr std::string_view MESSAGE_COLUMNS[] = {"ROWID",
                                                       "guid",
                                                       "text",
                                                       "handle_id",
                                                       "attributedBody",
                                                       "version",
                                                       "service",
                                                       "account",
                                                       "account_guid",
                                                       "date",
                                                       "date_read",
                                                       "date_delivered",
                                                       "is_delivered",
                                                       "is_finished",
                                                       "is_from_me",
                                                       "is_read",
                                                       "is_sent",
                                                       "was_downgraded",
                                                       "cache_has_attachments",
                                                       "cache_roomnames",
                                                       "is_audio_message",
                                                       "is_played",
                                                       "date_played",
                                                       "item_type",
                                                       "other_handle",
                                                       "group_title",
                                                       "group_action_type",
                                                       "associated_message_guid",
                                                       "associated_message_type",
                                                       "associated_message_range_location",
                                                       "associated_message_range_length",
                                                       "expressive_send_style_id",
                                                       "destination_caller_id",
                                                       "reply_to_guid",
                                                       "sort_id",
                                                       "thread_originator_guid",
                                                       "thread_originator_part",
                                                       "date_retracted",
                                                       "date_edited",
                                                       "part_count"};
inline constexpr std::string_view ATTACHMENT_COLUMNS[] = {
    "ROWID",     "guid",           "created_date", "start_date",    "filename",    "uti",
    "mime_type", "transfer_state", "is_outgoing",  "transfer_name", "total_bytes", "original_guid",
};

struct AttachmentKind {
  std::string_view uti, mime_type, prefix, extension;
  Range bytes;
};
inline constexpr Weighted<AttachmentKind> ATTACHMENT_KINDS[] = {
    {40, {"public.heic", "image/heic", "IMG_", ".HEIC", {900'000, 4'000'000}}},
    {25, {"public.jpeg", "image/jpeg", "IMG_", ".JPG", {200'000, 3'000'000}}},
    {8, {"public.png", "image/png", "Screenshot ", ".png", {100'000, 2'000'000}}},
    {12, {"com.apple.quicktime-movie", "video/quicktime", "IMG_", ".MOV", {2'000'000, 90'000'000}}},
    {5, {"com.compuserve.gif", "image/gif", "giphy", ".gif", {300'000, 5'000'000}}},
    {4, {"com.adobe.pdf", "application/pdf", "Document ", ".pdf", {50'000, 3'000'000}}},
    {2, {"public.vcard", "text/vcard", "Contact ", ".vcf", {1'000, 40'000}}},
};
inline constexpr AttachmentKind AUDIO_MESSAGE = {
    "com.apple.coreaudio-format", "audio/x-caf", "Audio Message", ".caf", {20'000, 600'000}};

inline constexpr std::string_view REACTION_VERBS[] = {"Loved",      "Liked",      "Disliked",
                                                      "Laughed at", "Emphasized", "Questioned"};
inline constexpr std::string_view REACTION_REMOVALS[] = {
    "Removed a heart from", "Removed a like from",         "Removed a dislike from",
    "Removed a laugh from", "Removed an exclamation from", "Removed a question mark from",
};
inline constexpr std::string_view SEND_EFFECTS[] = {
    "com.apple.MobileSMS.expressivesend.impact",   "com.apple.MobileSMS.expressivesend.loud",
    "com.apple.MobileSMS.expressivesend.gentle",   "com.apple.messages.effect.CKConfettiEffect",
    "com.apple.messages.effect.CKFireworksEffect", "com.apple.messages.effect.CKHeartEffect",
};

struct Summary {
  uint64_t messages = 0, text_null = 0, text_and_body = 0, text_only = 0, no_body = 0;
  uint64_t reactions = 0, system_items = 0, attachment_messages = 0, attachments = 0, second_joins = 0;
  uint64_t from_me = 0, undated = 0, deleted = 0;
};

class Writer {
 public:
  Writer(const ArchivePlan& plan, sqlite3* db) : plan_(plan), db_(db) {}

  Summary run() {
    exec(db_, "BEGIN");
    for (const auto& sql : SCHEMA_TABLES) exec(db_, sql);
    write_handles();
    write_messages();
    write_chats();
    write_properties();
    for (const auto& sql : SCHEMA_INDEXES) exec(db_, sql);
    exec(db_, "COMMIT");
    return summary_;
  }

 private:
  void write_handles() {
    Statement insert =
        prepare(db_, "INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES (?, ?, ?, ?, ?)");
    Row row(db_, insert.get());
    for (size_t index = 0; index < plan_.handles.size(); ++index) {
      const HandleRow& handle = plan_.handles[index];
      // Messages keeps the typed form of a phone number beside its id.
      const bool phone = handle.id.find('@') == std::string::npos && handle.id.size() > 6;
      row.integer(static_cast<int64_t>(index + 1))
          .text(handle.id)
          .text_if(!handle.country.empty(), handle.country)
          .text(handle.service)
          .text_if(phone && handle.service == SMS, handle.id)
          .step();
    }
  }

  void write_chats() {
    Statement chat_insert = prepare(
        db_,
        "INSERT INTO chat (ROWID, guid, style, state, account_id, chat_identifier, service_name, room_name, "
        "account_login, is_archived, last_addressed_handle, display_name, group_id, is_filtered, successful_query, "
        "original_group_id, last_read_message_timestamp) VALUES (?, ?, ?, 3, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 1, ?, ?)");
    Statement member_insert = prepare(db_, "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?, ?)");
    Row chat_row(db_, chat_insert.get());
    Row member_row(db_, member_insert.get());
    for (size_t index = 0; index < plan_.chats.size(); ++index) {
      const ChatPlan& chat = plan_.chats[index];
      const bool group = chat.kind == ChatKind::Group;
      const bool sms = chat.service == SMS;
      chat_row.integer(static_cast<int64_t>(index + 1))
          .text(chat.guid)
          .integer(group ? 43 : 45)
          .text(sms ? SMS_ACCOUNT_GUID : IMESSAGE_ACCOUNT_GUID)
          .text(chat.chat_identifier)
          .text(chat.service)
          .text_if(group, chat.chat_identifier)
          .text(sms ? SMS_ACCOUNT : IMESSAGE_ACCOUNT)
          .integer(chat.archived ? 1 : 0)
          .text(sms ? OWNER_PHONE : OWNER_EMAIL)
          .text_if(chat.display_name.has_value(), chat.display_name.value_or(""))
          .text(chat.group_id)
          .text(chat.group_id)
          .integer(last_date_in_chat_[index])
          .step();
      for (const uint32_t handle : chat.participants) {
        member_row.integer(static_cast<int64_t>(index + 1)).integer(handle + 1).step();
      }
    }
  }

  void write_properties() {
    Statement insert = prepare(db_, "INSERT INTO _SqliteDatabaseProperties (key, value) VALUES (?, ?)");
    Row row(db_, insert.get());
    const Guid identifier = make_guid(plan_.seed, UINT64_MAX);
    const std::string received = std::to_string(summary_.messages - summary_.from_me);
    const std::string sent = std::to_string(summary_.from_me);
    const std::pair<std::string_view, std::string_view> properties[] = {
        {"_UniqueIdentifier", identifier.view()}, {"counter_in_all", received},   {"counter_out_all", sent},
        {"counter_in_lifetime", received},        {"counter_out_lifetime", sent}, {"counter_last_reset", "0"},
    };
    for (const auto& [key, value] : properties) row.text(key).text(value).step();

    Statement deleted_insert = prepare(db_, "INSERT INTO deleted_messages (guid) VALUES (?)");
    Statement sync_insert = prepare(db_, "INSERT INTO sync_deleted_messages (guid, recordID) VALUES (?, NULL)");
    Row deleted_row(db_, deleted_insert.get());
    Row sync_row(db_, sync_insert.get());
    for (const uint32_t serial : deleted_serials_) {
      const Guid guid = message_guid(serial);
      deleted_row.text(guid.view()).step();
      sync_row.text(guid.view()).step();
    }
  }

  Guid message_guid(uint32_t serial) const { return make_guid(plan_.seed ^ MESSAGE_GUID_SALT, serial); }

  const MessageRecord& record_of_serial(uint32_t serial) const { return plan_.records[plan_.index_of_serial[serial]]; }

  // The text a reaction quotes, or an attachment's placeholder.
  void quoted_text(const MessageRecord& target, std::string& out) const {
    if (target.kind == Kind::Attachment) {
      out = "an image";
      return;
    }
    compose_body(target, out);
  }

  void compose_body(const MessageRecord& record, std::string& out) const {
    const ChatPlan& chat = plan_.chats[record.chat];
    if (chat.kind == ChatKind::ShortCode) {
      compose_automated_text(record.text_seed, out);
    } else {
      compose_text(record.text_seed, record.tone, chat.language, out);
    }
  }

  // UTF-16 length of a message's whole body, as a thread part spans it.
  int64_t body_length(const MessageRecord& record) {
    if (record.kind == Kind::Attachment || record.kind == Kind::Audio) return 1;
    compose_body(record, scratch_);
    return utf16_length(scratch_) + (record.kind == Kind::Caption ? 1 : 0);
  }

  // The columns that follow from what kind of message a record is.
  struct Content {
    std::string text;  // the body; U+FFFC stands where an attachment sits
    bool has_text = false;
    bool has_attachment = false;
    int64_t item_type = 0, group_action = 0, other_handle = 0;
    int64_t association_type = 0, range_length = 0;
    std::string associated_guid;
    std::string group_title;
    std::optional<std::string_view> effect;
  };

  void compose_content(const MessageRecord& record, bool from_me, Rng& style, Content& content) {
    const ChatPlan& chat = plan_.chats[record.chat];
    content.text.clear();
    content.has_text = content.has_attachment = false;
    content.item_type = content.group_action = content.other_handle = 0;
    content.association_type = content.range_length = 0;
    content.associated_guid.clear();
    content.group_title.clear();
    content.effect.reset();
    switch (record.kind) {
      case Kind::Text:
        compose_body(record, content.text);
        content.has_text = true;
        if (from_me && record.tone == Tone::Positive && style.per_mille(20)) {
          content.effect = style.pick(Phrases(SEND_EFFECTS));
        }
        break;
      case Kind::Caption:
        compose_body(record, scratch_);
        content.text.assign(OBJECT_REPLACEMENT).append(scratch_);
        content.has_text = content.has_attachment = true;
        break;
      case Kind::Attachment:
      case Kind::Audio:
        content.text.assign(OBJECT_REPLACEMENT);
        content.has_text = content.has_attachment = true;
        break;
      case Kind::Reaction: {
        const MessageRecord& target = record_of_serial(record.target_serial);
        quoted_text(target, scratch_);
        const bool removed = record.reaction >= 10;
        const int reaction = record.reaction % 10;
        content.text.assign(removed ? REACTION_REMOVALS[reaction] : REACTION_VERBS[reaction]);
        if (target.kind == Kind::Attachment) {
          content.text.append(" ").append(scratch_);
        } else {
          content.text.append(" \u201C").append(scratch_).append("\u201D");
        }
        content.has_text = true;
        content.association_type = (removed ? 3000 : 2000) + reaction;
        content.associated_guid.assign("p:0/").append(message_guid(record.target_serial).view());
        content.range_length = target.kind == Kind::Attachment ? 1 : utf16_length(scratch_);
        break;
      }
      case Kind::Rename:
        content.item_type = 2;
        // The last rename gave the group the name it still has.
        if (--renames_left_[record.chat] == 0 && chat.display_name && !chat.display_name->empty()) {
          content.group_title = *chat.display_name;
        } else {
          content.group_title = style.pick(Phrases(GROUP_NAMES));
        }
        break;
      case Kind::MemberAdded:
      case Kind::MemberRemoved:
        content.item_type = 1;
        content.group_action = record.kind == Kind::MemberAdded ? 0 : 1;
        content.other_handle = chat.participants[style.below(chat.participants.size())] + 1;
        break;
      case Kind::MemberLeft:
        content.item_type = 3;
        break;
    }
  }

  void write_attachments(int64_t message_rowid, const MessageRecord& record, bool from_me, int64_t created_seconds,
                         Rng& style, Row& attachment, Row& attachment_join) {
    static constexpr char HEX[] = "0123456789abcdef";
    const bool audio = record.kind == Kind::Audio;
    const uint64_t files = audio || style.per_mille(850) ? 1 : static_cast<uint64_t>(style.between(2, 4));
    const AttachmentKind& kind =
        audio ? AUDIO_MESSAGE : pick_weighted(style, std::span<const Weighted<AttachmentKind>>(ATTACHMENT_KINDS));
    for (uint64_t file = 0; file < files; ++file) {
      const int64_t rowid = ++attachment_rowid_;
      const Guid guid = make_guid(plan_.seed ^ ATTACHMENT_GUID_SALT, static_cast<uint64_t>(rowid));
      transfer_name_.assign(kind.prefix);
      if (!audio) append_number(transfer_name_, style.below(10'000), 4);
      transfer_name_.append(kind.extension);
      const uint64_t bucket = style.below(256);
      file_name_.assign("~/Library/Messages/Attachments/");
      file_name_.push_back(HEX[bucket >> 4]);
      file_name_.push_back(HEX[bucket & 0xF]);
      file_name_.push_back('/');
      append_number(file_name_, style.below(100), 2);
      file_name_.append("/").append(guid.view()).append("/").append(transfer_name_);
      attachment.integer(rowid)
          .text(guid.view())
          .integer(created_seconds)
          .integer(0)
          .text(file_name_)
          .text(kind.uti)
          .text(kind.mime_type)
          .integer(5)
          .integer(from_me ? 1 : 0)
          .text(transfer_name_)
          .integer(style.between(kind.bytes.low, kind.bytes.high))
          .text(guid.view())
          .step();
      attachment_join.integer(message_rowid).integer(rowid).step();
      ++summary_.attachments;
    }
    ++summary_.attachment_messages;
  }

  void write_messages() {
    Statement message_insert = prepare(db_, insert_sql("message", MESSAGE_COLUMNS));
    Statement join_insert =
        prepare(db_, "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (?, ?, ?)");
    Statement attachment_insert = prepare(db_, insert_sql("attachment", ATTACHMENT_COLUMNS));
    Statement attachment_join_insert =
        prepare(db_, "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?, ?)");
    Row message(db_, message_insert.get());
    Row join(db_, join_insert.get());
    Row attachment(db_, attachment_insert.get());
    Row attachment_join(db_, attachment_join_insert.get());

    renames_left_.assign(plan_.chats.size(), 0);
    for (const auto& record : plan_.records) {
      if (record.kind == Kind::Rename) ++renames_left_[record.chat];
    }
    std::vector<uint32_t> last_serial(plan_.chats.size(), NO_INDEX);
    last_date_in_chat_.assign(plan_.chats.size(), 0);

    // The last two days of the archive are still unread.
    const int64_t unread_after = ((LAST_DAY - 1) * SECONDS_PER_DAY - plan_.utc_offset_seconds) * NANOS_PER_SECOND;
    Content content;
    std::string body, thread_part;
    int64_t rowid = 0;

    for (const MessageRecord& record : plan_.records) {
      ++rowid;
      if (record.flags & FLAG_DELETED) {
        deleted_serials_.push_back(record.serial);
        ++summary_.deleted;
        continue;
      }
      Rng style(mix64(record.text_seed ^ STYLE_SALT));
      const ChatPlan& chat = plan_.chats[record.chat];
      const bool group = chat.kind == ChatKind::Group;
      const bool from_me = record.sender == 0;
      compose_content(record, from_me, style, content);

      // Now and then an iMessage to a phone number goes out as SMS instead.
      std::string_view service = chat.service;
      bool downgraded = false;
      if (service == IMESSAGE && !group && plan_.handles[chat.participants.front()].id.find('@') == std::string::npos &&
          style.per_mille(20)) {
        service = SMS;
        downgraded = from_me;
      }
      const bool sms = service == SMS;

      std::optional<int64_t> date = record.date_ns;
      if (record.flags & FLAG_DATE_NULL) date.reset();
      if (record.flags & FLAG_DATE_ZERO) date = 0;
      const bool dated = date && *date != 0;
      const int64_t instant = date.value_or(0);
      const bool unread = !from_me && dated && instant > unread_after;
      int64_t date_read = 0;
      int64_t date_delivered = 0;
      if (dated && !from_me && !unread) date_read = instant + style.between(2, 7200) * NANOS_PER_SECOND;
      if (dated && from_me && !sms) {
        date_delivered = instant + style.between(1, 5) * NANOS_PER_SECOND;
        if (style.per_mille(400)) date_read = instant + style.between(5, 3600) * NANOS_PER_SECOND;
      }
      const bool audio = record.kind == Kind::Audio;
      const bool played = audio && !from_me && dated && style.per_mille(800);

      // Recent macOS keeps the body in attributedBody and often leaves text
      // NULL; older rows have only text. Some attachments have neither.
      bool store_text = content.has_text;
      bool store_body = content.has_text;
      if (content.has_text) {
        const uint64_t draw = style.below(1000);
        if (content.has_attachment && record.kind != Kind::Caption && draw < 100) {
          store_text = store_body = false;
        } else if (draw < 600) {
          store_text = false;
        } else if (draw >= 950) {
          store_body = false;
        }
      }
      if (store_body) body = encode_attributed_string(content.text, style.per_mille(100));

      const bool inline_reply = record.kind == Kind::Text && record.target_serial != NO_INDEX;
      if (inline_reply) {
        thread_part.assign("0:0:");
        append_number(thread_part, static_cast<uint64_t>(body_length(record_of_serial(record.target_serial))));
      }
      const uint32_t previous = last_serial[record.chat];
      const Guid guid = message_guid(record.serial);
      const Guid previous_guid = previous != NO_INDEX ? message_guid(previous) : Guid{};
      const Guid originator_guid = inline_reply ? message_guid(record.target_serial) : Guid{};
      int64_t handle_id = record.sender;                                 // a received message names its sender
      if (from_me && !group) handle_id = chat.participants.front() + 1;  // a sent one, its recipient

      message.integer(rowid)
          .text(guid.view())
          .text_if(store_text, content.text)
          .integer(handle_id)
          .blob_if(store_body, body)
          .integer(10)
          .text(service)
          .text(sms ? SMS_ACCOUNT : IMESSAGE_ACCOUNT)
          .text(sms ? SMS_ACCOUNT_GUID : IMESSAGE_ACCOUNT_GUID)
          .integer_or_null(date)
          .integer(date_read)
          .integer(date_delivered)
          .integer(1)
          .integer(1)
          .integer(from_me ? 1 : 0)
          .integer(from_me || unread ? 0 : 1)
          .integer(from_me ? 1 : 0)
          .integer(downgraded ? 1 : 0)
          .integer(content.has_attachment ? 1 : 0)
          .text_if(group, chat.chat_identifier)
          .integer(audio ? 1 : 0)
          .integer(played ? 1 : 0)
          .integer(played ? instant + style.between(10, 7200) * NANOS_PER_SECOND : 0)
          .integer(content.item_type)
          .integer(content.other_handle)
          .text_if(content.item_type == 2, content.group_title)
          .integer(content.group_action)
          .text_if(content.association_type != 0, content.associated_guid)
          .integer(content.association_type)
          .integer(0)
          .integer(content.range_length)
          .text_or_null(content.effect)
          .text(sms ? OWNER_PHONE : OWNER_EMAIL)
          .text_if(previous != NO_INDEX, previous_guid.view())
          .integer(0)
          .text_if(inline_reply, originator_guid.view())
          .text_if(inline_reply, thread_part)
          .integer(0)
          .integer(0)
          .integer_or_null(record.kind == Kind::Reaction || is_system(record.kind)
                               ? std::nullopt
                               : std::optional<int64_t>(record.kind == Kind::Caption ? 2 : 1))
          .step();

      // A message in two chats is in the same person's other chat, where there is one.
      const uint32_t second_chat = !(record.flags & FLAG_SECOND_CHAT) ? NO_INDEX
                                   : chat.twin != NO_INDEX
                                       ? chat.twin
                                       : static_cast<uint32_t>((record.chat + 1) % plan_.chats.size());
      for (const uint32_t joined : {record.chat, second_chat}) {
        if (joined == NO_INDEX) continue;
        join.integer(joined + 1).integer(rowid).integer_or_null(date).step();
        if (dated) last_date_in_chat_[joined] = std::max(last_date_in_chat_[joined], instant);
      }
      // Attachment dates count whole seconds, unlike message dates.
      if (content.has_attachment) {
        write_attachments(rowid, record, from_me, dated ? instant / NANOS_PER_SECOND : 0, style, attachment,
                          attachment_join);
      }
      last_serial[record.chat] = record.serial;

      ++summary_.messages;
      if (from_me) ++summary_.from_me;
      if (!dated) ++summary_.undated;
      if (record.kind == Kind::Reaction) ++summary_.reactions;
      if (is_system(record.kind)) ++summary_.system_items;
      if (second_chat != NO_INDEX) ++summary_.second_joins;
      if (!store_text && store_body) ++summary_.text_null;
      if (store_text && store_body) ++summary_.text_and_body;
      if (store_text && !store_body) ++summary_.text_only;
      if (!store_text && !store_body) ++summary_.no_body;
    }
  }

  static constexpr std::string_view IMESSAGE_ACCOUNT_GUID = "6A1D3F52-0B8E-4C27-9D4A-3E5F7B9C1D20";
  static constexpr std::string_view SMS_ACCOUNT_GUID = "C5E8B0A4-7F31-4D69-8B2E-14A9D6F03C7B";

  const ArchivePlan& plan_;
  sqlite3* db_;
  Summary summary_;
  std::vector<int64_t> last_date_in_chat_;
  std::vector<uint32_t> deleted_serials_;
  std::vector<uint32_t> renames_left_;
  int64_t attachment_rowid_ = 0;
  std::string scratch_, file_name_, transfer_name_;  // reused to spare an allocation per row
};

Summary write_archive(const ArchivePlan& plan, const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection db(raw);
  if (opened != SQLITE_OK) fail(raw, "open " + path.string());
  // Nothing here needs crash safety: a failed run deletes the file.
  for (const char* pragma : {"PRAGMA page_size = 4096", "PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF",
                             "PRAGMA locking_mode = EXCLUSIVE", "PRAGMA cache_size = -262144",
                             "PRAGMA temp_store = MEMORY", "PRAGMA threads = 2"}) {
    exec(db.get(), pragma);
  }
  Summary summary = Writer(plan, db.get()).run();
  // Rollback-journal mode, as opposed to WAL, lets a reader open the file
  // read-only without creating -wal and -shm files beside it.
  exec(db.get(), "PRAGMA journal_mode = DELETE");
  if (sqlite3_close_v2(db.release()) != SQLITE_OK) throw std::runtime_error("closing the archive failed");
  return summary;
}

// ---------------------------------------------------------------------------
// Command line.

inline constexpr std::string_view USAGE =
    "usage: make_demo_archive --output PATH [--messages N] [--chats N] [--seed N]\n"
    "                         [--utc-offset HOURS] [--force]\n"
    "  --output PATH       where to write the archive (refuses to replace a file without --force)\n"
    "  --messages N        rows in the message table (default 20000)\n"
    "  --chats N           number of chats (default messages/250, between 6 and 600)\n"
    "  --seed N            content seed (default 1); the same seed gives the same file\n"
    "  --utc-offset HOURS  local time zone of the daily rhythm, -12..14 (default 0)\n";

inline constexpr uint64_t MAX_MESSAGES = 50'000'000;
inline constexpr uint64_t MAX_CHATS = 20'000;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename Number>
Number parse_number(std::string_view name, std::string_view text, Number low, Number high) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(std::string(name) + " needs a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", got \"" + std::string(text) + "\"");
  }
  return value;
}

Options parse_options(std::span<char*> arguments) {
  Options options;
  bool have_output = false;
  for (size_t index = 0; index < arguments.size(); ++index) {
    std::string_view argument = arguments[index];
    std::optional<std::string_view> inline_value;
    if (const size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
      inline_value = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
    }
    auto value = [&]() -> std::string_view {
      if (inline_value) return *inline_value;
      if (index + 1 >= arguments.size()) throw UsageError(std::string(argument) + " needs a value");
      return arguments[++index];
    };
    if (argument == "--output") {
      options.output = std::string(value());
      have_output = !options.output.empty();
    } else if (argument == "--messages") {
      options.messages = parse_number<uint64_t>(argument, value(), 0, MAX_MESSAGES);
    } else if (argument == "--chats") {
      options.chats = parse_number<uint64_t>(argument, value(), 1, MAX_CHATS);
    } else if (argument == "--seed") {
      options.seed = parse_number<uint64_t>(argument, value(), 0, UINT64_MAX);
    } else if (argument == "--utc-offset") {
      options.utc_offset_hours = parse_number<int64_t>(argument, value(), -12, 14);
    } else if (argument == "--force" && !inline_value) {
      options.force = true;
    } else {
      throw UsageError("unknown argument \"" + std::string(arguments[index]) + "\"");
    }
  }
  if (!have_output) throw UsageError("--output is required");
  return options;
}

std::string describe(const Summary& summary, const ArchivePlan& plan) {
  const auto count = [](uint64_t value) { return std::to_string(value); };
  return count(summary.messages) + " messages (" + count(summary.from_me) + " sent, " + count(summary.reactions) +
         " reactions, " + count(summary.system_items) + " system items, " + count(summary.attachment_messages) +
         " with attachments, " + count(summary.undated) + " undated; text NULL with body " + count(summary.text_null) +
         ", both " + count(summary.text_and_body) + ", text only " + count(summary.text_only) + ", neither " +
         count(summary.no_body) + "), " + count(summary.attachments) + " attachments, " + count(plan.chats.size()) +
         " chats, " + count(plan.handles.size()) + " handles, " + count(summary.deleted) + " deleted, " +
         count(summary.second_joins) + " messages in two chats";
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path result = path;
  result += std::string(suffix);
  return result;
}

}  // namespace
}  // namespace threadmere::tools

int main(int argc, char** argv) {
  using namespace threadmere::tools;
  const std::span<char*> arguments(argv + 1, static_cast<size_t>(std::max(argc - 1, 0)));
  if (arguments.size() == 1 && (std::string_view(arguments[0]) == "--help" || std::string_view(arguments[0]) == "-h")) {
    std::fputs(std::string(USAGE).c_str(), stdout);
    return 0;
  }
  Options options;
  try {
    options = parse_options(arguments);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "make_demo_archive: %s\n%s", error.what(), std::string(USAGE).c_str());
    return 2;
  }

  // A stale -wal or -journal beside the target would be replayed into the new file.
  const std::filesystem::path partial = with_suffix(options.output, ".partial");
  const std::filesystem::path companions[] = {
      options.output,
      with_suffix(options.output, "-wal"),
      with_suffix(options.output, "-shm"),
      with_suffix(options.output, "-journal"),
  };
  std::error_code status;
  for (const auto& path : companions) {
    if (!std::filesystem::exists(path, status)) continue;
    if (!options.force) {
      std::fprintf(stderr, "make_demo_archive: %s exists; pass --force to replace it\n", path.c_str());
      return 1;
    }
  }

  const auto started = std::chrono::steady_clock::now();
  try {
    for (const auto& stale : {partial, with_suffix(partial, "-journal")}) std::filesystem::remove(stale);
    ArchivePlan plan;
    Planner(options, plan).run();
    const Summary summary = write_archive(plan, partial);
    for (size_t index = 1; index < std::size(companions); ++index) std::filesystem::remove(companions[index]);
    std::filesystem::rename(partial, options.output);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("wrote %s in %.2f s: %s\n", options.output.c_str(), seconds, describe(summary, plan).c_str());
    return 0;
  } catch (const std::exception& error) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    std::fprintf(stderr, "make_demo_archive: %s\n", error.what());
    return 1;
  }
}
