// People: the one-to-one conversations of the conversation list grouped by
// who is on the other side. Two such chats are one person when their
// participants' normalised addresses are equal, or when one contact of the
// names source holds both addresses; the grouping is transitive. Group
// chats are never grouped. A Person holds no message text: only ids, names,
// addresses and the list's counts. Any thread may call these, like the
// ConversationAnalysis they work through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/conversation_analysis.h"
#include "store/contact_name_lookup.h"
#include "store/conversation_record.h"

namespace threadmere {

struct Person {
  int64_t person_id = 0;  // the smallest conversation id of the group
  std::string display_name;  // of the group's first conversation in list order
  std::vector<std::string> addresses;  // normalised, ascending, no repeats
  std::vector<int64_t> conversation_ids;  // ascending
  int64_t message_count = 0;  // the sum of the list's counts
  std::optional<std::string> latest_message_date;  // of the first conversation in list order

  bool operator==(const Person&) const = default;
};

// The people of a conversation list, in the order of their first
// conversation in it. contact_groups: addresses that one contact holds.
std::vector<Person> group_people(const std::vector<ConversationRecord>& conversations,
                                 const ContactGroups& contact_groups);

// Reads the list and the contact groups afresh; the result is kept for the
// person routes until the database changes.
std::vector<Person> get_people(ConversationAnalysis& analysis);

// The person whose id this is, from the kept people (read when none are
// kept); nullopt for any other id (a later chat of a person, a group chat).
std::optional<Person> find_person(ConversationAnalysis& analysis, int64_t person_id);

}  // namespace threadmere
