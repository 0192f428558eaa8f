/*
 * Runs the three detailed analysis panels end to end: a test writes rows into a fixture database,
 * opens it as an Archive, asks get_detailed_analysis for a panel by name and compares the JSON
 * that panel_json makes of the result. The word rule behind the language panel is also tested
 * alone, with no database. The aggregate cache is the state that panels share within one
 * ConversationAnalysis, so several tests check its size, both after a failed request, when it must
 * be empty, and after requests that differ only in their limit. Tests that check days or hours fix
 * the time zone to UTC first, as local dates decide the results.
 */
#include "analysis/analysis_panels.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "analysis/word_counting.h"
#include "service/analysis_json.h"
#include "support/messages_fixture.h"
#include "support/problem_matchers.h"
#include "support/scope_builder.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessageRow;
using testing::MessagesFixture;
using testing::problem_of;
using testing::ScopedTimeZone;

using WordCounts = std::vector<std::pair<std::string, int64_t>>;

// LimitsShareOneCachedPanel walks this array twice and pairs the results by index, so the order
// has no meaning but has to be the same in both walks.
constexpr const char* PANELS[] = {"overview", "activity", "language"};

using testing::scope_of;

// One chat holding the rows, written oldest first.
struct OneChat {
  // Rows are added in vector order and finish() comes last, before a test opens the path. An empty
  // vector leaves a chat without messages, which the empty-scope tests use. The default name is
  // the one the overview test expects back as display_name.
  explicit OneChat(const std::vector<MessageRow>& rows, std::optional<std::string> display_name = "Book club") {
    chat = fixture.add_chat(std::move(display_name));
    for (const MessageRow& row : rows) fixture.add_chat_message(chat, row);
    fixture.finish();
  }
  MessagesFixture fixture;
  // The only chat in the fixture, so chat + 1 serves as an id that no conversation has.
  int64_t chat = 0;
};

// One counter takes all the texts in turn, so counts and the first-met order of ties run across
// texts, as they do across the messages of a conversation.
WordCounts language_words(std::initializer_list<std::string_view> texts, size_t limit = LANGUAGE_TOP_WORDS) {
  WordCounter counter;
  for (std::string_view text : texts) count_language_words(text, counter);
  return counter.most_common(limit);
}

TEST(AnalysisPanelsTest, InvalidPanelComesBeforeAnyWork) {
  // No database at all: the panel name alone decides.
  Archive archive("/nonexistent/chat.db");
  ConversationAnalysis analysis(archive);
  // The list holds near misses on purpose. A capital letter or a trailing space must be refused,
  // so panel names are matched exactly, without trimming or case folding.
  for (const char* panel : {"words", "", "Overview", "overview ", "quick_take"}) {
    const auto problem =
        problem_of([&] { get_detailed_analysis(analysis, panel, scope_of({{"conversation_id", 1}})); });
    // The assertion stops the test when no problem was raised, before the empty result is
    // dereferenced below.
    ASSERT_TRUE(problem) << '"' << panel << '"';
    EXPECT_EQ(problem->not_found, NotFound::Kind::panel);
  }
  EXPECT_FALSE(analysis.aggregate_cache().marker());  // no key was ever built
  EXPECT_EQ(analysis.aggregate_cache().size(), 0u);
}

TEST(AnalysisPanelsTest, MissingConversationStoresNothing) {
  OneChat data({{.text = "hello", .date = cocoa_ns_utc(2024, 1, 1)}});
  // The default scope names no conversation and the second names one that does not exist. A panel
  // refuses both in the same way, so it cannot be asked for the whole archive.
  const AnalysisScope scopes[] = {AnalysisScope(), scope_of({{"conversation_id", data.chat + 1}})};
  for (const char* panel : PANELS) {
    for (const AnalysisScope& scope : scopes) {
      // Archive and analysis are new for each pair, so the cache size and the reader count checked
      // below belong to this one request.
      Archive archive(data.fixture.path());
      ConversationAnalysis analysis(archive);
      const auto problem = problem_of([&] { get_detailed_analysis(analysis, panel, scope); });
      ASSERT_TRUE(problem) << panel;
      EXPECT_EQ(problem->not_found, NotFound::Kind::conversation) << panel;
      EXPECT_EQ(analysis.aggregate_cache().size(), 0u) << panel;
      // The failure leaves the call early, and any reader opened for the request must have been
      // given back by then.
      EXPECT_EQ(archive.open_readers(), 0) << panel;
    }
  }
}

