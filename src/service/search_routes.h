// GET /api/search: one search over the whole archive, paged like a
// conversation's messages (archive_search.h). A thin adapter under the same
// guard and problems as its siblings; runs on request workers, several at once.
#pragma once

#include "service/http_app.h"

namespace threadmere {

void register_search_routes(HttpApp& app);

}  // namespace threadmere
