/*
 * Pins down when analysis results come from memory and when the cache drops them. Cached entries
 * depend on a marker taken from the database files, so the tests alter those files, by appending
 * bytes, setting times or inserting through a second connection, and then look at the cache's
 * size, its marker or the number of connections the archive has opened. The fixture class works
 * with side files made by hand, while the last two tests run SQLite in WAL mode beside a live
 * writer. Times are pinned to UTC throughout.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "analysis/conversation_analysis.h"
#include "analysis/quick_take.h"
#include "service/analysis_json.h"
#include "support/messages_fixture.h"
#include "support/scope_builder.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;

using testing::scope_of;

// Append mode creates a missing file and never truncates, so empty bytes make an empty file appear
// and other bytes make it grow.
void touch(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// One chat with two messages. The message inserted first has the later date, so insertion order
// and date order differ. Members are built in declaration order, which puts the time zone in place
// before the fixture exists.
class AggregateCacheTest : public ::testing::Test {
 protected:
  AggregateCacheTest() : utc_("UTC") {
    chat_ = fixture_.add_chat();
    fixture_.add_chat_message(chat_, {.text = "Hello there", .date = cocoa_ns_utc(2024, 1, 2), .is_from_me = 1});
    fixture_.add_chat_message(chat_, {.text = "hello back", .date = cocoa_ns_utc(2024, 1, 1)});
    fixture_.finish();
  }
  ScopedTimeZone utc_;
  MessagesFixture fixture_;
  int64_t chat_ = 0;
};

// A new cache has no marker until make_key looks at the files; key and cache then hold the same
// one. Slots 0 and 1 belong to the database file, 2 and 3 to -wal, 4 and 5 to -shm, with 0 for a
// file that is absent.
TEST_F(AggregateCacheTest, FirstKeyRecordsTheMarker) {
  AggregateCache cache(fixture_.path());
  EXPECT_FALSE(cache.marker());
  const CacheKey key = cache.make_key("all_activity");
  ASSERT_TRUE(cache.marker());
  EXPECT_EQ(key.marker, *cache.marker());
  EXPECT_EQ(key.schema_version, 2);
  EXPECT_GT(key.marker[0], 0);
  EXPECT_GT(key.marker[1], 0);
  EXPECT_EQ(key.marker[2], 0);  // no -wal
  EXPECT_EQ(key.marker[5], 0);  // no -shm
}

TEST_F(AggregateCacheTest, HitNeedsNoDatabase) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  const AnalysisScope scope = scope_of({{"conversation_id", chat_}});
  const auto first = analysis.get_scope_aggregate(scope, /*include_sample=*/false).first;
  // An exclusive lock makes any read wait and fail; a hit must not read.
  Connection writer = testing::open_writer(fixture_.path());
  // EXCLUSIVE shuts out readers only outside WAL mode, so the test relies on a rollback-journal
  // database. Nothing is written under the lock, so the database files keep their size and time
  // and the marker still matches.
  ASSERT_EQ(sqlite3_exec(writer.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto second = analysis.get_scope_aggregate(scope, false).first;
  EXPECT_EQ(second->total, 2);
  // No count was asked for before the lock, so even this first call has to be answered from what
  // get_scope_aggregate stored.
  EXPECT_EQ(analysis.count_matching_messages(scope), 2);
  EXPECT_EQ(analysis.count_matching_messages(scope), 2);
  sqlite3_exec(writer.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  writer.reset();
  EXPECT_EQ(first->total, second->total);
}

// The limit is not part of what identifies these entries: asking with 1000 and then with 1 leaves
// two entries, not four. Searches are compared after case folding, so spellings that differ only
// in case share an entry as well.
TEST_F(AggregateCacheTest, SharedEntriesForLimitsAndFoldedSearches) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  analysis.get_scope_aggregate(scope_of({{"conversation_id", chat_}, {"limit", std::string("1000")}}));
  const auto [aggregate, sample] =
      analysis.get_scope_aggregate(scope_of({{"conversation_id", chat_}, {"limit", std::string("1")}}));
  EXPECT_EQ(analysis.aggregate_cache().size(), 2u);  // one scope_aggregate, one matching_count
  ASSERT_EQ(sample.size(), 1u);                       // read afresh for the new limit
  EXPECT_EQ(sample[0].text, "Hello there");
  EXPECT_TRUE(aggregate->sample.empty());             // the cached record holds no text

  EXPECT_EQ(AggregateCache::scope_filter_identity(scope_of({{"search", std::string("Hello")}})),
            AggregateCache::scope_filter_identity(scope_of({{"search", std::string("hELLO")}})));
  // Lower-casing would leave the sharp s as it is; full case folding turns it into "ss", so both
  // sides become "strasse".
  EXPECT_EQ(AggregateCache::scope_filter_identity(scope_of({{"search", std::string("Stra\u00dfe")}})),
            AggregateCache::scope_filter_identity(scope_of({{"search", std::string("STRASSE")}})));
  EXPECT_NE(AggregateCache::scope_filter_identity(scope_of({{"search", std::string("Hello")}})),
            AggregateCache::scope_filter_identity(AnalysisScope()));
  // Slot 4 of the identity stands for the search. "abc" is already in folded form, so folding does
  // not change what is digested.
  const auto identity = AggregateCache::scope_filter_identity(scope_of({{"search", std::string("abc")}}));
  // The digest of the folded text, never the text itself.
  EXPECT_EQ(std::get<std::string>(identity[4]), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(AggregateCache::scope_response_identity(AnalysisScope()).back(), CacheValue(int64_t{1000}));
}

// The marker is compared on the next request, not when the file changes. That request drops all
// entries and then stores its own result, so a size going from 2 to 1 means that everything older
// went.
TEST_F(AggregateCacheTest, WalChangeInvalidatesEverything) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  analysis.count_matching_messages(AnalysisScope());
  analysis.count_matching_messages(scope_of({{"conversation_id", chat_}}));
  EXPECT_EQ(analysis.aggregate_cache().size(), 2u);
  // The new file is empty, so its size slot stays 0 and its appearance has to show in the time
  // slot.
  touch(fixture_.path().string() + "-wal", "");  // appears
  analysis.count_matching_messages(AnalysisScope());
  EXPECT_EQ(analysis.aggregate_cache().size(), 1u);
  // Fills the cache back up to two entries, so that the next drop to one can be seen.
  analysis.count_matching_messages(scope_of({{"conversation_id", chat_}}));
  EXPECT_EQ(analysis.aggregate_cache().size(), 2u);
  // Only the time changes. (An empty -wal: SQLite itself ignores it.)
  const std::string wal = fixture_.path().string() + "-wal";
  // UTIME_OMIT leaves the access time alone; the second element sets the modification time to a
  // fixed past instant, unlike that of the file just created.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, wal.c_str(), times, 0), 0);
  analysis.count_matching_messages(AnalysisScope());
  EXPECT_EQ(analysis.aggregate_cache().size(), 1u);
  // Only a size changes.
  touch(wal, "grown");
  analysis.count_matching_messages(AnalysisScope());
  EXPECT_EQ(analysis.aggregate_cache().size(), 1u);
  // The cache held one entry before this call too, so the marker is what shows that the change was
  // noticed: "grown" adds 5 bytes to an empty file, and slot 3 is the size of -wal.
  EXPECT_EQ(analysis.aggregate_cache().marker()->at(3), 5);
}

// Readers write to -shm themselves in WAL mode, so a marker that followed it would let a mere read
// discard the cache. Its two slots stay 0 even while the file exists.
TEST_F(AggregateCacheTest, ShmChangesInvalidateNothing) {
  Archive archive(fixture_.path());
  ConversationAnalysis analysis(archive);
  analysis.count_matching_messages(AnalysisScope());
  const std::string shm = fixture_.path().string() + "-shm";
  touch(shm, "read marks");  // appears
  analysis.count_matching_messages(scope_of({{"conversation_id", chat_}}));
  touch(shm, "more");  // grows
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, shm.c_str(), times, 0), 0);
  // Taken after all the -shm changes, so the next count, first stored before the file existed, has
  // to be a hit without a new connection.
  const int64_t opened = archive.connections_opened();
  EXPECT_EQ(analysis.count_matching_messages(AnalysisScope()), 2);
  EXPECT_EQ(archive.connections_opened(), opened);
  EXPECT_EQ(analysis.aggregate_cache().size(), 2u);
  EXPECT_EQ(analysis.aggregate_cache().marker()->at(4), 0);
  EXPECT_EQ(analysis.aggregate_cache().marker()->at(5), 0);
}

