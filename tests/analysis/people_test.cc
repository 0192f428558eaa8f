#include "analysis/people.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/conversation_analysis.h"
#include "service/analysis_json.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::cocoa_ns_utc;
using testing::MessagesFixture;
using testing::ScopedTimeZone;

// An address book of whole contacts, each a list of addresses, answering
// as the contacts helper does: per contact, the asked addresses it holds.
ContactNameSource address_book(ContactNames names, std::vector<std::vector<std::string>> contacts) {
  return ContactNameSource::replacement(
      [names](const std::vector<std::string>&) { return names; },
      [contacts](const std::vector<std::string>& asked) {
        ContactGroups groups;
        for (const auto& contact : contacts) {
          std::vector<std::string> held;
          for (const std::string& address : asked) {
            if (std::ranges::find(contact, address) != contact.end()) held.push_back(address);
          }
          if (held.size() >= 2) groups.push_back(held);
        }
        return groups;
      });
}

class PeopleTest : public ::testing::Test {
 protected:
  PeopleTest() : utc_("UTC") {}

  // A one-to-one chat with one participant and `count` messages, the newest on `day`.
  int64_t chat_with(const std::string& address, int day, int count = 1, const std::string& service = "iMessage") {
    const int64_t chat = fixture_.add_chat();
    const int64_t handle = fixture_.add_handle(address);
    if (service != "iMessage") fixture_.execute("UPDATE handle SET service = '" + service + "' WHERE ROWID = " +
                                                std::to_string(handle));
    fixture_.join_handle(chat, handle);
    for (int index = 0; index < count; ++index) {
      fixture_.add_chat_message(chat, {.text = "m" + std::to_string(index), .date = cocoa_ns_utc(2024, 3, day, 10, index),
                                       .handle_id = handle, .service = service});
    }
    return chat;
  }

  ScopedTimeZone utc_;
  MessagesFixture fixture_;
};

TEST_F(PeopleTest, GroupsOneToOneChatsByAddressAndByContact) {
  // Ann: the same number as an iMessage handle and, written otherwise, an SMS one.
  const int64_t ann_imessage = chat_with("+1 555 010 0001", 10, 3);
  const int64_t ann_sms = chat_with("+15550100001", 12, 2, "SMS");
  // Ben: a phone and an e-mail address that one contact holds.
  const int64_t ben_phone = chat_with("+15550100002", 5);
  const int64_t ben_mail = chat_with("Ben@Example.com", 6, 4);
  // Cy: three chats joined only through each other: a-b by one contact, b-c by another.
  const int64_t cy_a = chat_with("cy@example.com", 1);
  const int64_t cy_b = chat_with("+15550100003", 3);
  const int64_t cy_c = chat_with("cy@work.example", 2);
  // A group with Ann and Ben in it, and a named two-person chat: never people, never merged.
  const int64_t group = fixture_.add_chat("Trip", 43);
  fixture_.join_handle(group, fixture_.add_handle("+15550100001"));
  fixture_.join_handle(group, fixture_.add_handle("+15550100002"));
  fixture_.add_chat_message(group, {.text = "hi all", .date = cocoa_ns_utc(2024, 3, 20)});
  // Dee: alone, and a contact that holds only her address groups nothing.
  const int64_t dee = chat_with("dee@example.com", 4);
  fixture_.finish();

  Archive archive(
      fixture_.path(),
      address_book({{"+15550100001", "Ann"}, {"ben@example.com", "Ben B"}},
                   {{"+15550100002", "ben@example.com"},
                    {"cy@example.com", "+15550100003"},
                    {"+15550100003", "cy@work.example"},
                    {"dee@example.com", "+15559999999"}}));
  ConversationAnalysis analysis(archive, nullptr);
  const std::vector<Person> people = get_people(analysis);

  const std::vector<Person> expected = {
      // Most recent first: Ann's SMS chat (day 12) leads her group and names it.
      {ann_imessage, "Ann", {"+15550100001"}, {ann_imessage, ann_sms}, 5, "2024-03-12T10:01:00"},
      {ben_phone, "Ben B", {"+15550100002", "ben@example.com"}, {ben_phone, ben_mail}, 5, "2024-03-06T10:03:00"},
      {dee, "dee@example.com", {"dee@example.com"}, {dee}, 1, "2024-03-04T10:00:00"},
      {cy_a, "+15550100003", {"+15550100003", "cy@example.com", "cy@work.example"}, {cy_a, cy_b, cy_c}, 3,
       "2024-03-03T10:00:00"},
  };
  EXPECT_EQ(people, expected);
  EXPECT_EQ(person_json(people[1]).dump(),
            R"({"person_id":)" + std::to_string(ben_phone) +
                R"(,"display_name":"Ben B","addresses":["+15550100002","ben@example.com"],"conversation_ids":[)" +
                std::to_string(ben_phone) + "," + std::to_string(ben_mail) +
                R"(],"message_count":5,"latest_message_date":"2024-03-06T10:03:00"})");

  // Only the smallest id of a group is a person's id.
  EXPECT_TRUE(find_person(analysis, ann_imessage));
  for (const int64_t not_a_person : {ann_sms, ben_mail, cy_c, group, int64_t{999}}) {
    EXPECT_FALSE(find_person(analysis, not_a_person)) << not_a_person;
  }
}

TEST_F(PeopleTest, WithoutContactGroupsOnlyEqualAddressesJoin) {
  const int64_t phone = chat_with("+15550100002", 5);
  const int64_t mail = chat_with("ben@example.com", 6);
  fixture_.finish();
  Archive archive(fixture_.path(), ContactNameSource::replacement({}));
  ConversationAnalysis analysis(archive, nullptr);
  const std::vector<Person> people = get_people(analysis);
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].conversation_ids, std::vector<int64_t>{mail});
  EXPECT_EQ(people[1].conversation_ids, std::vector<int64_t>{phone});
}

}  // namespace
}  // namespace threadmere
