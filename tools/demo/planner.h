// The planner decides who is in the demo archive and what happens when:
// first the people and their chats (one or two per person, with every address
// shape a real address book holds), short codes and groups; then exchanges
// of messages placed on the calendar by each chat's weight and daily rhythm;
// last, a few records marked as deleted, undated or joined to a second chat.
// It draws from one Rng seeded by the options, so one seed gives one plan.
#pragma once

#include "demo/archive_plan.h"

namespace threadmere::demo {

ArchivePlan plan_archive(const PlanOptions& options);

}  // namespace threadmere::demo
