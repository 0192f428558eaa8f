/*
 * Runs the demo generator and checks the address book it writes. The first test builds an archive
 * and its book under a temporary home, reads them through the vCard store, the helper and the
 * archive, and counts the conversations that get names. The second checks that an existing book
 * stops the run before anything is written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "shell/contacts/contact_lookup.h"
#include "shell/contacts/vcard_contact_store.h"
#include "store/archive.h"
#include "support/demo_archive.h"
#include "support/fake_platform.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

// Reads the whole file unchanged; a file that cannot be opened gives an empty string.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// At most six characters, all of them digits: 12345 passes, while +15550102030 is too long. An
// empty address passes as well.
bool is_short_code(const std::string& address) {
  return address.size() <= 6 && address.find_first_not_of("0123456789") == std::string::npos;
}

// Counts separators and adds one, so "Ann Lee, Bo Stone" gives 2. An empty summary counts as 1,
// and a name that itself contains a comma and a blank would count twice.
size_t names_in(const std::string& summary) {
  size_t count = 1;
  for (size_t at = summary.find(", "); at != std::string::npos; at = summary.find(", ", at + 2)) ++count;
  return count;
}

// The generator's address book, installed where the app reads it, names the
// people it knows however their address is written in the archive.
TEST(DemoAddressBookTest, NamesThePeopleOfTheArchiveItKnows) {
  testing::TemporaryDirectory home;
  testing::FakePlatform environment;
  environment.home = home.path();
  const std::filesystem::path database = home.path() / "Library" / "Messages" / "chat.db";
  const std::filesystem::path book = home.path() / ".local" / "share" / "threadmere" / "contacts.vcf";
  std::filesystem::create_directories(database.parent_path());
  std::filesystem::create_directories(book.parent_path());
  testing::run_demo_tool({"--messages", "3000", "--seed", "3", "--output", database.string(), "--vcard", book.string()});
  const std::filesystem::path without_book = home.path() / "plain.db";
  // The same message count and seed without --vcard, so any difference between the two databases
  // would come from writing the book.
  testing::run_demo_tool({"--messages", "3000", "--seed", "3", "--output", without_book.string()});
  EXPECT_EQ(bytes_of(database), bytes_of(without_book)) << "the address book leaves the archive as it was";
  EXPECT_TRUE(bytes_of(book).starts_with("BEGIN:VCARD\r\nVERSION:3.0\r\n"));

  // Captured by reference in the archive's name source, so it is declared before the archive and
  // outlives it.
  contacts::ContactsHelper helper{[&] { return std::make_unique<contacts::VcardContactStore>(environment); }};
  Archive archive(default_db_path(environment),
                  ContactNameSource::replacement([&helper](const std::vector<std::string>& addresses) {
                    return contacts::lookup_contact_names(helper, addresses);
                  }),
                  environment);
  const std::vector<ConversationRecord> conversations = archive.get_conversations();
  ASSERT_FALSE(conversations.empty());
  size_t named = 0;
  for (const ConversationRecord& record : conversations) {
    // A chat with a name of its own, or without participants, says nothing about the book.
    if (record.display_name_source == "chat_display_name" || record.participants.empty()) continue;
    const bool short_codes = std::all_of(record.participants.begin(), record.participants.end(), is_short_code);
    if (short_codes) {
      EXPECT_EQ(record.display_name_source, "participant_addresses") << record.conversation_id;
      continue;
    }
    if (record.display_name_source == "participant_names") {
      // Each participant must have an entry in the summary, so nobody is dropped when the names
      // are joined.
      EXPECT_EQ(names_in(record.participant_summary), record.participants.size()) << record.conversation_id;
      ++named;
    }
  }
  // The conversations skipped above still count in the total, so more than half of all of them
  // must be named.
  EXPECT_GT(named, conversations.size() / 2) << "most people are in the book";
}

TEST(DemoAddressBookTest, RefusesToReplaceABookWithoutForce) {
  testing::ScopedHome home;
  const std::filesystem::path book = home.path() / "contacts.vcf";
  std::ofstream(book) << "mine";
  EXPECT_THROW(testing::run_demo_tool(
                   {"--messages", "10", "--output", (home.path() / "a.db").string(), "--vcard", book.string()}),
               std::runtime_error);
  EXPECT_EQ(bytes_of(book), "mine");
  // The refusal has to come before the archive is written, or a failed run would leave half its
  // output behind.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "a.db"));
}

}  // namespace
}  // namespace threadmere