TEST(AnalysisPanelsTest, CommonBlockCoversTheWholeScope) {
  ScopedTimeZone utc("UTC");
  OneChat data({
      {.text = "first", .date = cocoa_ns_utc(2024, 1, 1, 9), .is_from_me = 1},
      {.date = cocoa_ns_utc(2024, 1, 1, 10), .cache_has_attachments = 1},  // attachment only
      {.text = "second", .date = cocoa_ns_utc(2024, 1, 2, 9)},
      {.text = "with photo", .date = cocoa_ns_utc(2024, 1, 2, 10), .cache_has_attachments = 1},
  });
  // Only the row without text depends on the content scope. "messages-only" drops it, taking the
  // total from 4 to 3, while "with photo" stays because it has text. The text count is therefore 3
  // in both cases.
  const struct {
    const char* content_scope;
    int64_t total, text_count;
  } cases[] = {{"messages-and-attachments", 4, 3}, {"messages-only", 3, 3}};
  for (const auto& c : cases) {
    // A limit below the total must not cut anything.
    const AnalysisScope scope = scope_of(
        {{"conversation_id", data.chat}, {"content_scope", std::string(c.content_scope)}, {"limit", std::string("1")}});
    for (const char* panel : PANELS) {
      Archive archive(data.fixture.path());
      ConversationAnalysis analysis(archive);
      const JsonValue record = panel_json(get_detailed_analysis(analysis, panel, scope));
      SCOPED_TRACE(std::string(panel) + " " + c.content_scope);
      std::vector<std::string> leading;
      for (const auto& item : record.items()) leading.push_back(item.key());
      // Cuts off the panel's own fields, which differ between panels. If a record had fewer than
      // seven keys, resize would pad with empty strings and the comparison would still fail.
      leading.resize(7);
      EXPECT_EQ(leading, (std::vector<std::string>{"schema_version", "scope", "analysis_coverage",
                                                   "total_matching_count", "analyzed_count", "analyzed_text_count",
                                                   "truncated"}));
      EXPECT_EQ(record["schema_version"], 1);
      EXPECT_EQ(record["scope"]["content_scope"], c.content_scope);
      // The request carried a limit of 1, but the record describes what was analyzed, which is the
      // whole scope, so it reports no limit.
      EXPECT_TRUE(record["scope"]["limit"].is_null());
      EXPECT_EQ(record["analysis_coverage"], "complete");
      EXPECT_EQ(record["total_matching_count"], c.total);
      EXPECT_EQ(record["analyzed_count"], c.total);
      EXPECT_EQ(record["analyzed_text_count"], c.text_count);
      EXPECT_EQ(record["truncated"], false);
    }
  }
}

TEST(AnalysisPanelsTest, OverviewMatchesTheAggregate) {
  ScopedTimeZone utc("UTC");
  // The side changes only once, from the sent 20:00 to the received 20:02, so the single response
  // interval is 120 seconds. The rows after it are received as well and add no interval, however
  // long the gap before them.
  OneChat data({
      {.text = "ping", .date = cocoa_ns_utc(2024, 1, 5, 20, 0), .is_from_me = 1},  // Friday evening
      {.text = "pong", .date = cocoa_ns_utc(2024, 1, 5, 20, 2)},
      {.date = cocoa_ns_utc(2024, 1, 8, 9, 0), .cache_has_attachments = 1},  // Monday morning
      {.text = "later", .date = cocoa_ns_utc(2024, 1, 8, 9, 5)},
  });
  Archive archive(data.fixture.path());
  ConversationAnalysis analysis(archive);
  const JsonValue record =
      panel_json(get_detailed_analysis(analysis, "overview", scope_of({{"conversation_id", data.chat}})));

  std::vector<std::string> fields;
  for (const auto& item : record.items()) fields.push_back(item.key());
  // The seven common keys are skipped because CommonBlockCoversTheWholeScope checks them for each
  // panel.
  EXPECT_EQ(std::vector<std::string>(fields.begin() + 7, fields.end()),
            (std::vector<std::string>{"conversation", "volume", "balance", "cadence"}));
  EXPECT_EQ(record["conversation"]["conversation_id"], data.chat);
  EXPECT_EQ(record["conversation"]["display_name"], "Book club");
  EXPECT_EQ(record["conversation"].size(), 6u);  // the safe record only
  EXPECT_FALSE(record["conversation"]["latest_message_date"].is_null());
  // The attachment-only row counts in both numbers: it is one of the four messages and the one
  // attachment.
  EXPECT_EQ(to_json_text(record["volume"]), R"({"message_count": 4, "attachment_count": 1})");
  EXPECT_EQ(to_json_text(record["balance"]), R"({"sent": 1, "received": 3})");
  // Two each on Monday morning and Friday evening: the newer day and band win the ties.
  EXPECT_EQ(to_json_text(record["cadence"]),
            R"({"active_days": 2, "peak_weekday": "Monday", "peak_time_band": "morning", )"
            R"("median_response_seconds": 120.0})");

  // A chat without messages is still a conversation that exists, so the panel answers instead of
  // raising the not-found problem. Counts become 0, while the peaks and the median become null,
  // since no message could supply a value for them.
  OneChat empty({});
  Archive empty_extractor(empty.fixture.path());
  ConversationAnalysis empty_analysis(empty_extractor);
  const JsonValue nothing =
      panel_json(get_detailed_analysis(empty_analysis, "overview", scope_of({{"conversation_id", empty.chat}})));
  EXPECT_EQ(nothing["total_matching_count"], 0);
  EXPECT_EQ(nothing["truncated"], false);
  EXPECT_TRUE(nothing["conversation"]["latest_message_date"].is_null());
  EXPECT_EQ(to_json_text(nothing["cadence"]),
            R"({"active_days": 0, "peak_weekday": null, "peak_time_band": null, "median_response_seconds": null})");
}

