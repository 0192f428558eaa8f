/*
 * Checks polarity_scores against known results, both a table in the code and a larger
 * tab-separated oracle file, and compares scores exactly, down to the sign of zero. read_oracle
 * splits and unescapes the file into ScoredText rows, same_scores decides equality and describe
 * words the failures. Further tests cover concurrent callers and ill-formed UTF-8, where the
 * wanted scores come from the analyzer itself, given the same texts on one thread or with U+FFFD
 * written out.
 */
#include "sentiment/sentiment_analyzer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace threadmere {
namespace {

struct ScoredText {
  std::string text;
  SentimentScores want;
};

// Exact equality, sign of zero included: the scores are rounded decimals and
// -0.0 is a value the published scorer returns.
bool same_scores(const SentimentScores& a, const SentimentScores& b) {
  // The == alone would accept 0.0 for -0.0, so the sign bit is compared too. A NaN equals nothing,
  // so it never counts as the same.
  auto same = [](double x, double y) { return x == y && std::signbit(x) == std::signbit(y); };
  return same(a.neg, b.neg) && same(a.neu, b.neu) && same(a.pos, b.pos) &&
         same(a.compound, b.compound);
}

std::string describe(const SentimentScores& s) {
  std::ostringstream out;
  out << "neg " << s.neg << " neu " << s.neu << " pos " << s.pos << " compound " << s.compound;
  return out.str();
}

// The oracle file escapes backslash, TAB, LF and CR in its text field.
std::string unescape(std::string_view field) {
  // A backslash and the character after it are taken as a pair, which keeps an escaped backslash
  // followed by the letter t from being read as a TAB. A lone backslash at the end of the field is
  // kept as it is.
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] != '\\' || at + 1 == field.size()) {
      text.push_back(field[at]);
      continue;
    }
    const char escaped = field[++at];
    // Characters other than t, n and r stand for themselves; this is how a doubled backslash
    // becomes a single one.
    text.push_back(escaped == 't' ? '\t' : escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped);
  }
  return text;
}

// Each line holds the escaped text and then neg, neu, pos and compound. A file that cannot be
// opened gives no rows and no exception, so the caller has to check the count.
std::vector<ScoredText> read_oracle(const std::filesystem::path& path) {
  std::vector<ScoredText> rows;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string_view> fields;
    // The fields are views into line, which the next getline overwrites; unescape copies the text
    // out before that happens.
    std::string_view rest(line);
    // Cuts at each TAB and leaves the last field in rest, to be added after the loop. Splitting
    // comes before unescaping, so a TAB inside the text, still escaped at this point, does not
    // start a new field.
    for (std::size_t tab; (tab = rest.find('\t')) != std::string_view::npos;) {
      fields.push_back(rest.substr(0, tab));
      rest.remove_prefix(tab + 1);
    }
    fields.push_back(rest);
    if (fields.size() != 5) throw std::runtime_error("malformed oracle line " + line);
    double values[4];
    for (int value_index = 0; value_index < 4; ++value_index) {
      const std::string_view field = fields[value_index + 1];
      std::from_chars(field.data(), field.data() + field.size(), values[value_index]);
    }
    rows.push_back({unescape(fields[0]), {values[0], values[1], values[2], values[3]}});
  }
  return rows;
}

// First in the file so that, in a plain run, the threads race to the lazy
// first parse of the lexicon.
TEST(SentimentAnalyzerTest, ConcurrentCallersGetTheSameScores) {
  const std::vector<std::string> texts = {"I LOVE it", "no no good", "GREAT \U0001F600",
                                          "we saw the shit", "ugly????"};
  // Sized before the threads start and not resized afterwards, so the references they hold stay
  // valid. Each thread appends only to its own element, which is why no lock is needed.
  std::vector<std::vector<SentimentScores>> results(8);
  std::vector<std::thread> workers;
  for (auto& result : results) {
    workers.emplace_back([&texts, &result] {
      const SentimentAnalyzer analyzer;
      for (int round = 0; round < 50; ++round) {
        for (const std::string& text : texts) result.push_back(analyzer.polarity_scores(text));
      }
    });
  }
  // The results may be read only after the join, when the threads have finished writing.
  for (std::thread& worker : workers) worker.join();
  const SentimentAnalyzer analyzer;
  for (const auto& result : results) {
    ASSERT_EQ(result.size(), texts.size() * 50);
    for (std::size_t at = 0; at < result.size(); ++at) {
      // Each round appends the texts in order, so the remainder finds the text again: with five
      // texts, result 7 belongs to texts[2].
      const SentimentScores want = analyzer.polarity_scores(texts[at % texts.size()]);
      ASSERT_TRUE(same_scores(result[at], want)) << texts[at % texts.size()];
    }
  }
}

