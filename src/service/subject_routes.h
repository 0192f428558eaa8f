// The routes over one subject: a conversation (/api/conversations/<id>/...)
// or a person, the union of their one-to-one chats (/api/people/<id>/...).
// Both answer the same set: the Quick Take ("summary"), the three panels,
// the insights, the reaction insights, message and media pages and the
// transcript CSV. A person's answer is the one a conversation whose id is the
// person's would give, with the person's record in place of the chat's.
// Thin adapters: the path and query become a scope, one analysis operation
// runs, its result is written; they run on request workers, several at once.
#pragma once

#include "service/http_app.h"

namespace threadmere {

void register_subject_routes(HttpApp& app);

}  // namespace threadmere
