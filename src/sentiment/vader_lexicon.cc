/*
 * Turns the embedded data files into the one VaderLexicon and gives each word in it a small id.
 * Parsing first fills the string-keyed maps; intern_words then derives from them the flags by id,
 * the phrases and the rule ids, so it has to run last. Ids come from VaderWordTable, where an id
 * is the index of a spelling and id 0 marks both an empty slot and an unknown word. The words
 * vector is indexed by the same ids and grows along with the table.
 */
#include "sentiment/vader_lexicon.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "sentiment/python_text.h"
#include "sentiment/vader_data.h"

namespace threadmere {
namespace {

// The first two TAB-separated fields of each non-empty line, each line
// stripped of white space first, as the published loader reads its files.
std::vector<std::pair<std::u32string, std::u32string>> read_tab_lines(std::string_view content) {
  std::vector<std::pair<std::u32string, std::u32string>> lines;
  const std::u32string text = decode_utf8_lossy(content);
  std::u32string_view rest(text);
  while (!rest.empty()) {
    const std::size_t line_end = rest.find(U'\n');
    const std::u32string_view line = python_strip(rest.substr(0, line_end));
    // On a last line without a line break line_end is npos, and npos + 1 would wrap to 0 and read
    // the same line forever.
    rest = line_end == std::u32string_view::npos ? std::u32string_view() : rest.substr(line_end + 1);
    if (line.empty()) continue;
    const std::size_t tab = line.find(U'\t');
    const std::u32string_view key = line.substr(0, tab);
    std::u32string_view value;
    // Without a TAB the whole line is the key and the value stays empty, which suits plain word
    // lists. "good", "1.9", "0.9" joined by TABs yields the pair "good" and "1.9".
    if (tab != std::u32string_view::npos) {
      value = line.substr(tab + 1);
      value = value.substr(0, value.find(U'\t'));
    }
    lines.emplace_back(key, value);
  }
  return lines;
}

// The whole field has to be a number: an empty one, "1.9x" or "+1.9" gives nullopt, since
// from_chars takes no leading plus sign. The result does not depend on the locale.
std::optional<double> parse_number(std::u32string_view field) {
  const std::string text = encode_utf8(field);
  double value = 0.0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Later lines win over earlier ones with the same key, as in a Python dict.
std::unordered_map<std::string, double> read_valences(std::string_view content,
                                                      bool only_matchable_keys) {
  std::unordered_map<std::string, double> valences;
  for (const auto& [key, field] : read_tab_lines(content)) {
    const std::optional<double> value = parse_number(field);
    if (!value) continue;
    std::string utf8_key = encode_utf8(key);
    // Look-ups always use a lower-cased token, so a key that lower-casing
    // changes (":D", ":Þ") can never be found; keeping it would let a port
    // with a narrower lower() find it by mistake.
    if (only_matchable_keys && python_lower(key) != utf8_key) continue;
    valences.insert_or_assign(std::move(utf8_key), *value);
  }
  return valences;
}

// FNV-1a: the keys are short, and a token is hashed once.
uint64_t word_hash(std::string_view word) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : word) {
    // Where char is signed, a byte from 0x80 up would otherwise be sign-extended and change the
    // hash's upper bits.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// The parts are views into phrase, so its storage must outlive them. Two blanks in a row yield an
// empty part, while a blank at the very end adds none.
std::vector<std::string_view> split_blanks(std::string_view phrase) {
  std::vector<std::string_view> parts;
  while (!phrase.empty()) {
    const size_t blank = phrase.find(' ');
    parts.push_back(phrase.substr(0, blank));
    if (blank == std::string_view::npos) break;
    phrase.remove_prefix(blank + 1);
  }
  return parts;
}

// Interns the words of the keys and lists, and marks what each list says.
void intern_words(VaderLexicon& lexicon) {
  VaderWordTable& ids = lexicon.ids;
  std::vector<VaderWord>& words = lexicon.words;
  // The reference is good only until the next call, which may resize words and move its entries.
  const auto word = [&](std::string_view spelling) -> VaderWord& {
    const VaderWordId id = ids.intern(spelling);
    if (words.size() <= id) words.resize(id + 1);
    return words[id];
  };
  for (const auto& [key, valence] : lexicon.word_valence) {
    VaderWord& entry = word(key);
    entry.in_lexicon = true;
    entry.valence = valence;
  }
  const auto phrase_of = [&](std::string_view key, double value) {
    const std::vector<std::string_view> parts = split_blanks(key);
    VaderPhrase phrase{.length = parts.size(), .value = value};
    for (size_t index = 0; index < parts.size() && index < phrase.words.size(); ++index) {
      // Called for its effect alone: it makes the id and its entry in words, so the find below
      // succeeds and the starts_phrase write stays in range.
      word(parts[index]);
      phrase.words[index] = ids.find(parts[index]);
    }
    words[phrase.words[0]].starts_phrase = true;
    return phrase;
  };
  for (const auto& [key, scalar] : lexicon.booster_scalar) {
    if (key.find(' ') == std::string::npos) {
      VaderWord& entry = word(key);
      entry.is_booster = true;
      entry.booster = scalar;
    } else {
      lexicon.booster_phrases.push_back(phrase_of(key, scalar));
    }
  }
  for (const std::string& negation : lexicon.negation_words) word(negation).is_negation = true;
  for (const auto& [key, valence] : lexicon.special_case_valence) {
    // A one-word key is searched for with phrases only, so it can never match.
    const size_t parts = split_blanks(key).size();
    // VaderPhrase holds three ids, so a longer key would not fit.
    if (parts >= 2 && parts <= 3) lexicon.special_cases.push_back(phrase_of(key, valence));
  }
  // Interns the word even when no list names it, so that a token with this spelling gets an id the
  // rules can compare.
  const auto rule_word = [&](std::string_view spelling) {
    word(spelling);
    return ids.find(spelling);
  };
  // Filled by position, so the order must follow the members of VaderRuleWords. They share one
  // type, and a swapped pair would still compile.
  lexicon.rule = {rule_word("kind"),  rule_word("of"),        rule_word("no"),    rule_word("or"),
                  rule_word("nor"),   rule_word("never"),     rule_word("so"),    rule_word("this"),
                  rule_word("without"), rule_word("doubt"),   rule_word("least"), rule_word("at"),
                  rule_word("very"),  rule_word("but")};
  // One entry per id, the unknown word's included, keeps words[id] in range for whatever find
  // returns.
  words.resize(ids.size());
}

VaderLexicon parse_vader_lexicon() {
  VaderLexicon lexicon;
  lexicon.word_valence = read_valences(vader_data_file("vader_lexicon.txt"), true);
  for (const auto& [key, description] : read_tab_lines(vader_data_file("emoji_utf8_lexicon.txt"))) {
    if (key.size() == 1) lexicon.emoji_description.insert_or_assign(key[0], description);
  }
  lexicon.booster_scalar = read_valences(vader_data_file("boosters.tsv"), false);
  for (const auto& line : read_tab_lines(vader_data_file("negations.txt"))) {
    lexicon.negation_words.insert(encode_utf8(line.first));
  }
  lexicon.special_case_valence = read_valences(vader_data_file("special_cases.tsv"), false);
  intern_words(lexicon);
  return lexicon;
}

}  // namespace

// The empty spelling at index 0 reserves UNKNOWN_WORD, so real ids start at 1.
VaderWordTable::VaderWordTable() : spellings_(1), slots_(16, UNKNOWN_WORD) {}

// Linear probing from the hash's slot. It ends because the table is at most half full, and the
// empty slot it then meets already holds UNKNOWN_WORD, the answer for a miss.
VaderWordId VaderWordTable::find(std::string_view lower) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = word_hash(lower) & mask;; slot = (slot + 1) & mask) {
    const VaderWordId id = slots_[slot];
    if (id == UNKNOWN_WORD || spellings_[id] == lower) return id;
  }
}

