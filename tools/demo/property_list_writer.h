// Writes Apple property lists, the description files of an iPhone or iPad
// backup, in both encodings they come in: XML text (Info.plist, Status.plist)
// and binary "bplist00" (Manifest.plist, and the keyed archives of file
// records in Manifest.db, whose objects refer to each other by UID). A
// PlistValue is a small tree built by the caller; dictionaries keep their
// keys in the order given. Pure functions of their input.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace threadmere::demo {

struct PlistValue;
struct PlistEntry;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::vector<PlistEntry>;

struct PlistDate {
  double seconds_since_2001 = 0;
};
struct PlistData {
  std::string bytes;
};
// A keyed archive's reference to another of its objects: its index in $objects.
struct PlistUid {
  uint32_t index = 0;
};

struct PlistValue {
  std::variant<bool, int64_t, std::string, PlistDate, PlistData, PlistUid, PlistArray, PlistDictionary> value;
};

struct PlistEntry {
  std::string key;
  PlistValue value;
};

std::string write_xml_plist(const PlistValue& root);
std::string write_binary_plist(const PlistValue& root);

}  // namespace threadmere::demo