// Published scores of texts that each exercise one rule, so the scorer is
// checked without the shared oracle file.
TEST(SentimentAnalyzerTest, ScoresLikeThePublishedScorer) {
  // The wanted scores are in the order neg, neu, pos, compound. The first three are shares rounded
  // separately, so they need not add up to exactly 1: the row with "but" gives 0.439 + 0.351 +
  // 0.211 = 1.001. Text without any words gives four zeros.
  const struct {
    const char* shows;
    std::string text;
    SentimentScores want;
  } cases[] = {
      {"negation", "Not bad at all", {0.0, 0.513, 0.487, 0.431}},
      {"no before a lexicon word", "no no good", {0.454, 0.189, 0.357, -0.1326}},
      {"never so, booster two back", "never so enormously crying and you!",
       {0.481, 0.519, 0.0, -0.684}},
      {"so/this one word back", "Why is this good", {0.0, 0.471, 0.529, 0.5228}},
      {"caps among other words", "I LOVE it", {0.0, 0.288, 0.712, 0.7125}},
      {"caps everywhere is no emphasis", "I LOVE IT", {0.0, 0.323, 0.677, 0.6369}},
      {"caps on a zeroed word pushes negative", "NO good", {1.0, 0.0, 0.0, -0.4835}},
      {"but with repeated values",
       "the whole was \u01C4 hahaha\nbut it is please spirit show buT there killed killed",
       {0.439, 0.351, 0.211, -0.8885}},
      {"idioms are never applied", "book enemy blow smoke!", {0.558, 0.442, 0.0, -0.5848}},
      {"special case needs three words before", "the shit", {0.783, 0.217, 0.0, -0.5574}},
      {"special case", "we saw the shit", {0.0, 0.429, 0.571, 0.6124}},
      {"kind of dampens", "it was kind of good", {0.0, 0.605, 0.395, 0.3832}},
      {"emoji description, caps differential", "GREAT \U0001F600", {0.0, 0.12, 0.88, 0.8091}},
      {"no blank after a description", "\U0001F600good", {0.0, 0.286, 0.714, 0.3612}},
      {"variation selector glued to heart", "\u2764\uFE0F\u2764\uFE0F\u2764\uFE0F",
       {0.0, 1.0, 0.0, 0.0}},
      {"upper-case word in a description", "\U0001F44C", {0.0, 0.0, 1.0, 0.7297}},
      {"question marks", "ugly????", {1.0, 0.0, 0.0, -0.644}},
      {"short token keeps its punctuation", "Ok!!!!!", {0.0, 1.0, 0.0, 0.0}},
      {"emoticons, :D looked up as :d", "Send me a :) or :D later!", {0.0, 0.406, 0.594, 0.8087}},
      {"upper-case key never matches", "ok :\u00DE", {0.0, 0.312, 0.688, 0.296}},
      {"empty", "", {0.0, 0.0, 0.0, 0.0}},
      {"white space only", " \t \n \u3000", {0.0, 0.0, 0.0, 0.0}},
      {"Greek capitals count as caps", "\u039A\u0391\u039B\u0397\u039C\u0395\u03A1\u0391 incredible bad",
       {0.655, 0.345, 0.0, -0.5849}},
      {"non-Latin words are neutral",
       "\u3053\u3093\u306B\u3061\u306F \u0130stanbul \u0441\u043F\u0430\u0441\u0438\u0431\u043E",
       {0.0, 1.0, 0.0, 0.0}},
      {"cancelling valences leave a negative zero", "shying approves grievant?",
       {0.578, 0.0, 0.422, -0.0}},
  };
  const SentimentAnalyzer analyzer;
  for (const auto& c : cases) {
    const SentimentScores got = analyzer.polarity_scores(c.text);
    EXPECT_TRUE(same_scores(got, c.want))
        << c.shows << ": want " << describe(c.want) << ", got " << describe(got);
  }
}

// Ill-formed bytes read as U+FFFD: a dropped byte would glue "good" back
// together and score it.
TEST(SentimentAnalyzerTest, ReadsIllFormedUtf8AsReplacementCharacters) {
  // A cut sequence that began correctly, E2 9D, becomes one U+FFFD, while bytes that cannot belong
  // together become one each: three for ED A0 80 and two for C0 AF. The entry with a NUL passes
  // its length of 8, since the literal would otherwise end after "bad".
  const struct {
    std::string bytes;
    std::string same_as;
  } cases[] = {
      {"\xFFgood", "\uFFFDgood"},
      {"go\xC3od day", "go\uFFFDod day"},
      {"great \xE2\x9D", "great \uFFFD"},                 // truncated at the end
      {"\xED\xA0\x80happy", "\uFFFD\uFFFD\uFFFDhappy"},   // encoded surrogate
      {"\xC0\xAFlove", "\uFFFD\uFFFDlove"},               // overlong slash
      {std::string("bad\0good", 8), "bad\uFFFDgood"},  // NUL separates nothing
  };
  const SentimentAnalyzer analyzer;
  for (const auto& c : cases) {
    const SentimentScores got = analyzer.polarity_scores(c.bytes);
    const SentimentScores want = analyzer.polarity_scores(c.same_as);
    EXPECT_TRUE(same_scores(got, want))
        << c.same_as << ": want " << describe(want) << ", got " << describe(got);
  }
}

TEST(SentimentAnalyzerTest, ReproducesEveryPublishedScore) {
  const std::vector<ScoredText> rows = read_oracle(THREADMERE_TEST_DATA_DIR "/vader/cases.tsv");
  // Stops here if the file is missing or incomplete, as a comparison over fewer rows could pass
  // without having checked everything.
  ASSERT_EQ(rows.size(), 3082u);
  const SentimentAnalyzer analyzer;
  std::size_t mismatches = 0;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const SentimentScores got = analyzer.polarity_scores(rows[row].text);
    if (same_scores(got, rows[row].want)) continue;
    // Only the first 25 mismatches are described, to keep the output readable when a rule breaks;
    // counting goes on, and the final check reports the total.
    if (++mismatches <= 25) {
      ADD_FAILURE() << "row " << row << " (line " << row + 1 << "): want "
                    << describe(rows[row].want) << ", got " << describe(got);
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << rows.size() << " rows";
}

}  // namespace
}  // namespace threadmere
