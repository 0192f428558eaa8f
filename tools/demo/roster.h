// A Roster puts the archive's people into a plan: each person's handles and
// their one-to-one chats (one, or two for a person reachable at two
// addresses), and the address a person has as a member of a group. One
// address on one service is one handle row, however often it is asked for.
//
// The roster borrows the plan and the planner's Rng and must not outlive
// them; it draws from that Rng, so the order of calls is part of the archive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demo/archive_plan.h"
#include "demo/people.h"
#include "demo/random.h"

namespace threadmere::demo {

// A chat's tone, by how common each kind of relationship is.
ToneProfile random_tone(Rng& rng);

class Roster {
 public:
  Roster(ArchivePlan& plan, Rng& rng) : plan_(plan), rng_(rng) {}
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;

  // Person person_index (counted from 0) and their chats, using at most
  // slots_left chats. The first persons show every address shape at least
  // once; later ones are drawn at random.
  void add_person(uint32_t person_index, uint32_t slots_left, Language language);

  // A group member's handle: their phone number for SMS groups, else the
  // address of their first chat when that is an iMessage one.
  uint32_t member_handle(uint32_t person_index, std::string_view service);

  // The handle of id on service, added on first use as the address of person.
  uint32_t intern_handle(std::string id, std::string_view service, std::string_view country,
                         uint32_t person = NO_INDEX);

  ChatPlan& add_chat(ChatKind kind, std::string_view service);

 private:
  void add_person_chats(uint32_t person_index, uint32_t slots_left, Language language);
  uint32_t phone_handle(uint32_t person_index, PhoneStyle style, std::string_view service, bool uk = false);
  void add_person_chat(uint32_t handle, std::string_view service, Language language, ToneProfile tone);

  ArchivePlan& plan_;
  Rng& rng_;
  std::map<std::pair<std::string, std::string>, size_t> handle_ids_;
  std::vector<uint32_t> person_first_handle_;  // by person index
};

}  // namespace threadmere::demo
