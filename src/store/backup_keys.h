// The keys of an encrypted backup and how they open one another. The
// password gives the password key (PBKDF2-HMAC-SHA256 over the password with
// DPSL and DPIC rounds, then PBKDF2-HMAC-SHA1 of that with SALT and ITER
// rounds); the password key unwraps each class key of the key bag (AES key
// wrap, RFC 3394); a class key unwraps the key of the manifest and of each
// file, stored as four bytes of protection class (little-endian) and the
// wrapped key. All of it is OpenSSL's.
// BackupClassKeys owns the unwrapped class keys as SecretBytes: they are
// cleansed when it goes. The password and the password key live only inside
// unlock_backup_keybag. Everything here is safe from any thread on its own
// objects.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "store/backup_keybag.h"
#include "store/secret_bytes.h"

namespace threadmere {

inline constexpr std::size_t BACKUP_KEY_BYTES = 32;
// Four bytes of protection class before a wrapped key.
inline constexpr std::size_t PROTECTED_KEY_BYTES = 4 + WRAPPED_KEY_BYTES;

// The password's key did not unwrap the key bag's class keys: the integrity
// check of the key wrap failed. what() says only that.
class WrongBackupPassword : public std::runtime_error {
 public:
  WrongBackupPassword() : std::runtime_error("the password does not open this backup") {}
};

// The key of the password: two PBKDF2 passes, which with a phone's round
// counts take seconds. Throws std::runtime_error when OpenSSL fails.
SecretBytes derive_backup_password_key(const SecretBytes& password, const BackupKeybag& keybag);

// RFC 3394 unwrap of wrapped (40 bytes) with a 32-byte key; nullopt when the
// integrity check fails or the sizes are wrong.
std::optional<SecretBytes> aes_unwrap_key(const SecretBytes& key, std::string_view wrapped);

class BackupClassKeys {
 public:
  // Unwraps every class key of the bag with the password key. Throws
  // WrongBackupPassword when any of them fails its integrity check.
  static BackupClassKeys unwrap(const BackupKeybag& keybag, const SecretBytes& password_key);

  // The key of a protection class; null when the bag has none for it.
  const SecretBytes* find(uint32_t protection_class) const;

  // Unwraps a key stored as protection class (four bytes, little-endian) and
  // wrapped key, as the manifest key and each file's key are. Throws
  // BackupFormatError when the bytes are not 44 long, name a class without
  // a key, or fail the integrity check.
  SecretBytes unwrap_protected_key(std::string_view class_and_key) const;

 private:
  std::vector<std::pair<uint32_t, SecretBytes>> keys_;
};

// derive_backup_password_key and BackupClassKeys::unwrap in one: what
// opening an encrypted backup costs. The password is cleansed as soon as its
// key is derived, the password key when the class keys are unwrapped.
// Throws WrongBackupPassword.
BackupClassKeys unlock_backup_keybag(const BackupKeybag& keybag, SecretBytes password);

}  // namespace threadmere
