// The limits the HTTP transport keeps to, as constants: how long a client may
// take, how large a request head may be, how many requests one connection
// serves. Read by the server (http_server.h) and by the tests that probe it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace threadmere {

// A request head must be complete this long after its first byte.
inline constexpr std::chrono::seconds REQUEST_HEAD_DEADLINE{10};
// An idle connection waits this long for the next request's first byte.
inline constexpr std::chrono::seconds KEEP_ALIVE_IDLE{5};
// A reader that takes no byte for this long is given up on; a paused
// download (a save panel left open) should still complete.
inline constexpr std::chrono::seconds STALL_LIMIT{120};
// Requests served on one connection before it is closed.
inline constexpr size_t KEEP_ALIVE_MAX_REQUESTS = 100;
// A request body no route reads is skipped up to this size; past it, or when
// chunked, the connection is closed after the response.
inline constexpr uint64_t MAX_SKIPPED_BODY_BYTES = 64 * 1024;

// The longest request line accepted, CR LF included; a longer one is refused with 414.
inline constexpr size_t MAX_REQUEST_LINE_BYTES = 8192;
// The longest header line and the largest head accepted; beyond them, 431.
inline constexpr size_t MAX_HEADER_LINE_BYTES = 8192;
inline constexpr size_t MAX_REQUEST_HEAD_BYTES = 64 * 1024;

}  // namespace threadmere
