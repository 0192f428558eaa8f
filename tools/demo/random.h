// The demo generator's only source of chance: xoshiro256** seeded through
// splitmix64, and the few ways the generator draws from it. Both are fixed
// algorithms, unlike std:: distributions, whose output differs between
// standard libraries. Probabilities are integers per mille so no floating
// point rounding can change an archive between machines.
//
// An Rng is a plain value: copy it to replay a stream. Use each one from one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace threadmere::demo {

// splitmix64's finalizer: spreads a seed (or any counter) over all 64 bits.
inline uint64_t mix64(uint64_t value) {
  value += 0x9E3779B97F4A7C15ULL;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (auto& word : state_) {
      word = mix64(seed);
      seed += 0x9E3779B97F4A7C15ULL;
    }
  }

  uint64_t next() {
    const uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const uint64_t shifted = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= shifted;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, bound); bound must be positive.
  uint64_t below(uint64_t bound) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * bound) >> 64);
  }
  int64_t between(int64_t low, int64_t high) {  // inclusive
    return low + static_cast<int64_t>(below(static_cast<uint64_t>(high - low) + 1));
  }
  bool per_mille(uint32_t chance) { return below(1000) < chance; }

  template <typename T>
  const T& pick(std::span<const T> items) {
    return items[below(items.size())];
  }

 private:
  static uint64_t rotl(uint64_t value, int shift) { return (value << shift) | (value >> (64 - shift)); }
  std::array<uint64_t, 4> state_{};
};

// A value drawn by weight from a small table.
template <typename T>
struct Weighted {
  uint32_t weight;
  T value;
};

template <typename T>
const T& pick_weighted(Rng& rng, std::span<const Weighted<T>> table) {
  uint64_t total = 0;
  for (const auto& row : table) total += row.weight;
  uint64_t draw = rng.below(total);
  for (const auto& row : table) {
    if (draw < row.weight) return row.value;
    draw -= row.weight;
  }
  return table.back().value;
}

// Inclusive bounds of a draw.
struct Range {
  int64_t low, high;
};

}  // namespace threadmere::demo
