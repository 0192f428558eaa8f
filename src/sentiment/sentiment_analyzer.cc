#include "sentiment/sentiment_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sentiment/decimal_rounding.h"
#include "sentiment/vader_lexicon.h"
#include "sentiment/vader_tokenizer.h"

namespace threadmere {
namespace {

// The published scorer's constants. Every step below is one double operation
// in the published order, so the scores come out bit for bit the same.
constexpr double CAPS_INCREMENT = 0.733;     // an ALL-CAPS word among others
constexpr double NEGATION_SCALAR = -0.74;    // a negated word flips and weakens
constexpr double NEVER_SO_FACTOR = 1.25;     // "never so good"
constexpr double BOOSTER_DECAY_AT_2 = 0.95;  // a booster two words back
constexpr double BOOSTER_DECAY_AT_3 = 0.9;   // a booster three words back
constexpr double BEFORE_BUT_FACTOR = 0.5;
constexpr double AFTER_BUT_FACTOR = 1.5;
constexpr double EXCLAMATION_WEIGHT = 0.292;
constexpr std::size_t MAX_COUNTED_EXCLAMATIONS = 4;
constexpr double QUESTION_WEIGHT = 0.18;
constexpr double MANY_QUESTIONS_AMPLIFIER = 0.96;  // four "?" or more
constexpr double NORMALIZE_ALPHA = 15.0;

// Valences of the tokens of one text, with the look-ups the rules share.
// Words are compared by their interned ids.
class ValenceRules {
 public:
  ValenceRules(const VaderLexicon& lexicon, const std::vector<VaderToken>& tokens)
      : lexicon_(lexicon), words_(lexicon.words), rule_(lexicon.rule), tokens_(tokens) {
    std::size_t all_caps = 0;
    for (const VaderToken& token : tokens_) all_caps += token.all_caps ? 1 : 0;
    caps_differ_ = all_caps > 0 && all_caps < tokens_.size();
  }

  double valence(std::size_t index) const {
    const VaderWordId word = tokens_[index].word;
    const VaderWord& entry = words_[word];
    if (entry.is_booster) return 0.0;
    if (word == rule_.kind && is_word(index + 1, rule_.of)) return 0.0;
    if (!entry.in_lexicon) return 0.0;

    const double base = entry.valence;
    double v = base;
    if (word == rule_.no && index + 1 < tokens_.size() && in_lexicon(index + 1)) v = 0.0;
    if ((index >= 1 && is_word(index - 1, rule_.no)) || (index >= 2 && is_word(index - 2, rule_.no)) ||
        (index >= 3 && is_word(index - 3, rule_.no) &&
         (is_word(index - 1, rule_.or_word) || is_word(index - 1, rule_.nor)))) {
      v = base * NEGATION_SCALAR;
    }
    if (tokens_[index].all_caps && caps_differ_) {
      // Zero takes the negative branch, as published: a zeroed "NO" ends below zero.
      v = v > 0 ? v + CAPS_INCREMENT : v - CAPS_INCREMENT;
    }
    for (std::size_t distance = 1; distance <= 3; ++distance) {
      // A lexicon word in the way hides everything at its distance.
      if (index < distance || in_lexicon(index - distance)) continue;
      double scalar = booster_scalar(index - distance, v);
      if (distance == 2 && scalar != 0) scalar = scalar * BOOSTER_DECAY_AT_2;
      if (distance == 3 && scalar != 0) scalar = scalar * BOOSTER_DECAY_AT_3;
      v = v + scalar;
      v = negation_check(v, index, distance);
      if (distance == 3) v = special_case_check(v, index);
    }
    return least_check(v, index);
  }

 private:
  bool is_word(std::size_t index, VaderWordId word) const {
    return index < tokens_.size() && tokens_[index].word == word;
  }

  bool in_lexicon(std::size_t index) const { return words_[tokens_[index].word].in_lexicon; }

  bool is_negation(std::size_t index) const { return tokens_[index].negation; }

