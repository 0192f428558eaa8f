// A libFuzzer target for the property list reader, which reads the
// description files an iPhone or iPad backup leaves beside its data. Each
// input is read as a property list; it must come out as a value or as a
// PropertyListError, never anything else, and every string and key in a
// value must be valid UTF-8. Built with THREADMERE_FUZZ_SEED_WRITER, the file
// is instead a program that writes seed files (both forms, written by the
// demo generator's writer) into the folder named on its command line.
//
//   work=/tmp/threadmere-plist-fuzz; mkdir -p $work/corpus $work/seeds
//   sources="fuzz/property_list_fuzz.cc src/store/property_list.cc tools/demo/property_list_writer.cc"
//   clang++ -std=c++20 -g -O1 -Isrc -Itools -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
//     $sources -o $work/plist_fuzz
//   clang++ -std=c++20 -O1 -Isrc -Itools -DTHREADMERE_FUZZ_SEED_WRITER $sources -o $work/seed_writer
//   $work/seed_writer $work/seeds
//   $work/plist_fuzz -max_total_time=300 -max_len=4096 -timeout=10 $work/corpus $work/seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "demo/property_list_writer.h"
#include "store/property_list.h"

namespace {

// Kept apart from the reader's own check, so one cannot hide a fault in the other.
bool valid_utf8(std::string_view text) {
  size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || index + length > text.size()) return false;
    uint32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t offset = 1; offset < length; ++offset) {
      const auto next = static_cast<unsigned char>(text[index + offset]);
      if ((next >> 6) != 0x2) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < smallest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    index += length;
  }
  return true;
}

void check(const threadmere::PropertyList& value) {
  if (const auto text = value.string(); text && !valid_utf8(*text)) std::abort();
  if (const auto date = value.date()) threadmere::property_list_date_text(*date);
  if (const auto* items = value.array()) {
    for (const auto& item : *items) check(item);
  }
  if (const auto* entries = value.dictionary()) {
    for (const auto& [key, item] : *entries) {
      if (!valid_utf8(key)) std::abort();
      check(item);
    }
  }
}

}  // namespace

#ifndef THREADMERE_FUZZ_SEED_WRITER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    check(threadmere::parse_property_list(std::string_view(reinterpret_cast<const char*>(data), size)));
  } catch (const threadmere::PropertyListError&) {
  }
  return 0;
}

#else

#include <fstream>

int main(int argc, char** argv) {
  using namespace threadmere::demo;
  if (argc != 2) return 2;
  const PlistValue manifest{PlistDictionary{
      {"IsEncrypted", PlistValue{false}},
      {"Date", PlistValue{PlistDate{773010845}}},
      {"Lockdown", PlistValue{PlistDictionary{{"DeviceName", PlistValue{std::string("Ann\u2019s iPhone \U0001F4F1")}}}}},
      {"BackupKeyBag", PlistValue{PlistData{std::string("VERS\0\0\0\x04", 8)}}},
      {"Count", PlistValue{int64_t{-70000}}},
      {"List", PlistValue{PlistArray{PlistValue{true}, PlistValue{std::string(20, 'x')}, PlistValue{PlistArray{}}}}},
  }};
  const std::string seeds[] = {write_binary_plist(manifest), write_xml_plist(manifest)};
  int index = 0;
  for (const std::string& seed : seeds) {
    std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(index++), std::ios::binary) << seed;
  }
  return 0;
}

#endif
