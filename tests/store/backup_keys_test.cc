/*
 * Checks the path from a backup password to a usable file key. derive_backup_password_key turns
 * the password and the key bag's salts and counts into one key, unlock_backup_keybag uses the
 * password to open the class keys, and unwrap_protected_key then opens a single 44-byte key with
 * the key of its class. The lowest steps are held against published or independently computed
 * values, the whole path against bags made by demo::BackupEncryption.
 */
#include "store/backup_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "demo/backup_encryption.h"
#include "store/backup_cipher.h"
#include "store/backup_format_error.h"

namespace threadmere {
namespace {

// Takes two digits at a time, so an odd last digit is dropped. "0D7C" gives the bytes 0x0D and
// 0x7C.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
  }
  return bytes;
}

// Copies the bytes into an ordinary string, which EXPECT_EQ can compare and print.
std::string text_of(const SecretBytes& bytes) { return std::string(bytes.view()); }

// RFC 3394, section 4.6: 256 bits of key data wrapped with a 256-bit key.
TEST(BackupKeysTest, UnwrapsTheKeyWrapTestVector) {
  const SecretBytes key =
      SecretBytes::copy_of(from_hex("00067880F5E256C7C47EEF1BB4E86325E82DCEBCDFAD870F21490F3DAED05397"));
  const std::string wrapped =
      from_hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");
  const std::optional<SecretBytes> unwrapped = aes_unwrap_key(key, wrapped);
  ASSERT_TRUE(unwrapped.has_value());
  EXPECT_EQ(text_of(*unwrapped), from_hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F"));

  // Key wrap puts 8 bytes of check data in front of the key, so 32 bytes become 40. The flips hit
  // the start of the first block, the start of the second and the very last byte. Each must yield
  // no key at all rather than a wrong one.
  for (std::size_t flipped : {std::size_t{0}, std::size_t{8}, std::size_t{39}}) {
    std::string damaged = wrapped;
    damaged[flipped] = static_cast<char>(damaged[flipped] ^ 1);
    EXPECT_FALSE(aes_unwrap_key(key, damaged).has_value()) << "byte " << flipped;
  }
  // Wrong lengths also give an empty result and no exception: first a wrapped key of 32 bytes,
  // then a wrapping key of 16.
  EXPECT_FALSE(aes_unwrap_key(key, wrapped.substr(0, 32)).has_value());
  EXPECT_FALSE(aes_unwrap_key(SecretBytes::copy_of(std::string(16, 'k')), wrapped).has_value());
}

// SHA-256 over the password with DPSL first, then SHA-1 over that with
// SALT; the figure is Python's hashlib.pbkdf2_hmac of the same inputs.
TEST(BackupKeysTest, DerivesThePasswordKeyInTwoPasses) {
  // Salts and counts differ between the passes, so swapping either would change the result. The
  // password is not plain ASCII, which pins down that its UTF-8 bytes are what gets hashed.
  BackupKeybag keybag;
  keybag.passcode_salt = std::string(20, 'd');
  keybag.passcode_iterations = 10;
  keybag.salt = std::string(20, 's');
  keybag.iterations = 7;
  const SecretBytes key = derive_backup_password_key(SecretBytes::copy_of("p\xC3\xA4ssw\xC3\xB6rd"), keybag);
  EXPECT_EQ(text_of(key), from_hex("0d7c2390926b7b2ad64d1ac0fa9eb0a14302553225f092189b61397b8e3f6158"));
}

// The generator's key bag, made as a phone makes one, opened by the store.
TEST(BackupKeysTest, OpensTheGeneratorsKeyBagWithItsPasswordOnly) {
  // The fixed seed makes the bag the same on every run, and the tiny counts of 3 and 2 keep the
  // derivation quick.
  demo::Rng rng(42);
  const demo::BackupEncryption encryption("correct horse", {.passcode_iterations = 3, .iterations = 2}, rng);
  const BackupKeybag keybag = parse_backup_keybag(encryption.keybag());
  EXPECT_EQ(keybag.passcode_iterations, 3u);
  EXPECT_EQ(keybag.iterations, 2u);

  const BackupClassKeys keys = unlock_backup_keybag(keybag, SecretBytes::copy_of("correct horse"));
  SecretBytes manifest_key = keys.unwrap_protected_key(encryption.manifest_key());
  std::string manifest = demo::encrypt_cbc("a manifest of some length", std::string(manifest_key.view()));
  std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(manifest.data()), manifest.size());
  // decrypt_in_place writes through the span into manifest and returns the plaintext length. It
  // runs before substr copies, so the copy holds decrypted text with the padding cut off.
  EXPECT_EQ(manifest.substr(0, decrypt_in_place(bytes, manifest_key)), "a manifest of some length");

  // Near misses: a trailing space or another case is a wrong password, so nothing may trim or fold
  // it. Wrong passwords have an exception type of their own.
  for (const char* wrong : {"correct horse ", "Correct horse", "x"}) {
    EXPECT_THROW(unlock_backup_keybag(keybag, SecretBytes::copy_of(wrong)), WrongBackupPassword) << wrong;
  }
}

TEST(BackupKeysTest, RefusesAProtectedKeyItCannotUnwrap) {
  demo::Rng rng(7);
  const demo::BackupEncryption encryption("pw", {.passcode_iterations = 1, .iterations = 1}, rng);
  const BackupClassKeys keys =
      unlock_backup_keybag(parse_backup_keybag(encryption.keybag()), SecretBytes::copy_of("pw"));
  const std::string good = encryption.manifest_key();
  std::string unknown_class = good;
  // Byte 0 is the low byte of the class number in front of the wrapped key, so this names class 5.
  unknown_class[0] = 5;
  std::string flipped = good;
  // Past the four class bytes, so the class is still found and only the unwrapping fails.
  flipped[20] = static_cast<char>(flipped[20] ^ 0x40);
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"too short", good.substr(0, 43), "its key is 43 bytes long instead of 44"},
      {"too long", good + "x", "its key is 45 bytes long instead of 44"},
      {"a class without a key", unknown_class, "its key names protection class 5, which the key bag holds no key for"},
      {"a flipped byte", flipped, "its key does not unwrap with the key of its class"},
  };
  for (const auto& c : cases) {
    try {
      keys.unwrap_protected_key(c.bytes);
      ADD_FAILURE() << c.what << ": unwrapped";
    } catch (const BackupFormatError& error) {
      EXPECT_EQ(error.what(), c.error) << c.what;
    }
  }
  // The refusals leave the class keys usable: the untouched key still opens.
  EXPECT_EQ(keys.unwrap_protected_key(good).size(), BACKUP_KEY_BYTES);
}

}  // namespace
}  // namespace threadmere
