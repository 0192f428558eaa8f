/*
 * Resolves addresses to contacts through one store, which is reached only with store_mutex_ held.
 * Single look-ups may prompt for access, use the store's own queries and turn the first contact
 * found into a JSON record. Batch look-ups do not prompt: they file the requested identifiers
 * under their match keys, enumerate the store once and look up each contact's keys in that index.
 * Failures in the store end as an empty result or nullopt, and only the construction, access,
 * single look-up and conversion paths print a diagnostic.
 */
#include "shell/contacts/contacts_helper.h"

#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "shell/contacts/contact_display_names.h"
#include "shell/contacts/contact_matching.h"
#include "text/text_rules.h"

namespace threadmere::contacts {
namespace {

// The error's own text only: the stores never put a name or an address in it.
void print_diagnostic(std::string_view what_failed, std::exception_ptr failure) {
  std::string error = "unknown error";
  // Rethrowing is the way to get at the text behind an exception_ptr; something not derived from
  // std::exception keeps the default text.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    error = caught.what();
  } catch (...) {
  }
  std::cout << what_failed << ": " << error << std::endl;
}

// Shared by the waiting call and the completion, and owned by both, so an
// answer that comes after the wait has given up lands here harmlessly.
struct AccessAnswer {
  std::mutex mutex;
  std::condition_variable signal;
  bool answered = false;
  bool granted = false;
};

// The identifiers worth asking about, each once, in the order given.
std::vector<const std::string*> distinct_identifiers(const std::vector<std::string>& identifiers) {
  std::vector<const std::string*> requested;
  std::unordered_set<std::string_view> seen;
  for (const std::string& identifier : identifiers) {
    // Blankness is judged on the trimmed text but duplicates on the raw one, so "a@b" and " a@b"
    // both stay and each can be answered under its own spelling. The pointers and views refer to
    // the caller's strings, which must outlive the result.
    if (!text::trim(identifier).empty() && seen.insert(identifier).second) requested.push_back(&identifier);
  }
  return requested;
}

// Each requested identifier's position under every key a contact's address
// could match it by, so one enumeration of the store serves the whole batch.
using FiledIdentifiers = std::unordered_map<std::string, std::vector<std::size_t>>;

// With "+15550102030" at 0 and "555-010-2030" at 1, the key "15550102030" holds position 0 and
// "5550102030" holds 0 and 1. A text with neither "@" nor a digit is filed nowhere.
FiledIdentifiers file_by_match_key(const std::vector<const std::string*>& requested) {
  FiledIdentifiers filed;
  for (std::size_t index = 0; index < requested.size(); ++index) {
    const std::string& identifier = *requested[index];
    if (identifier.find('@') != std::string::npos) {
      filed[email_match_key(identifier)].push_back(index);
    } else {
      for (const std::string& key : phone_match_keys(identifier)) filed[key].push_back(index);
    }
  }
  return filed;
}

// The same key can come up more than once for a contact, as when two of its numbers share their
// last ten digits, so a visitor must tolerate repeats.
template <typename Visit>
void for_each_match_key(const StoredContact& contact, Visit&& visit) {
  for (const std::string& email : contact.email_addresses) visit(email_match_key(email));
  for (const std::string& phone : contact.phone_numbers) {
    for (const std::string& key : phone_match_keys(phone)) visit(key);
  }
}

}  // namespace

ContactsHelper::ContactsHelper(const StoreFactory& make_store, std::chrono::milliseconds access_wait)
    : access_wait_(access_wait) {
  if (!make_store) return;
  try {
    store_ = make_store();
  } catch (...) {
    // With store_ null, is_available answers false and the look-ups return before touching the
    // store.
    store_.reset();
    print_diagnostic("Failed to initialize contacts store", std::current_exception());
  }
}

bool ContactsHelper::is_available() const {
  std::lock_guard held(store_mutex_);
  return store_ != nullptr && store_->is_reachable();
}

bool ContactsHelper::request_access() {
  std::lock_guard held(store_mutex_);
  // is_available locks store_mutex_ again on the same thread, here and in the look-ups, so the
  // mutex has to be a recursive one. It stays held during the wait below, which makes other
  // callers wait as long as the prompt does, up to access_wait_.
  if (!is_available()) return false;
  try {
    switch (store_->authorization_status()) {
      case AuthorizationStatus::authorized:
        return true;
      case AuthorizationStatus::not_determined:
        break;
      default:
        return false;
    }
    auto answer = std::make_shared<AccessAnswer>();
    store_->request_access([answer](bool granted) {
      {
        std::lock_guard lock(answer->mutex);
        answer->granted = granted;
        answer->answered = true;
      }
      // Notified after the inner lock is released, so the woken thread does not run straight into
      // a held mutex.
      answer->signal.notify_all();
    });
    // Taken only after the request has been made: a store may answer inside request_access, and
    // its completion locks this same mutex.
    std::unique_lock lock(answer->mutex);
    // Decided under the lock: an answer racing the timeout is either seen in
    // full or not at all.
    return answer->signal.wait_for(lock, access_wait_, [&answer] { return answer->answered; }) && answer->granted;
  } catch (...) {
    print_diagnostic("Error requesting contacts access", std::current_exception());
    return false;
  }
}

