// The attachment routes: a picture's rendition, never the received bytes
// (GET /api/attachments/<id>/thumbnail?size=small|large, image/jpeg or
// image/webp), and the stored file of any attachment as a download only
// (GET /api/attachments/<id>/file: application/octet-stream, Content-
// Disposition attachment with its sent name), streamed in pieces. Both
// answers are sandboxed (Content-Security-Policy), so that nothing received
// can run in the page even when opened by itself. A file whose place is
// refused answers "forbidden" (403) and writes one log line with the id
// and the reason, never the path. The routes hold no state of their own:
// the renditions are cached by the analysis's AttachmentAccess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/http_app.h"

namespace threadmere {

// "invalid_thumbnail_size", 400.
ApiProblem invalid_thumbnail_size();

// The header value that names a download: an ASCII stand-in for clients
// that read only filename, and the UTF-8 name percent-encoded (RFC 6266).
std::string attachment_disposition(std::string_view file_name);

void register_attachment_routes(HttpApp& app);

}  // namespace threadmere
