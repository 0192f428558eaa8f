/*
 * Finds and sets headers by scanning the pairs in order, with one case-blind comparison shared by
 * request and response, and folds query pairs into a map.
 */
#include "service/http_message.h"

#include <strings.h>

namespace threadmere {
namespace {

bool same_header_name(std::string_view left, std::string_view right) {
  // Equal sizes come first: views need not end in NUL, and "Content" must not match
  // "Content-Type".
  return left.size() == right.size() && ::strncasecmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Points into headers, so it is valid only until that vector changes.
    if (same_header_name(key, name)) return &value;
  }
  return nullptr;
}

std::vector<const std::string*> HttpRequest::headers_named(std::string_view name) const {
  std::vector<const std::string*> values;
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) values.push_back(&value);
  }
  return values;
}

QueryMap HttpRequest::query_map() const {
  QueryMap map;
  // try_emplace keeps an existing key: a=1 then a=2 gives 1.
  for (const auto& [key, value] : query) map.try_emplace(key, value);
  return map;
}

void HttpResponse::set_header(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (same_header_name(key, name)) {
      // The entry keeps its position and its earlier spelling of the name.
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace threadmere
