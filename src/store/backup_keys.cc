/*
 * Derives the password key from the password and a parsed key bag, then uses AES key wrap to open
 * the class keys and, through them, the keys stored with a protection class. unlock_backup_keybag
 * runs the first two steps and returns the BackupClassKeys on which unwrap_protected_key is later
 * called. The key wrap's integrity check decides whether a key was right, so a wrong password
 * shows up only when the first class key is unwrapped.
 */
#include "store/backup_keys.h"

#include <openssl/evp.h>

#include <memory>

#include "store/backup_format_error.h"

namespace threadmere {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

uint32_t little_endian_32(std::string_view bytes) {
  uint32_t value = 0;
  // Index runs 3, 2, 1, 0, so the last byte lands highest: 03 00 00 00 gives 3. The caller must
  // pass at least four bytes.
  for (std::size_t index = 4; index-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[index]);
  return value;
}

}  // namespace

SecretBytes derive_backup_password_key(const SecretBytes& password, const BackupKeybag& keybag) {
  SecretBytes passcode_key(BACKUP_KEY_BYTES);
  // The parser caps the rounds at 100,000,000 here and 10,000,000 below, both within int.
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                        bytes_of(keybag.passcode_salt), static_cast<int>(keybag.passcode_salt.size()),
                        static_cast<int>(keybag.passcode_iterations), EVP_sha256(),
                        static_cast<int>(passcode_key.size()), passcode_key.data()) != 1) {
    throw std::runtime_error("PBKDF2-HMAC-SHA256 failed");
  }
  SecretBytes key(BACKUP_KEY_BYTES);
  // The first pass's 32 raw bytes are the password of this one, so swapping the passes or their
  // salts would give a different key.
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(passcode_key.data()), static_cast<int>(passcode_key.size()),
                        bytes_of(keybag.salt), static_cast<int>(keybag.salt.size()),
                        static_cast<int>(keybag.iterations), EVP_sha1(), static_cast<int>(key.size()),
                        key.data()) != 1) {
    throw std::runtime_error("PBKDF2-HMAC-SHA1 failed");
  }
  return key;
}

std::optional<SecretBytes> aes_unwrap_key(const SecretBytes& key, std::string_view wrapped) {
  if (key.size() != BACKUP_KEY_BYTES || wrapped.size() != WRAPPED_KEY_BYTES) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) throw std::bad_alloc();
  // OpenSSL refuses to set up a wrap-mode cipher through the EVP calls unless this flag is set
  // first.
  EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // The null IV selects RFC 3394's default initial value, the constant the integrity check
  // compares against.
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_wrap(), nullptr, key.data(), nullptr) != 1) {
    throw std::runtime_error("AES key wrap is not available");
  }
  // Room for as many bytes as go in, whatever the cipher writes before its
  // check fails; the owner cleanses them either way.
  SecretBytes unwrapped(WRAPPED_KEY_BYTES);
  int written = 0;
  // Unwrapping drops the 8-byte check value, so 40 bytes in must give exactly 32 out. A failure
  // here means a wrong key or damaged bytes and is an ordinary nullopt, not an exception.
  if (EVP_DecryptUpdate(context.get(), unwrapped.data(), &written, bytes_of(wrapped),
                        static_cast<int>(wrapped.size())) != 1 ||
      written != static_cast<int>(BACKUP_KEY_BYTES)) {
    return std::nullopt;
  }
  int final_bytes = 0;
  if (EVP_DecryptFinal_ex(context.get(), unwrapped.data() + written, &final_bytes) != 1 || final_bytes != 0) {
    return std::nullopt;
  }
  unwrapped.resize(BACKUP_KEY_BYTES);
  return unwrapped;
}

BackupClassKeys BackupClassKeys::unwrap(const BackupKeybag& keybag, const SecretBytes& password_key) {
  BackupClassKeys keys;
  for (const KeybagClassKey& wrapped : keybag.class_keys) {
    std::optional<SecretBytes> key = aes_unwrap_key(password_key, wrapped.wrapped_key);
    // The first failure ends the whole unlock, so a BackupClassKeys never comes back with only
    // some of the bag's keys.
    if (!key) throw WrongBackupPassword();
    keys.keys_.emplace_back(wrapped.protection_class, std::move(*key));
  }
  return keys;
}

// The pointer leads into keys_, so it is valid only as long as this object is there and unchanged.
const SecretBytes* BackupClassKeys::find(uint32_t protection_class) const {
  for (const auto& [known, key] : keys_) {
    if (known == protection_class) return &key;
  }
  return nullptr;
}

SecretBytes BackupClassKeys::unwrap_protected_key(std::string_view class_and_key) const {
  if (class_and_key.size() != PROTECTED_KEY_BYTES) {
    throw BackupFormatError("its key is " + std::to_string(class_and_key.size()) + " bytes long instead of " +
                            std::to_string(PROTECTED_KEY_BYTES));
  }
  // The length check above makes both substr calls valid: 4 bytes of class here and 40 bytes of
  // wrapped key below.
  const uint32_t protection_class = little_endian_32(class_and_key.substr(0, 4));
  const SecretBytes* class_key = find(protection_class);
  if (class_key == nullptr) {
    throw BackupFormatError("its key names protection class " + std::to_string(protection_class) +
                            ", which the key bag holds no key for");
  }
  std::optional<SecretBytes> key = aes_unwrap_key(*class_key, class_and_key.substr(4));
  if (!key) throw BackupFormatError("its key does not unwrap with the key of its class");
  return std::move(*key);
}

// password is taken by value so that this copy can be cleared once the derivation is done, before
// any class key is unwrapped.
BackupClassKeys unlock_backup_keybag(const BackupKeybag& keybag, SecretBytes password) {
  const SecretBytes password_key = derive_backup_password_key(password, keybag);
  password.clear();
  return BackupClassKeys::unwrap(keybag, password_key);
}

}  // namespace threadmere
