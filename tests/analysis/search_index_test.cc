#include "analysis/search_index.h"

#include <gtest/gtest.h>

#include "analysis/analysis_records.h"
#include "analysis/archive_search.h"
#include "analysis/message_pages.h"
#include "support/messages_fixture.h"
#include "typedstream_encoder.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;

// An archive with what a search can trip on: folding that changes length or
// leaves ASCII, text only in the archived body, equal and missing dates,
// days that start at a local midnight, directions SQL gives to neither side,
// messages in two chats or none, rows a search never finds.
class SearchIndexTest : public ::testing::Test {
 protected:
  SearchIndexTest() : zone_("America/New_York") {
    const int64_t first = fixture_.add_chat("Walks");
    const int64_t second = fixture_.add_chat();
    fixture_.join_handle(second, fixture_.add_handle("+15550100"));
    const char* texts[] = {"Anna walks",  "the Stra\u00DFe", "\u212Aelvin and ANNA", "caf\u00E9 at 9",
                           "CAF\u00C9 anna", "nothing",       "annabel",              "Ma\u017Fs of anna"};
    for (int index = 0; index < 48; ++index) {
      // Pairs share a minute; every eleventh has no date; some sit at local midnight.
      std::optional<int64_t> date = cocoa_ns_utc(2024, 3, 9 + index / 12, 4 + index % 3, index / 2);
      if (index % 11 == 10) date = std::nullopt;
      testing::MessageRow row{.text = texts[index % 8], .date = date, .is_from_me = index % 7 == 3 ? 2 : index % 2};
      if (index % 9 == 4) {
        row.text = std::nullopt;  // the text lives only in the archived body
        row.attributed_body = tools::encode_attributed_string(std::string("body anna ") + std::to_string(index));
      }
      const int64_t id = fixture_.add_chat_message(index % 3 == 0 ? first : second, row);
      if (index % 10 == 5) fixture_.join_message(index % 3 == 0 ? second : first, id);
    }
    fixture_.add_message({.text = "anna in no chat", .date = cocoa_ns_utc(2024, 3, 10, 5)});
    fixture_.add_chat_message(first, {.date = cocoa_ns_utc(2024, 3, 10), .cache_has_attachments = 1});
    fixture_.add_chat_message(first, {.text = "anna", .date = cocoa_ns_utc(2024, 3, 10), .associated_message_type = 2000});
    fixture_.add_chat_message(first, {.text = "anna left", .date = cocoa_ns_utc(2024, 3, 10), .item_type = 3});
    fixture_.add_chat_message(second, {.text = " \t ", .date = cocoa_ns_utc(2024, 3, 11)});
    fixture_.finish();
  }

  // Every page of the search, cursor after cursor, as JSON text.
  static std::vector<std::string> pages(ConversationAnalysis& analysis, const AnalysisScope& scope, int64_t size,
                                        std::optional<std::string> cursor = std::nullopt) {
    std::vector<std::string> texts;
    for (int page = 0; page < 200; ++page) {
      const JsonValue body = get_archive_search_page(analysis, scope, size, cursor);
      texts.push_back(to_json_text(body));
      if (body["next_cursor"].is_null()) break;
      cursor = body["next_cursor"].get<std::string>();
    }
    return texts;
  }

  ScopedTimeZone zone_;
  MessagesFixture fixture_;
};

// The index must give, page for page and byte for byte, what the scan gives.
TEST_F(SearchIndexTest, PagesAreThoseOfTheScan) {
  Archive archive(fixture_.path(), ContactNameSource::replacement({}));
  ConversationAnalysis scanned(archive, nullptr);
  ConversationAnalysis indexed(archive, nullptr);
  indexed.keep_search_index();
  const std::vector<QueryMap> queries = {
      {{"search", std::string("anna")}},
      {{"search", std::string("ANN")}, {"direction", std::string("sent")}},
      {{"search", std::string("anna")}, {"direction", std::string("received")}},
      {{"search", std::string("strasse")}},
      {{"search", std::string("kelvin")}},
      {{"search", std::string("mass")}},
      {{"search", std::string("caf\u00C9")}},
      {{"search", std::string("body anna")}},
      {{"search", std::string(" anna")}, {"start_date", std::string("2024-03-10")}},
      {{"search", std::string("a")}, {"end_date", std::string("2024-03-10")}},
      {{"search", std::string("a")}, {"start_date", std::string("2024-03-10")}, {"end_date", std::string("2024-03-11")},
       {"direction", std::string("received")}},
      {{"search", std::string("a")}, {"content_scope", std::string("messages-only")}},
      {{"search", std::string("zebra")}},
  };
  for (const QueryMap& query : queries) {
    const AnalysisScope scope = AnalysisScope::from_query(query);
    const std::string shown = to_json_text(scope_payload(scope, true));
    for (const int64_t size : {1, 4, 250}) {
      const std::vector<std::string> want = pages(scanned, scope, size);
      EXPECT_EQ(pages(indexed, scope, size), want) << shown << " size " << size;
    }
    // Cursors the client made up: one in a run of equal dates, an undated one, one before everything.
    for (const std::string& cursor : {encode_message_cursor(cocoa_ns_utc(2024, 3, 10, 5, 7), 20),
                                      encode_message_cursor(std::nullopt, 30), encode_message_cursor(0, 1)}) {
      EXPECT_EQ(pages(indexed, scope, 3, cursor), pages(scanned, scope, 3, cursor)) << shown;
    }
  }
}

// A change to the database is seen by the next search; reading the -shm file
// is no change.
TEST_F(SearchIndexTest, ReadAgainAfterTheDatabaseChanges) {
  Archive archive(fixture_.path(), ContactNameSource::replacement({}));
  ConversationAnalysis scanned(archive, nullptr);
  ConversationAnalysis indexed(archive, nullptr);
  indexed.keep_search_index();
  const AnalysisScope scope = AnalysisScope::from_query({{"search", std::string("anna")}});
  const std::shared_ptr<const SearchIndex> before = indexed.search_index()->get(archive);
  EXPECT_EQ(indexed.search_index()->get(archive), before);
  const int64_t count = before->count_matching(scope);

  Connection writer = testing::open_writer(fixture_.path());
  const std::string insert = "INSERT INTO message (text, date, is_from_me) VALUES ('anna, newest', " +
                             std::to_string(cocoa_ns_utc(2024, 4, 1)) + ", 0)";
  ASSERT_EQ(sqlite3_exec(writer.get(), insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  writer.reset();
  EXPECT_EQ(pages(indexed, scope, 5), pages(scanned, scope, 5));
  const std::shared_ptr<const SearchIndex> after = indexed.search_index()->get(archive);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->count_matching(scope), count + 1);
}

// A date stored as a real puts the scan's order beyond the index: it steps
// aside and the scan answers.
TEST_F(SearchIndexTest, ADateOfAnotherTypeLeavesTheSearchToTheScan) {
  Connection writer = testing::open_writer(fixture_.path());
  ASSERT_EQ(sqlite3_exec(writer.get(), "UPDATE message SET date = 710000000.5 WHERE ROWID = 7", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  writer.reset();
  Archive archive(fixture_.path(), ContactNameSource::replacement({}));
  ConversationAnalysis scanned(archive, nullptr);
  ConversationAnalysis indexed(archive, nullptr);
  indexed.keep_search_index();
  const AnalysisScope scope = AnalysisScope::from_query({{"search", std::string("anna")}});
  EXPECT_FALSE(indexed.search_index()->get(archive)->usable());
  EXPECT_EQ(pages(indexed, scope, 4), pages(scanned, scope, 4));
}

}  // namespace
}  // namespace threadmere
