/*
 * Builds a display name by joining given and family name when both are present, and otherwise
 * taking the first part that is not empty. The two public functions differ only in trimming: given
 * "Ann" with a family name of two spaces yields "Ann" in the batch form, but "Ann" and three
 * spaces in the details form.
 */
#include "shell/contacts/contact_display_names.h"

#include <string_view>

#include "text/text_rules.h"

namespace threadmere::contacts {
namespace {

std::string first_present(std::string_view given, std::string_view family, std::string_view nickname,
                          std::string_view organization) {
  if (!given.empty() && !family.empty()) return std::string(given) + " " + std::string(family);
  for (const std::string_view part : {given, family, nickname, organization}) {
    if (!part.empty()) return std::string(part);
  }
  return {};
}

}  // namespace

std::string batch_display_name(const StoredContact& contact) {
  return first_present(text::trim(contact.given_name), text::trim(contact.family_name),
                       text::trim(contact.nickname), text::trim(contact.organization));
}

std::string details_display_name(const StoredContact& contact) {
  return first_present(contact.given_name, contact.family_name, contact.nickname, contact.organization);
}

}  // namespace threadmere::contacts
