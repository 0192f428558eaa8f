/*
 * Builds the encrypted parts of a demo backup: a key bag opened by a password, encrypted contents
 * and the plist record of a file. The constructor derives a password key, draws one key per
 * protection class, puts each in the bag wrapped under the password key and keeps it for wrap(),
 * which the manifest key and file keys go through. A reader thus goes from password to class key
 * to content key. Keys and salts come from the caller's Rng, so its state decides them.
 */
#include "demo/backup_encryption.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "demo/property_list_writer.h"

namespace threadmere::demo {
namespace {

constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t SALT_BYTES = 20;
// The classes a phone's backup key bag holds; class 5 is unused.
constexpr uint32_t PROTECTION_CLASSES[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11};
constexpr uint32_t KEYBAG_VERSION = 4;
constexpr uint32_t KEYBAG_TYPE_BACKUP = 1;
constexpr uint32_t WRAPPED_WITH_PASSWORD = 2;

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Takes whole words, low byte first on any machine, and drops the rest of the last: 20 bytes take
// three words and use four bytes of the third.
std::string random_bytes(Rng& rng, std::size_t count) {
  std::string bytes;
  while (bytes.size() < count) {
    const uint64_t word = rng.next();
    for (int shift = 0; shift < 64 && bytes.size() < count; shift += 8) bytes.push_back(static_cast<char>(word >> shift));
  }
  return bytes;
}

std::string big_endian_32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string little_endian_32(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

// A record is a four-letter tag, a big-endian length and the value, so VERS with its 4-byte number
// takes 12 bytes. The length lets a reader step over a value.
void add_record(std::string& bag, std::string_view tag, std::string_view value) {
  bag += tag;
  bag += big_endian_32(static_cast<uint32_t>(value.size()));
  bag += value;
}

std::string pbkdf2(std::string_view secret, std::string_view salt, uint32_t rounds, const EVP_MD* digest) {
  std::string key(KEY_BYTES, '\0');
  if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), bytes_of(salt), static_cast<int>(salt.size()),
                        static_cast<int>(rounds), digest, static_cast<int>(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return key;
}

// RFC 3394 key wrap of a 32-byte key under another.
std::string wrap_key(std::string_view wrapping_key, std::string_view key) {
  Context context(EVP_CIPHER_CTX_new());
  // EVP refuses wrap ciphers unless this flag is set before the cipher is chosen.
  EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // Key wrap adds an 8-byte check block, so 32 bytes become 40.
  std::string wrapped(key.size() + 8, '\0');
  int written = 0, final_bytes = 0;
  auto* out = reinterpret_cast<unsigned char*>(wrapped.data());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_wrap(), nullptr, bytes_of(wrapping_key), nullptr) != 1 ||
      EVP_EncryptUpdate(context.get(), out, &written, bytes_of(key), static_cast<int>(key.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out + written, &final_bytes) != 1 ||
      static_cast<std::size_t>(written + final_bytes) != wrapped.size()) {
    throw std::runtime_error("AES key wrap failed");
  }
  return wrapped;
}

}  // namespace

std::string encrypt_cbc(std::string_view clear, std::string_view key) {
  Context context(EVP_CIPHER_CTX_new());
  static constexpr unsigned char ZERO_IV[16] = {};
  // Padding adds 1 to 16 bytes, a whole block when the length already divides by 16, so 16 spare
  // bytes are enough: 20 bytes become 32, and an empty input 16.
  std::string out(clear.size() + 16, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  int written = 0, final_bytes = 0;
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, bytes_of(key), ZERO_IV) != 1) {
    throw std::runtime_error("AES-256-CBC failed");
  }
  // In steps, since EVP counts in int.
  std::size_t done = 0, out_done = 0;
  while (done < clear.size()) {
    // At most 1 GiB at a time, so 2.5 GiB takes three steps. The context carries the chaining
    // between steps, so the result equals that of one call.
    const int step = static_cast<int>(std::min<std::size_t>(clear.size() - done, 1 << 30));
    if (EVP_EncryptUpdate(context.get(), bytes + out_done, &written, bytes_of(clear) + done, step) != 1) {
      throw std::runtime_error("AES-256-CBC failed");
    }
    done += static_cast<std::size_t>(step);
    out_done += static_cast<std::size_t>(written);
  }
  if (EVP_EncryptFinal_ex(context.get(), bytes + out_done, &final_bytes) != 1) {
    throw std::runtime_error("AES-256-CBC failed");
  }
  out.resize(out_done + static_cast<std::size_t>(final_bytes));
  return out;
}

