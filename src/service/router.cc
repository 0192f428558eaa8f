/*
 * Keeps routes as parsed patterns and finds the handler for a method and path. add splits a
 * pattern into segments once, and match then walks the routes in the order they were added,
 * comparing the path piece by piece and collecting parameters. The first route that fits both path
 * and method wins, so a specific pattern must be added before a broader one that would also accept
 * its paths.
 */
#include "service/router.h"

#include <algorithm>
#include <stdexcept>

namespace threadmere {
namespace {

// Empty pieces are kept, so "/a/" gives "a" and "", and a trailing slash makes a different pattern
// from "/a".
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  while (true) {
    const size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

void Router::add(std::string method, std::string_view pattern, RouteHandler handler) {
  Route route{std::move(method), {}, std::move(handler)};
  // The root pattern is stored with no segments, which is how matches recognises it.
  if (pattern != "/") {
    for (std::string_view piece : split_segments(pattern)) {
      Segment segment{Segment::Kind::literal, std::string(piece), {}};
      if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') {
        std::string_view inner = piece.substr(1, piece.size() - 2);
        const size_t colon = inner.find(':');
        segment.text = std::string(inner.substr(0, colon));
        if (colon == std::string_view::npos) {
          segment.kind = Segment::Kind::one;
        } else if (inner.substr(colon + 1) == "path") {
          segment.kind = Segment::Kind::rest;
        } else {
          segment.kind = Segment::Kind::word;
          std::string_view words = inner.substr(colon + 1);
          while (!words.empty()) {
            const size_t bar = words.find('|');
            segment.words.emplace_back(words.substr(0, bar));
            words = bar == std::string_view::npos ? std::string_view() : words.substr(bar + 1);
          }
        }
      }
      route.segments.push_back(std::move(segment));
    }
  }
  routes_.push_back(std::move(route));
}

bool Router::matches(const Route& route, std::string_view path,
                     std::map<std::string, std::string, std::less<>>& params) {
  // An earlier route may have captured some pieces before it failed, and those must not leak into
  // this one.
  params.clear();
  if (route.segments.empty()) return path == "/";
  if (path.empty() || path.front() != '/') return false;
  std::string_view rest = path.substr(1);
  for (size_t index = 0; index < route.segments.size(); ++index) {
    const Segment& segment = route.segments[index];
    if (segment.kind == Segment::Kind::rest) {
      // The rest of the path, slashes included; never empty.
      if (rest.empty() || index + 1 != route.segments.size()) return false;
      params[segment.text] = std::string(rest);
      return true;
    }
    const size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    const bool last = index + 1 == route.segments.size();
    // The path must run out of slashes exactly at the last segment. For the pattern "/a/<id>", the
    // path "/a" fails at the first segment and "/a/1/2" at the second.
    if (last != (slash == std::string_view::npos)) return false;
    switch (segment.kind) {
      case Segment::Kind::literal:
        if (piece != segment.text) return false;
        break;
      case Segment::Kind::one:
        if (piece.empty()) return false;
        params[segment.text] = std::string(piece);
        break;
      case Segment::Kind::word:
        if (std::find(segment.words.begin(), segment.words.end(), piece) == segment.words.end()) return false;
        params[segment.text] = std::string(piece);
        break;
      case Segment::Kind::rest:
        break;
    }
    rest = last ? std::string_view() : rest.substr(slash + 1);
  }
  return true;
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  // A HEAD request is looked up as GET, so GET routes serve it without being registered twice.
  const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  Match result;
  std::map<std::string, std::string, std::less<>> params;
  for (const Route& route : routes_) {
    if (!matches(route, path, params)) continue;
    if (route.method == wanted) {
      // Points at the handler stored in routes_ rather than a copy, so the result must not outlive
      // the router.
      result.handler = &route.handler;
      result.params = std::move(params);
      result.allowed_methods.clear();
      return result;
    }
    // The path fits but the method does not, so the method is noted once and the search goes on; a
    // later route may still accept the request, which clears this list.
    if (std::find(result.allowed_methods.begin(), result.allowed_methods.end(), route.method) ==
        result.allowed_methods.end()) {
      result.allowed_methods.push_back(route.method);
    }
  }
  return result;
}

}  // namespace threadmere
