/*
 * Exercises the contacts helper and the free functions beside it: phone match keys, the two
 * display names, the JSON record, batch names, address groups, single look-ups and the access
 * request. A fake store reaches the helper through its factory; a test sets the fake's fields,
 * calls the helper, then reads the fake's counters and query lists to see which store calls were
 * made. Switches on the fake make its calls throw, answer or stay unanswered. Many tests also
 * capture standard output, because the printed text, or the lack of it, is part of what they
 * check.
 */
#include "shell/contacts/contacts_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "shell/contacts/contact_display_names.h"
#include "shell/contacts/contact_matching.h"

namespace threadmere::contacts {
namespace {

using namespace std::chrono_literals;

// Stands in for the platform's address book; counts what the helper asks of it.
struct FakeContactStore final : ContactStore {
  // Destroying a std::thread that is still joinable ends the program, so the answering thread is
  // joined before the members go.
  ~FakeContactStore() override {
    if (answering.joinable()) answering.join();
  }

  bool is_reachable() const override { return reachable; }

  // The read is counted before the throw, so a failing status still shows up in status_reads.
  AuthorizationStatus authorization_status() override {
    ++status_reads;
    if (status_fails) throw std::runtime_error("status unreadable");
    return status;
  }

  // With neither answer switch set, the request is only counted and stored, which is how a test
  // gets a question nobody answers.
  void request_access(std::function<void(bool granted)> completion) override {
    ++access_requests;
    if (request_fails) throw std::runtime_error("request refused");
    // Runs inside the caller's own request, so the helper has to cope with an answer that arrives
    // before request_access has returned.
    if (answer_at_once) completion(*answer_at_once);
    if (answer_later) {
      // The framework answers on a thread of its own, a little later.
      answering = std::thread([completion] {
        std::this_thread::sleep_for(20ms);
        completion(true);
      });
    }
    // Moved last because both branches above still need the completion. The answering thread holds
    // its own copy, so emptying the parameter here does not disturb it.
    pending_completion = std::move(completion);
  }

  void enumerate_contacts(const std::function<void(const StoredContact&)>& visit) override {
    ++enumerations;
    for (std::size_t index = 0; index < contacts.size(); ++index) {
      // An empty enumeration_fails_at equals no index, so nothing is thrown. Set to 1, it lets
      // contact 0 be visited and throws in place of contact 1.
      if (enumeration_fails_at == index) throw std::runtime_error("store went away");
      visit(contacts[index]);
    }
  }

  std::vector<StoredContact> contacts_matching_phone_number(std::string_view phone_number) override {
    // Recorded before the possible throw, so a test can tell a query that failed from one that was
    // never made.
    phone_queries.emplace_back(phone_number);
    if (query_fails) throw std::runtime_error("query failed");
    return query_results;
  }

  std::vector<StoredContact> contacts_matching_email_address(std::string_view email) override {
    email_queries.emplace_back(email);
    if (query_fails) throw std::runtime_error("query failed");
    return query_results;
  }

  // The defaults describe a reachable, authorized store with no contacts; a test changes only what
  // its case needs.
  bool reachable = true;
  AuthorizationStatus status = AuthorizationStatus::authorized;
  bool status_fails = false;
  bool request_fails = false;
  // Empty means no immediate answer; true or false is the answer handed back during the request
  // itself.
  std::optional<bool> answer_at_once;
  bool answer_later = false;
  std::thread answering;
  // Kept so that a test can deliver the answer after the helper has stopped waiting.
  std::function<void(bool)> pending_completion;
  std::vector<StoredContact> contacts;
  std::optional<std::size_t> enumeration_fails_at;
  // Returned by both queries whatever was asked: the fake does no matching of its own.
  std::vector<StoredContact> query_results;
  bool query_fails = false;

