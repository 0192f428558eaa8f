#include "demo/address_book.h"

#include <map>
#include <vector>

#include "demo/people.h"

namespace threadmere::demo {
namespace {

// Blanks around an address are the typist's, not the address's.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string person_name(uint32_t person_index) {
  return std::string(first_name_of(person_index)) + " " + std::string(last_name_of(person_index));
}

std::string address_book_of(const ArchivePlan& plan) {
  std::map<uint32_t, std::vector<std::string_view>> addresses;  // by person, in handle order
  for (const HandleRow& handle : plan.handles) {
    if (handle.person != NO_INDEX) addresses[handle.person].push_back(trimmed(handle.id));
  }
  std::string book;
  for (const auto& [person, ids] : addresses) {
    book += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    book += "N:" + std::string(last_name_of(person)) + ";" + std::string(first_name_of(person)) + ";;;\r\n";
    book += "FN:" + person_name(person) + "\r\n";
    for (const std::string_view id : ids) {
      book += id.find('@') != std::string_view::npos ? "EMAIL:" : "TEL:";
      book += id;
      book += "\r\n";
    }
    book += "END:VCARD\r\n";
  }
  return book;
}

}  // namespace threadmere::demo
