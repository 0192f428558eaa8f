/*
 * Checks the conversation list that Archive builds from a message database: which chats appear,
 * how they are counted, ordered and named, and how a record is written as JSON. Each list test
 * fills a MessagesFixture, calls finish and only then opens an Archive on its path. Names come
 * from a ContactNameSource handed to the Archive, and without one the participants' normalised
 * addresses are shown. Tests that compare dates or their order set the time zone first, because
 * dates are shown in local time.
 */
#include <gtest/gtest.h>

#include "contracts/json_text.h"
#include "store/archive.h"
#include "store/participant_address.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessageRow;
using testing::MessagesFixture;
using testing::Schema;
using testing::ScopedTimeZone;

// Either argument may be nullopt, for a message without text or without a date.
MessageRow text_at(std::optional<std::string> text, std::optional<int64_t> date) {
  return MessageRow{.text = std::move(text), .date = date};
}

// Answers with the same map whatever addresses are asked for. The lambda keeps its own copy, so
// the argument need not outlive the call.
ContactNameSource names(ContactNames map) {
  return ContactNameSource::replacement([map](const std::vector<std::string>&) { return map; });
}

// Keeps the order of the records, so a comparison checks the sorting as well as the choice of
// chats.
std::vector<int64_t> ids_of(const std::vector<ConversationRecord>& records) {
  std::vector<int64_t> ids;
  for (const auto& record : records) ids.push_back(record.conversation_id);
  return ids;
}

TEST(ConversationListTest, ListsCandidatesOnlyAndCountsThemPerChat) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  // Four messages, each left out for a different reason: a reaction, a change to the chat itself,
  // an empty text and no content at all. With no candidate left, the chat is not listed although
  // it has messages.
  const int64_t only_noise = fixture.add_chat();
  fixture.add_chat_message(only_noise, {.text = "Loved \u201chi\u201d", .date = 5, .associated_message_type = 2000});
  fixture.add_chat_message(only_noise, {.text = "renamed", .date = 6, .item_type = 2});
  fixture.add_chat_message(only_noise, {.text = "", .date = 7});
  fixture.add_chat_message(only_noise, {.date = 8});

  // Four of the five messages count, each through other content: blank text, an attributed body,
  // the attachment flag and a joined attachment. The reaction of 5 January is the newest but no
  // candidate, so the count is 4 and the latest date 4 January.
  const int64_t mixed = fixture.add_chat();
  fixture.add_chat_message(mixed, text_at("   ", cocoa_ns_utc(2024, 1, 1)));  // blanks are a candidate
  fixture.add_chat_message(mixed, {.date = cocoa_ns_utc(2024, 1, 2), .attributed_body = std::string("\x04\x0b", 2)});
  fixture.add_chat_message(mixed, {.date = cocoa_ns_utc(2024, 1, 3), .cache_has_attachments = 1});
  const int64_t joined_attachment = fixture.add_chat_message(mixed, {.date = cocoa_ns_utc(2024, 1, 4)});
  // Here the join row alone makes the message a candidate, as neither its text nor its attachment
  // flag is set.
  fixture.execute("INSERT INTO message_attachment_join VALUES (" + std::to_string(joined_attachment) + ", 1)");
  fixture.add_chat_message(mixed, {.text = "ha", .date = cocoa_ns_utc(2024, 1, 5), .associated_message_type = 3001});

  const int64_t empty_chat = fixture.add_chat();
  (void)empty_chat;
  fixture.finish();

  Archive archive(fixture.path());
  const auto records = archive.get_conversations();
  ASSERT_EQ(ids_of(records), std::vector<int64_t>{mixed});
  EXPECT_EQ(records[0].message_count, 4);
  EXPECT_TRUE(records[0].message_count_is_estimate);
  EXPECT_EQ(records[0].latest_message_date, "2024-01-04T00:00:00");
  // The list is built in full before it is returned, and no reader stays open behind it.
  EXPECT_EQ(archive.open_readers(), 0);
}