VaderWordId VaderWordTable::intern(std::string_view lower) {
  if (const VaderWordId found = find(lower); found != UNKNOWN_WORD) return found;
  // The size counts the unknown word too. With 16 slots and 7 words stored it is 8, and (8 + 1) *
  // 2 = 18 exceeds 16, so the eighth word doubles the table first.
  if ((spellings_.size() + 1) * 2 > slots_.size()) grow();
  const auto id = static_cast<VaderWordId>(spellings_.size());
  spellings_.emplace_back(lower);
  // Taken after grow(), which may have changed the slot count.
  const size_t mask = slots_.size() - 1;
  size_t slot = word_hash(lower) & mask;
  while (slots_[slot] != UNKNOWN_WORD) slot = (slot + 1) & mask;
  slots_[slot] = id;
  return id;
}

// Ids stay as they are; only their slots are worked out again, because the mask has changed.
// Spellings are distinct, so a free slot is all the probe looks for.
void VaderWordTable::grow() {
  std::vector<VaderWordId> larger(slots_.size() * 2, UNKNOWN_WORD);
  const size_t mask = larger.size() - 1;
  for (VaderWordId id = 1; id < spellings_.size(); ++id) {
    size_t slot = word_hash(spellings_[id]) & mask;
    while (larger[slot] != UNKNOWN_WORD) slot = (slot + 1) & mask;
    larger[slot] = id;
  }
  slots_ = std::move(larger);
}

const VaderLexicon& vader_lexicon() {
  static const VaderLexicon lexicon = parse_vader_lexicon();
  return lexicon;
}

}  // namespace threadmere
