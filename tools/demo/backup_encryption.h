// How the generator encrypts a backup, as a phone does: a key bag with a
// random salt for each of the two PBKDF2 passes and its round counts, one
// random key per protection class wrapped (AES key wrap) with the key of the
// password, a manifest key wrapped with a class key, and every file and
// Manifest.db in AES-256-CBC with a zero IV and PKCS#7 padding under a key
// of its own, wrapped with its class's key. It also writes the keyed archive
// of an MBFile, the record Manifest.db holds for each file.
// Salts and keys come from the generator's Rng: demo data is meant to repeat.
// A BackupEncryption derives the password's key once, when it is made; use
// it from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "demo/random.h"

namespace threadmere::demo {

// A phone's round counts: PBKDF2-HMAC-SHA256 (DPIC), then PBKDF2-HMAC-SHA1 (ITER).
struct BackupRounds {
  uint32_t passcode_iterations = 10'000'000;
  uint32_t iterations = 10'000;
};

// The class a backup's files and manifest key are usually under:
// NSFileProtectionCompleteUntilFirstUserAuthentication.
inline constexpr uint32_t DEMO_PROTECTION_CLASS = 3;

class BackupEncryption {
 public:
  // Throws std::runtime_error when OpenSSL fails.
  BackupEncryption(std::string_view password, BackupRounds rounds, Rng& rng);

  // Manifest.plist's BackupKeyBag and ManifestKey.
  const std::string& keybag() const { return keybag_; }
  const std::string& manifest_key() const { return wrapped_manifest_key_; }

  // Manifest.db's ciphertext.
  std::string encrypt_manifest(std::string_view clear) const;

  // A file's ciphertext under a new key of its own, and that key as a
  // record's EncryptionKey holds it (class, little-endian, and wrapped key).
  struct EncryptedFile {
    std::string ciphertext;
    std::string encryption_key;
  };
  EncryptedFile encrypt_file(std::string_view clear, uint32_t protection_class, Rng& rng) const;

 private:
  std::string wrap(uint32_t protection_class, const std::string& key) const;

  std::map<uint32_t, std::string> class_keys_;
  std::string keybag_;
  std::string manifest_key_;  // clear, for Manifest.db
  std::string wrapped_manifest_key_;
};

// AES-256-CBC from a zero IV with PKCS#7 padding.
std::string encrypt_cbc(std::string_view clear, std::string_view key);

// What Manifest.db's Files.file holds for one entry: an NSKeyedArchiver
// binary property list of an MBFile.
struct MbFile {
  std::string relative_path;
  uint64_t size = 0;
  uint32_t protection_class = 0;
  int64_t mode = 0;  // with the file type bits: 0100644 a file, 040755 a folder
  int64_t modified = 0;  // seconds since 1970
  std::optional<std::string> encryption_key;
};
std::string keyed_archive_of(const MbFile& file);

}  // namespace threadmere::demo
