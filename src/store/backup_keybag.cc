/*
 * Parses a key bag in two stages: records_of splits the bytes into tagged records, then
 * parse_backup_keybag walks them in order. Records before the second UUID describe the bag, and
 * from there each UUID closes the class group being collected and opens the next. add_class
 * validates a finished group and keeps it only if the password key wraps it. The records are views
 * into the input, so the bytes must outlive the parse, while the resulting keybag holds its own
 * copies.
 */
#include "store/backup_keybag.h"

#include <optional>

#include "store/backup_format_error.h"

namespace threadmere {
namespace {

constexpr std::size_t RECORD_HEAD_BYTES = 8;

struct Record {
  std::string_view tag;
  std::string_view value;
};

// "its SALT record", or a plain phrase when the tag is no printable name.
std::string record_name(std::string_view tag) {
  for (const char character : tag) {
    if (character < 0x20 || character > 0x7E) return "one of its records";
  }
  return "its " + std::string(tag) + " record";
}

uint32_t big_endian_32(std::string_view bytes) {
  uint32_t value = 0;
  // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
  // bits. The bytes 00 00 01 02 give 258.
  for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

std::vector<Record> records_of(std::string_view bytes) {
  std::vector<Record> records;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < RECORD_HEAD_BYTES) throw BackupFormatError("its last record is cut short");
    const uint32_t length = big_endian_32(bytes.substr(at + 4, 4));
    // The head is known to fit by now, so the subtraction cannot wrap; adding length to at instead
    // could overflow where size_t is 32 bits wide.
    if (length > bytes.size() - at - RECORD_HEAD_BYTES) {
      throw BackupFormatError(record_name(bytes.substr(at, 4)) + " runs past the end");
    }
    records.push_back({bytes.substr(at, 4), bytes.substr(at + RECORD_HEAD_BYTES, length)});
    // A record with a 20-byte value moves at on by 28. An empty value still moves it by 8, so the
    // loop always ends.
    at += RECORD_HEAD_BYTES + length;
  }
  return records;
}

uint32_t number_in(const Record& record) {
  if (record.value.size() != 4) throw BackupFormatError(record_name(record.tag) + " is not a number");
  return big_endian_32(record.value);
}

std::string salt_in(const Record& record) {
  if (record.value.size() != BACKUP_SALT_BYTES) {
    throw BackupFormatError(record_name(record.tag) + " is not a " +
                            std::to_string(BACKUP_SALT_BYTES) + "-byte salt");
  }
  return std::string(record.value);
}

// The upper limit also lets the count be cast to int later, when the key is derived.
uint32_t rounds_in(const Record& record, uint32_t most) {
  const uint32_t rounds = number_in(record);
  if (rounds == 0) throw BackupFormatError("it asks for no rounds of " + std::string(record.tag));
  if (rounds > most) {
    throw BackupFormatError("it asks for " + std::to_string(rounds) + " rounds of " + std::string(record.tag) +
                            ", more than any phone uses (at most " + std::to_string(most) + ")");
  }
  return rounds;
}

// One class's group of records, as read so far.
struct ClassGroup {
  std::optional<uint32_t> protection_class;
  uint32_t wrap = 0;
  std::optional<std::string_view> wrapped_key;
};

void add_class(BackupKeybag& keybag, const ClassGroup& group) {
  if (!group.protection_class) throw BackupFormatError("a class's records have no CLAS");
  const uint32_t protection_class = *group.protection_class;
  for (const KeybagClassKey& known : keybag.class_keys) {
    if (known.protection_class == protection_class) {
      throw BackupFormatError("it names class " + std::to_string(protection_class) + " twice");
    }
  }
  // WRAP is a set of bits: 3 & 2 is 2, so that class is kept, while 1 & 2 is 0 and the class is
  // passed over without looking at its WPKY.
  if ((group.wrap & WRAPPED_WITH_PASSWORD_KEY) == 0) return;
  const std::string name = "class " + std::to_string(protection_class);
  if (!group.wrapped_key) throw BackupFormatError(name + " has no WPKY record");
  if (group.wrapped_key->size() != WRAPPED_KEY_BYTES) {
    throw BackupFormatError(name + "'s WPKY is not " + std::to_string(WRAPPED_KEY_BYTES) + " bytes");
  }
  keybag.class_keys.push_back({protection_class, std::string(*group.wrapped_key)});
}

}  // namespace

BackupKeybag parse_backup_keybag(std::string_view bytes) {
  const std::vector<Record> records = records_of(bytes);
  BackupKeybag keybag;
  bool has_salt = false, has_iterations = false, has_passcode_salt = false, has_passcode_iterations = false;
  bool seen_bag_uuid = false;
  // Empty until the second UUID, which is how the loop tells the bag's own records from those of a
  // class.
  std::optional<ClassGroup> group;
  for (const Record& record : records) {
    if (record.tag == "UUID") {
      // The first UUID is the bag's own; each later one starts a class.
      if (group) add_class(keybag, *group);
      // emplace replaces the finished group with a fresh one, so no class inherits a WRAP or WPKY
      // from the one before it.
      if (seen_bag_uuid) group.emplace();
      seen_bag_uuid = true;
    } else if (group) {
      if (record.tag == "CLAS") {
        group->protection_class = number_in(record);
      } else if (record.tag == "WRAP") {
        group->wrap = number_in(record);
      } else if (record.tag == "WPKY") {
        // Its length is checked in add_class, once the whole group is read, because CLAS, WRAP and
        // WPKY may come in any order. Unknown tags are ignored.
        group->wrapped_key = record.value;
      }
    } else if (record.tag == "SALT") {
      keybag.salt = salt_in(record);
      has_salt = true;
    } else if (record.tag == "ITER") {
      keybag.iterations = rounds_in(record, MAX_BACKUP_KEY_ROUNDS);
      has_iterations = true;
    } else if (record.tag == "DPSL") {
      keybag.passcode_salt = salt_in(record);
      has_passcode_salt = true;
    } else if (record.tag == "DPIC") {
      keybag.passcode_iterations = rounds_in(record, MAX_BACKUP_PASSCODE_ROUNDS);
      has_passcode_iterations = true;
    }
  }
  // No UUID follows the last group to close it, so it is added here.
  if (group) add_class(keybag, *group);
  const std::pair<bool, const char*> required[] = {
      {has_salt, "SALT"}, {has_iterations, "ITER"}, {has_passcode_salt, "DPSL"}, {has_passcode_iterations, "DPIC"}};
  // Flags record presence, so a missing record is refused here rather than leaving an empty salt
  // or zero rounds in the keybag.
  for (const auto& [present, tag] : required) {
    if (!present) throw BackupFormatError(std::string("it has no ") + tag + " record");
  }
  if (keybag.class_keys.empty()) throw BackupFormatError("it holds no class key that the password opens");
  return keybag;
}

}  // namespace threadmere
