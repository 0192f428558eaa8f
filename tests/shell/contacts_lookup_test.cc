/*
 * Runs the look-up functions against a real vCard file instead of a fake store. A test sets up its
 * own HOME, writes the address book there if it needs one, and builds one helper over the store
 * that the Linux platform opens. From there the tests follow a name into a directory entry, a
 * batch result and the conversation list of an archive. The scoped HOME comes first in each test,
 * because the address book and the live database are both found through it.
 */
#include "shell/contacts/contact_lookup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "shell/linux_platform.h"
#include "store/archive.h"
#include "support/fake_desktop.h"
#include "support/messages_fixture.h"

namespace threadmere::contacts {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;

// A fresh HOME whose address book the test writes.
class ScopedHome : public testing::ScopedHome {
 public:
  // Gives only the path. Nothing exists there until write_address_book is called, which the test
  // without a book relies on.
  std::filesystem::path address_book() const { return path() / ".local" / "share" / "threadmere" / "contacts.vcf"; }

  void write_address_book(std::string_view bytes) const {
    std::filesystem::create_directories(address_book().parent_path());
    // Binary mode keeps the CRLF line ends as given. The temporary stream closes at the end of the
    // statement, so the book is complete before a look-up reads it.
    std::ofstream(address_book(), std::ios::binary) << bytes;
  }
};

// The N field puts the family name first, so "Lee;Ann" is Ann Lee. Bo's address has a leading
// blank and capitals to be ignored in matching, and the last card's given name is a single blank.
constexpr std::string_view ADDRESS_BOOK =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nORG:Acme;\r\nTEL;type=CELL:(555) 010-2030\r\n"
    "EMAIL:ann@example.com\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Stone;Bo;;;\r\nEMAIL;type=HOME: Bo@Example.com\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:; ;;;\r\nORG:Acme Support\r\nTEL:5550107777\r\nEND:VCARD\r\n";

testing::MessageRow text_at(std::string text, int64_t date) {
  testing::MessageRow row;
  row.text = std::move(text);
  row.date = date;
  return row;
}

// The look-ups as main wires them: one helper over the Linux platform's
// address book (the vCard file under HOME).
struct Lookups {
  // Declared before helper because the helper's factory calls it; it is also destroyed after the
  // helper.
  LinuxPlatform platform{std::make_unique<testing::FakeDesktopPlatform>()};
  ContactsHelper helper{[this] { return platform.open_contact_store(); }};
};

// Every value but the identifier is fixed. The tests compare whole entries, so a look-up that
// altered one of these fields would be noticed.
JsonValue directory_entry(std::string identifier) {
  JsonValue entry = JsonValue::object();
  entry["handle_id"] = 3;
  entry["identifier"] = std::move(identifier);
  entry["display_name"] = "shown";
  entry["message_count"] = 2;
  entry["sent_count"] = 1;
  entry["received_count"] = 1;
  entry["service_type"] = "iMessage";
  entry["contact_type"] = "phone";
  entry["last_message_date"] = nullptr;
  return entry;
}

TEST(ContactsLookupTest, EnhancesDirectoryEntriesFromTheAddressBook) {
  ScopedHome home;
  home.write_address_book(ADDRESS_BOOK);
  Lookups lookups;
  const struct {
    const char* identifier;
    // Without a value, the entry must come back unchanged. That covers an unknown number, an empty
    // identifier and 2030, which is only the end of Ann's number and too short to match by its
    // tail.
    std::optional<std::vector<std::string>> appended;  // contacts_name, given, family, organization
  } cases[] = {
      {"+15550102030", std::vector<std::string>{"Ann Lee", "Ann", "Lee", "Acme"}},
      {"ANN@example.com", std::vector<std::string>{"Ann Lee", "Ann", "Lee", "Acme"}},
      {"bo@example.com", std::vector<std::string>{"Bo Stone", "Bo", "Stone", ""}},
      // The details name keeps a given name of one blank, and so does the entry.
      {"5550107777", std::vector<std::string>{" ", " ", "", "Acme Support"}},
      {"5550109999", std::nullopt},
      {"2030", std::nullopt},
      {"", std::nullopt},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    const JsonValue entry = directory_entry(c.identifier);
    JsonValue want = entry;
    if (c.appended) {
      // The four fields go after the entry's own, in this order. Bo's card has no ORG, and his
      // entry still gets an organization, as an empty string.
      want["contacts_name"] = (*c.appended)[0];
      want["given_name"] = (*c.appended)[1];
      want["family_name"] = (*c.appended)[2];
      want["organization"] = (*c.appended)[3];
    }
    // Compared as text, so the order of the fields counts too.
    EXPECT_EQ(enhance_contact_with_info(lookups.helper, entry).dump(), want.dump()) << c.identifier;
  }
  JsonValue without_identifier = directory_entry("");
  // A missing identifier is treated like an empty one: the entry is returned as it came.
  without_identifier.erase("identifier");
  EXPECT_EQ(enhance_contact_with_info(lookups.helper, without_identifier), without_identifier);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  const auto details = lookup_contact_info(lookups.helper, "+1 555 010 2030");
  ASSERT_TRUE(details);
  // The details keep the number as the card writes it, not as it was asked.
  EXPECT_EQ((*details)["phone_numbers"], JsonValue::array({"(555) 010-2030"}));
  // Of four addresses one is unknown and one repeated, which leaves two names, each under the
  // spelling that was asked.
  EXPECT_EQ(lookup_contact_names(lookups.helper, {"+15550102030", "BO@example.com", "5550109999", "+15550102030"}),
            (ContactNames{{"+15550102030", "Ann Lee"}, {"BO@example.com", "Bo Stone"}}));
}

TEST(ContactsLookupTest, WithoutAnAddressBookNothingResolvesAndNothingIsPrinted) {
  ScopedHome home;
  Lookups lookups;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(lookup_contact_info(lookups.helper, "+15550102030"), std::nullopt);
  EXPECT_EQ(lookup_contact_info(lookups.helper, "ann@example.com"), std::nullopt);
  EXPECT_EQ(lookup_contact_names(lookups.helper, {"+15550102030"}), ContactNames{});
  EXPECT_EQ(enhance_contact_with_info(lookups.helper, directory_entry("+15550102030")), directory_entry("+15550102030"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // The helper sees a book that appears later.
  home.write_address_book(ADDRESS_BOOK);
  // This is the helper built before the file existed, so it must not settle at construction that
  // there is no book.
  EXPECT_EQ(lookup_contact_names(lookups.helper, {"+15550102030"}), (ContactNames{{"+15550102030", "Ann Lee"}}));
}

TEST(ContactsLookupTest, ConversationListNamesParticipantsOnlyForTheLiveDatabase) {
  ScopedHome home;
  home.write_address_book(ADDRESS_BOOK);
  MessagesFixture fixture;
  const int64_t pair = fixture.add_chat();
  fixture.join_handle(pair, fixture.add_handle("+15550102030"));
  fixture.join_handle(pair, fixture.add_handle("bo@example.com"));
  fixture.add_chat_message(pair, text_at("hi", cocoa_ns_utc(2024, 1, 2)));
  const int64_t stranger = fixture.add_chat();
  fixture.join_handle(stranger, fixture.add_handle("+15550109999"));
  fixture.add_chat_message(stranger, text_at("hello", cocoa_ns_utc(2024, 1, 1)));
  fixture.finish();
  std::filesystem::create_directories(home.path() / "Library" / "Messages");
  // Puts the archive where default_db_path() looks under this HOME, which makes it the live
  // database.
  std::filesystem::copy_file(fixture.path(), home.path() / "Library" / "Messages" / "chat.db");

  Lookups lookups;
  // Both archives below get this same source. Whether it is used depends on the path the archive
  // was opened with.
  const ContactNameSource names = ContactNameSource::system(
      [&lookups](const std::vector<std::string>& addresses) { return lookup_contact_names(lookups.helper, addresses); });
  // Takes a temporary, so each call reads a newly opened archive and no names carry over from an
  // earlier one.
  auto display_names = [](Archive&& archive) {
    std::vector<std::string> names;
    for (const auto& record : archive.get_conversations()) names.push_back(record.display_name);
    return names;
  };
  EXPECT_EQ(display_names(Archive(default_db_path(), names)),
            (std::vector<std::string>{"Ann Lee, Bo Stone", "+15550109999"}));
  // The same archive anywhere else is not the user's own: no names.
  EXPECT_EQ(display_names(Archive(fixture.path(), names)),
            (std::vector<std::string>{"+15550102030, bo@example.com", "+15550109999"}));

  // With the book gone, even the live database falls back to addresses, so the helper must not
  // hold on to names it found before.
  std::filesystem::remove(home.address_book());
  EXPECT_EQ(display_names(Archive(default_db_path(), names)),
            (std::vector<std::string>{"+15550102030, bo@example.com", "+15550109999"}));
}

}  // namespace
}  // namespace threadmere::contacts
