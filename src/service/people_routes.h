// The list of people: one-to-one chats grouped by who is on the other side.
// A person's own routes are subject routes (subject_routes.h).
#pragma once

#include "service/http_app.h"

namespace threadmere {

void register_people_routes(HttpApp& app);

}  // namespace threadmere
