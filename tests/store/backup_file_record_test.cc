/*
 * Checks how the record of one backed-up file is read. parse_backup_file_record takes the bytes of
 * a binary property list in keyed-archive form and gives back size, protection class and an
 * optional encryption key, or throws BackupFormatError. Well-formed records come from
 * demo::keyed_archive_of, while archive_of builds the odd and damaged ones by hand, so that a
 * single object or reference can be wrong. The refusal test compares whole messages, so rewording
 * an error in the parser means changing its table too.
 */
#include "store/backup_file_record.h"

#include <gtest/gtest.h>

#include <string>

#include "demo/backup_encryption.h"
#include "demo/property_list_writer.h"
#include "store/backup_format_error.h"

namespace threadmere {
namespace {

using demo::PlistArray;
using demo::PlistData;
using demo::PlistDictionary;
using demo::PlistUid;
using demo::PlistValue;

// 44 bytes: four for the class number 3, low byte first, then 40 of wrapped key. The explicit
// length 4 keeps the zero bytes, at which a plain C string would end.
const std::string KEY = std::string("\x03\0\0\0", 4) + std::string(40, 'w');

// A keyed archive whose root object is file and whose other objects follow.
std::string archive_of(PlistDictionary file, PlistArray others = {}) {
  // Positions matter, since a PlistUid is an index into this array: "$null" is 0, file is 1, which
  // $top names as the root, and the first of others is 2.
  PlistArray objects{PlistValue{std::string("$null")}, PlistValue{std::move(file)}};
  for (PlistValue& other : others) objects.push_back(std::move(other));
  return demo::write_binary_plist(PlistValue{PlistDictionary{
      {"$archiver", PlistValue{std::string("NSKeyedArchiver")}},
      {"$top", PlistValue{PlistDictionary{{"root", PlistValue{PlistUid{1}}}}}},
      {"$objects", PlistValue{std::move(objects)}},
  }});
}

TEST(BackupFileRecordTest, ReadsTheGeneratorsRecords) {
  demo::MbFile file;
  file.relative_path = "Library/SMS/sms.db";
  // More than 32 bits can hold (4294967295 at most), so a size narrowed on the way would show.
  file.size = 123456789012;
  file.protection_class = 3;
  file.mode = 0100644;
  file.encryption_key = KEY;
  const BackupFileRecord record = parse_backup_file_record(demo::keyed_archive_of(file));
  EXPECT_EQ(record.size, 123456789012u);
  EXPECT_EQ(record.protection_class, 3u);
  EXPECT_EQ(record.encryption_key, KEY);

  // A size of 0 is a valid record, unlike a missing Size, and an absent key reads as nullopt
  // rather than as an empty string.
  file.encryption_key.reset();
  file.size = 0;
  const BackupFileRecord empty = parse_backup_file_record(demo::keyed_archive_of(file));
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.encryption_key, std::nullopt);
}

// NSData archived as the data object itself, not as a dictionary holding it.
TEST(BackupFileRecordTest, ReadsAKeyStoredAsBareData) {
  // PlistUid{2} leads straight to the PlistData passed in others. ProtectionClass is left out as
  // well, and its absence reads as 0 instead of being an error.
  const BackupFileRecord record = parse_backup_file_record(archive_of(
      {{"Size", PlistValue{int64_t{10}}}, {"EncryptionKey", PlistValue{PlistUid{2}}}}, {PlistValue{PlistData{KEY}}}));
  EXPECT_EQ(record.encryption_key, KEY);
  EXPECT_EQ(record.protection_class, 0u);
}

TEST(BackupFileRecordTest, RefusesWhatIsNoFileRecord) {
  const auto damaged = [](const char* what) { return std::string("its record in Manifest.db is damaged (") + what + ")"; };
  // Size must be a number of at least 0, so absent, text and -1 all give "no Size". A reference is
  // checked before what it points to: index 9 among two objects refers to no object, while index 2
  // finds text and fails as not being data.
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"no property list", "MBFile", damaged("not a property list")},
      {"a plain dictionary", demo::write_binary_plist(PlistValue{PlistDictionary{{"Size", PlistValue{int64_t{1}}}}}),
       damaged("not a keyed archive")},
      {"no Size", archive_of({{"ProtectionClass", PlistValue{int64_t{3}}}}), damaged("no Size")},
      {"a Size of text", archive_of({{"Size", PlistValue{std::string("12")}}}), damaged("no Size")},
      {"a negative Size", archive_of({{"Size", PlistValue{int64_t{-1}}}}), damaged("no Size")},
      {"a class of text", archive_of({{"Size", PlistValue{int64_t{1}}}, {"ProtectionClass", PlistValue{std::string("3")}}}),
       damaged("ProtectionClass is not a class")},
      {"a class past 32 bits",
       archive_of({{"Size", PlistValue{int64_t{1}}}, {"ProtectionClass", PlistValue{int64_t{1} << 40}}}),
       damaged("ProtectionClass is not a class")},
      {"a key that refers past the objects",
       archive_of({{"Size", PlistValue{int64_t{1}}}, {"EncryptionKey", PlistValue{PlistUid{9}}}}),
       damaged("EncryptionKey refers to no object")},
      {"a key that is text",
       archive_of({{"Size", PlistValue{int64_t{1}}}, {"EncryptionKey", PlistValue{PlistUid{2}}}},
                  {PlistValue{std::string("key")}}),
       damaged("EncryptionKey is not data")},
      {"a root that refers past the objects",
       demo::write_binary_plist(PlistValue{PlistDictionary{
           {"$top", PlistValue{PlistDictionary{{"root", PlistValue{PlistUid{5}}}}}},
           {"$objects", PlistValue{PlistArray{PlistValue{std::string("$null")}}}}}}),
       damaged("its root refers to no object")},
      {"a root that is no object",
       demo::write_binary_plist(PlistValue{PlistDictionary{
           {"$top", PlistValue{PlistDictionary{{"root", PlistValue{PlistUid{0}}}}}},
           {"$objects", PlistValue{PlistArray{PlistValue{std::string("$null")}}}}}}),
       damaged("its root is not an object")},
  };
  // A record that parses reaches ADD_FAILURE, and an exception of another type leaves the loop and
  // fails the test.
  for (const auto& c : cases) {
    try {
      parse_backup_file_record(c.bytes);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const BackupFormatError& error) {
      EXPECT_EQ(error.what(), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace threadmere
