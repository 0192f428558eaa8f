/*
 * Checks how several contact stores act as one. Each case builds fake sources from specs, hands
 * them to a CombinedContactStore through Combined, and compares reachability, status, the contacts
 * read and the sources asked for access. Reads draw on reachable, authorized sources in the order
 * given; an access request goes to the reachable undecided ones and is answered once, after all of
 * them have replied. The last test lets a reply arrive on another thread after the store is gone.
 */
#include "shell/contacts/combined_contact_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace threadmere::contacts {
namespace {

using Status = AuthorizationStatus;

// One address book: whether it can be reached, its status, what it holds and
// how it answers an access request (nothing: it keeps the completion).
struct SourceSpec {
  bool reachable = true;
  Status status = Status::authorized;
  std::vector<std::string> given_names;
  std::optional<bool> answer;
};

// A source that behaves as its spec says and logs access requests in a list shared by all sources
// of one Combined. With an answer in the spec the completion runs inside request_access; without
// one it waits in pending for the test to call.
struct FakeSource final : ContactStore {
  FakeSource(SourceSpec spec, std::vector<std::string>& asked) : spec(std::move(spec)), asked(asked) {}

  bool is_reachable() const override { return spec.reachable; }
  AuthorizationStatus authorization_status() override { return spec.status; }
  void request_access(std::function<void(bool)> completion) override {
    asked.push_back(name());
    if (spec.answer) {
      completion(*spec.answer);
    } else {
      pending = std::move(completion);
    }
  }
  void enumerate_contacts(const std::function<void(const StoredContact&)>& visit) override {
    for (const StoredContact& contact : contacts()) visit(contact);
  }
  // Both predicates ignore their argument and return everything, so a test sees which sources were
  // consulted and not how matching works.
  std::vector<StoredContact> contacts_matching_phone_number(std::string_view) override { return contacts(); }
  std::vector<StoredContact> contacts_matching_email_address(std::string_view) override { return contacts(); }

  std::vector<StoredContact> contacts() const {
    std::vector<StoredContact> all;
    for (const std::string& given : spec.given_names) all.push_back(StoredContact{.given_name = given});
    return all;
  }
  // The first given name doubles as the source's label in the asked list.
  std::string name() const { return spec.given_names.empty() ? "?" : spec.given_names.front(); }

  SourceSpec spec;
  std::vector<std::string>& asked;
  std::function<void(bool)> pending;
};

// Owns the store under test, which in turn owns the fakes. The pointers in sources are valid only
// while store lives, and store is declared last so that the fakes are destroyed before the asked
// list they refer to.
struct Combined {
  explicit Combined(const std::vector<SourceSpec>& specs) {
    std::vector<std::unique_ptr<ContactStore>> owned;
    for (const SourceSpec& spec : specs) {
      auto source = std::make_unique<FakeSource>(spec, asked);
      sources.push_back(source.get());
      owned.push_back(std::move(source));
    }
    store = std::make_unique<CombinedContactStore>(std::move(owned));
  }

  std::vector<std::string> names(const std::vector<StoredContact>& contacts) const {
    std::vector<std::string> given;
    for (const StoredContact& contact : contacts) given.push_back(contact.given_name);
    return given;
  }
  std::vector<std::string> enumerated() {
    std::vector<StoredContact> contacts;
    store->enumerate_contacts([&](const StoredContact& contact) { contacts.push_back(contact); });
    return names(contacts);
  }
  // The answer of one request, when one has come.
  std::optional<bool> request() {
    // The completion writes to this local variable, so it may only run before request() returns. A
    // source left pending by this call must not be answered afterwards; the thread test makes its
    // own request for that reason.
    std::optional<bool> answer;
    store->request_access([&answer](bool granted) {
      EXPECT_FALSE(answer) << "answered twice";
      answer = granted;
    });
    return answer;
  }

