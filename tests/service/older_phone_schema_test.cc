// An sms.db as iPhones kept it before iOS 10: the same tables, but no
// reactions (associated_message_type and its siblings), no replies, no edits.
// Every route reads it.
#include <gtest/gtest.h>

#include "contracts/json_text.h"
#include "service/legacy_routes.h"
#include "support/messages_fixture.h"
#include "support/test_server.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::ScopedTimeZone;
using testing::TemporaryDirectory;
using testing::TestServer;

// Besides the tables it adds two handles and two chats: chat 1 is with handle 1 alone and has an
// empty display name, chat 2 is "Hikers" with both handles. The messages are added by the test,
// which relies on these row numbers.
constexpr const char* OLDER_PHONE_SCHEMA = R"sql(
CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,
  service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE (id, service));
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,
  replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT,
  attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT,
  account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,
  is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0,
  is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0,
  is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0,
  is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0,
  is_service_message INTEGER DEFAULT 0, is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0,
  is_archive INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT,
  was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT 0, is_audio_message INTEGER DEFAULT 0,
  is_played INTEGER DEFAULT 0, date_played INTEGER, item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT -1,
  group_title TEXT, group_action_type INTEGER DEFAULT 0, share_status INTEGER, share_direction INTEGER,
  is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0, message_action_type INTEGER DEFAULT 0,
  message_source INTEGER DEFAULT 0);
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,
  state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT,
  account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT,
  group_id TEXT, is_filtered INTEGER, successful_query INTEGER);
CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, created_date INTEGER,
  start_date INTEGER, filename TEXT, uti TEXT, mime_type TEXT, transfer_state INTEGER DEFAULT 0,
  is_outgoing INTEGER DEFAULT 0, user_info BLOB, transfer_name TEXT, total_bytes INTEGER DEFAULT 0);
CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));
CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, PRIMARY KEY (chat_id, message_id));
CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE,
  attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id));
INSERT INTO handle (ROWID, id, country, service) VALUES (1, '+15550102030', 'us', 'SMS'),
  (2, 'ann@example.org', 'us', 'iMessage');
INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name, display_name) VALUES
  (1, 'SMS;-;+15550102030', 45, '+15550102030', 'SMS', ''),
  (2, 'iMessage;+;chat1', 43, 'chat1', 'iMessage', 'Hikers');
INSERT INTO chat_handle_join VALUES (1, 1), (2, 1), (2, 2);
)sql";

