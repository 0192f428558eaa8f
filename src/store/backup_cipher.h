// How an encrypted backup stores a file: AES-256-CBC with a zero IV and
// PKCS#7 padding, under a key of its own (the manifest's for Manifest.db,
// each file's for the rest). The clear bytes go only into SecretBytes, never
// to a file; a file is read straight into the one buffer that is then
// decrypted where it lies, so opening costs the clear size in memory and
// little more. Checks the length (a whole number of 16-byte blocks), the
// padding and, where the record gives it, the clear size. Safe from any
// thread on its own buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "store/secret_bytes.h"

namespace threadmere {

inline constexpr std::size_t AES_BLOCK_BYTES = 16;
// How much of a file is read before it is decrypted: small enough to stay in
// the processor's cache between the read and the decryption.
inline constexpr std::size_t BACKUP_DECRYPT_CHUNK_BYTES = 256 * 1024;

// Decrypts data in place and answers the clear length (data's first bytes).
// Throws BackupFormatError when data is empty, not a whole number of blocks,
// or its padding is wrong.
std::size_t decrypt_in_place(std::span<unsigned char> data, const SecretBytes& key);

// Reads file and decrypts it into memory. With clear_size, a file whose
// clear bytes are not that many is refused. Throws BackupFormatError for
// damaged bytes, std::filesystem::filesystem_error when the file cannot be
// read.
SecretBytes decrypt_backup_file(const std::filesystem::path& file, const SecretBytes& key,
                                std::optional<uint64_t> clear_size);

}  // namespace threadmere