  int status_reads = 0;
  int access_requests = 0;
  int enumerations = 0;
  std::vector<std::string> phone_queries;
  std::vector<std::string> email_queries;
};

// A helper over a fake store the test keeps a hand on.
struct HelperWithFake {
  // The factory has to run during the helper's construction, because tests use the store pointer
  // straight afterwards. The helper owns the store, so the raw pointer is good only as long as the
  // helper lives.
  explicit HelperWithFake(std::chrono::milliseconds access_wait = 2s)
      : helper(
            [this] {
              auto owned = std::make_unique<FakeContactStore>();
              store = owned.get();
              return owned;
            },
            access_wait) {}
  // Must stay above helper: members are initialized in the order of declaration, so a later store
  // would be reset to null after the factory had set it.
  FakeContactStore* store = nullptr;
  ContactsHelper helper;
};

// Leaves nickname and organization empty, so a contact made here can take its display name only
// from the given and family names.
StoredContact person(std::string given, std::string family, std::vector<std::string> phones = {},
                     std::vector<std::string> emails = {}) {
  StoredContact contact;
  contact.given_name = std::move(given);
  contact.family_name = std::move(family);
  contact.phone_numbers = std::move(phones);
  contact.email_addresses = std::move(emails);
  return contact;
}

StoredContact named(std::string given, std::string family, std::string nickname, std::string organization) {
  StoredContact contact;
  contact.given_name = std::move(given);
  contact.family_name = std::move(family);
  contact.nickname = std::move(nickname);
  contact.organization = std::move(organization);
  return contact;
}

TEST(ContactsHelperTest, PhoneMatchKeys) {
  const struct {
    const char* value;
    // A number gives all its digits as one key and, when it has more than ten, its last ten as a
    // second. So 15550102030 also yields 5550102030, while a ten-digit number and the short 12345
    // yield one key each. No digits give no keys.
    std::set<std::string> want;
  } cases[] = {
      {"+1 (555) 010-2030", {"15550102030", "5550102030"}},
      {"5550102030", {"5550102030"}},
      {"+44 555 010 2030", {"445550102030", "5550102030"}},
      {"12345", {"12345"}},
      {"123456789", {"123456789"}},
      {"no digits", {}},
      {"", {}},
      // Any script's decimal digits count and are kept as written, counted as characters.
      {"\u0665\u0665\u0665\u0660\u0661\u0660\u0662\u0660\u0663\u0660", {"\u0665\u0665\u0665\u0660\u0661\u0660\u0662\u0660\u0663\u0660"}},
      {"+\uff11 555 010 2030", {"\uff115550102030", "5550102030"}},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_match_keys(c.value), c.want) << c.value;
}

// The batch name trims each part and skips blank ones, falling back from given and family to
// nickname and then organization. The details name tests only for emptiness and trims nothing: a
// given name of one blank beats the organization Acme, and "Ann " with "Lee" is joined by a
// further blank into "Ann  Lee".
TEST(ContactsHelperTest, DisplayNameRules) {
  const struct {
    const char* given;
    const char* family;
    const char* nickname;
    const char* organization;
    const char* batch;
    const char* details;
  } cases[] = {
      {"Ann", "Lee", "", "", "Ann Lee", "Ann Lee"},
      {"Ann ", "Lee", "", "", "Ann Lee", "Ann  Lee"},
      {"Ann", " ", "", "", "Ann", "Ann  "},
      {" ", "", "", "Acme", "Acme", " "},
      {"\u00a0Ann\u3000", "", "", "", "Ann", "\u00a0Ann\u3000"},
      {"", "Lee", "Al", "Acme", "Lee", "Lee"},
      {"", "", "Al", "Acme", "Al", "Al"},
      {"", "", "\t", "Acme", "Acme", "\t"},
      {"", "", "", "Acme", "Acme", "Acme"},
      {" ", "\n", "", "", "", "  \n"},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    const StoredContact contact = named(c.given, c.family, c.nickname, c.organization);
    EXPECT_EQ(batch_display_name(contact), c.batch) << '"' << c.details << '"';
    EXPECT_EQ(contact_record(contact)["display_name"], c.details) << '"' << c.batch << '"';
  }
}

TEST(ContactsHelperTest, DetailsRecordKeepsPartsUntrimmedAndRefusesBadText) {
  StoredContact contact = named(" Ann", "", "Annie", "Acme ");
  contact.phone_numbers = {"+1 555 010 2030", "12345"};
  contact.email_addresses = {"ann@example.com"};
  // Comparing the dumped text fixes the order of the fields as well as their values.
  EXPECT_EQ(contact_record(contact).dump(),
            R"({"display_name":" Ann","given_name":" Ann","family_name":"","nickname":"Annie",)"
            R"("organization":"Acme ","phone_numbers":["+1 555 010 2030","12345"],)"
            R"("email_addresses":["ann@example.com"]})");

  StoredContact broken = contact;
  // The byte 0xff occurs nowhere in valid UTF-8. One such address costs the whole record: an empty
  // object comes back, although the names are fine.
  broken.email_addresses.push_back("\xff");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(contact_record(broken), JsonValue::object());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error converting contact: contact text is not valid UTF-8\n");
}

TEST(ContactsHelperTest, BatchLookupEnumeratesOnceAndFirstContactWins) {
  HelperWithFake fake;
  // Order matters here: Ann and Di share a number and so do Di and Ed, and in both cases the
  // earlier contact must win. Gil's 9912345 ends in Cy's 12345 and stands before it, so a match on
  // short tails would wrongly name Gil.
  fake.store->contacts = {
      person("Ann", "Lee", {"555-010-2030"}, {" ANN@Example.com "}),
      person("Bo", "", {"+44 555 010 9999"}),
      person("Gil", "", {"9912345"}),
      person("Cy", "", {"12345"}),
      person("  ", "", {"5550107777"}),  // no name at all: resolves nothing
      person("Di", "", {"5550108888", "555-010-2030"}),
      person("Ed", "", {"555 010 8888"}),
      person("Fay", "", {}, {"STRASSE@example.com"}),
  };
  // Numbers of ten digits or more meet on their last ten: 5550109999 finds +44 555 010 9999.
  // Shorter ones must agree whole, so 012345 and 1234 find nobody. Addresses are compared without
  // outer blanks and with case folded, which makes straße equal to STRASSE.
  const std::vector<std::string> identifiers = {
      "+15550102030", "5550109999", "12345",       "012345",          "1234",          "5550107777",
      "no digits",    "   ",        "",            "ann@example.com", " ann@example.com", "+15550102030",
      "5550108888",   "straße@example.com",
  };
  ::testing::internal::CaptureStdout();
  const ContactNames names = fake.helper.lookup_contact_names(identifiers);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const ContactNames want = {
      {"+15550102030", "Ann Lee"},      {"5550109999", "Bo"},          {"12345", "Cy"},
      {"ann@example.com", "Ann Lee"},   {" ann@example.com", "Ann Lee"}, {"5550108888", "Di"},
      {"straße@example.com", "Fay"},
  };
  EXPECT_EQ(names, want);
  // Fourteen identifiers cost a single pass over the store.
  EXPECT_EQ(fake.store->enumerations, 1);
  EXPECT_EQ(fake.store->access_requests, 0);
}

TEST(ContactsHelperTest, BatchLookupYieldsNothingWithoutKeysStoreOrAccess) {
  const std::vector<std::string> one_number = {"+15550102030"};
  const struct {
    const char* name;
    std::function<void(FakeContactStore&)> arrange;
    std::vector<std::string> identifiers;
    // Shows how early the helper stops: with an unreachable store, or with identifiers that yield
    // no key, it returns before reading the status.
    int want_status_reads;
  } cases[] = {
      {"not determined: never asks", [](auto& s) { s.status = AuthorizationStatus::not_determined; }, one_number, 1},
      {"denied", [](auto& s) { s.status = AuthorizationStatus::denied; }, one_number, 1},
      {"restricted", [](auto& s) { s.status = AuthorizationStatus::restricted; }, one_number, 1},
      {"status fails", [](auto& s) { s.status_fails = true; }, one_number, 1},
      {"unreachable store", [](auto& s) { s.reachable = false; }, one_number, 0},
      {"only blanks", [](auto&) {}, {" ", "", "\u3000"}, 0},
      {"no keys", [](auto&) {}, {"no digits", "abc"}, 0},
      {"enumeration fails midway", [](auto& s) { s.enumeration_fails_at = 1; }, one_number, 1},
  };
  for (const auto& c : cases) {
    HelperWithFake fake;
    // Ann, at index 0, already matches when the store throws at index 1, so that case shows that a
    // partial result is dropped rather than returned.
    fake.store->contacts = {person("Ann", "Lee", {"5550102030"}), person("Bo", "", {"5550102030"})};
    // The helper already exists at this point, so these cases hold only if it looks at the store's
    // state on each look-up and not once at construction.
    c.arrange(*fake.store);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fake.helper.lookup_contact_names(c.identifiers), ContactNames{}) << c.name;
    // Failures stay silent in the batch look-up, unlike in request_access and the single look-ups,
    // which print theirs.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(fake.store->status_reads, c.want_status_reads) << c.name;
    EXPECT_EQ(fake.store->access_requests, 0) << c.name;
  }
}

// Which of the asked addresses one contact holds, by the same matching as
// the names: a contact's phone and mailbox, by their digits, tails and case.
TEST(ContactsHelperTest, GroupLookupTiesTheAddressesOneContactHolds) {
  HelperWithFake fake;
  fake.store->contacts = {
      person("Ann", "Lee", {"555-010-2030"}, {" ANN@Example.com "}),
      person("", "", {"+44 555 010 9999", "5550107777"}),  // nameless still ties its numbers
      person("Cy", "", {"12345"}),                         // holds one asked address: no group
      person("Di", "", {"5550108888"}, {"di@example.com"}),
  };
  // The number that is asked twice must appear once in its group. Di's mailbox is in the store but
  // is not asked for, which leaves her with one asked address and no group.
  const std::vector<std::string> asked = {"+15550102030", "ann@example.com", "5550109999", "+15550107777",
                                          "12345",        "5550108888",      "   ",        "+15550102030"};
  // Groups carry the addresses as asked, not as stored: +15550107777 stands for the contact's
  // 5550107777.
  const ContactGroups want = {
      {"+15550102030", "ann@example.com"},
      {"5550109999", "+15550107777"},
  };
  EXPECT_EQ(fake.helper.lookup_contact_groups(asked), want);
  EXPECT_EQ(fake.store->enumerations, 1);
  EXPECT_EQ(fake.store->access_requests, 0);

  // The same helper is used again, so a status that changes between calls has to take effect at
  // once.
  fake.store->status = AuthorizationStatus::denied;
  EXPECT_EQ(fake.helper.lookup_contact_groups(asked), ContactGroups{});
  fake.store->status = AuthorizationStatus::authorized;
  // Ann's group is complete before the throw at index 1, and it is still not returned.
  fake.store->enumeration_fails_at = 1;
  EXPECT_EQ(fake.helper.lookup_contact_groups(asked), ContactGroups{});
}

TEST(ContactsHelperTest, StoreThatCannotBeCreatedLeavesHelperUnavailable) {
  ::testing::internal::CaptureStdout();
  ContactsHelper helper([]() -> std::unique_ptr<ContactStore> { throw std::runtime_error("no framework"); });
  // The constructor catches the factory's exception and reports it once. The calls below then give
  // their empty answers without printing anything more.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to initialize contacts store: no framework\n");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(helper.is_available());
  EXPECT_FALSE(helper.request_access());
  EXPECT_EQ(helper.find_contact_by_phone("+15550102030"), std::nullopt);
  EXPECT_EQ(helper.find_contact_by_email("ann@example.com"), std::nullopt);
  EXPECT_EQ(helper.lookup_contact_names({"+15550102030"}), ContactNames{});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(ContactsHelperTest, RequestAccessFollowsTheStatusAndTheAnswer) {
  const struct {
    const char* name;
    AuthorizationStatus status;
    // The denied and restricted rows have a grant ready, so a helper that asked anyway would
    // return true and count a request.
    std::optional<bool> answer;
    bool want;
    int want_requests;
  } cases[] = {
      {"authorized", AuthorizationStatus::authorized, std::nullopt, true, 0},
      {"denied", AuthorizationStatus::denied, true, false, 0},
      {"restricted", AuthorizationStatus::restricted, true, false, 0},
      {"asked, granted", AuthorizationStatus::not_determined, true, true, 1},
      {"asked, refused", AuthorizationStatus::not_determined, false, false, 1},
  };
  for (const auto& c : cases) {
    HelperWithFake fake;
    fake.store->status = c.status;
    fake.store->answer_at_once = c.answer;
    EXPECT_EQ(fake.helper.request_access(), c.want) << c.name;
    EXPECT_EQ(fake.store->access_requests, c.want_requests) << c.name;
  }
}

TEST(ContactsHelperTest, RequestAccessWaitsForAnAnswerFromAnotherThread) {
  // The wait is far longer than the 20 ms the answer takes, so only the answer can end the call in
  // time.
  HelperWithFake fake(5s);
  fake.store->status = AuthorizationStatus::not_determined;
  fake.store->answer_later = true;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(fake.helper.request_access());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
  // Staying under 4 of the 5 seconds shows that the answer wakes the helper, rather than being
  // noticed when the wait runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST(ContactsHelperTest, UnansweredRequestGivesUpAndALateAnswerChangesNothing) {
  // Short, because this test sits through the full wait twice: once here and once in the look-up
  // at the end.
  HelperWithFake fake(100ms);
  fake.store->status = AuthorizationStatus::not_determined;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(fake.helper.request_access());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  ASSERT_TRUE(fake.store->pending_completion);

  // The late answer lands in state the waiting call has left behind.
  auto late = std::move(fake.store->pending_completion);
  // The call that asked has already returned, so the completion must not depend on that call's
  // locals. Joining makes sure the answer has been delivered before the look-up below.
  std::thread([late] { late(true); }).join();

  // Nothing was remembered: the next look-up asks again, and again in vain.
  EXPECT_EQ(fake.helper.find_contact_by_phone("+15550102030"), std::nullopt);
  EXPECT_EQ(fake.store->access_requests, 2);
  EXPECT_TRUE(fake.store->phone_queries.empty());
}

TEST(ContactsHelperTest, RequestAccessFailuresPrintAndRefuse) {
  for (const bool status_fails : {true, false}) {
    HelperWithFake fake;
    fake.store->status = AuthorizationStatus::not_determined;
    fake.store->status_fails = status_fails;
    // Exactly one step fails per round. In the second, the status reads as not determined, which
    // leads the helper on to the request that throws.
    fake.store->request_fails = !status_fails;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(fake.helper.request_access());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              std::string("Error requesting contacts access: ") + (status_fails ? "status unreadable" : "request refused") +
                  "\n");
  }
}

TEST(ContactsHelperTest, DetailsLookups) {
  const StoredContact ann = person("Ann", "Lee", {"555-010-2030"}, {"ann@example.com"});
  // Shares Ann's number, so a query can return two contacts and show that the first one is taken.
  const StoredContact bo = person("Bo", "", {"5550102030"});
  const struct {
    const char* name;
    bool by_email;
    // A single phone look-up needs ten digits before it queries the store: 555-010-203 has nine
    // and is never passed on. The batch look-up differs, since there even 12345 can match.
    const char* identifier;
    std::function<void(FakeContactStore&)> arrange;
    std::optional<std::string> want_given_name;
    std::vector<std::string> want_queries;  // exactly as the caller passed them
    int want_requests;
    std::string want_output;
  } cases[] = {
      {"phone, first result", false, "+1 (555) 010-2030", [&](auto& s) { s.query_results = {ann, bo}; }, "Ann",
       {"+1 (555) 010-2030"}, 0, ""},
      {"phone, nothing found", false, "5550102030", [](auto&) {}, std::nullopt, {"5550102030"}, 0, ""},
      {"short number asks first, then no query", false, "1234",
       [](auto& s) {
         // Access is granted, yet no query follows. The one counted request shows that access is
         // settled before the number's length is looked at.
         s.status = AuthorizationStatus::not_determined;
         s.answer_at_once = true;
       },
       std::nullopt, {}, 1, ""},
      {"nine digits, no query", false, "555-010-203", [&](auto& s) { s.query_results = {ann}; }, std::nullopt, {}, 0, ""},
      {"phone, access refused", false, "5550102030",
       [&](auto& s) {
         s.status = AuthorizationStatus::not_determined;
         s.answer_at_once = false;
         // A match is waiting in the store, so the empty result can only come from the refusal.
         s.query_results = {ann};
       },
       std::nullopt, {}, 1, ""},
      {"phone, denied", false, "5550102030", [&](auto& s) { s.status = AuthorizationStatus::denied; }, std::nullopt, {},
       0, ""},
      {"phone, query fails", false, "5550102030", [](auto& s) { s.query_fails = true; }, std::nullopt, {"5550102030"}, 0,
       "Error finding contact by phone: query failed\n"},
      {"email, first result", true, " ANN@example.com", [&](auto& s) { s.query_results = {ann}; }, "Ann",
       {" ANN@example.com"}, 0, ""},
      {"email, query fails", true, "ann@example.com", [](auto& s) { s.query_fails = true; }, std::nullopt,
       {"ann@example.com"}, 0, "Error finding contact by email: query failed\n"},
      {"email, unreachable store", true, "ann@example.com",
       [&](auto& s) {
         s.reachable = false;
         s.query_results = {ann};
       },
       std::nullopt, {}, 0, ""},
  };
  for (const auto& c : cases) {
    HelperWithFake fake;
    c.arrange(*fake.store);
    ::testing::internal::CaptureStdout();
    const auto found =
        c.by_email ? fake.helper.find_contact_by_email(c.identifier) : fake.helper.find_contact_by_phone(c.identifier);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.want_output) << c.name;
    if (c.want_given_name) {
      // Has to be an ASSERT, since the next line dereferences the optional.
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ((*found)["given_name"], *c.want_given_name) << c.name;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.name;
    }
    EXPECT_EQ(c.by_email ? fake.store->email_queries : fake.store->phone_queries, c.want_queries) << c.name;
    EXPECT_EQ(fake.store->access_requests, c.want_requests) << c.name;
  }
}

}  // namespace
}  // namespace threadmere::contacts
