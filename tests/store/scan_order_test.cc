/*
 * Compares two ways to find where a message list continues: a search in the ids that
 * read_scan_order loads once, and a fresh scan that resumes in SQL. The scan is the reference, and
 * the order must match it for each cursor tried, including cursors that name no message. The
 * fixture mixes equal dates, a zero date and missing dates, because those decide ties and the
 * boundary between dated and undated rows. Where a stored date is not an integer or null, the
 * order must declare itself not searchable.
 */
#include "store/scan_order.h"

#include <gtest/gtest.h>

#include <limits>

#include "store/archive.h"
#include "support/messages_fixture.h"
#include "support/scope_builder.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;

using testing::scope_of;

std::vector<int64_t> scanned_ids(Archive& archive, const AnalysisScope& scope,
                                 std::optional<ResumePosition> cursor = std::nullopt) {
  std::vector<int64_t> ids;
  MessageScan scan = archive.scan_messages(scope, cursor);
  while (auto message = scan.next()) ids.push_back(message->message_id);
  return ids;
}

std::vector<int64_t> ids_from(const ScanOrder& order, size_t first) {
  // first may equal the number of ids, which gives an empty list: nothing comes after that cursor.
  return std::vector<int64_t>(order.message_ids.begin() + static_cast<std::ptrdiff_t>(first), order.message_ids.end());
}

class ScanOrderTest : public ::testing::Test {
 protected:
  // utc_ is declared before fixture_, so the time zone is in place before the database is built.
  // The trailing numbers are the messages' ROWIDs, which follow the order of insertion.
  ScanOrderTest() : utc_("UTC") {
    chat_ = fixture_.add_chat();
    const auto add = [&](std::optional<int64_t> date, int64_t from_me = 0) {
      return fixture_.add_chat_message(chat_, {.text = "hi", .date = date, .is_from_me = from_me});
    };
    add(EARLIER);            // 1
    add(LATER, 1);           // 2
    add(LATER);              // 3
    add(std::nullopt);       // 4
    add(LATER);              // 5
    add(std::nullopt, 1);    // 6
    add(0);                  // 7: a date of 0 is a date
    add(EARLIER, 1);         // 8
    fixture_.add_chat_message(fixture_.add_chat(), {.text = "elsewhere", .date = LATER});  // 9
    fixture_.finish();
  }

  // Nanoseconds from the start of 2001: these fall in March and October 2023, on either side of
  // the 2023-06-01 used as a start date below.
  static constexpr int64_t EARLIER = 700000000000000000;
  static constexpr int64_t LATER = 720000000000000000;
  ScopedTimeZone utc_;
  MessagesFixture fixture_;
  int64_t chat_ = 0;
};

// Every position a cursor can name, present or not, against the scan that
// resumes there in SQL.
TEST_F(ScanOrderTest, FirstAfterAgreesWithTheScanResumingThere) {
  Archive archive(fixture_.path());
  const AnalysisScope scope = scope_of({{"conversation_id", chat_}});
  const ScanOrder order = read_scan_order(archive, scope);
  ASSERT_TRUE(order.searchable);
  EXPECT_EQ(order.message_ids, scanned_ids(archive, scope));
  // Newest date first, and the higher id first among equals: 5, 3, 2 share LATER, 8 and 1 share
  // EARLIER, 7 has date 0. Undated rows follow, 6 before 4, so dated_count is also the index of
  // the first of them.
  EXPECT_EQ(order.message_ids, (std::vector<int64_t>{5, 3, 2, 8, 1, 7, 6, 4}));
  EXPECT_EQ(order.dated_count, 6u);

  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  std::vector<ResumePosition> positions;
  // Eleven dates by twelve ids make 132 cursors. The extreme values would expose arithmetic that
  // overflows where a comparison belongs.
  for (const std::optional<int64_t> date :
       {std::optional<int64_t>(), std::optional(MIN), std::optional<int64_t>(-1), std::optional<int64_t>(0),
        std::optional<int64_t>(1), std::optional(EARLIER - 1), std::optional(EARLIER), std::optional(EARLIER + 1),
        std::optional(LATER), std::optional(LATER + 1), std::optional(MAX)}) {
    for (const int64_t id : {MIN, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5},
                             int64_t{6}, int64_t{7}, int64_t{8}, int64_t{9}, MAX}) {
      positions.push_back({date, id});
    }
  }
  for (const ResumePosition& position : positions) {
    // For example, LATER with id 4 matches no row but falls between 5 and 3, so the order resumes
    // at index 1. No date with id 5 falls between 6 and 4, at index 7.
    EXPECT_EQ(ids_from(order, order.first_after(position)), scanned_ids(archive, scope, position))
        << (position.raw_date ? std::to_string(*position.raw_date) : "null") << ", " << position.message_id;
  }
}

TEST_F(ScanOrderTest, CountsOnlyWhatSqlDecides) {
  Archive archive(fixture_.path());
  // Direction and dates narrow the order; search and content scope do not.
  const struct { AnalysisScope scope; std::vector<int64_t> want; } cases[] = {
      {scope_of({{"conversation_id", chat_}, {"direction", std::string("sent")}}), {2, 8, 6}},
      {scope_of({{"conversation_id", chat_}, {"search", std::string("nothing like it")}}), {5, 3, 2, 8, 1, 7, 6, 4}},
      {scope_of({{"conversation_id", chat_}, {"start_date", std::string("2023-06-01")}}), {5, 3, 2}},
      {AnalysisScope(), {9, 5, 3, 2, 8, 1, 7, 6, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_scan_order(archive, c.scope).message_ids, c.want);
  // No reader may stay open once the order has been read.
  EXPECT_EQ(archive.open_readers(), 0);
}

// Dates of other types sort by SQLite's rules for mixed types; the order is
// still read, but it says that it cannot be searched.
TEST(ScanOrderMixedTest, DatesOfOtherTypesAreNotSearched) {
  ScopedTimeZone utc("UTC");
  // The column's integer affinity stores an integral real or a numeric text as an integer.
  const struct { const char* date; bool searchable; } cases[] = {
      {"720000000000000000", true}, {"NULL", true}, {"7.2e17", true}, {"'720000000000000000'", true},
      {"1.5", false}, {"'soon'", false}, {"x'00'", false},
  };
  for (const auto& c : cases) {
    MessagesFixture fixture;
    const int64_t chat = fixture.add_chat();
    fixture.add_chat_message(chat, {.text = "first", .date = cocoa_ns_utc(2024, 1, 1)});
    const int64_t odd = fixture.add_chat_message(chat, {.text = "odd"});
    // add_chat_message takes only an integer or no date, so the odd value is written with SQL.
    fixture.execute("UPDATE message SET date = " + std::string(c.date) + " WHERE ROWID = " + std::to_string(odd));
    fixture.finish();
    Archive archive(fixture.path());
    const AnalysisScope scope = scope_of({{"conversation_id", chat}});
    const ScanOrder order = read_scan_order(archive, scope);
    EXPECT_EQ(order.searchable, c.searchable) << c.date;
    // Even an unsearchable order must list the ids exactly as the scan does.
    EXPECT_EQ(order.message_ids, scanned_ids(archive, scope)) << c.date;
  }
}

}  // namespace
}  // namespace threadmere
