// The service's own view of one HTTP exchange, independent of the transport:
// a request with its decoded path, query pairs and headers, and a response
// whose body is whole text or a lazy sequence of chunks. Both are plain
// values of the request being handled; a response shares its chunk source
// with the transport, which reads it while the request still holds the
// server (http_server.h), so no two requests ever use it at once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/analysis_scope.h"

namespace threadmere {

struct HttpRequest {
  std::string method;  // as sent; HEAD is routed as GET
  std::string path;    // percent-decoded
  std::vector<std::pair<std::string, std::string>> query;  // form-decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  std::map<std::string, std::string, std::less<>> route_params;  // filled by the router

  // Header names compare without regard to case; the first occurrence wins.
  const std::string* header(std::string_view name) const;
  // Every value sent under that name, in order.
  std::vector<const std::string*> headers_named(std::string_view name) const;
  // The first value of each key, as texts.
  QueryMap query_map() const;
};

// A streamed body: next() yields chunks until nullopt; close() releases what
// the source holds and is called exactly once, however the stream ends.
// Other requests may run between two chunks: a source holds nothing that
// another request could take from it (a scan reads on a connection of its
// own).
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual std::optional<std::string> next() = 0;  // throws when the stream fails
  virtual void close() noexcept = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When not empty (and body is), the whole body is these pieces in order,
  // sent with its length: a large text is never joined into one string.
  std::vector<std::string> body_blocks;
  std::shared_ptr<ChunkSource> chunks;  // when set, the body is streamed from it

  // Replaces any earlier value of the same header.
  void set_header(std::string name, std::string value);
  const std::string* header(std::string_view name) const;
};

}  // namespace threadmere
