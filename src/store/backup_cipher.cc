/*
 * Decrypts AES-256-CBC data, either where it lies in memory or while reading it from a regular
 * file, and refuses it when its length, padding or expected size does not agree. Both entry points
 * check the length first, pass the blocks through one CbcDecryption, which carries the chain from
 * call to call, and look at the padding last. The order matters, because the padding check reads
 * the final byte and steps back by up to 16, which needs at least one whole block.
 */
#include "store/backup_cipher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "store/backup_format_error.h"

namespace threadmere {
namespace {

constexpr std::size_t AES_256_KEY_BYTES = 32;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The descriptor of the file being read; closed on every path.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// error is an errno value. Callers read errno in the throw statement itself, before the
// descriptor's destructor runs close, which may change it.
std::filesystem::filesystem_error read_error(const std::filesystem::path& file, int error) {
  return std::filesystem::filesystem_error("read", file, std::error_code(error, std::generic_category()));
}

void check_length(uint64_t length) {
  if (length == 0) throw BackupFormatError("it is empty");
  if (length % AES_BLOCK_BYTES != 0) throw BackupFormatError("its length is not a multiple of 16 bytes");
}

// AES-256-CBC from a zero IV, padding left in place for the caller to check.
class CbcDecryption {
 public:
  explicit CbcDecryption(const SecretBytes& key) : context_(EVP_CIPHER_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    if (key.size() != AES_256_KEY_BYTES) throw BackupFormatError("its key is not 32 bytes long");
    static constexpr unsigned char ZERO_IV[AES_BLOCK_BYTES] = {};
    // Padding is switched off because OpenSSL would otherwise hold back the last block of an
    // update, and decrypt expects as many bytes out as it puts in.
    if (EVP_DecryptInit_ex(context_.get(), EVP_aes_256_cbc(), nullptr, key.data(), ZERO_IV) != 1 ||
        EVP_CIPHER_CTX_set_padding(context_.get(), 0) != 1) {
      throw std::runtime_error("AES-256-CBC is not available");
    }
  }

  // Whole blocks, in place, continuing the chain of the previous call.
  void decrypt(unsigned char* blocks, std::size_t length) {
    while (length > 0) {
      // OpenSSL takes the length as an int, so a longer run goes in steps of 2^30 bytes. That is a
      // multiple of 16, so no step splits a block.
      const int step = static_cast<int>(std::min<std::size_t>(length, 1 << 30));
      int written = 0;
      if (EVP_DecryptUpdate(context_.get(), blocks, &written, blocks, step) != 1 || written != step) {
        throw std::runtime_error("AES-256-CBC decryption failed");
      }
      blocks += step;
      length -= static_cast<std::size_t>(step);
    }
  }

 private:
  CipherContext context_;
};

// The clear length once the padding of the decrypted data is checked.
std::size_t without_padding(std::span<const unsigned char> clear) {
  const unsigned padding = clear.back();
  if (padding == 0 || padding > AES_BLOCK_BYTES) throw BackupFormatError("its padding is wrong");
  // Each padding byte holds the padding's length: 20 clear bytes are stored as 32, the last 12 of
  // them all 12. Padding is at most 16 and the data at least one block, so the start index cannot
  // wrap below zero.
  for (std::size_t index = clear.size() - padding; index < clear.size(); ++index) {
    if (clear[index] != padding) throw BackupFormatError("its padding is wrong");
  }
  return clear.size() - padding;
}

}  // namespace

// The bytes are overwritten before the padding is judged, so after a padding error data no longer
// holds the ciphertext.
std::size_t decrypt_in_place(std::span<unsigned char> data, const SecretBytes& key) {
  check_length(data.size());
  CbcDecryption(key).decrypt(data.data(), data.size());
  return without_padding(data);
}

SecretBytes decrypt_backup_file(const std::filesystem::path& file, const SecretBytes& key,
                                std::optional<uint64_t> clear_size) {
  const ReadOnlyFile opened(file);
  const int fd = opened.fd();
  if (fd < 0) throw read_error(file, errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw read_error(file, errno);
  if (!S_ISREG(status.st_mode)) throw read_error(file, EINVAL);
  const auto length = static_cast<uint64_t>(status.st_size);
  check_length(length);
  // A record's size that the length cannot hold is known before any byte is read.
  if (clear_size && *clear_size / AES_BLOCK_BYTES + 1 != length / AES_BLOCK_BYTES) {
    // Padding adds 1 to 16 bytes, so 20 clear bytes need 20 / 16 + 1 = 2 blocks, and 32 need 3,
    // the last being all padding.
    throw BackupFormatError("its length does not fit the size its record gives (" + std::to_string(*clear_size) +
                            " bytes)");
  }

  CbcDecryption decryption(key);
  SecretBytes clear(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < clear.size()) {
    // The chunk size and the length are both multiples of 16, so each chunk is whole blocks:
    // 600000 bytes go as 262144, 262144 and 75712.
    const std::size_t chunk = std::min(BACKUP_DECRYPT_CHUNK_BYTES, clear.size() - done);
    std::size_t got = 0;
    // One read may return less than was asked for, so the chunk is filled completely before it is
    // decrypted.
    while (got < chunk) {
      const ssize_t count = ::read(fd, clear.data() + done + got, chunk - got);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) throw read_error(file, errno);
      if (count == 0) throw BackupFormatError("it grew shorter while it was read");
      got += static_cast<std::size_t>(count);
    }
    decryption.decrypt(clear.data() + done, chunk);
    done += chunk;
  }
  const std::size_t clear_length = without_padding(clear.span());
  // The same number of blocks fits 16 different clear sizes, so the exact size can be compared
  // only once the padding is known.
  if (clear_size && clear_length != *clear_size) {
    throw BackupFormatError("it decrypts to " + std::to_string(clear_length) + " bytes where its record says " +
                            std::to_string(*clear_size));
  }
  clear.resize(clear_length);
  return clear;
}

}  // namespace threadmere
