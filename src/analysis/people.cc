/*
 * Merges one-to-one chats into people. Two chats belong together when they share an address or
 * when one contact lists the addresses of both, and such links chain. group_people works only on
 * the lists it is given; read_people feeds it from the archive. get_people reads anew and stores
 * the result under the key find_person looks up, so a lookup after a listing can use the same
 * people.
 */
#include "analysis/people.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

namespace threadmere {
namespace {

// Used by both get_people and cached_people; with different names a refreshed list would not reach
// find_person.
constexpr const char* PEOPLE = "people";

// Union-find over the positions of the one-to-one chats in the list.
class Groups {
 public:
  explicit Groups(size_t size) : parent_(size) { std::iota(parent_.begin(), parent_.end(), size_t{0}); }
  // Points the entries it passes at their grandparents, so chains shorten with use; this is why a
  // lookup writes to parent_.
  size_t root(size_t index) {
    while (parent_[index] != index) index = parent_[index] = parent_[parent_[index]];
    return index;
  }
  // The earlier position stays the root, so a group's root is its first chat in list order.
  void join(size_t first, size_t second) {
    first = root(first);
    second = root(second);
    if (first == second) return;
    if (second < first) std::swap(first, second);
    parent_[second] = first;
  }

 private:
  std::vector<size_t> parent_;
};

// The count is checked besides the flag because callers take participants.front(), which needs a
// participant.
bool is_one_to_one(const ConversationRecord& record) { return !record.is_group && record.participants.size() == 1; }

}  // namespace

std::vector<Person> group_people(const std::vector<ConversationRecord>& conversations,
                                 const ContactGroups& contact_groups) {
  std::vector<const ConversationRecord*> chats;
  for (const ConversationRecord& record : conversations) {
    if (is_one_to_one(record)) chats.push_back(&record);
  }
  Groups groups(chats.size());
  std::unordered_map<std::string, size_t> first_with_address;
  for (size_t index = 0; index < chats.size(); ++index) {
    // emplace keeps the first position: if chats 0 and 3 share an address, it fails at 3 and the
    // two are joined under 0.
    auto [found, added] = first_with_address.emplace(chats[index]->participants.front(), index);
    if (!added) groups.join(found->second, index);
  }
  // Addresses without a chat are skipped. An address listed by two contacts links them: with chats
  // A, B and C, the contacts {A, B} and {B, C} make one person.
  for (const std::vector<std::string>& contact : contact_groups) {
    std::optional<size_t> first;
    for (const std::string& address : contact) {
      auto found = first_with_address.find(address);
      if (found == first_with_address.end()) continue;
      if (first) {
        groups.join(*first, found->second);
      } else {
        first = found->second;
      }
    }
  }

  std::vector<Person> people;
  std::unordered_map<size_t, size_t> person_of_root;
  for (size_t index = 0; index < chats.size(); ++index) {
    const ConversationRecord& chat = *chats[index];
    // people.size() is the index the new person will get. The root is the group's first chat, so
    // name and date come from that chat and depend on the order of the list.
    auto [found, added] = person_of_root.emplace(groups.root(index), people.size());
    if (added) {
      Person person;
      person.display_name = chat.display_name;
      person.latest_message_date = chat.latest_message_date;
      people.push_back(std::move(person));
    }
    Person& person = people[found->second];
    person.conversation_ids.push_back(chat.conversation_id);
    person.addresses.push_back(chat.participants.front());
    person.message_count += chat.message_count;
  }
  for (Person& person : people) {
    std::ranges::sort(person.conversation_ids);
    // The smallest conversation id, whatever the list order: chats 12 and 7 give person 7.
    person.person_id = person.conversation_ids.front();
    std::ranges::sort(person.addresses);
    person.addresses.erase(std::unique(person.addresses.begin(), person.addresses.end()), person.addresses.end());
  }
  return people;
}

namespace {

std::vector<Person> read_people(const Archive& archive) {
  const std::vector<ConversationRecord> conversations = archive.get_conversations();
  std::vector<std::string> addresses;
  for (const ConversationRecord& record : conversations) {
    if (is_one_to_one(record)) addresses.push_back(record.participants.front());
  }
  std::ranges::sort(addresses);
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return group_people(conversations, archive.contact_groups(addresses));
}

// The people of the archive, from the cache when they are there.
std::shared_ptr<const std::vector<Person>> cached_people(ConversationAnalysis& analysis) {
  AggregateCache& cache = analysis.aggregate_cache();
  // Made before the reads, so people read while the files changed are not kept.
  const CacheKey key = cache.make_key(PEOPLE);
  return cache.get_or_compute<std::vector<Person>>(key, [&] { return read_people(analysis.archive()); });
}

}  // namespace

std::vector<Person> get_people(ConversationAnalysis& analysis) {
  // Read anew: names may have changed in the address book since they were cached.
  AggregateCache& cache = analysis.aggregate_cache();
  const CacheKey key = cache.make_key(PEOPLE);
  std::vector<Person> people = read_people(analysis.archive());
  cache.put(key, people);
  return people;
}

// Matches only the person's smallest conversation id; another of their conversation ids finds
// nobody. Returns a copy, so the cached list stays untouched.
std::optional<Person> find_person(ConversationAnalysis& analysis, int64_t person_id) {
  const std::shared_ptr<const std::vector<Person>> people = cached_people(analysis);
  for (const Person& person : *people) {
    if (person.person_id == person_id) return person;
  }
  return std::nullopt;
}

}  // namespace threadmere