  double booster_scalar(std::size_t index, double v) const {
    const VaderWord& entry = words_[tokens_[index].word];
    if (!entry.is_booster) return 0.0;
    double scalar = entry.booster;
    if (v < 0) scalar = -scalar;
    if (tokens_[index].all_caps && caps_differ_) {
      scalar = v > 0 ? scalar + CAPS_INCREMENT : scalar - CAPS_INCREMENT;
    }
    return scalar;
  }

  double negation_check(double v, std::size_t index, std::size_t distance) const {
    auto so_or_this = [&](std::size_t at) { return is_word(at, rule_.so) || is_word(at, rule_.this_word); };
    if (distance == 1) {
      return is_negation(index - 1) ? v * NEGATION_SCALAR : v;
    }
    if (distance == 2) {
      if (is_word(index - 2, rule_.never) && so_or_this(index - 1)) return v * NEVER_SO_FACTOR;
      if (is_word(index - 2, rule_.without) && is_word(index - 1, rule_.doubt)) return v;
      return is_negation(index - 2) ? v * NEGATION_SCALAR : v;
    }
    // The published check at distance 3 boosts after any "so" or "this" one
    // word back, whatever came before it.
    if ((is_word(index - 3, rule_.never) && so_or_this(index - 2)) || so_or_this(index - 1)) {
      return v * NEVER_SO_FACTOR;
    }
    if (is_word(index - 3, rule_.without) &&
        (is_word(index - 2, rule_.doubt) || is_word(index - 1, rule_.doubt))) {
      return v;
    }
    return is_negation(index - 3) ? v * NEGATION_SCALAR : v;
  }

  // The phrase of the tokens first..last among phrases, or null. Tokens
  // never hold a blank, so comparing words is comparing the joined texts.
  const VaderPhrase* phrase(const std::vector<VaderPhrase>& phrases, std::size_t first, std::size_t last) const {
    if (!words_[tokens_[first].word].starts_phrase) return nullptr;
    const std::size_t length = last - first + 1;
    for (const VaderPhrase& candidate : phrases) {
      if (candidate.length != length) continue;
      bool same = true;
      for (std::size_t at = 0; at < length && same; ++at) same = candidate.words[at] == tokens_[first + at].word;
      if (same) return &candidate;
    }
    return nullptr;
  }

  // Only reached with three words before index.
  double special_case_check(double v, std::size_t index) const {
    const auto& special = lexicon_.special_cases;
    const std::pair<std::size_t, std::size_t> before[] = {
        {index - 1, index}, {index - 2, index}, {index - 2, index - 1}, {index - 3, index - 1}, {index - 3, index - 2}};
    for (const auto& [first, last] : before) {
      if (const VaderPhrase* found = phrase(special, first, last)) {
        v = found->value;
        break;
      }
    }
    if (index + 1 < tokens_.size()) {
      if (const VaderPhrase* found = phrase(special, index, index + 1)) v = found->value;
    }
    if (index + 2 < tokens_.size()) {
      if (const VaderPhrase* found = phrase(special, index, index + 2)) v = found->value;
    }
    // Dampening phrases ("kind of") add their scalar without the sign flip
    // single boosters get.
    const std::pair<std::size_t, std::size_t> dampening[] = {{index - 3, index - 1}, {index - 3, index - 2},
                                                               {index - 2, index - 1}};
    for (const auto& [first, last] : dampening) {
      if (const VaderPhrase* found = phrase(lexicon_.booster_phrases, first, last)) v = v + found->value;
    }
    return v;
  }

  double least_check(double v, std::size_t index) const {
    if (index >= 2 && is_word(index - 1, rule_.least) && !in_lexicon(index - 1)) {
      if (!is_word(index - 2, rule_.at) && !is_word(index - 2, rule_.very)) v = v * NEGATION_SCALAR;
    } else if (index >= 1 && is_word(index - 1, rule_.least)) {
      v = v * NEGATION_SCALAR;
    }
    return v;
  }