BackupEncryption::BackupEncryption(std::string_view password, BackupRounds rounds, Rng& rng) {
  const std::string salt = random_bytes(rng, SALT_BYTES);
  const std::string passcode_salt = random_bytes(rng, SALT_BYTES);
  // Two derivations in a chain: the password with the passcode salt through SHA-256, then that
  // result with the other salt through SHA-1. Both salts and both round counts go into the bag,
  // since a reader has to repeat the steps in this order.
  const std::string password_key =
      pbkdf2(pbkdf2(password, passcode_salt, rounds.passcode_iterations, EVP_sha256()), salt, rounds.iterations,
             EVP_sha1());

  add_record(keybag_, "VERS", big_endian_32(KEYBAG_VERSION));
  add_record(keybag_, "TYPE", big_endian_32(KEYBAG_TYPE_BACKUP));
  add_record(keybag_, "UUID", random_bytes(rng, 16));
  add_record(keybag_, "HMCK", random_bytes(rng, 40));
  add_record(keybag_, "WRAP", big_endian_32(0));
  add_record(keybag_, "SALT", salt);
  add_record(keybag_, "ITER", big_endian_32(rounds.iterations));
  add_record(keybag_, "DPWT", big_endian_32(1));
  add_record(keybag_, "DPIC", big_endian_32(rounds.passcode_iterations));
  add_record(keybag_, "DPSL", passcode_salt);
  // Each class's records open with a UUID, which tells a reader that the next class begins, so it
  // has to stay first.
  for (const uint32_t protection_class : PROTECTION_CLASSES) {
    const std::string key = random_bytes(rng, KEY_BYTES);
    class_keys_[protection_class] = key;
    add_record(keybag_, "UUID", random_bytes(rng, 16));
    add_record(keybag_, "CLAS", big_endian_32(protection_class));
    add_record(keybag_, "WRAP", big_endian_32(WRAPPED_WITH_PASSWORD));
    add_record(keybag_, "KTYP", big_endian_32(0));
    add_record(keybag_, "WPKY", wrap_key(password_key, key));
  }
  manifest_key_ = random_bytes(rng, KEY_BYTES);
  // Has to follow the loop, which stores the class key that wrap() looks up.
  wrapped_manifest_key_ = wrap(DEMO_PROTECTION_CLASS, manifest_key_);
}

// The class number comes first, little-endian unlike the bag's records, then the wrapped key: 4 +
// 40 = 44 bytes. The class must be one the constructor made a key for.
std::string BackupEncryption::wrap(uint32_t protection_class, const std::string& key) const {
  return little_endian_32(protection_class) + wrap_key(class_keys_.at(protection_class), key);
}

std::string BackupEncryption::encrypt_manifest(std::string_view clear) const { return encrypt_cbc(clear, manifest_key_); }

BackupEncryption::EncryptedFile BackupEncryption::encrypt_file(std::string_view clear, uint32_t protection_class,
                                                               Rng& rng) const {
  // Each file gets a new key, which leaves here only in wrapped form.
  const std::string key = random_bytes(rng, KEY_BYTES);
  return {encrypt_cbc(clear, key), wrap(protection_class, key)};
}

std::string keyed_archive_of(const MbFile& file) {
  // $objects: $null, the MBFile, its path, [its key and the key's class,]
  // then the MBFile's class.
  PlistArray objects;
  objects.push_back(PlistValue{std::string("$null")});
  PlistDictionary record{
      {"Birth", PlistValue{file.modified}},
      {"Flags", PlistValue{int64_t{0}}},
      {"GroupID", PlistValue{int64_t{501}}},
      {"InodeNumber", PlistValue{int64_t{0}}},
      {"LastModified", PlistValue{file.modified}},
      {"LastStatusChange", PlistValue{file.modified}},
      {"Mode", PlistValue{file.mode}},
      {"ProtectionClass", PlistValue{static_cast<int64_t>(file.protection_class)}},
      {"RelativePath", PlistValue{PlistUid{2}}},
      {"Size", PlistValue{static_cast<int64_t>(file.size)}},
      {"UserID", PlistValue{int64_t{501}}},
  };
  // PlistUid values are positions in $objects. Without a key the MBFile's class is at 3; with one,
  // the key takes 3, its class 4 and the MBFile's class 5. The pushes below have to keep that
  // order.
  uint32_t next = 3;
  std::vector<PlistValue> after;
  if (file.encryption_key) {
    record.push_back({"EncryptionKey", PlistValue{PlistUid{next}}});
    after.push_back(PlistValue{PlistDictionary{{"NS.data", PlistValue{PlistData{*file.encryption_key}}},
                                               {"$class", PlistValue{PlistUid{next + 1}}}}});
    after.push_back(PlistValue{PlistDictionary{
        {"$classname", PlistValue{std::string("NSMutableData")}},
        {"$classes", PlistValue{PlistArray{PlistValue{std::string("NSMutableData")},
                                           PlistValue{std::string("NSData")}, PlistValue{std::string("NSObject")}}}}}});
    next += 2;
  }
  record.push_back({"$class", PlistValue{PlistUid{next}}});
  objects.push_back(PlistValue{std::move(record)});
  objects.push_back(PlistValue{file.relative_path});
  for (PlistValue& value : after) objects.push_back(std::move(value));
  objects.push_back(PlistValue{PlistDictionary{
      {"$classname", PlistValue{std::string("MBFile")}},
      {"$classes", PlistValue{PlistArray{PlistValue{std::string("MBFile")}, PlistValue{std::string("NSObject")}}}}}});
  const PlistValue archive{PlistDictionary{
      {"$version", PlistValue{int64_t{100000}}},
      {"$archiver", PlistValue{std::string("NSKeyedArchiver")}},
      {"$top", PlistValue{PlistDictionary{{"root", PlistValue{PlistUid{1}}}}}},
      {"$objects", PlistValue{std::move(objects)}},
  }};
  return write_binary_plist(archive);
}

}  // namespace threadmere::demo
