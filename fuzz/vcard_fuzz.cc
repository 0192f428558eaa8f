// A libFuzzer target for the vCard reader. Each input is read as a contacts
// file; every text that comes out must be valid UTF-8, every contact must
// build a full details record, and each number and address must match itself.
// Built with THREADMERE_FUZZ_SEED_WRITER, the file is instead a program that
// writes seed files into the folder named on its command line.
//
//   work=/tmp/threadmere-vcard-fuzz; mkdir -p $work/corpus $work/seeds
//   sources="fuzz/vcard_fuzz.cc src/shell/contacts/vcard_parser.cc src/shell/contacts/contact_matching.cc
//     src/shell/contacts/contact_display_names.cc src/shell/contacts/contacts_helper.cc
//     src/shell/contacts/vcard_contact_store.cc src/text/text_rules.cc"
//   icu="$(pkg-config --cflags --libs icu-uc icu-i18n)"
//   clang++ -std=c++20 -g -O1 -Isrc -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
//     $sources $icu -o $work/vcard_fuzz
//   clang++ -std=c++20 -O1 -Isrc -DTHREADMERE_FUZZ_SEED_WRITER $sources $icu -o $work/seed_writer
//   $work/seed_writer $work/seeds
//   $work/vcard_fuzz -max_total_time=300 -max_len=4096 -timeout=10 $work/corpus $work/seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/contacts/contact_display_names.h"
#include "shell/contacts/contact_matching.h"
#include "shell/contacts/contacts_helper.h"
#include "shell/contacts/vcard_parser.h"

namespace {

// Kept apart from the text rules' own check, so one cannot hide a fault in the other.
bool is_well_formed_utf8(std::string_view text) {
  size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index]);
    const size_t length = lead < 0x80   ? 1
                          : lead < 0xC2 ? 0
                          : lead < 0xE0 ? 2
                          : lead < 0xF0 ? 3
                          : lead < 0xF5 ? 4
                                        : 0;
    if (length == 0 || text.size() - index < length) return false;
    uint32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t offset = 1; offset < length; ++offset) {
      const auto next = static_cast<unsigned char>(text[index + offset]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < SMALLEST[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    index += length;
  }
  return true;
}

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

#ifndef THREADMERE_FUZZ_SEED_WRITER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace threadmere::contacts;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const VcardContents contents = parse_vcards(input);
  for (const StoredContact& contact : contents.contacts) {
    for (const std::string* part : {&contact.given_name, &contact.family_name, &contact.nickname, &contact.organization}) {
      require(is_well_formed_utf8(*part));
    }
    for (const std::string& number : contact.phone_numbers) {
      require(is_well_formed_utf8(number));
      require(phone_numbers_match(number, number) == !phone_match_keys(number).empty());
    }
    for (const std::string& address : contact.email_addresses) {
      require(is_well_formed_utf8(address));
      require(email_addresses_match(address, address) == !email_match_key(address).empty());
    }
    require(is_well_formed_utf8(batch_display_name(contact)));
    require(ContactsHelper::_contact_to_dict(contact).size() == 7);
  }
  return 0;
}

#else

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: seed_writer <folder>\n";
    return 2;
  }
  const char* seeds[] = {
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nORG:Acme\\, Inc.;Sales;\r\n"
      "item1.TEL;type=CELL;type=pref:+1 (555) 010-2030\r\nitem1.X-ABLabel:_$!<Mobile>!$_\r\n"
      "item2.EMAIL;type=INTERNET:ann@example.com\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\nVERSION:4.0\nN:Stone;Bo;;;\nNICKNAME:Bobby,Bob\n"
      "TEL;VALUE=uri;TYPE=\"voice,home\";PREF=1:tel:+1-555-010-2030;ext=7\nEMAIL;PREF=1:bo@example.org\nEND:VCARD\n",
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=96zt=C3=BCrk;Ay=\r\n=C5=9Fe;;;\r\n"
      "ORG;QUOTED-PRINTABLE:Caf=C3=A9\r\nTEL;CELL;PREF:5550102030\r\nAGENT:\r\nBEGIN:VCARD\r\nN:Agent;;;;\r\n"
      "END:VCARD\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=F6rg\r\n"
      "NICKNAME;CHARSET=Shift_JIS:\x83\x5E\x83\x8D\r\nFN;ENCODING=b;CHARSET=UTF-8:QW5uIEzDqWU=\r\nEND:VCARD\r\n",
      "\xEF\xBB\xBF" "begin:vcard\rn:O\\;Brien;Mary\\, Jr.;;;\rEMAIL:ann@exa\r\n\tmple.com\rEND:VCARD\r"
      "BEGIN:VCARD\r\nBEGIN:X-BLOCK\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Acme\r\nORG:Acme\r\nEND:VCARD\r\n",
  };
  const std::filesystem::path folder = argv[1];
  int index = 0;
  for (const char* seed : seeds) {
    std::ofstream(folder / ("seed" + std::to_string(index++) + ".vcf"), std::ios::binary) << seed;
  }
  return 0;
}

#endif