TEST(ConversationListTest, OrdersByLatestInstantThenHigherId) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t april = fixture.add_chat();
  const int64_t may = fixture.add_chat();
  const int64_t tie_low = fixture.add_chat();
  const int64_t tie_high = fixture.add_chat();
  const int64_t undated_low = fixture.add_chat();
  const int64_t undated_high = fixture.add_chat();
  const int64_t before_1970 = fixture.add_chat();
  fixture.add_chat_message(april, text_at("a", cocoa_ns_utc(2024, 4, 30, 23, 59)));
  fixture.add_chat_message(may, text_at("a", cocoa_ns_utc(2024, 5, 1)));
  // An older message added after the newer one: the chat must be ranked by its latest date, not by
  // the row that was added last.
  fixture.add_chat_message(may, text_at("b", cocoa_ns_utc(2023, 5, 1)));
  fixture.add_chat_message(tie_low, text_at("a", cocoa_ns_utc(2024, 3, 1)));
  fixture.add_chat_message(tie_high, text_at("a", cocoa_ns_utc(2024, 3, 1)));
  fixture.add_chat_message(undated_low, text_at("a", std::nullopt));
  // A date of 0 counts as undated, just like a missing one. Both chats go to the end, where the
  // higher id comes first.
  fixture.add_chat_message(undated_high, text_at("a", 0));
  // Five nanoseconds before 1970, counted from 2001. Such a moment has no date that can be shown,
  // but it is still an instant, so the chat ranks above the undated ones while its latest date is
  // nullopt.
  fixture.add_chat_message(before_1970, text_at("a", -978307200000000000 - 5));
  fixture.finish();

  Archive archive(fixture.path());
  const auto records = archive.get_conversations();
  EXPECT_EQ(ids_of(records),
            (std::vector<int64_t>{may, april, tie_high, tie_low, before_1970, undated_high, undated_low}));
  EXPECT_EQ(records.back().latest_message_date, std::nullopt);
  EXPECT_EQ(records[4].latest_message_date, std::nullopt);
}

TEST(ConversationListTest, OrderUsesInstantsAcrossTheRepeatedHour) {
  // 00:30Z and 01:30Z both show as 02:30 in Berlin on 2024-10-27.
  ScopedTimeZone berlin("Europe/Berlin");
  MessagesFixture fixture;
  // Added first on purpose, so it has the lower id. If the shown texts were compared, the two
  // would tie and the higher id, the earlier message, would wrongly lead.
  const int64_t later = fixture.add_chat();
  const int64_t earlier = fixture.add_chat();
  fixture.add_chat_message(later, text_at("a", cocoa_ns_utc(2024, 10, 27, 1, 30)));
  fixture.add_chat_message(earlier, text_at("a", cocoa_ns_utc(2024, 10, 27, 0, 30)));
  fixture.finish();
  Archive archive(fixture.path());
  EXPECT_EQ(ids_of(archive.get_conversations()), (std::vector<int64_t>{later, earlier}));
}

