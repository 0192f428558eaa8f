/*
 * Checks the reading of a backup's key bag, a flat run of records that each hold a four-character
 * tag, a four-byte length and a value. phone_bag lists the records of a good bag and bag_of turns
 * such a list into bytes for parse_backup_keybag. The refusal tests copy that list and drop,
 * replace or append records, so its order is part of the tests: several cases pick a record by its
 * index.
 */
#include "store/backup_keybag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/backup_format_error.h"

namespace threadmere {
namespace {

// Highest byte first: 10'000 is 0x2710 and becomes 00 00 27 10. The braces build the string from
// four separate characters, so zero bytes are kept.
std::string number(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// Holds no length, because bag_of takes it from the value. A test that needs a false length has to
// write the bytes itself.
struct Record {
  std::string tag, value;
};

std::string bag_of(const std::vector<Record>& records) {
  std::string bag;
  for (const Record& record : records) bag += record.tag + number(static_cast<uint32_t>(record.value.size())) + record.value;
  return bag;
}

// The salts and wrapped keys differ in their fill letter, so a parser that mixed up two fields or
// two classes would fail the comparison.
const std::string SALT(20, 's');
const std::string PASSCODE_SALT(20, 'd');
const std::string WRAPPED_A(40, 'a');
const std::string WRAPPED_B(40, 'b');

// A phone's bag: its own records, then three classes, one of which only the
// device's key opens.
std::vector<Record> phone_bag() {
  // Indices used below: 5 is SALT, 6 ITER, 8 DPIC, 9 DPSL and 14 the WPKY of class 1. The first
  // UUID belongs to the bag itself and each later one begins a class. Insert a record before index
  // 14 and those cases change the wrong one.
  return {
      {"VERS", number(4)},       {"TYPE", number(1)},       {"UUID", std::string(16, 'u')},
      {"HMCK", std::string(40, 'h')}, {"WRAP", number(0)},  {"SALT", SALT},
      {"ITER", number(10'000)},  {"DPWT", number(1)},       {"DPIC", number(10'000'000)},
      {"DPSL", PASSCODE_SALT},
      {"UUID", std::string(16, '1')}, {"CLAS", number(1)},  {"WRAP", number(2)}, {"KTYP", number(0)},
      {"WPKY", WRAPPED_A},
      {"UUID", std::string(16, '2')}, {"CLAS", number(2)},  {"WRAP", number(1)}, {"KTYP", number(0)},
      {"WPKY", std::string(40, 'x')},
      {"UUID", std::string(16, '3')}, {"CLAS", number(3)},  {"WRAP", number(3)}, {"KTYP", number(0)},
      {"WPKY", WRAPPED_B},
  };
}

TEST(BackupKeybagTest, ReadsAPhonesBag) {
  const BackupKeybag keybag = parse_backup_keybag(bag_of(phone_bag()));
  EXPECT_EQ(keybag.salt, SALT);
  EXPECT_EQ(keybag.iterations, 10'000u);
  EXPECT_EQ(keybag.passcode_salt, PASSCODE_SALT);
  EXPECT_EQ(keybag.passcode_iterations, 10'000'000u);
  // WRAP 2 and 3 are kept and WRAP 1 is left out without an error. The keys stay in the order of
  // the bag.
  EXPECT_EQ(keybag.class_keys, (std::vector<KeybagClassKey>{{1, WRAPPED_A}, {3, WRAPPED_B}}))
      << "class 2 is wrapped with the device's key only";
}

// Every bag here is refused before a single round is spent.
TEST(BackupKeybagTest, RefusesDamagedAndHostileBags) {
  // Drops every record with the tag, not just the first. Without WPKY all three classes lack their
  // key, and the error names class 1, the first of them.
  const auto without = [](const std::string& tag) {
    std::vector<Record> records = phone_bag();
    std::erase_if(records, [&](const Record& record) { return record.tag == tag; });
    return bag_of(records);
  };
  const auto with = [](std::size_t index, Record replacement) {
    std::vector<Record> records = phone_bag();
    records[index] = std::move(replacement);
    return bag_of(records);
  };
  const std::string whole = bag_of(phone_bag());
  std::string length_past_end = bag_of({{"VERS", number(4)}});
  // Written by hand to claim 1000 bytes where only 20 follow. This bag has no SALT either, yet the
  // error is about the length, so the records are walked before missing ones are looked for.
  length_past_end += "DPSL" + number(1000) + std::string(20, 'd');
  // The tag cannot be printed, so the message must say "one of its records" instead of quoting it.
  const std::string unprintable_past_end = std::string("\x01\x02\x03\x04", 4) + number(99);
  // The added class is complete and well formed, so the repeated number 1 is the only thing wrong
  // with it.
  std::vector<Record> twice = phone_bag();
  twice.push_back({"UUID", std::string(16, '4')});
  twice.push_back({"CLAS", number(1)});
  twice.push_back({"WRAP", number(2)});
  twice.push_back({"WPKY", WRAPPED_B});
  // The group without CLAS is the last in the bag, with no further UUID to close it, so the check
  // has to run at the end of the input too.
  std::vector<Record> no_class = phone_bag();
  no_class.push_back({"UUID", std::string(16, '5')});
  no_class.push_back({"WRAP", number(2)});
  no_class.push_back({"WPKY", WRAPPED_B});
  std::vector<Record> device_only = phone_bag();
  // Keeps records 0 to 9, the bag's own, and drops the three classes. The class added next has
  // WRAP 1 and no WPKY, and what is reported is that no usable class is left, not the missing key.
  device_only.resize(10);
  device_only.push_back({"UUID", std::string(16, '6')});
  device_only.push_back({"CLAS", number(2)});
  device_only.push_back({"WRAP", number(1)});

  // The last record takes 4 + 4 + 40 bytes. Cutting 45 leaves 3 bytes of its head, while cutting 1
  // leaves a whole head that promises 40 bytes with 39 there, hence two different errors.
  const struct {
    const char* what;
    std::string bag;
    std::string error;
  } cases[] = {
      {"a record head cut short", whole.substr(0, whole.size() - WRAPPED_B.size() - 5), "its last record is cut short"},
      {"a value cut short", whole.substr(0, whole.size() - 1), "its WPKY record runs past the end"},
      {"a length past the end", length_past_end, "its DPSL record runs past the end"},
      {"an unprintable tag past the end", unprintable_past_end, "one of its records runs past the end"},
      {"no DPSL", without("DPSL"), "it has no DPSL record"},
      {"no DPIC", without("DPIC"), "it has no DPIC record"},
      {"no SALT", without("SALT"), "it has no SALT record"},
      {"no ITER", without("ITER"), "it has no ITER record"},
      {"no WPKY", without("WPKY"), "class 1 has no WPKY record"},
      {"a short WPKY", with(14, {"WPKY", std::string(39, 'a')}), "class 1's WPKY is not 40 bytes"},
      {"a short SALT", with(5, {"SALT", std::string(19, 's')}), "its SALT record is not a 20-byte salt"},
      {"a DPSL of another length", with(9, {"DPSL", std::string(32, 'd')}), "its DPSL record is not a 20-byte salt"},
      {"an ITER of two bytes", with(6, {"ITER", std::string(2, '\x10')}), "its ITER record is not a number"},
      {"no rounds", with(8, {"DPIC", number(0)}), "it asks for no rounds of DPIC"},
      {"more DPIC rounds than any phone", with(8, {"DPIC", number(100'000'001)}),
       "it asks for 100000001 rounds of DPIC, more than any phone uses (at most 100000000)"},
      {"the most a 32-bit count holds", with(8, {"DPIC", number(0xFFFFFFFF)}),
       "it asks for 4294967295 rounds of DPIC, more than any phone uses (at most 100000000)"},
      {"more ITER rounds than any phone", with(6, {"ITER", number(10'000'001)}),
       "it asks for 10000001 rounds of ITER, more than any phone uses (at most 10000000)"},
      {"a class named twice", bag_of(twice), "it names class 1 twice"},
      {"a class without CLAS", bag_of(no_class), "a class's records have no CLAS"},
      {"only the device's classes", bag_of(device_only), "it holds no class key that the password opens"},
      {"nothing at all", "", "it has no SALT record"},
  };
  for (const auto& c : cases) {
    try {
      parse_backup_keybag(c.bag);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const BackupFormatError& error) {
      EXPECT_EQ(error.what(), c.error) << c.what;
    }
  }
}

// Both limits are inclusive: the exact maximum is read here, while the table above refuses one
// round more, 10'000'001 for ITER and 100'000'001 for DPIC.
TEST(BackupKeybagTest, TakesTheLimitsThemselves) {
  std::vector<Record> records = phone_bag();
  records[6] = {"ITER", number(MAX_BACKUP_KEY_ROUNDS)};
  records[8] = {"DPIC", number(MAX_BACKUP_PASSCODE_ROUNDS)};
  const BackupKeybag keybag = parse_backup_keybag(bag_of(records));
  EXPECT_EQ(keybag.iterations, MAX_BACKUP_KEY_ROUNDS);
  EXPECT_EQ(keybag.passcode_iterations, MAX_BACKUP_PASSCODE_ROUNDS);
}

}  // namespace
}  // namespace threadmere
