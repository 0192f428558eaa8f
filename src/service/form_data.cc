/*
 * Decodes request targets in two layers: the query is cut at its separators first and each part is
 * percent-decoded afterwards, so an escaped %26 or %3D stays part of a name or value.
 */
#include "service/form_data.h"

#include "text/text_rules.h"

namespace threadmere {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_blank) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    // Both digits must be there, so "%4" at the end is kept as it is. "%41" gives 4 * 16 + 1 = 65,
    // the letter A.
    if (c == '%' && index + 2 < text.size()) {
      const int high = hex_value(text[index + 1]);
      const int low = hex_value(text[index + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        index += 2;
        continue;
      }
    }
    bytes += (plus_as_blank && c == '+') ? ' ' : c;
  }
  // Checked on the finished bytes, since one character may be spread over several escapes, such as
  // %C3%A9.
  if (text::is_valid_utf8(bytes)) return bytes;
  return text::encode_utf8(text::decode_utf8(bytes));
}

std::vector<std::pair<std::string, std::string>> decode_form_data(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    // A name without "=" is kept with an empty value, and repeated names all stay, in their order.
    if (equals == std::string_view::npos) {
      pairs.emplace_back(percent_decode(pair, true), std::string());
    } else {
      pairs.emplace_back(percent_decode(pair.substr(0, equals), true), percent_decode(pair.substr(equals + 1), true));
    }
  }
  return pairs;
}

}  // namespace threadmere
