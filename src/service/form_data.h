// Decoding of request targets: percent-escapes in the path, and the query as
// form data (pairs split at "&" and the first "=", "+" as a blank,
// percent-escapes as UTF-8). Ill-formed UTF-8 becomes U+FFFD; a malformed
// escape is kept as written. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace threadmere {

std::string percent_decode(std::string_view text, bool plus_as_blank);
std::vector<std::pair<std::string, std::string>> decode_form_data(std::string_view query);

}  // namespace threadmere