// A key carries the marker from when it was made. If the files have moved on by the time of put,
// the result may mix old and new data and is not kept.
TEST_F(AggregateCacheTest, ChangeDuringComputationStoresNothing) {
  AggregateCache cache(fixture_.path());
  cache.put(cache.make_key("all_activity"), 1);
  const CacheKey key = cache.make_key("matching_count", {int64_t{1}});
  touch(fixture_.path().string() + "-wal", "x");  // the files change mid-computation
  cache.put(key, MatchingCount{5});
  // Zero rather than one: the entry stored earlier under "all_activity" belongs to the old files
  // and goes as well.
  EXPECT_EQ(cache.size(), 0u);
  // The cache has already taken over the current marker, so the miss below is due to the missing
  // entry, not to a stale marker.
  EXPECT_EQ(cache.marker(), cache.database_marker());
  EXPECT_FALSE(cache.get<MatchingCount>(cache.make_key("matching_count", {int64_t{1}})));
  std::filesystem::remove(fixture_.path().string() + "-wal");
}

// The cache holds 32 entries. With keys 0 to 31 stored, reading key 0 makes key 1 the least
// recently used, so adding key 32 pushes out key 1 while 0 and 2 stay.
TEST_F(AggregateCacheTest, EvictsTheLeastRecentlyUsed) {
  AggregateCache cache(fixture_.path());
  std::vector<CacheKey> keys;
  for (int64_t index = 0; index < 32; ++index) {
    keys.push_back(cache.make_key("overview", {index}));
    cache.put(keys.back(), index);
  }
  EXPECT_EQ(cache.size(), 32u);
  ASSERT_TRUE(cache.get<int64_t>(keys[0]));  // read: now the most recent
  cache.put(cache.make_key("overview", {int64_t{32}}), int64_t{32});
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_TRUE(cache.get<int64_t>(keys[0]));
  EXPECT_FALSE(cache.get<int64_t>(keys[1]));
  EXPECT_EQ(*cache.get<int64_t>(keys[2]), 2);
  // Storing under an equal key replaces, it does not add.
  cache.put(keys[2], int64_t{200});
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_EQ(*cache.get<int64_t>(keys[2]), 200);
}

