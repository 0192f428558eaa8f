/*
 * Checks that the cache returns the same stored scan order for scopes that differ in nothing SQL
 * sees, keeps a bounded number of them and drops them when the database changes. The fixture holds
 * six chats with one message each, so each chat gives a scope with its own order. Most checks
 * compare the returned pointers: an equal pointer means a cache hit, a different one a fresh read.
 */
#include "analysis/scan_order_cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/messages_fixture.h"
#include "support/scope_builder.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;

using testing::scope_of;

class ScanOrderCacheTest : public ::testing::Test {
 protected:
  ScanOrderCacheTest() : utc_("UTC") {
    for (int index = 0; index < 6; ++index) {
      chats_.push_back(fixture_.add_chat());
      fixture_.add_chat_message(chats_.back(), {.text = "hi", .date = cocoa_ns_utc(2024, 1, 1 + index)});
    }
    fixture_.finish();
  }
  // The map is taken by value, so adding the conversation leaves the caller's map alone; a
  // conversation_id already in extra would be overwritten.
  AnalysisScope chat(size_t index, QueryMap extra = {}) const {
    extra["conversation_id"] = chats_[index];
    return AnalysisScope::from_query(extra);
  }
  // Declared first, so the zone is set before the fixture is built and restored after it is gone.
  ScopedTimeZone utc_;
  MessagesFixture fixture_;
  std::vector<int64_t> chats_;
};

TEST_F(ScanOrderCacheTest, KeepsOneOrderPerSqlScopeForTheFewLatest) {
  Archive archive(fixture_.path());
  ScanOrderCache cache(fixture_.path());
  const auto first = cache.get(archive, chat(0));
  const int64_t opened = archive.connections_opened();
  // Search, content scope and limit are the matcher's: the same order serves them.
  EXPECT_EQ(cache.get(archive, chat(0, {{"search", std::string("hi")}})), first);
  EXPECT_EQ(cache.get(archive, chat(0, {{"content_scope", std::string("messages-only")}, {"limit", std::string("5")}})),
            first);
  // Hits are answered without opening another connection to the database.
  EXPECT_EQ(archive.connections_opened(), opened);
  // Direction is part of the SQL, so it needs an order of its own.
  EXPECT_NE(cache.get(archive, chat(0, {{"direction", std::string("sent")}})), first);
  EXPECT_EQ(cache.size(), 2u);

  // Together with the two orders for chat 0 this makes six scopes. The plain order of chat 0 was
  // last used before the "sent" one, so it is the first to go.
  for (size_t index = 1; index < 5; ++index) cache.get(archive, chat(index));
  EXPECT_EQ(cache.size(), SCAN_ORDER_CACHE_MAX_ENTRIES);
  const auto again = cache.get(archive, chat(0));  // evicted as the least recently used
  EXPECT_NE(again, first);
  EXPECT_EQ(again->message_ids, first->message_ids);  // read afresh, the same
}

TEST_F(ScanOrderCacheTest, ADatabaseChangeEmptiesIt) {
  Archive archive(fixture_.path());
  ScanOrderCache cache(fixture_.path());
  const auto before = cache.get(archive, chat(0));
  EXPECT_EQ(before->message_ids.size(), 1u);
  Connection writer = testing::open_writer(fixture_.path());
  // Both statements run on one connection, so last_insert_rowid() in the second is the id of the
  // message just added.
  const std::string insert = "INSERT INTO message (text, date) VALUES ('new', " + std::to_string(cocoa_ns_utc(2024, 2, 1)) +
                             "); INSERT INTO chat_message_join (chat_id, message_id) VALUES (" +
                             std::to_string(chats_[0]) + ", last_insert_rowid());";
  ASSERT_EQ(sqlite3_exec(writer.get(), insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  writer.reset();
  const auto after = cache.get(archive, chat(0));
  EXPECT_EQ(after->message_ids.size(), 2u);
  // The order read before the change is gone, not kept beside the new one.
  EXPECT_EQ(cache.size(), 1u);
  // -shm moves with every read and says nothing of the content.
  std::ofstream(fixture_.path().string() + "-shm", std::ios::app) << "read marks";
  // The temporary stream is closed at the end of its statement, so the file has already grown when
  // the cache looks again.
  EXPECT_EQ(cache.get(archive, chat(0)), after);
}

}  // namespace
}  // namespace threadmere