TEST(AnalysisPanelsTest, ActivityPanelText) {
  ScopedTimeZone utc("UTC");
  // The undated row counts in the total of 4 and the text count of 3, but it has no day, weekday
  // or hour. The timeline, the weekdays and the time bands therefore each add up to 3. 07:00 and
  // 09:00 both fall in the morning band and 20:00 in the evening.
  OneChat data({
      {.text = "undated"},
      {.text = "morning", .date = cocoa_ns_utc(2024, 1, 1, 9)},                        // Monday
      {.date = cocoa_ns_utc(2024, 1, 3, 7), .cache_has_attachments = 1},               // Wednesday
      {.text = "see you", .date = cocoa_ns_utc(2024, 1, 3, 20), .is_from_me = 1},       // Wednesday
  });
  Archive archive(data.fixture.path());
  ConversationAnalysis analysis(archive);
  // The whole text is compared, so key order and label spelling are part of what is fixed here.
  // January 2 had no messages and is left out of the timeline, unlike weekdays and bands, which
  // are listed with a zero.
  const JsonValue record =
      panel_json(get_detailed_analysis(analysis, "activity", scope_of({{"conversation_id", data.chat}})));
  // Days ascending although the scan meets them newest first; every weekday and band listed.
  EXPECT_EQ(to_json_text(record),
            R"({"schema_version": 1, "scope": {"start_date": null, "end_date": null, "direction": null, )"
            R"("search_applied": false, "content_scope": "messages-and-attachments", "limit": null}, )"
            R"("analysis_coverage": "complete", "total_matching_count": 4, "analyzed_count": 4, )"
            R"("analyzed_text_count": 3, "truncated": false, )"
            R"("timeline": [{"date": "2024-01-01", "count": 1}, {"date": "2024-01-03", "count": 2}], )"
            R"("activity_table": [{"date": "2024-01-01", "sent": 0, "received": 1, "total": 1}, )"
            R"({"date": "2024-01-03", "sent": 1, "received": 1, "total": 2}], )"
            R"("weekday_distribution": [{"label": "Monday", "count": 1}, {"label": "Tuesday", "count": 0}, )"
            R"({"label": "Wednesday", "count": 2}, {"label": "Thursday", "count": 0}, )"
            R"({"label": "Friday", "count": 0}, {"label": "Saturday", "count": 0}, {"label": "Sunday", "count": 0}], )"
            R"("time_distribution": [{"label": "Overnight", "count": 0}, {"label": "Morning", "count": 2}, )"
            R"({"label": "Afternoon", "count": 0}, {"label": "Evening", "count": 1}]})");
}

// Lists keyed by date shrink to nothing, but the weekday and band lists keep their seven and four
// rows with zero counts, so whoever draws them need not handle missing rows.
TEST(AnalysisPanelsTest, ActivityOfAnEmptyScopeKeepsItsFixedRows) {
  OneChat data({});
  Archive archive(data.fixture.path());
  ConversationAnalysis analysis(archive);
  const JsonValue record =
      panel_json(get_detailed_analysis(analysis, "activity", scope_of({{"conversation_id", data.chat}})));
  EXPECT_EQ(record["timeline"], JsonValue::array());
  EXPECT_EQ(record["activity_table"], JsonValue::array());
  EXPECT_EQ(to_json_text(record["weekday_distribution"][0]), R"({"label": "Monday", "count": 0})");
  EXPECT_EQ(record["weekday_distribution"].size(), 7u);
  EXPECT_EQ(to_json_text(record["time_distribution"][0]), R"({"label": "Overnight", "count": 0})");
  EXPECT_EQ(record["time_distribution"].size(), 4u);
}

