/*
 * Checks decryption of backup data, both in a buffer and from a file read in chunks. Input comes
 * from the demo's encrypt_cbc, which pads like a normal writer, or from encrypt_blocks, which
 * encrypts hand-made padding unchanged. The decrypted helper folds clear text and error messages
 * into one string, so good and bad input share a table. Test text comes from patterned, which
 * gives the same bytes for the same size.
 */
#include "store/backup_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <string>

#include "demo/backup_encryption.h"
#include "store/backup_format_error.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::TemporaryDirectory;

// 32 bytes, the key length AES-256 requires.
const std::string KEY(32, '\x5A');

SecretBytes key() { return SecretBytes::copy_of(KEY); }

// Whole blocks encrypted as they are, for padding a writer would never make.
std::string encrypt_blocks(std::string_view blocks) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  static constexpr unsigned char ZERO_IV[16] = {};
  std::string out(blocks.size(), '\0');
  int written = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(KEY.data()), ZERO_IV),
            1);
  // With padding off, the output is as long as the input and no final call is needed, but blocks
  // must be a multiple of 16 bytes long.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  EXPECT_EQ(EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                              reinterpret_cast<const unsigned char*>(blocks.data()), static_cast<int>(blocks.size())),
            1);
  return out;
}

// The clear text of data, or the error decrypting it gave.
std::string decrypted(std::string data) {
  // data is taken by value because decryption overwrites it. The returned length leaves out the
  // padding, so substr cuts the buffer down to the clear text.
  std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(data.data()), data.size());
  try {
    return data.substr(0, decrypt_in_place(bytes, key()));
  } catch (const BackupFormatError& error) {
    return std::string("error: ") + error.what();
  }
}

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // The first bytes are 0, 131 and 6 (262 & 0xFF). The product alone would repeat every 256 bytes;
  // the division shifts it by one every 977, so chunks that were swapped or repeated would show.
  for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<char>((index * 131 + index / 977) & 0xFF);
  return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(BackupCipherTest, DecryptsWhatAWriterPadded) {
  // Sizes sit on and around block edges. A clear text of 0 or 16 bytes gains a whole block of
  // padding, so its ciphertext is 16 or 32 bytes.
  for (const std::size_t size : {0, 1, 15, 16, 17, 31, 32, 1000}) {
    const std::string clear = patterned(size);
    EXPECT_EQ(decrypted(demo::encrypt_cbc(clear, KEY)), clear) << size << " bytes";
  }
}

TEST(BackupCipherTest, RefusesBadLengthsAndPadding) {
  const std::string three_blocks = demo::encrypt_cbc(patterned(40), KEY);
  std::string flipped_padding = three_blocks;
  // 40 clear bytes get 8 bytes of padding. In CBC, flipping a bit of byte 31 flips the same bit of
  // clear byte 47, so the last padding byte turns from 0x08 to 0x28, which is 40 and more than a
  // block.
  flipped_padding[31] = static_cast<char>(flipped_padding[31] ^ 0x20);  // the last clear byte, through CBC
  const struct {
    const char* what;
    std::string data;
    std::string result;
  } cases[] = {
      {"nothing", "", "error: it is empty"},
      {"a block and a byte", three_blocks.substr(0, 17), "error: its length is not a multiple of 16 bytes"},
      {"one byte short", three_blocks.substr(0, 47), "error: its length is not a multiple of 16 bytes"},
      {"a padding byte out of range", flipped_padding, "error: its padding is wrong"},
      {"padding of zero", encrypt_blocks(std::string(15, 'a') + '\0'), "error: its padding is wrong"},
      {"padding of seventeen", encrypt_blocks(std::string(15, 'a') + '\x11'), "error: its padding is wrong"},
      {"padding bytes that differ", encrypt_blocks(std::string(13, 'a') + "\x03\x02\x03"),
       "error: its padding is wrong"},
      {"a whole block of padding", encrypt_blocks(std::string(16, '\x10')), ""},
      {"padding of one", encrypt_blocks(std::string(15, 'a') + '\x01'), std::string(15, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(decrypted(c.data), c.result) << c.what;
}

// Larger than a few chunks, so the chain runs across the reads.
TEST(BackupCipherTest, DecryptsAFileAcrossChunksAndChecksItsSize) {
  TemporaryDirectory folder;
  // With chunks of 262144 bytes this is 536633 bytes, padded to 536640. The error texts below
  // spell these numbers out, so they must change along with the chunk size.
  const std::string clear = patterned(2 * BACKUP_DECRYPT_CHUNK_BYTES + 12345);
  const std::filesystem::path file = folder.path() / "file";
  write_file(file, demo::encrypt_cbc(clear, KEY));

  EXPECT_EQ(decrypt_backup_file(file, key(), clear.size()).view(), clear);
  EXPECT_EQ(decrypt_backup_file(file, key(), std::nullopt).view(), clear);

  // Sizes 536632 and 536634 also pad to 536640, so only the decrypted length shows the mismatch.
  // 536649 would need 536656 bytes and 0 would need 16, so for these the file's length alone is
  // enough.
  const struct {
    const char* what;
    uint64_t size;
    std::string error;
  } sizes[] = {
      {"one byte more, in the same last block", clear.size() + 1,
       "it decrypts to 536633 bytes where its record says 536634"},
      {"one byte less", clear.size() - 1, "it decrypts to 536633 bytes where its record says 536632"},
      {"a block more", clear.size() + 16, "its length does not fit the size its record gives (536649 bytes)"},
      {"nothing", 0, "its length does not fit the size its record gives (0 bytes)"},
  };
  for (const auto& c : sizes) {
    try {
      decrypt_backup_file(file, key(), c.size);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const BackupFormatError& error) {
      EXPECT_EQ(error.what(), c.error) << c.what;
    }
  }
  // 536639 bytes is no multiple of 16, so the file is refused even with no recorded size. A file
  // that does not exist is a filesystem error instead, which keeps it apart from damaged data.
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
  EXPECT_THROW(decrypt_backup_file(file, key(), std::nullopt), BackupFormatError);
  EXPECT_THROW(decrypt_backup_file(folder.path() / "missing", key(), std::nullopt), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace threadmere
