/*
 * Passes look-ups on to the helper after checking that a store is available, and turns what comes
 * back into plain results. The batch look-ups swallow every exception and return an empty result,
 * so names and groups stay optional for their callers. Enrichment builds on the single look-up and
 * adds fields to a copy, only once a display name is known.
 */
#include "shell/contacts/contact_lookup.h"

namespace threadmere::contacts {

std::optional<JsonValue> lookup_contact_info(ContactsHelper& helper, std::string_view identifier) {
  if (!helper.is_available()) return std::nullopt;
  if (identifier.find('@') != std::string_view::npos) return helper.find_contact_by_email(identifier);
  return helper.find_contact_by_phone(identifier);
}

ContactNames lookup_contact_names(ContactsHelper& helper, const std::vector<std::string>& identifiers) {
  try {
    if (!helper.is_available()) return {};
    return helper.lookup_contact_names(identifiers);
  } catch (...) {
    return {};
  }
}

ContactGroups lookup_contact_groups(ContactsHelper& helper, const std::vector<std::string>& identifiers) {
  try {
    if (!helper.is_available()) return {};
    return helper.lookup_contact_groups(identifiers);
  } catch (...) {
    return {};
  }
}

JsonValue enhance_contact_with_info(ContactsHelper& helper, const JsonValue& contact_data) {
  JsonValue enhanced = contact_data;
  if (!enhanced.is_object()) return enhanced;
  const auto identifier = enhanced.find("identifier");
  // A missing or non-text identifier becomes an empty string, which goes to the phone look-up and,
  // with fewer than ten digits, finds nothing.
  const std::string looked_up =
      identifier != enhanced.end() && identifier->is_string() ? identifier->get<std::string>() : std::string();
  const std::optional<JsonValue> details = lookup_contact_info(helper, looked_up);
  // The record can be an empty object, which contact_record returns for a contact it could not
  // convert.
  if (!details || details->empty()) return enhanced;
  auto text_field = [&details](const char* name) {
    const auto field = details->find(name);
    return field != details->end() && field->is_string() ? field->get<std::string>() : std::string();
  };
  const std::string display_name = text_field("display_name");
  if (display_name.empty()) return enhanced;
  enhanced["contacts_name"] = display_name;
  enhanced["given_name"] = text_field("given_name");
  enhanced["family_name"] = text_field("family_name");
  enhanced["organization"] = text_field("organization");
  return enhanced;
}

}  // namespace threadmere::contacts
