// The people routes: the list of people (one-to-one chats grouped by who is
// on the other side), and for one person the Quick Take, the three panels,
// the insights and the reaction insights, message pages and the transcript CSV over the union of their chats, each
// answering as the conversation route would for one chat whose id is the
// person's, with the person's record where that one carries the chat's.
// Thin adapters like their conversation siblings, under the same guard and
// problems; they borrow the application's analysis and run on request workers.
#pragma once

#include "contracts/json_text.h"
#include "service/http_app.h"

namespace threadmere {

void register_people_routes(HttpApp& app);

// A copy of record with its "conversation" member replaced, in place, by
// "person": person; a record without that member comes back unchanged.
JsonValue with_person_record(const JsonValue& record, const JsonValue& person);

}  // namespace threadmere
