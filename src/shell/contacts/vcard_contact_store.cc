/*
 * Answers the contact look-ups from one vCard file. Enumeration and both predicates take their
 * list from current_contacts(), which compares the file's path, time and size with the kept
 * snapshot and parses it again through parse_vcards() when they differ. The lists are immutable
 * and shared, so mutex_ guards only the snapshot and the scans run after it is released. The
 * access questions look at the file's presence alone. A missing file gives an empty list, whereas
 * one that cannot be examined or read, or is too large, throws.
 */
#include "shell/contacts/vcard_contact_store.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "shell/contacts/contact_matching.h"
#include "shell/contacts/vcard_parser.h"

namespace threadmere::contacts {
namespace {

// The error_code overload turns a failed query into false instead of an exception; a directory at
// that path counts as absent too.
bool is_present(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// The messages name no path: it lies under the user's home directory.
std::string read_file(const std::filesystem::path& path, std::uintmax_t size) {
  if (size > MAX_VCARD_FILE_BYTES) throw std::runtime_error("contacts file is too large");
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("contacts file could not be opened");
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) throw std::runtime_error("contacts file could not be read");
  // The size was taken before reading, so a file that grew since then is caught here.
  if (bytes.size() > MAX_VCARD_FILE_BYTES) throw std::runtime_error("contacts file is too large");
  return bytes;
}

}  // namespace

std::filesystem::path default_vcard_path(const Environment& environment) {
  const std::filesystem::path home = environment.home_directory();
  if (home.empty()) return {};
  return home / ".local" / "share" / "threadmere" / "contacts.vcf";
}

VcardContactStore::VcardContactStore(const Environment& environment)
    : locate_([&environment] { return default_vcard_path(environment); }) {}

VcardContactStore::VcardContactStore(std::filesystem::path path) : locate_([path = std::move(path)] { return path; }) {}

bool VcardContactStore::is_reachable() const { return is_present(locate_()); }

AuthorizationStatus VcardContactStore::authorization_status() {
  return is_reachable() ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
}

void VcardContactStore::request_access(std::function<void(bool granted)> completion) {
  // There is nobody to ask: the file itself is the answer.
  completion(is_reachable());
}

// Holding the lock across the read makes concurrent callers wait for one parse instead of each
// doing their own.
std::shared_ptr<const VcardContactStore::Contacts> VcardContactStore::current_contacts() {
  const std::filesystem::path path = locate_();
  std::lock_guard lock(mutex_);
  if (!is_present(path)) {
    snapshot_.reset();
    return std::make_shared<const Contacts>();
  }
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) throw std::runtime_error("contacts file could not be examined");
  const auto size = std::filesystem::file_size(path, error);
  if (error) throw std::runtime_error("contacts file could not be examined");
  // The path is compared too, since locate_ may answer differently once the home has changed.
  if (snapshot_ && snapshot_->path == path && snapshot_->modified == modified && snapshot_->size == size) {
    return snapshot_->contacts;
  }
  // Examined before reading: a change made while we read shows up next time.
  auto contacts = std::make_shared<const Contacts>(parse_vcards(read_file(path, size)).contacts);
  // Reached only after a successful read and parse. An exception leaves the old snapshot, whose
  // stamps still differ from the file's, so the next call tries again.
  snapshot_ = Snapshot{path, modified, size, contacts};
  return contacts;
}

void VcardContactStore::enumerate_contacts(const std::function<void(const StoredContact&)>& visit) {
  // This reference keeps the list alive through the loop even if another thread replaces the
  // snapshot meanwhile.
  const std::shared_ptr<const Contacts> contacts = current_contacts();
  for (const StoredContact& contact : *contacts) visit(contact);
}

std::vector<StoredContact> VcardContactStore::contacts_matching_phone_number(std::string_view phone_number) {
  std::vector<StoredContact> found;
  // A query without a match key returns before the file is even looked at.
  if (phone_match_keys(phone_number).empty()) return found;
  const std::shared_ptr<const Contacts> contacts = current_contacts();
  for (const StoredContact& contact : *contacts) {
    for (const std::string& number : contact.phone_numbers) {
      if (phone_numbers_match(phone_number, number)) {
        found.push_back(contact);
        // One matching number is enough; going on would list a contact twice when two of its
        // numbers match.
        break;
      }
    }
  }
  return found;
}

std::vector<StoredContact> VcardContactStore::contacts_matching_email_address(std::string_view email) {
  std::vector<StoredContact> found;
  if (email_match_key(email).empty()) return found;
  const std::shared_ptr<const Contacts> contacts = current_contacts();
  for (const StoredContact& contact : *contacts) {
    for (const std::string& address : contact.email_addresses) {
      if (email_addresses_match(email, address)) {
        found.push_back(contact);
        break;
      }
    }
  }
  return found;
}

}  // namespace threadmere::contacts
