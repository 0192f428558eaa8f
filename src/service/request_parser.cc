#include "service/request_parser.h"

#include <boost/beast/http/error.hpp>

#include <limits>

#include "service/form_data.h"
#include "service/http_limits.h"

namespace threadmere {

namespace http = boost::beast::http;

RequestParser::RequestParser() {
  header_limit(static_cast<std::uint32_t>(MAX_REQUEST_HEAD_BYTES));
  // Bodies are dropped as they come; the server decides how much to read.
  // (boost::none would mean no limit, but Boost 1.74 compares lengths with it
  // as with a value below every length.)
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

void RequestParser::on_request_impl(http::verb verb, string_view method, string_view target, int version,
                                    error_code& error) {
  saw_request_line_ = true;
  // method SP target SP HTTP/1.x CR LF
  if (method.size() + target.size() + 12 > MAX_REQUEST_LINE_BYTES) {
    refusal_ = 414;
    error = http::error::bad_target;
    return;
  }
  verb_ = verb;
  method_.assign(method.data(), method.size());
  target_.assign(target.data(), target.size());
  version_ = version;
}

void RequestParser::on_field_impl(http::field, string_view name, string_view value, error_code& error) {
  // name ": " value CR LF
  if (name.size() + value.size() + 4 > MAX_HEADER_LINE_BYTES) {
    refusal_ = 431;
    error = http::error::header_limit;
    return;
  }
  headers_.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
}

HttpRequest RequestParser::request() const {
  HttpRequest request;
  request.method = method_;
  const std::string_view target = target_;
  const size_t question = target.find('?');
  request.path = percent_decode(target.substr(0, question), false);
  if (question != std::string_view::npos) request.query = decode_form_data(target.substr(question + 1));
  request.headers = headers_;
  return request;
}

int RequestParser::refusal_status(const error_code& error) const {
  if (refusal_) return *refusal_;
  if (error == http::error::header_limit) return saw_request_line_ ? 431 : 414;
  return 400;
}

}  // namespace threadmere
