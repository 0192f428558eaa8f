// A RequestParser reads one HTTP/1.x request head for the server, through
// Boost.Beast's parser: the library does the grammar and the framing; this
// class keeps what the application needs (method, target, version, headers
// in order), refuses a request line or header line longer than our limits
// with the status the client is told, and drops any body, which no route
// reads. One parser a request; used by the connection that reads it.
#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/http_message.h"

namespace threadmere {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser();

  // After the head: the request as the application sees it (path
  // percent-decoded, query decoded as form data at the first "?").
  HttpRequest request() const;
  const std::string& method() const { return method_; }
  bool known_method() const { return verb_ != boost::beast::http::verb::unknown; }
  bool http_1_0() const { return version_ == 10; }

  // The status to answer a head that failed to parse: 414 for a request line
  // past its limit, 431 for a header line or head past theirs, else 400.
  int refusal_status(const boost::beast::error_code& error) const;

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb verb, string_view method, string_view target, int version,
                       error_code& error) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& error) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
  void on_finish_impl(error_code&) override {}

  boost::beast::http::verb verb_ = boost::beast::http::verb::unknown;
  std::string method_;
  std::string target_;
  int version_ = 11;
  bool saw_request_line_ = false;
  std::optional<int> refusal_;  // set by a callback that refused
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace threadmere