std::optional<JsonValue> ContactsHelper::find_contact_by_phone(std::string_view phone_number) {
  std::lock_guard held(store_mutex_);
  // Access is settled before the number is looked at, as the user expects a
  // prompt whatever they asked about.
  if (!is_available() || !request_access()) return std::nullopt;
  try {
    // Counted in characters, since a non-ASCII digit takes several bytes. A short code such as
    // "911" finds nothing here, although the batch look-ups do match it by its full digit string.
    if (text::code_point_count(phone_digits(phone_number)) < PHONE_TAIL_DIGITS) return std::nullopt;
    const std::vector<StoredContact> found = store_->contacts_matching_phone_number(phone_number);
    if (found.empty()) return std::nullopt;
    return contact_record(found.front());
  } catch (...) {
    print_diagnostic("Error finding contact by phone", std::current_exception());
    return std::nullopt;
  }
}

std::optional<JsonValue> ContactsHelper::find_contact_by_email(std::string_view email) {
  std::lock_guard held(store_mutex_);
  if (!is_available() || !request_access()) return std::nullopt;
  try {
    const std::vector<StoredContact> found = store_->contacts_matching_email_address(email);
    if (found.empty()) return std::nullopt;
    // A contact that cannot be converted still gives a value, an empty object, and not nullopt.
    return contact_record(found.front());
  } catch (...) {
    print_diagnostic("Error finding contact by email", std::current_exception());
    return std::nullopt;
  }
}

ContactNames ContactsHelper::lookup_contact_names(const std::vector<std::string>& identifiers) {
  std::lock_guard held(store_mutex_);
  const std::vector<const std::string*> requested = distinct_identifiers(identifiers);
  if (requested.empty() || !is_available()) return {};
  const FiledIdentifiers filed = file_by_match_key(requested);
  if (filed.empty()) return {};

  try {
    // Only the status is read; an undecided store gives an empty result instead of a prompt.
    if (store_->authorization_status() != AuthorizationStatus::authorized) return {};
    std::vector<std::optional<std::string>> names(requested.size());
    auto give_name = [&](const std::string& key, const std::string& name) {
      const auto found = filed.find(key);
      if (found == filed.end()) return;
      // The first contact to match keeps the identifier.
      for (const std::size_t index : found->second) {
        // If contacts A and B both hold a number, the one enumerated first names it, and the later
        // one changes nothing.
        if (!names[index]) names[index] = name;
      }
    };
    store_->enumerate_contacts([&](const StoredContact& contact) {
      const std::string name = batch_display_name(contact);
      // A contact without a name is skipped entirely, so a later contact with the same address can
      // still name it.
      if (name.empty()) return;
      for_each_match_key(contact, [&](const std::string& key) { give_name(key, name); });
    });
    ContactNames found;
    for (std::size_t index = 0; index < requested.size(); ++index) {
      // Identifiers nobody matched are left out, and the others are keyed by the text the caller
      // passed, not by the match key.
      if (names[index]) found.emplace(*requested[index], std::move(*names[index]));
    }
    return found;
  } catch (...) {
    // Names collected before an exception are dropped with it, so the caller gets a complete pass
    // or nothing.
    return {};
  }
}

ContactGroups ContactsHelper::lookup_contact_groups(const std::vector<std::string>& identifiers) {
  std::lock_guard held(store_mutex_);
  const std::vector<const std::string*> requested = distinct_identifiers(identifiers);
  // A group needs two different identifiers, so a single one spares the enumeration.
  if (requested.size() < 2 || !is_available()) return {};
  const FiledIdentifiers filed = file_by_match_key(requested);
  try {
    if (store_->authorization_status() != AuthorizationStatus::authorized) return {};
    ContactGroups groups;
    store_->enumerate_contacts([&](const StoredContact& contact) {
      std::set<std::size_t> matched;  // ordered, so a group lists addresses as they were passed
      auto match = [&](const std::string& key) {
        if (auto found = filed.find(key); found != filed.end()) matched.insert(found->second.begin(), found->second.end());
      };
      for_each_match_key(contact, match);
      // Positions are counted, not keys: one identifier matched by both its full digits and its
      // tail is still one. For identifiers 0, 1 and 2, a contact matching 2 and 0 gives the group
      // 0, 2; another contact that also holds 0 and 1 gives a group of its own.
      if (matched.size() < 2) return;
      std::vector<std::string> group;
      for (const std::size_t index : matched) group.push_back(*requested[index]);
      groups.push_back(std::move(group));
    });
    return groups;
  } catch (...) {
    return {};
  }
}

// All text is checked before the record is begun, so a contact is converted whole or comes back as
// an empty object, which enhance_contact_with_info treats as no match.
JsonValue contact_record(const StoredContact& contact) {
  try {
    // Checked here rather than when the record is written out, where a bad
    // byte would fail the whole response instead of this one contact.
    auto require_utf8 = [](const std::string& value) {
      if (!text::is_valid_utf8(value)) throw std::invalid_argument("contact text is not valid UTF-8");
    };
    for (const std::string* part : {&contact.given_name, &contact.family_name, &contact.nickname, &contact.organization}) {
      require_utf8(*part);
    }
    for (const std::string& number : contact.phone_numbers) require_utf8(number);
    for (const std::string& address : contact.email_addresses) require_utf8(address);

    JsonValue record = JsonValue::object();
    record["display_name"] = details_display_name(contact);
    record["given_name"] = contact.given_name;
    record["family_name"] = contact.family_name;
    record["nickname"] = contact.nickname;
    record["organization"] = contact.organization;
    record["phone_numbers"] = contact.phone_numbers;
    record["email_addresses"] = contact.email_addresses;
    return record;
  } catch (...) {
    print_diagnostic("Error converting contact", std::current_exception());
    return JsonValue::object();
  }
}

}  // namespace threadmere::contacts
