// Compares GET /api/conversations with an independent, literal reading of
// the list written in Python (conversation_list_oracle.py), byte for byte, on
// the demo archive and on a fixture full of awkward rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "support/demo_archive.h"
#include "support/messages_fixture.h"
#include "support/test_server.h"

namespace threadmere {
namespace {

using testing::MessagesFixture;
using testing::ScopedTimeZone;
using testing::TestServer;

// Gives nullopt when python3 cannot import sqlite3 or the pipe cannot be opened. The script's exit
// status is not looked at, so one that stops early yields just the bytes printed so far.
std::optional<std::string> oracle_body(const std::filesystem::path& database) {
  if (std::system("python3 -c 'import sqlite3' >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string command = std::string("python3 '") + THREADMERE_SOURCE_DIR +
                              "/tests/service/conversation_list_oracle.py' '" + database.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string body;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) body.append(buffer, got);
  return body;
}

// A missing Python fails the test and does not skip it. ASSERT leaves just this function, so a
// caller looping over zones goes on to the next.
void expect_same_as_oracle(const std::filesystem::path& database) {
  const std::optional<std::string> want = oracle_body(database);
  ASSERT_TRUE(want) << "the oracle needs python3 with sqlite3 (tools/setup.sh)";
  Archive archive(database);
  TestServer server(archive);
  auto result = server.client().Get("/api/conversations");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(result->body, *want);
}

TEST(ConversationListOracleTest, AwkwardFixtureInSeveralZones) {
  MessagesFixture fixture;
  // Ann's number is stored in two spellings with the same digits, and both handles join chat_pair,
  // so the two readings must agree on how to list them.
  const int64_t ann = fixture.add_handle("+1 (555) 010-2030");
  const int64_t ann_again = fixture.add_handle("+15550102030");
  const int64_t mail = fixture.add_handle(" \u00c9lodie@Example.FR\u3000");
  const int64_t arabic = fixture.add_handle("\u0661\u0662\u0663-\u0664");
  const int64_t word = fixture.add_handle("  chat-room  ");
  const int64_t chat_named = fixture.add_chat("Caf\u00e9 \U0001F468\u200D\U0001F469\u200D\U0001F467 \"quotes\" \\ /");
  const int64_t chat_pair = fixture.add_chat();
  const int64_t chat_group = fixture.add_chat(std::nullopt, 43);
  const int64_t chat_undated = fixture.add_chat();
  const int64_t chat_real = fixture.add_chat("");
  const int64_t chat_control = fixture.add_chat("tab\there\nnew\x01\x7f");
  fixture.join_handle(chat_named, ann);
  fixture.join_handle(chat_pair, ann);
  fixture.join_handle(chat_pair, ann_again);
  fixture.join_handle(chat_group, mail);
  fixture.join_handle(chat_undated, arabic);
  fixture.join_handle(chat_real, word);
  fixture.add_chat_message(chat_named, {.text = "a", .date = 700000000123456789});
  fixture.add_chat_message(chat_pair, {.text = "b", .date = 730000000000000500});  // half a microsecond
  // 1500 nanoseconds are 1.5 microseconds: rounding half to even gives 2 and cutting off gives 1,
  // while the 0.5 above gives 0 both ways.
  fixture.add_chat_message(chat_pair, {.text = "c", .date = 730000000000001500});
  // In Berlin the clocks go back at 01:00 UTC on this day, so 00:30 and 01:30 UTC both read 02:30
  // locally, first at +02:00, then at +01:00.
  fixture.add_chat_message(chat_group, {.text = "d", .date = testing::cocoa_ns_utc(2024, 10, 27, 0, 30)});
  fixture.add_chat_message(chat_control, {.text = "e", .date = testing::cocoa_ns_utc(2024, 10, 27, 1, 30)});
  fixture.add_chat_message(chat_undated, {.text = "f"});
  fixture.add_chat_message(chat_undated, {.text = "g", .date = 0});
  const int64_t real_date = fixture.add_chat_message(chat_real, {.text = "h"});
  // A literal with an exponent is a REAL in SQL, here 712345678900000000.
  fixture.execute("UPDATE message SET date = 712345678.9e9 WHERE ROWID = " + std::to_string(real_date));
  fixture.finish();
  // Kolkata is 5:30 ahead of UTC and Chatham 12:45 or 13:45, so offsets that are not whole hours
  // are covered.
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"}) {
    ScopedTimeZone scoped(zone);
    SCOPED_TRACE(zone);
    expect_same_as_oracle(fixture.path());
  }
}

TEST(ConversationListOracleTest, DemoArchive) {
  // Los Angeles is seven or eight hours behind UTC depending on the date, so one offset cannot
  // serve the whole year.
  ScopedTimeZone zone("America/Los_Angeles");
  expect_same_as_oracle(testing::demo_archive());
}

}  // namespace
}  // namespace threadmere
