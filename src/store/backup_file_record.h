// A BackupFileRecord is what Manifest.db's Files.file column says of one file
// of an encrypted backup: its clear size, its protection class and its key,
// wrapped with that class's key. The column holds an MBFile object archived
// with NSKeyedArchiver as a binary property list: a dictionary whose
// $objects array holds every object, whose $top names the root object, and
// in which one object refers to another by a UID, its index in $objects
// (property_list.h reads UIDs as integers). The key is an NSData object:
// either the data itself or a dictionary holding it under NS.data.
// A plain value, parsed from the bytes alone; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace threadmere {

struct BackupFileRecord {
  uint64_t size = 0;              // Size: the clear file's length
  uint32_t protection_class = 0;  // ProtectionClass
  // EncryptionKey: four bytes of protection class (little-endian) and the
  // wrapped file key; nullopt when the record has none (an empty file).
  std::optional<std::string> encryption_key;
};

// Throws BackupFormatError when the bytes are not a keyed archive of a file
// record, or its Size, ProtectionClass or EncryptionKey has the wrong kind.
BackupFileRecord parse_backup_file_record(std::string_view bytes);

}  // namespace threadmere
