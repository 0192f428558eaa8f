// The address book that goes with a demo archive: one vCard 3.0 card per
// person of the plan, named as their e-mail addresses spell them, holding
// every handle of theirs exactly as the archive stores it (phone numbers in
// whatever digits and dressing they carry, mailboxes with their stray
// capitals and blanks trimmed). Short codes belong to no one and get no card.
// Reads only the plan, so the archive's bytes do not depend on it.
#pragma once

#include <string>
#include <string_view>

#include "demo/archive_plan.h"

namespace threadmere::demo {

// "Olivia Nguyen": the names email_of() spells for the person.
std::string person_name(uint32_t person_index);

// The whole file, CRLF line ends as vCard wants, cards in order of person.
std::string address_book_of(const ArchivePlan& plan);

}  // namespace threadmere::demo
