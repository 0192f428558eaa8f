// Something a request names does not exist: a conversation, a person, an
// attachment or its file, an analysis panel. A fact of the domain that the
// layers below the routes raise; the service answers each kind with its own
// 404 problem, in one place (safe_failure in service/responses.h).
#pragma once

#include <stdexcept>
#include <string_view>

namespace threadmere {

class NotFound : public std::runtime_error {
 public:
  enum class Kind { conversation, person, attachment, attachment_file, panel };

  explicit NotFound(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// "conversation", "person", "attachment", "attachment_file", "panel".
std::string_view not_found_kind_name(NotFound::Kind kind);

}  // namespace threadmere
