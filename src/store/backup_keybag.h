// A BackupKeybag is what the key bag of an encrypted iPhone or iPad backup
// (Manifest.plist's BackupKeyBag) says: the salts and round counts that turn
// the backup's password into its key, and each protection class's key,
// wrapped with that key. The bag is a run of records, each a four-letter
// tag, a big-endian 32-bit length and the value (a four-byte value is a
// big-endian number). The first records describe the bag; then each class
// has a group of records that begins with its own UUID.
// parse_backup_keybag checks everything the unlocking relies on before any
// round is spent, so a damaged or hostile bag costs nothing; it reads only
// the bytes it is given and is safe from any thread. The result is a plain
// value; it holds wrapped keys only, which are useless without the password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace threadmere {

// Phones use 10,000,000 rounds of PBKDF2-HMAC-SHA256 (DPIC) and 10,000 of
// PBKDF2-HMAC-SHA1 (ITER); a bag asking for more than ten times that is
// refused at once rather than computed for hours.
inline constexpr uint32_t MAX_BACKUP_PASSCODE_ROUNDS = 100'000'000;
inline constexpr uint32_t MAX_BACKUP_KEY_ROUNDS = 10'000'000;
inline constexpr std::size_t BACKUP_SALT_BYTES = 20;
// A 32-byte AES key wrapped with RFC 3394 key wrap.
inline constexpr std::size_t WRAPPED_KEY_BYTES = 40;
// The bit of a class's WRAP record that says its key is wrapped with the
// password key (the other bit, the device's own key, never opens a backup).
inline constexpr uint32_t WRAPPED_WITH_PASSWORD_KEY = 2;

struct KeybagClassKey {
  uint32_t protection_class = 0;
  std::string wrapped_key;  // WPKY, WRAPPED_KEY_BYTES long
  bool operator==(const KeybagClassKey&) const = default;
};

struct BackupKeybag {
  std::string salt;               // SALT
  uint32_t iterations = 0;        // ITER: PBKDF2-HMAC-SHA1 rounds
  std::string passcode_salt;      // DPSL
  uint32_t passcode_iterations = 0;  // DPIC: PBKDF2-HMAC-SHA256 rounds
  // The classes whose key the password opens, in the bag's order.
  std::vector<KeybagClassKey> class_keys;
};

// Throws BackupFormatError: a record cut short or running past the end, a
// missing or malformed SALT, ITER, DPSL or DPIC, round counts of zero or
// above the limits, a class without CLAS or without a well-formed WPKY, a
// class named twice, or no class the password opens.
BackupKeybag parse_backup_keybag(std::string_view bytes);

}  // namespace threadmere
