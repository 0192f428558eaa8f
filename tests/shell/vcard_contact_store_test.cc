/*
 * Checks a contact store that answers from one vCard file on disk. The tests write cards to a
 * temporary path, build a store on it and compare the given names that come back from enumeration
 * and look-ups. A store may be built before its file exists, since it looks at the file when
 * asked, so the order of writing, restamping and asking is part of what is tested.
 */
#include "shell/contacts/vcard_contact_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/fake_platform.h"
#include "support/messages_fixture.h"

namespace threadmere::contacts {
namespace {

using namespace std::chrono_literals;

// The stream is a temporary, closed at the end of the statement, so the bytes are written before a
// store looks. Binary mode keeps the CRLF line ends as given.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The name goes into the second component of N, with the family left empty. Anything in lines must
// end with its own CRLF, because END:VCARD is appended straight after it.
std::string card(std::string_view given, std::string_view lines) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;" + std::string(given) + ";;;\r\n" + std::string(lines) + "END:VCARD\r\n";
}

std::vector<std::string> given_names(const std::vector<StoredContact>& contacts) {
  std::vector<std::string> names;
  for (const auto& contact : contacts) names.push_back(contact.given_name);
  return names;
}

std::vector<std::string> enumerated(VcardContactStore& store) {
  std::vector<StoredContact> contacts;
  store.enumerate_contacts([&](const StoredContact& contact) { contacts.push_back(contact); });
  return given_names(contacts);
}

TEST(VcardContactStoreTest, PredicatesMatchDigitsAndFoldedAddressesInFileOrder) {
  testing::TemporaryDirectory directory;
  const auto path = directory.path() / "contacts.vcf";
  write_file(path, card("Ten", "TEL:(555) 010-2030\r\n") + card("Eleven", "TEL:1 555 010 2030\r\n") +
                       card("Twelve", "TEL:+44 555 010 2030\r\n") + card("Other", "TEL:555 010 2031\r\n") +
                       card("Short", "TEL:12345\r\nTEL:9912345\r\n") + card("Longer", "TEL:912345\r\n") +
                       card("Ann", "EMAIL:ann@example.com\r\n") + card("Annie", "EMAIL: Ann@EXAMPLE.com \r\n") +
                       card("Strasse", "EMAIL:strasse@example.com\r\n") + card("Near", "EMAIL:ann@example.co\r\n"));
  VcardContactStore store(path);

  // Long numbers match on their last ten digits: 445550102030 finds Ten, Eleven and Twelve because
  // all three end in 5550102030, while 5550102031 stays out. Shorter ones must agree in full, so
  // 12345 does not find Longer with 912345, and 012345 finds nobody.
  const struct {
    const char* query;
    std::vector<std::string> want;
  } phones[] = {
      {"+1 (555) 010-2030", {"Ten", "Eleven", "Twelve"}},
      {"5550102030", {"Ten", "Eleven", "Twelve"}},
      {"445550102030", {"Ten", "Eleven", "Twelve"}},
      {"12345", {"Short"}},
      {"012345", {}},
      {"no digits", {}},
  };
  for (const auto& c : phones) EXPECT_EQ(given_names(store.contacts_matching_phone_number(c.query)), c.want) << c.query;

  const struct {
    const char* query;
    std::vector<std::string> want;
  } emails[] = {
      {"ann@example.com", {"Ann", "Annie"}},
      {"  ANN@example.COM\t", {"Ann", "Annie"}},
      {"STRASSE@example.com", {"Strasse"}},
      {"stra\u00dfe@example.com", {"Strasse"}},
      {"   ", {}},
  };
  for (const auto& c : emails) EXPECT_EQ(given_names(store.contacts_matching_email_address(c.query)), c.want) << c.query;
}

TEST(VcardContactStoreTest, ReadsTheFileAgainOnlyWhenItChanges) {
  testing::TemporaryDirectory directory;
  const auto path = directory.path() / "contacts.vcf";
  VcardContactStore store(path);
  EXPECT_FALSE(store.is_reachable());
  EXPECT_EQ(store.authorization_status(), AuthorizationStatus::denied);
  EXPECT_TRUE(enumerated(store).empty());

  write_file(path, card("Ann", ""));
  EXPECT_TRUE(store.is_reachable());
  EXPECT_EQ(store.authorization_status(), AuthorizationStatus::authorized);
  EXPECT_EQ(enumerated(store), std::vector<std::string>{"Ann"});

  // Same size, same time: the file is taken as unchanged and not read again.
  const auto modified = std::filesystem::last_write_time(path);
  // Bob is as long as Ann, so the size stays equal. The time is put back afterwards because
  // writing changes it.
  write_file(path, card("Bob", ""));
  std::filesystem::last_write_time(path, modified);
  EXPECT_EQ(enumerated(store), std::vector<std::string>{"Ann"});

  // Same size, a new time.
  std::filesystem::last_write_time(path, modified + 2s);
  EXPECT_EQ(enumerated(store), std::vector<std::string>{"Bob"});

  // Another size, the same time.
  write_file(path, card("Carol", "") + card("Dan", ""));
  std::filesystem::last_write_time(path, modified + 2s);
  EXPECT_EQ(enumerated(store), (std::vector<std::string>{"Carol", "Dan"}));

  // Carol and Dan were read just before, so this also shows that remembered contacts are not
  // served once the file is gone.
  std::filesystem::remove(path);
  EXPECT_FALSE(store.is_reachable());
  EXPECT_TRUE(enumerated(store).empty());
  EXPECT_TRUE(store.contacts_matching_email_address("ann@example.com").empty());
}

TEST(VcardContactStoreTest, AccessIsTheFilesPresence) {
  testing::TemporaryDirectory directory;
  const auto path = directory.path() / "contacts.vcf";
  VcardContactStore store(path);
  for (const bool present : {false, true}) {
    if (present) write_file(path, "");
    // Empty on every pass, so the comparison fails unless the callback has run before
    // request_access returns.
    std::optional<bool> answer;
    store.request_access([&answer](bool granted) { answer = granted; });
    EXPECT_EQ(answer, present);
  }
  // A folder in the file's place is no address book.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(store.is_reachable());
  EXPECT_TRUE(enumerated(store).empty());
}

TEST(VcardContactStoreTest, RefusesAnOversizedFile) {
  testing::TemporaryDirectory directory;
  const auto path = directory.path() / "contacts.vcf";
  write_file(path, "");
  std::filesystem::resize_file(path, MAX_VCARD_FILE_BYTES + 1);  // sparse: costs no disk
  VcardContactStore store(path);
  // Presence alone decides this; the size is refused on reading.
  EXPECT_TRUE(store.is_reachable());
  try {
    enumerated(store);
    ADD_FAILURE() << "an oversized file was read";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "contacts file is too large");
  }
}

TEST(VcardContactStoreTest, DefaultPathFollowsHome) {
  testing::FakePlatform environment;
  environment.home = "/home/someone";
  EXPECT_EQ(default_vcard_path(environment), std::filesystem::path("/home/someone/.local/share/threadmere/contacts.vcf"));
  const VcardContactStore store(environment);
  testing::TemporaryDirectory home;
  // The store was built under the earlier home and must see this change, so environment has to
  // outlive it.
  environment.home = home.path();
  EXPECT_FALSE(store.is_reachable());
  std::filesystem::create_directories(home.path() / ".local" / "share" / "threadmere");
  write_file(home.path() / ".local" / "share" / "threadmere" / "contacts.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  EXPECT_TRUE(store.is_reachable()) << "the store follows the home as it is now";
  // With no home the path is empty as well, not a relative .local/share path that would depend on
  // the working directory.
  environment.home.clear();
  EXPECT_EQ(default_vcard_path(environment), std::filesystem::path());
  EXPECT_FALSE(store.is_reachable());
}

}  // namespace
}  // namespace threadmere::contacts