TEST(OlderPhoneSchemaTest, EveryRouteReadsIt) {
  // The messages are written at 18:00 UTC and the export below is expected to show 18:00, which
  // holds only in this zone.
  const ScopedTimeZone utc("UTC");
  TemporaryDirectory folder;
  const std::filesystem::path path = folder.path() / "sms.db";
  {
    // The writer lives only inside this block, so it is gone before the Archive is made on the
    // same path.
    Connection db = testing::open_writer(path);
    // sqlite3_exec runs the statements in turn and stops at the first error, so OK means that all
    // tables and rows are in place.
    ASSERT_EQ(sqlite3_exec(db.get(), OLDER_PHONE_SCHEMA, nullptr, nullptr, nullptr), SQLITE_OK);
    // Sent messages have handle 0, as nobody else wrote them. Chat 1 gets three messages, two of
    // them sent, and chat 2 gets one message and one system item. The first two rows share a day,
    // and so the very same time, which puts the order of equal dates to the test.
    const struct {
      int64_t chat, handle, from_me, item_type, attachments;
      const char* text;
      int day;
    } rows[] = {
        {1, 1, 0, 0, 0, "Are we still on for the hike?", 3},
        {1, 0, 1, 0, 0, "Yes, see you at nine", 3},
        {1, 0, 1, 0, 1, nullptr, 4},  // a photo, no text
        {2, 2, 0, 0, 0, "Great trail today", 5},
        {2, 2, 0, 1, 0, nullptr, 6},  // Ann renamed the group: a system item
    };
    // Counted here and not left to SQLite, because the same number goes into the message, its guid
    // and the join rows.
    int64_t rowid = 0;
    for (const auto& row : rows) {
      ++rowid;
      // The values must stay in the order of the column list below. The third row gives 3,
      // 'guid-3', NULL, 0, its date, 1, 0, 1. Texts are pasted between single quotes without
      // escaping, so a text with an apostrophe would break the statement. The parentheses around
      // the choice are needed because + binds tighter than ?:.
      const std::string values =
          std::to_string(rowid) + ", 'guid-" + std::to_string(rowid) + "', " +
          (row.text ? "'" + std::string(row.text) + "'" : "NULL") + ", " + std::to_string(row.handle) + ", " +
          std::to_string(cocoa_ns_utc(2016, 4, row.day, 18)) + ", " + std::to_string(row.from_me) + ", " +
          std::to_string(row.item_type) + ", " + std::to_string(row.attachments);
      // The attachment always has ROWID 1 and guid 'a1', so only one row of the table above can
      // have one; a second would break the unique keys and fail the insert.
      const std::string sql =
          "INSERT INTO message (ROWID, guid, text, handle_id, date, is_from_me, item_type, cache_has_attachments) "
          "VALUES (" + values + "); INSERT INTO chat_message_join VALUES (" + std::to_string(row.chat) + ", " +
          std::to_string(rowid) + ");" +
          (row.attachments ? "INSERT INTO attachment (ROWID, guid) VALUES (1, 'a1');"
                             "INSERT INTO message_attachment_join VALUES (" + std::to_string(rowid) + ", 1);"
                           : "");
      ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
  }

  Archive archive(path);
  TestServer server(archive);
  register_legacy_routes(server.app());
  auto client = server.client();
  // Checks that a route answers with 200 and hands back the body, or an empty string when there
  // was no answer. The target and the body go into the failure message, so the loops below need no
  // checks of their own to show which route failed.
  auto get = [&](const std::string& target) {
    const auto result = client.Get(target);
    EXPECT_TRUE(result && result->status == 200) << target << ": " << (result ? result->body : "no answer");
    return result ? result->body : std::string();
  };

  const JsonValue list = JsonValue::parse(get("/api/conversations"));
  ASSERT_EQ(list["conversations"].size(), 2u);
  // Hikers comes first although it has fewer messages: its latest one is from the 5th, that of the
  // other chat from the 4th.
  EXPECT_EQ(list["conversations"][0]["display_name"], "Hikers");
  EXPECT_EQ(list["conversations"][0]["message_count"], 1) << "the system item is no message";
  // Chat 1 has an empty display name, so its identifier is shown instead.
  EXPECT_EQ(list["conversations"][1]["display_name"], "+15550102030");
  EXPECT_EQ(list["conversations"][1]["message_count"], 3) << "the photo counts";
  const JsonValue summary = JsonValue::parse(get("/api/conversations/1/summary"))["summary"];
  EXPECT_EQ(summary["total_matching_count"], 3);
  // The two sent ones are the reply and the photo, so a message without text counts here too.
  EXPECT_EQ(summary["signals"]["balance"]["sent"], 2);
  const JsonValue page = JsonValue::parse(get("/api/conversations/1/messages"));
  ASSERT_EQ(page["messages"]["messages"].size(), 3u);
  // Newest first, so the last entry is the oldest. It shares its time with "Yes, see you at nine",
  // and the later row comes before the earlier one.
  EXPECT_EQ(page["messages"]["messages"][2]["text"], "Are we still on for the hike?");
  // The byte order mark is a literal of its own because a hex escape takes in every hex digit that
  // follows: joined to "date", \xBF would swallow the d and the a. The photo has no text and is
  // exported as "Attachment", and the text with a comma is quoted. Lines end in a bare newline
  // here, not in the \r\n of the legacy export.
  EXPECT_EQ(get("/api/conversations/1/export"),
            "\xEF\xBB\xBF" "date,direction,message,has_attachments\n"
            "2016-04-04T18:00:00,sent,Attachment,yes\n"
            "2016-04-03T18:00:00,sent,\"Yes, see you at nine\",no\n"
            "2016-04-03T18:00:00,received,Are we still on for the hike?,no\n");
  // No reactions, replies or edits to read: none are shown, nothing fails.
  for (const std::string target : {"/api/reactions", "/api/conversations/1/reactions"}) {
    const JsonValue reactions = JsonValue::parse(get(target))["reactions"];
    EXPECT_EQ(reactions["reaction_count"], 0) << target;
    EXPECT_EQ(reactions["unsent"], JsonValue::parse(R"({"by_you": 0, "by_them": 0})")) << target;
    EXPECT_TRUE(reactions["top_messages"].empty()) << target;
  }
  // Asks for every extra at once, three of which rest on columns that this schema lacks. Each
  // message must then carry the neutral value: an empty list, null or false.
  const JsonValue included =
      JsonValue::parse(get("/api/conversations/1/messages?include=reactions,replies,edits,sender"));
  ASSERT_EQ(included["messages"]["messages"].size(), 3u);
  for (const JsonValue& message : included["messages"]["messages"]) {
    EXPECT_EQ(message["reactions"], JsonValue::array());
    EXPECT_EQ(message["reply_to"], nullptr);
    EXPECT_EQ(message["edited"], false);
  }
  // For these routes only the status matters, which get checks, so the bodies are dropped. They
  // query the tables in different ways, and one that named a missing column would fail here.
  for (const std::string target : {"/api/all-activity", "/api/conversations/2/overview", "/api/conversations/2/activity",
                                   "/api/conversations/2/language", "/api/db-status", "/api/contacts",
                                   "/api/messages", "/api/sentiment", "/api/stats", "/api/word-frequency",
                                   "/api/export", "/api/quick-stats", "/api/contact-timeline?handle_id=1"}) {
    get(target);
  }
  // The limit is above the number of rows, so all that qualify are returned: five were written and
  // the system item is left out. Entry 3 is therefore the oldest message, the question in chat 1.
  const JsonValue rows = JsonValue::parse(get("/api/messages?limit=10"));
  ASSERT_EQ(rows["count"], 4) << "the system item is no row";
  EXPECT_EQ(rows["messages"][3]["chat_name"], "+15550102030") << "an unnamed chat is known by its identifier";
}

}  // namespace
}  // namespace threadmere
