/*
 * Names the kinds of missing things and builds the exception text from that name, such as "person
 * not found".
 */
#include "contracts/not_found.h"

#include <string>

namespace threadmere {

NotFound::NotFound(Kind kind)
    : std::runtime_error(std::string(not_found_kind_name(kind)) + " not found"), kind_(kind) {}

std::string_view not_found_kind_name(NotFound::Kind kind) {
  switch (kind) {
    case NotFound::Kind::conversation:
      return "conversation";
    case NotFound::Kind::person:
      return "person";
    case NotFound::Kind::attachment:
      return "attachment";
    case NotFound::Kind::attachment_file:
      return "attachment_file";
    case NotFound::Kind::panel:
      return "panel";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "unknown";
}

}  // namespace threadmere