  const VaderLexicon& lexicon_;
  const std::vector<VaderWord>& words_;
  const VaderRuleWords& rule_;
  const std::vector<VaderToken>& tokens_;
  bool caps_differ_ = false;
};

// The published "but" rule walks the list and rescales, for each value, the
// first position holding an equal value, which is not always the position
// being walked: equal values before "but" can be halved twice and others
// skipped. The value -> positions index keeps that exact outcome in
// O(n log n) for long texts.
void apply_but_rule(std::vector<double>& valences, std::size_t but_index) {
  std::map<double, std::set<std::size_t>> positions;  // -0.0 and 0.0 share a key
  for (std::size_t at = 0; at < valences.size(); ++at) {
    if (valences[at] != 0) positions[valences[at]].insert(at);
  }
  for (std::size_t at = 0; at < valences.size(); ++at) {
    const double value = valences[at];
    // A zero stays zero whichever position takes it.
    if (value == 0) continue;
    auto holders = positions.find(value);
    const std::size_t first = *holders->second.begin();
    if (first == but_index) continue;
    const double rescaled = value * (first < but_index ? BEFORE_BUT_FACTOR : AFTER_BUT_FACTOR);
    holders->second.erase(holders->second.begin());
    if (holders->second.empty()) positions.erase(holders);
    valences[first] = rescaled;
    positions[rescaled].insert(first);
  }
}

double punctuation_amplifier(const VaderText& text) {
  const double exclamation =
      static_cast<double>(std::min(text.exclamation_marks, MAX_COUNTED_EXCLAMATIONS)) *
      EXCLAMATION_WEIGHT;
  double question = 0.0;
  if (text.question_marks > 3) {
    question = MANY_QUESTIONS_AMPLIFIER;
  } else if (text.question_marks > 1) {
    question = static_cast<double>(text.question_marks) * QUESTION_WEIGHT;
  }
  return exclamation + question;
}

}  // namespace

SentimentScores SentimentAnalyzer::polarity_scores(std::string_view utf8_text) const {
  const VaderLexicon& lexicon = vader_lexicon();
  // Each thread reads into its own buffers, so scoring allocates nothing once warm.
  thread_local VaderText text;
  thread_local std::vector<double> valences;
  read_vader_text(utf8_text, lexicon, text);
  if (text.tokens.empty()) return {};

  const ValenceRules rules(lexicon, text.tokens);
  valences.resize(text.tokens.size());
  for (std::size_t index = 0; index < valences.size(); ++index) {
    valences[index] = rules.valence(index);
  }
  for (std::size_t index = 0; index < text.tokens.size(); ++index) {
    if (text.tokens[index].word == lexicon.rule.but) {
      apply_but_rule(valences, index);
      break;
    }
  }

  const double amplifier = punctuation_amplifier(text);
  // Plain left-to-right addition: a compensated sum changes the sign of the
  // residue of texts whose valences cancel, and with it the amplifier's side.
  double sum = 0.0;
  for (double v : valences) sum = sum + v;
  if (sum > 0) {
    sum = sum + amplifier;
  } else if (sum < 0) {
    sum = sum - amplifier;
  }
  const double compound = std::clamp(sum / std::sqrt(sum * sum + NORMALIZE_ALPHA), -1.0, 1.0);

  double pos_sum = 0.0;
  double neg_sum = 0.0;
  std::size_t neutral_count = 0;
  for (double v : valences) {
    if (v > 0) pos_sum = pos_sum + (v + 1);
    if (v < 0) neg_sum = neg_sum + (v - 1);
    if (v == 0) ++neutral_count;
  }
  if (pos_sum > std::fabs(neg_sum)) {
    pos_sum = pos_sum + amplifier;
  } else if (pos_sum < std::fabs(neg_sum)) {
    neg_sum = neg_sum - amplifier;
  }
  const double total = (pos_sum + std::fabs(neg_sum)) + static_cast<double>(neutral_count);
  return {
      .neg = round_half_even(std::fabs(neg_sum / total), 3),
      .neu = round_half_even(std::fabs(static_cast<double>(neutral_count) / total), 3),
      .pos = round_half_even(std::fabs(pos_sum / total), 3),
      .compound = round_half_even(compound, 4),
  };
}

}  // namespace threadmere