TEST(ConversationListTest, DisplayNamesAndGroups) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  // The first two handles are spellings of one number and normalise to the same address. The last
  // is blank and must not count as a participant.
  const int64_t phone = fixture.add_handle("+1 (555) 010-2030");
  const int64_t phone_again = fixture.add_handle("+15550102030");
  const int64_t email = fixture.add_handle("  Pat@Example.COM ");
  const int64_t blank = fixture.add_handle("");

  // Style 43 makes a group even with one participant. With style 45 it takes two usable handles:
  // email with blank is no group, but the same number under two handles is. An empty or unreadable
  // name falls through to the participants.
  const struct Chat {
    std::optional<std::string> name;
    int64_t style;
    std::vector<int64_t> handles;
  } chats[] = {
      {"Family", 45, {phone, email}},
      {std::nullopt, 45, {phone, email}},
      {std::nullopt, 43, {email}},
      {std::nullopt, 45, {}},
      {std::nullopt, 45, {phone, phone_again}},
      {std::nullopt, 45, {email, blank}},
      {"", 45, {email}},
      {std::string("Na\xFFme"), 45, {email}},  // not UTF-8: read as no name rather than failing the list
  };
  std::vector<int64_t> ids;
  // Counts down from 20, so each chat is a day older than the one before and the list comes back
  // in the order of the table. The checks below compare by index and rely on that.
  int day = 20;
  for (const Chat& chat : chats) {
    ids.push_back(fixture.add_chat(chat.name, chat.style));
    for (int64_t handle : chat.handles) fixture.join_handle(ids.back(), handle);
    fixture.add_chat_message(ids.back(), text_at("hi", cocoa_ns_utc(2024, 1, day--)));
  }
  fixture.finish();

  // In a chat where someone has a name, only the names are shown: phone and email give "Ann",
  // without the address. Addresses are used when nobody has a name, and the fixed text when there
  // are no participants.
  const struct { const char* name; const char* source; bool group; const char* summary; } want_named[] = {
      {"Family", "chat_display_name", true, "Ann"},
      {"Ann", "participant_names", true, "Ann"},
      {"pat@example.com", "participant_addresses", true, "pat@example.com"},
      {"Unknown conversation", "unknown", false, ""},
      {"Ann, Ann", "participant_names", true, "Ann, Ann"},
      {"pat@example.com", "participant_addresses", false, "pat@example.com"},
      {"pat@example.com", "participant_addresses", false, "pat@example.com"},
      {"pat@example.com", "participant_addresses", false, "pat@example.com"},
  };
  // Names resolve only through a replacement here: the fixture is not the live database.
  Archive named(fixture.path(), names({{"+15550102030", "Ann"}, {"pat@example.com", ""}}));
  auto records = named.get_conversations();
  ASSERT_EQ(records.size(), std::size(want_named));
  for (size_t index = 0; index < records.size(); ++index) {
    EXPECT_EQ(records[index].conversation_id, ids[index]);
    EXPECT_EQ(records[index].display_name, want_named[index].name) << index;
    EXPECT_EQ(records[index].display_name_source, want_named[index].source) << index;
    EXPECT_EQ(records[index].is_group, want_named[index].group) << index;
    EXPECT_EQ(records[index].participant_summary, want_named[index].summary) << index;
  }
  // Participants are listed per handle, so one address reached through two handles appears twice.
  EXPECT_EQ(records[4].participants, (std::vector<std::string>{"+15550102030", "+15550102030"}));

  // The same database without a name source: the chat shown as "Ann" above now lists both
  // addresses.
  Archive unnamed(fixture.path());
  records = unnamed.get_conversations();
  EXPECT_EQ(records[1].display_name, "+15550102030, pat@example.com");
  EXPECT_EQ(records[1].participant_summary, "+15550102030, pat@example.com");
  EXPECT_EQ(records[1].display_name_source, "participant_addresses");
}

TEST(ConversationListTest, SystemNamesOnlyForTheLiveDatabase) {
  ScopedTimeZone utc("UTC");
  testing::ScopedHome home;  // the live database sits under it

  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  fixture.join_handle(chat, fixture.add_handle("+15550102030"));
  fixture.add_chat_message(chat, text_at("hi", cocoa_ns_utc(2024, 1, 1)));
  fixture.finish();
  std::filesystem::create_directories(home.path() / "Library" / "Messages");
  // A copy, so the same content exists at a path that is the live database and at one that is not.
  // Only the path can then explain a difference in naming.
  std::filesystem::copy_file(fixture.path(), home.path() / "Library" / "Messages" / "chat.db");
  const auto link = home.path() / "link.db";
  std::filesystem::create_symlink(home.path() / "Library" / "Messages" / "chat.db", link);

  // Counts the lookups, which shows whether the system source was asked at all and not just
  // whether its answer was used.
  int calls = 0;
  const ContactNameSource system = ContactNameSource::system([&calls](const std::vector<std::string>& addresses) {
    ++calls;
    ContactNames found;
    for (const auto& address : addresses) found[address] = "Ann";
    return found;
  });
  EXPECT_EQ(Archive(fixture.path(), system).get_conversations()[0].display_name, "+15550102030");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Archive(default_db_path(), system).get_conversations()[0].display_name, "Ann");
  // The link has another name but leads to the live database, so the comparison has to follow
  // links rather than compare path texts.
  EXPECT_EQ(Archive(link, system).get_conversations()[0].display_name, "Ann");
  // One lookup for each of the two archives on the live database, however it was reached.
  EXPECT_EQ(calls, 2);
  // Without a source nothing is named, the live database included.
  EXPECT_EQ(Archive(default_db_path()).get_conversations()[0].display_name, "+15550102030");
}