TEST(WordCountingTest, LanguageRule) {
  const struct {
    std::vector<std::string_view> texts;
    WordCounts want;
  } cases[] = {
      {{"The the THE", "the"}, {}},
      {{"Pizza pizza PIZZA"}, {{"pizza", 3}}},
      {{"I'm", "I\u2019m", "Im it's You're youre yup"}, {}},  // the typographic apostrophe splits into I and m
      {{"don't 'hello'"}, {{"don't", 1}, {"'hello'", 1}}},
      {{"'' x' y"}, {{"''", 1}, {"x'", 1}}},  // apostrophes alone still make a run
      {{"a b c 1 2 , ."}, {}},
      {{"caf\u00e9 na\u00efve \u00fcber"}, {{"caf", 1}, {"na", 1}, {"ve", 1}, {"ber", 1}}},
      {{"good\U0001F600night R2-D2 \u043f\u0440\u0438\u0432\u0435\u0442"},
       {{"good", 1}, {"night", 1}, {"r2", 1}, {"d2", 1}}},
      {{"beta alpha", "gamma alpha beta"}, {{"beta", 2}, {"alpha", 2}, {"gamma", 1}}},  // ties in first-met order
      {{"Zebra", "zebra ZEBRA"}, {{"zebra", 3}}},
  };
  // Each case starts with an empty counter, but the texts inside a case share it, which is how
  // "Zebra" and "zebra ZEBRA" add up to 3.
  for (const auto& c : cases) {
    WordCounter counter;
    for (std::string_view text : c.texts) count_language_words(text, counter);
    EXPECT_EQ(counter.most_common(LANGUAGE_TOP_WORDS), c.want) << c.texts.front();
  }
}

TEST(WordCountingTest, KeepsTheFiftyMostFrequent) {
  std::string text;
  // The space after each name keeps the words added after the loop apart from "w59". In the end
  // w58 has 3, w59 has 2 and the other 58 words have 1 each.
  for (int index = 0; index < 60; ++index) text += "w" + std::to_string(index) + " ";
  text += "w59 w58 w58";
  const WordCounts top = language_words({text});
  ASSERT_EQ(top.size(), 50u);
  EXPECT_EQ(top[0], (std::pair<std::string, int64_t>{"w58", 3}));
  EXPECT_EQ(top[1], (std::pair<std::string, int64_t>{"w59", 2}));
  EXPECT_EQ(top[2].first, "w0");
  // w58 and w59 take two of the fifty places, which leaves 48 for the words counted once: w0 to
  // w47. The words w48 to w57 are cut.
  EXPECT_EQ(top[49].first, "w47");  // the first met among the equal counts
  // A limit of zero means no words at all, not an unlimited list.
  EXPECT_EQ(language_words({text}, 0), WordCounts{});
}

TEST(AnalysisPanelsTest, LanguagePanelCountsNewestFirst) {
  ScopedTimeZone utc("UTC");
  // Kiwi and mango tie at 2, and the newest message names kiwi first, so kiwi leads. Reading
  // oldest first would put mango on top. "the and of" yields no words but still counts as analyzed
  // text, hence 3 below.
  OneChat data({
      {.text = "mango kiwi", .date = cocoa_ns_utc(2024, 1, 1)},
      {.date = cocoa_ns_utc(2024, 1, 2), .cache_has_attachments = 1},
      {.text = "the and of", .date = cocoa_ns_utc(2024, 1, 3)},
      {.text = "Kiwi, mango!", .date = cocoa_ns_utc(2024, 1, 4)},
  });
  Archive archive(data.fixture.path());
  ConversationAnalysis analysis(archive);
  const JsonValue record =
      panel_json(get_detailed_analysis(analysis, "language", scope_of({{"conversation_id", data.chat}})));
  EXPECT_EQ(record["total_matching_count"], 4);
  EXPECT_EQ(record["analyzed_text_count"], 3);
  EXPECT_EQ(to_json_text(record["word_frequency"]), R"([{"word": "kiwi", "count": 2}, {"word": "mango", "count": 2}])");
}