// A real WAL database with a writer beside it, as on a Mac: -wal and -shm
// exist, and every read moves -shm.
TEST(AggregateCacheWalTest, QuickTakeAskedTwiceReadsOnceUntilAWrite) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat("Pals");
  fixture.add_chat_message(chat, {.text = "Hello there", .date = cocoa_ns_utc(2024, 1, 2)});
  fixture.finish();
  // Stays open to the end of the test: when the last connection to a WAL database closes, SQLite
  // checkpoints and removes -wal and -shm.
  Connection writer = testing::open_writer(fixture.path());
  // With automatic checkpoints off, commits stay in -wal, so the inserts below show up as growth
  // of that file.
  ASSERT_EQ(sqlite3_exec(writer.get(), "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // The day gives each message its own guid and date. The join row must follow its message
  // directly, because last_insert_rowid() refers to the latest insert on this connection.
  const auto add_message = [&](int day) {
    const std::string sql = "INSERT INTO message (guid, text, date) VALUES ('g" + std::to_string(day) +
                            "', 'more', " + std::to_string(cocoa_ns_utc(2024, 1, day)) +
                            "); INSERT INTO chat_message_join (chat_id, message_id) VALUES (" + std::to_string(chat) +
                            ", last_insert_rowid());";
    // A failed ASSERT returns from the lambda only, not from the test around it.
    ASSERT_EQ(sqlite3_exec(writer.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  };
  add_message(3);
  ASSERT_TRUE(std::filesystem::exists(fixture.path().string() + "-wal"));
  ASSERT_TRUE(std::filesystem::exists(fixture.path().string() + "-shm"));

  Archive archive(fixture.path());
  ConversationAnalysis analysis(archive);
  const AnalysisScope scope = scope_of({{"conversation_id", chat}});
  const JsonValue first = quick_take_json(get_quick_take(analysis, scope));
  EXPECT_EQ(first["total_matching_count"], 2);
  EXPECT_EQ(analysis.count_matching_messages(AnalysisScope()), 2);  // an entry of another scope
  const int64_t opened = archive.connections_opened();
  // Shows that the counter does move; without this, the equality below would prove nothing.
  EXPECT_GT(opened, 0);
  const JsonValue second = quick_take_json(get_quick_take(analysis, scope));
  EXPECT_EQ(archive.connections_opened(), opened);  // answered from memory
  EXPECT_EQ(to_json_text(second), to_json_text(first));

  add_message(4);  // through another connection: -wal grows
  EXPECT_EQ(quick_take_json(get_quick_take(analysis, scope))["total_matching_count"], 3);
  EXPECT_GT(archive.connections_opened(), opened);
  AggregateCache& cache = analysis.aggregate_cache();
  // The unfiltered count was not asked for again after the write, so its absence shows that the
  // write cleared other scopes too, not just the conversation that was reread.
  EXPECT_FALSE(cache.get<MatchingCount>(cache.make_key("matching_count", AggregateCache::scope_filter_identity({}))));
}

// The list's database rows are kept until the files change; names are asked
// of the source every time, so an edited address book shows without a read.
TEST(AggregateCacheWalTest, ConversationListKeepsRowsAndAsksForNamesEachTime) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  // This chat has no name of its own and is shown under the contact name of its handle, whereas
  // the other chat is called "Pals".
  const int64_t handle = fixture.add_handle("ann@example.com");
  const int64_t ann = fixture.add_chat();
  fixture.join_handle(ann, handle);
  fixture.add_chat_message(ann, {.text = "hi", .date = cocoa_ns_utc(2024, 1, 2)});
  const int64_t pals = fixture.add_chat("Pals");
  fixture.finish();
  Connection writer = testing::open_writer(fixture.path());
  ASSERT_EQ(sqlite3_exec(writer.get(), "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  const auto add_message = [&](int day) {
    const std::string sql = "INSERT INTO message (guid, text, date) VALUES ('g" + std::to_string(day) + "', 'yo', " +
                            std::to_string(cocoa_ns_utc(2024, 1, day)) +
                            "); INSERT INTO chat_message_join (chat_id, message_id) VALUES (" + std::to_string(pals) +
                            ", last_insert_rowid());";
    ASSERT_EQ(sqlite3_exec(writer.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  };
  // Dated 1 January, a day before the message in the other chat, so that one still heads the list.
  add_message(1);  // the -wal holds content, as on a Mac

  // The archive's lambda holds the same map through the shared pointer, so a later edit here
  // reaches it without a new archive. It returns the whole map whatever handles are asked for.
  auto names = std::make_shared<ContactNames>(ContactNames{{"ann@example.com", "Ann"}});
  Archive archive(fixture.path(), ContactNameSource::replacement(
                                                  [names](const std::vector<std::string>&) { return *names; }));
  ConversationAnalysis analysis(archive);
  const auto texts = [](const std::vector<ConversationRecord>& records) {
    std::vector<std::string> out;
    for (const ConversationRecord& record : records) out.push_back(to_json_text(record.to_json()));
    return out;
  };
  const std::vector<std::string> first = texts(analysis.get_conversations());
  // Cached rows must give the same list as a direct read. That read goes to the archive itself, so
  // the connection count is taken after it.
  ASSERT_EQ(first, texts(archive.get_conversations()));
  ASSERT_EQ(first.size(), 2u);
  const int64_t opened = archive.connections_opened();
  EXPECT_EQ(texts(analysis.get_conversations()), first);
  EXPECT_EQ(analysis.get_conversation_list_entry(ann)->display_name, "Ann");
  EXPECT_EQ(archive.connections_opened(), opened);  // answered from memory

  (*names)["ann@example.com"] = "Ann Lee";  // the address book was edited
  // The new name appears although the rows come from memory, because names are put in after the
  // rows are fetched.
  EXPECT_EQ(analysis.get_conversations()[0].display_name, "Ann Lee");
  EXPECT_EQ(analysis.get_conversation_list_entry(ann)->display_name, "Ann Lee");
  EXPECT_EQ(archive.connections_opened(), opened);

  add_message(3);  // through another connection: -wal grows
  const std::vector<ConversationRecord> after = analysis.get_conversations();
  EXPECT_GT(archive.connections_opened(), opened);
  ASSERT_EQ(after.size(), 2u);
  // Pals now has messages of 1 and 3 January, so it overtakes the chat last active on the 2nd and
  // its count is 2.
  EXPECT_EQ(after[0].conversation_id, pals);  // now the most recent
  EXPECT_EQ(after[0].message_count, 2);
}

}  // namespace
}  // namespace threadmere