TEST(ConversationListTest, MinimalSchemaStillLists) {
  ScopedTimeZone utc("UTC");
  // The list has to work on a database with the smaller schema too.
  MessagesFixture fixture(Schema::minimal);
  const int64_t chat = fixture.add_chat();
  fixture.add_chat_message(chat, text_at("hello", cocoa_ns_utc(2024, 1, 1)));
  // Newer but without text, so it is no candidate: the count stays 1 and the latest date stays 1
  // January.
  fixture.add_chat_message(chat, text_at(std::nullopt, cocoa_ns_utc(2024, 1, 2)));
  fixture.finish();
  Archive archive(fixture.path());
  const auto records = archive.get_conversations();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message_count, 1);
  EXPECT_EQ(records[0].latest_message_date, "2024-01-01T00:00:00");
}

TEST(ConversationListTest, MessageInTwoChatsCountsInEach) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  const int64_t first = fixture.add_chat();
  const int64_t second = fixture.add_chat();
  // One message row joined to two chats. Counting goes by chat and join, so each chat shows 1 and
  // neither takes the message from the other.
  const int64_t shared = fixture.add_chat_message(first, text_at("both", cocoa_ns_utc(2024, 1, 1)));
  fixture.join_message(second, shared);
  fixture.finish();
  Archive archive(fixture.path());
  for (const auto& record : archive.get_conversations()) EXPECT_EQ(record.message_count, 1);
}

TEST(ConversationListTest, RecordJsonIsExact) {
  ScopedTimeZone utc("UTC");
  MessagesFixture fixture;
  // One character from the basic plane and one beyond it. JSON output is pure ASCII, so U+1F600
  // must become the surrogate pair d83d and de00.
  const int64_t chat = fixture.add_chat("Jos\u00e9 \U0001F600");
  fixture.join_handle(chat, fixture.add_handle("+15550102030"));
  // The fraction .123456789 is shown to the microsecond, rounded up to .123457.
  fixture.add_chat_message(chat, text_at("a", 700000000123456789));
  fixture.finish();
  Archive archive(fixture.path());
  // Compares the whole text, so the order of the keys and the spaces after colons and commas are
  // fixed as well.
  EXPECT_EQ(to_json_text(archive.get_conversations()[0].to_json()),
            R"({"conversation_id": 1, "display_name": "Jos\u00e9 \ud83d\ude00", "display_name_source": )"
            R"("chat_display_name", "is_group": false, "participants": ["+15550102030"], "participant_summary": )"
            R"("+15550102030", "latest_message_date": "2023-03-08T20:26:40.123457", "message_count": 1, )"
            R"("message_count_is_estimate": true, "capabilities": {"quick_take": true, "activity": true, )"
            R"("language": true, "messages": true}})");
}

// A chat without messages exists here although the list would leave it out. It is the only chat,
// so the next id is free, and neither the hit nor the miss leaves a reader open.
TEST(ConversationListTest, ConversationExists) {
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat();
  fixture.finish();
  Archive archive(fixture.path());
  EXPECT_TRUE(archive.conversation_exists(chat));
  EXPECT_FALSE(archive.conversation_exists(chat + 1));
  EXPECT_EQ(archive.open_readers(), 0);
}

TEST(ParticipantAddressTest, Normalisation) {
  const struct { const char* given; const char* want; } cases[] = {
      {"  Pat@Example.COM ", "pat@example.com"},
      {"+1 (555) 010-2030", "+15550102030"},
      {"(555) 010-2030", "5550102030"},
      {"12345", "12345"},
      {"  chat-name  ", "chat-name"},
      {"abc1def2", "12"},
      {"+\u0661\u0662\u0663", "+\u0661\u0662\u0663"},  // other digits stay as they are
      {"x\u00b2", "\u00b2"},
      {"\u00a0+44 20\u3000", "+4420"},
      {"", ""},
      {"\u0130STANBUL@X.TR", "i\u0307stanbul@x.tr"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_participant_address(c.given), c.want) << c.given;
}

}  // namespace
}  // namespace threadmere
