/*
 * Turns the bytes of a keyed archive into a BackupFileRecord by following index references through
 * its object table. The root reference leads to the file's dictionary, whose size is required
 * while the protection class and key may be absent. Every reference goes through referred, which
 * checks the index, and damage is reported as a BackupFormatError.
 */
#include "store/backup_file_record.h"

#include <limits>
#include <vector>

#include "store/backup_format_error.h"
#include "store/property_list.h"

namespace threadmere {
namespace {

BackupFormatError not_a_record(const std::string& what) {
  return BackupFormatError("its record in Manifest.db is damaged (" + what + ")");
}

// The object a UID refers to.
const PropertyList& referred(const std::vector<PropertyList>& objects, const PropertyList& uid, const char* what) {
  const std::optional<int64_t> index = uid.integer();
  // The sign is tested before the cast, because a negative index would turn into a huge unsigned
  // one.
  if (!index || *index < 0 || static_cast<uint64_t>(*index) >= objects.size()) {
    throw not_a_record(std::string(what) + " refers to no object");
  }
  return objects[static_cast<std::size_t>(*index)];
}

}  // namespace

BackupFileRecord parse_backup_file_record(std::string_view bytes) {
  // A placeholder that lets the parsed value be assigned inside the try and outlive it; the
  // pointers and references below all lead into archive.
  PropertyList archive = PropertyList::of_data({});
  try {
    archive = parse_property_list(bytes);
  } catch (const PropertyListError&) {
    throw not_a_record("not a property list");
  }
  const PropertyList* objects_value = archive.find("$objects");
  const PropertyList* top = archive.find("$top");
  const std::vector<PropertyList>* objects = objects_value != nullptr ? objects_value->array() : nullptr;
  const PropertyList* root_uid = top != nullptr ? top->find("root") : nullptr;
  if (objects == nullptr || root_uid == nullptr) throw not_a_record("not a keyed archive");
  const PropertyList& file = referred(*objects, *root_uid, "its root");
  if (file.dictionary() == nullptr) throw not_a_record("its root is not an object");

  BackupFileRecord record;
  const PropertyList* size = file.find("Size");
  if (size == nullptr || !size->integer() || *size->integer() < 0) throw not_a_record("no Size");
  record.size = static_cast<uint64_t>(*size->integer());
  if (const PropertyList* protection_class = file.find("ProtectionClass")) {
    const std::optional<int64_t> value = protection_class->integer();
    // The range is checked before narrowing to 32 bits, where 4294967296 would otherwise become
    // class 0. Without the entry the class stays 0.
    if (!value || *value < 0 || *value > std::numeric_limits<uint32_t>::max()) {
      throw not_a_record("ProtectionClass is not a class");
    }
    record.protection_class = static_cast<uint32_t>(*value);
  }
  if (const PropertyList* key_uid = file.find("EncryptionKey")) {
    const PropertyList& key = referred(*objects, *key_uid, "EncryptionKey");
    const PropertyList* data = key.data() ? &key : key.find("NS.data");
    if (data == nullptr || !data->data()) throw not_a_record("EncryptionKey is not data");
    // Copied into a string of the record's own, since archive is gone once the function returns.
    record.encryption_key = std::string(*data->data());
  }
  return record;
}

}  // namespace threadmere
