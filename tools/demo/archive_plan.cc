/*
 * Mixes a seed and an index into 128 repeatable bits and writes them as GUID text, keeping no
 * state between calls.
 */
#include "demo/archive_plan.h"

#include "demo/random.h"

namespace threadmere::demo {

Guid make_guid(uint64_t namespace_seed, uint64_t index) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  uint64_t high = mix64(namespace_seed ^ mix64(index * 2 + 1));
  uint64_t low = mix64(namespace_seed + mix64(index * 2 + 2));
  high = (high & ~0xF000ULL) | 0x4000ULL;  // version 4
  // Sets the top two bits to binary 10, the variant, so the 17th digit is 8, 9, A or B.
  low = (low & ~(0xC000ULL << 48)) | (0x8000ULL << 48);
  Guid guid{};
  int position = 0;
  for (int nibble = 0; nibble < 32; ++nibble) {
    if (nibble == 8 || nibble == 12 || nibble == 16 || nibble == 20) guid.text[position++] = '-';
    const uint64_t word = nibble < 16 ? high : low;
    guid.text[position++] = HEX[(word >> (60 - 4 * (nibble % 16))) & 0xF];
  }
  guid.text[36] = '\0';
  return guid;
}

}  // namespace threadmere::demo
