// The address book of a system without a Contacts framework: one vCard file,
// ~/.local/share/threadmere/contacts.vcf. The file being there counts as
// access granted; without it the store is unreachable and every look-up
// yields nothing. Contacts are enumerated in file order. The phone predicate
// matches equal digit strings or equal last ten digits, the e-mail predicate
// equal addresses after trimming and case folding (contact_matching.h).
// The parsed file is kept and read again only when its modification time or
// size changes. Thread-safe; a visit runs outside the store's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "contracts/environment.h"
#include "shell/contacts/contact_store.h"

namespace threadmere::contacts {

// Larger than any real address book; beyond it the file is refused, not parsed.
inline constexpr std::uintmax_t MAX_VCARD_FILE_BYTES = 64 * 1024 * 1024;

// ~/.local/share/threadmere/contacts.vcf under the environment's home as it
// is now; empty when there is no home.
std::filesystem::path default_vcard_path(const Environment& environment);

class VcardContactStore final : public ContactStore {
 public:
  // Follows default_vcard_path() at every access, so a changed home is seen.
  // The environment must outlive the store.
  explicit VcardContactStore(const Environment& environment);
  explicit VcardContactStore(std::filesystem::path path);

  bool is_reachable() const override;
  AuthorizationStatus authorization_status() override;  // authorized or denied, by the file
  void request_access(std::function<void(bool granted)> completion) override;  // answers at once
  void enumerate_contacts(const std::function<void(const StoredContact&)>& visit) override;
  std::vector<StoredContact> contacts_matching_phone_number(std::string_view phone_number) override;
  std::vector<StoredContact> contacts_matching_email_address(std::string_view email) override;

 private:
  using Contacts = std::vector<StoredContact>;
  struct Snapshot {
    std::filesystem::path path;
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    std::shared_ptr<const Contacts> contacts;
  };

  // The file's contacts, parsed again only when it changed; none without a
  // file. Throws when the file is there but cannot be read.
  std::shared_ptr<const Contacts> current_contacts();

  std::function<std::filesystem::path()> locate_;
  std::mutex mutex_;
  std::optional<Snapshot> snapshot_;
};

}  // namespace threadmere::contacts
