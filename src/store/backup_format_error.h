// BackupFormatError is what the readers of an encrypted backup's parts (the
// key bag, the wrapped keys, the ciphertext, a file's record, a write-ahead
// log) throw when the bytes are not what the format allows. what() is a
// short phrase for the person, without the backup's name ("a record runs
// past the end of the key bag"): the caller knows which backup and which
// part, and makes the one-line refusal of it. It never holds key bytes.
#pragma once

#include <stdexcept>

namespace threadmere {

class BackupFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace threadmere
