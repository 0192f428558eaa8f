// SecretBytes owns bytes that must not outlive their use: a password, a key
// derived from it, a decrypted database. It holds one heap block of fixed
// size and overwrites it (OPENSSL_cleanse) before letting it go, when the
// object is dropped, reset or assigned over. Move-only; a moved-from object
// holds nothing. Nothing here copies the bytes anywhere else: growing moves
// them to a new block and cleanses the old one. Like any value, use one
// object from one thread at a time (concurrent readers of a const object are
// fine).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace threadmere {

class SecretBytes {
 public:
  SecretBytes() = default;
  // size bytes, not initialized: the caller fills them.
  explicit SecretBytes(std::size_t size);
  // A copy of bytes; the caller cleanses its own.
  static SecretBytes copy_of(std::string_view bytes);

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { clear(); }

  unsigned char* data() { return bytes_.get(); }
  const unsigned char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<unsigned char> span() { return {bytes_.get(), size_}; }
  std::span<const unsigned char> span() const { return {bytes_.get(), size_}; }
  // Valid while the object lives and is not resized.
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }

  // Keeps the first min(size(), size) bytes; new bytes are zero. A smaller
  // size cleanses the bytes let go and keeps the block; a larger one than
  // the block holds moves to a new block and cleanses the old one.
  void resize(std::size_t size);
  // Cleanses and frees the block.
  void clear() noexcept;

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace threadmere