  std::vector<std::string> asked;
  std::vector<FakeSource*> sources;
  std::unique_ptr<CombinedContactStore> store;
};

// The status is the best among reachable sources: authorized wins, then undecided over denied. In
// the last case the source is authorized by default but unreachable, so its status does not count
// and the result is denied.
TEST(CombinedContactStoreTest, ReadsOnlyReachableAuthorizedSourcesInOrder) {
  const SourceSpec ann{.given_names = {"Ann", "Al"}};
  const SourceSpec bo{.given_names = {"Bo"}};
  const struct {
    const char* name;
    std::vector<SourceSpec> sources;
    bool reachable;
    Status status;
    std::vector<std::string> read;  // enumerated, and what each predicate finds
  } cases[] = {
      {"no source", {}, false, Status::denied, {}},
      {"one source", {ann}, true, Status::authorized, {"Ann", "Al"}},
      {"earlier source first", {ann, bo}, true, Status::authorized, {"Ann", "Al", "Bo"}},
      {"unreachable passed over", {{.reachable = false, .given_names = {"Cy"}}, bo}, true, Status::authorized, {"Bo"}},
      {"denied passed over", {{.status = Status::denied, .given_names = {"Cy"}}, bo}, true, Status::authorized, {"Bo"}},
      {"undecided passed over",
       {{.status = Status::not_determined, .given_names = {"Cy"}}, bo}, true, Status::authorized, {"Bo"}},
      {"only undecided", {{.status = Status::not_determined, .given_names = {"Cy"}}}, true, Status::not_determined, {}},
      {"undecided beats denied",
       {{.status = Status::denied, .given_names = {"Cy"}}, {.status = Status::not_determined, .given_names = {"Di"}}},
       true, Status::not_determined, {}},
      {"restricted alone", {{.status = Status::restricted, .given_names = {"Cy"}}}, true, Status::restricted, {}},
      {"nothing reachable", {{.reachable = false, .given_names = {"Cy"}}}, false, Status::denied, {}},
  };
  for (const auto& c : cases) {
    Combined combined(c.sources);
    EXPECT_EQ(combined.store->is_reachable(), c.reachable) << c.name;
    EXPECT_EQ(combined.store->authorization_status(), c.status) << c.name;
    EXPECT_EQ(combined.enumerated(), c.read) << c.name;
    EXPECT_EQ(combined.names(combined.store->contacts_matching_phone_number("5550102030")), c.read) << c.name;
    EXPECT_EQ(combined.names(combined.store->contacts_matching_email_address("a@example.com")), c.read) << c.name;
    // Reading contacts or checking the status must never ask for access by itself.
    EXPECT_TRUE(combined.asked.empty()) << c.name;
  }
}

// The answer is true if any reachable source grants now or was authorized already. In the
// unreachable case the source would have said yes, so the expected false shows it was left out. In
// the last case Ann has granted, yet there is no answer while Bo is silent.
TEST(CombinedContactStoreTest, AsksEveryUndecidedSourceAndAnswersOnceAllHave) {
  const struct {
    const char* name;
    std::vector<SourceSpec> sources;
    std::vector<std::string> asked;
    std::optional<bool> answer;
  } cases[] = {
      {"nothing to ask, nothing granted", {{.status = Status::denied, .given_names = {"Ann"}}}, {}, false},
      {"nothing to ask, one granted",
       {{.status = Status::denied, .given_names = {"Ann"}}, {.given_names = {"Bo"}}}, {}, true},
      {"asked, granted", {{.status = Status::not_determined, .given_names = {"Ann"}, .answer = true}}, {"Ann"}, true},
      {"asked, refused", {{.status = Status::not_determined, .given_names = {"Ann"}, .answer = false}}, {"Ann"}, false},
      {"refused, but another had granted",
       {{.status = Status::not_determined, .given_names = {"Ann"}, .answer = false}, {.given_names = {"Bo"}}},
       {"Ann"}, true},
      {"one of two grants",
       {{.status = Status::not_determined, .given_names = {"Ann"}, .answer = false},
        {.status = Status::not_determined, .given_names = {"Bo"}, .answer = true}},
       {"Ann", "Bo"}, true},
      {"unreachable not asked",
       {{.reachable = false, .status = Status::not_determined, .given_names = {"Ann"}, .answer = true}}, {}, false},
      {"one has not answered yet",
       {{.status = Status::not_determined, .given_names = {"Ann"}, .answer = true},
        {.status = Status::not_determined, .given_names = {"Bo"}}},
       {"Ann", "Bo"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Combined combined(c.sources);
    // request() runs first because it is what fills the asked list compared next.
    EXPECT_EQ(combined.request(), c.answer) << c.name;
    EXPECT_EQ(combined.asked, c.asked) << c.name;
  }
}

// Bo refuses at once and Ann stays pending, so the overall answer hangs on Ann alone.
TEST(CombinedContactStoreTest, AnswersWhenTheLastSourceAnswersOnItsOwnThread) {
  Combined combined({{.status = Status::not_determined, .given_names = {"Ann"}},
                     {.status = Status::not_determined, .given_names = {"Bo"}, .answer = false}});
  std::optional<bool> answer;
  combined.store->request_access([&answer](bool granted) { answer = granted; });
  EXPECT_FALSE(answer);
  // The source's framework answers later, on a thread of its own; the store has nothing left to lose.
  auto late = std::move(combined.sources[0]->pending);
  // This destroys the fakes too, which is why the completion was moved out beforehand; sources
  // must not be used from here on. The completion has to keep alive whatever it needs to combine
  // the replies.
  combined.store.reset();
  // Joining before the check makes the write to answer on the other thread visible here without a
  // lock.
  std::thread([late] { late(true); }).join();
  // Ann's late yes outweighs the no that Bo gave earlier.
  EXPECT_EQ(answer, true);
}

}  // namespace
}  // namespace threadmere::contacts
