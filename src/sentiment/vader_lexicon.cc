#include "sentiment/vader_lexicon.h"

#include <charconv>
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
    rest = line_end == std::u32string_view::npos ? std::u32string_view() : rest.substr(line_end + 1);
    if (line.empty()) continue;
    const std::size_t tab = line.find(U'\t');
    const std::u32string_view key = line.substr(0, tab);
    std::u32string_view value;
    if (tab != std::u32string_view::npos) {
      value = line.substr(tab + 1);
      value = value.substr(0, value.find(U'\t'));
    }
    lines.emplace_back(key, value);
  }
  return lines;
}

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
  return lexicon;
}

}  // namespace

const VaderLexicon& vader_lexicon() {
  static const VaderLexicon lexicon = parse_vader_lexicon();
  return lexicon;
}

}  // namespace threadmere