TEST(AnalysisPanelsTest, LanguageTone) {
  ScopedTimeZone utc("UTC");
  // Three texts, one for each tone, and one attachment without text. Coverage is the scored
  // messages over all matching ones: 3 / 4 = 0.75.
  OneChat mixed({
      {.text = "I love this, what a wonderful day", .date = cocoa_ns_utc(2024, 1, 1)},
      {.text = "This is terrible and awful", .date = cocoa_ns_utc(2024, 1, 2)},
      {.text = "The train leaves at noon", .date = cocoa_ns_utc(2024, 1, 3)},
      {.date = cocoa_ns_utc(2024, 1, 4), .cache_has_attachments = 1},
  });
  OneChat attachments({
      {.date = cocoa_ns_utc(2024, 1, 1), .cache_has_attachments = 1},
      {.date = cocoa_ns_utc(2024, 1, 2), .cache_has_attachments = 1},
  });
  // Ends with the closing brace of the tone object, so each expected text is its own beginning
  // followed by this one.
  constexpr const char* METHODOLOGY =
      R"("methodology": "VADER scores wording patterns; it cannot infer intent, emotion, relationship health, or personality."})";
  const struct {
    const char* name;
    const OneChat& data;
    // Without a scorer the tone is marked unavailable and its numbers stay at zero, even though
    // the scope holds texts. This differs from a scorer that found nothing to score, which stays
    // available.
    bool scorer;
    std::string want;
  } cases[] = {
      {"mixed", mixed, true,
       std::string(R"({"available": true, "qualified_message_count": 3, "coverage": 0.75, )"
                   R"("distribution": {"positive": 1, "neutral": 1, "negative": 1}, )") +
           METHODOLOGY},
      {"mixed without scorer", mixed, false,
       std::string(R"({"available": false, "qualified_message_count": 0, "coverage": 0.0, )"
                   R"("distribution": {"positive": 0, "neutral": 0, "negative": 0}, )") +
           METHODOLOGY},
      {"attachments only", attachments, true,
       std::string(R"({"available": true, "qualified_message_count": 0, "coverage": 0.0, )"
                   R"("distribution": {"positive": 0, "neutral": 0, "negative": 0}, )") +
           METHODOLOGY},
  };
  for (const auto& c : cases) {
    Archive archive(c.data.fixture.path());
    ConversationAnalysis analysis(archive, c.scorer ? std::make_unique<const SentimentAnalyzer>() : nullptr);
    const JsonValue record =
        panel_json(get_detailed_analysis(analysis, "language", scope_of({{"conversation_id", c.data.chat}})));
    EXPECT_EQ(to_json_text(record["tone"]), c.want) << c.name;
  }
  // Looks at the other half of the panel for a scope without any text: both attachments are
  // counted, and the word list is present but empty.
  Archive archive(attachments.fixture.path());
  ConversationAnalysis analysis(archive);
  const JsonValue record =
      panel_json(get_detailed_analysis(analysis, "language", scope_of({{"conversation_id", attachments.chat}})));
  EXPECT_EQ(record["total_matching_count"], 2);
  EXPECT_EQ(record["word_frequency"], JsonValue::array());
}

TEST(AnalysisPanelsTest, LimitsShareOneCachedPanel) {
  ScopedTimeZone utc("UTC");
  OneChat data({
      {.text = "hello there friend", .date = cocoa_ns_utc(2024, 1, 1), .is_from_me = 1},
      {.text = "hello again", .date = cocoa_ns_utc(2024, 1, 2)},
  });
  Archive archive(data.fixture.path());
  ConversationAnalysis analysis(archive);
  const AnalysisScope wide = scope_of({{"conversation_id", data.chat}, {"limit", std::string("1000")}});
  const AnalysisScope narrow = scope_of({{"conversation_id", data.chat}, {"limit", std::string("1")}});
  std::vector<JsonValue> first;
  // The wide requests fill the cache, and their JSON is kept for comparison with the answers given
  // under the lock.
  for (const char* panel : PANELS) first.push_back(panel_json(get_detailed_analysis(analysis, panel, wide)));
  // scope_aggregate, matching_count and one entry per panel.
  EXPECT_EQ(analysis.aggregate_cache().size(), 5u);

  // An exclusive lock makes any read fail: the narrow scope must be answered from the cache.
  Connection writer = testing::open_writer(data.fixture.path());
  ASSERT_EQ(sqlite3_exec(writer.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (size_t index = 0; index < std::size(PANELS); ++index) {
    const JsonValue again = panel_json(get_detailed_analysis(analysis, PANELS[index], narrow));
    EXPECT_EQ(again, first[index]) << PANELS[index];
    EXPECT_TRUE(again["scope"]["limit"].is_null()) << PANELS[index];
  }
  // The count has not grown, so the limit takes no part in the cache key.
  EXPECT_EQ(analysis.aggregate_cache().size(), 5u);
  // Nothing was written under the lock, so the rollback serves only to release it.
  sqlite3_exec(writer.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace threadmere
