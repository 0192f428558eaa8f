/*
 * Manages one heap block through two lengths: size_ counts the bytes in use, capacity_ the bytes
 * allocated.
 */
#include "store/secret_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace threadmere {

SecretBytes::SecretBytes(std::size_t size)
    : bytes_(std::make_unique_for_overwrite<unsigned char[]>(size)), size_(size), capacity_(size) {}

SecretBytes SecretBytes::copy_of(std::string_view bytes) {
  SecretBytes copy(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.data(), bytes.data(), bytes.size());
  return copy;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretBytes::resize(std::size_t size) {
  if (size <= capacity_) {
    if (size < size_) {
      // Going from 32 to 16 and then 24 bytes stays in one block: bytes 16 to 31 are cleansed
      // here, then 16 to 23 are zeroed below.
      OPENSSL_cleanse(bytes_.get() + size, size_ - size);
    } else if (size > size_) {
      std::memset(bytes_.get() + size_, 0, size - size_);
    }
    size_ = size;
    return;
  }
  // The old bytes must be copied before the move assignment, which clears their block.
  SecretBytes larger(size);
  if (size_ > 0) std::memcpy(larger.data(), bytes_.get(), size_);
  std::memset(larger.data() + size_, 0, size - size_);
  *this = std::move(larger);
}

void SecretBytes::clear() noexcept {
  // Covers the whole capacity, not just size_, and must come before reset() frees the memory.
  if (bytes_ && capacity_ > 0) OPENSSL_cleanse(bytes_.get(), capacity_);
  bytes_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace threadmere
