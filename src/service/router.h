// The route table: method and path pattern to handler. Patterns are written
// "/api/conversations/<conversation_id>/summary": "<name>" matches one
// non-empty segment, "<name:path>" the rest of the path, and
// "<name:word1|word2>" one segment that is one of the listed words. Patterns
// are matched against the percent-decoded path. Built once, before serving,
// then read-only: any thread may match against it. It owns its handlers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http_message.h"

namespace threadmere {

using RouteHandler = std::function<HttpResponse(const HttpRequest& request)>;

class Router {
 public:
  void add(std::string method, std::string_view pattern, RouteHandler handler);

  struct Match {
    const RouteHandler* handler = nullptr;  // null when nothing matched this method
    std::map<std::string, std::string, std::less<>> params;
    std::vector<std::string> allowed_methods;  // the path's methods, when only other methods matched
  };
  // HEAD is answered by the GET routes.
  Match match(std::string_view method, std::string_view path) const;

 private:
  struct Segment {
    enum class Kind { literal, one, rest, word } kind;
    std::string text;                // the literal, or the parameter name
    std::vector<std::string> words;  // for Kind::word
  };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
    RouteHandler handler;
  };
  static bool matches(const Route& route, std::string_view path, std::map<std::string, std::string, std::less<>>& params);

  std::vector<Route> routes_;
};

}  // namespace threadmere
