#include "sentiment/decimal_rounding.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace threadmere {
namespace {

// Python's round(): the exact binary value decides, exact halves go to the
// even digit. x*1000 and std::round get several of these wrong.
TEST(DecimalRoundingTest, RoundsLikePython) {
  const struct {
    double value;
    int digits;
    double want;
  } cases[] = {
      {0.5625, 3, 0.562},    // exact half, down to even
      {0.4375, 3, 0.438},    // exact half, up to even
      {0.03125, 4, 0.0312},  // exact half at four places
      {2.675, 2, 2.67},      // stored just below 2.675
      {1.0005, 3, 1.0},      // stored just below 1.0005
      {0.0, 3, 0.0},
      {1.0, 3, 1.0},
      {0.8444999999999999, 4, 0.8445},
      {-0.58485, 4, -0.5848},  // stored as -0.5848499999...
      {0.99995, 4, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_half_even(c.value, c.digits), c.want) << c.value << " to " << c.digits;
  }
}

// The exact binary value printed with the precision and read back: slow,
// and right by the C++ library's own guarantee.
double printed_and_read(double value, int digits) {
  char buffer[400];
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  double read = 0.0;
  std::from_chars(buffer, printed.ptr, read, std::chars_format::fixed);
  return read;
}

// Exact halves, their neighbours one unit in the last place away, and a
// spread of other values, at the scorer's precisions and around them.
TEST(DecimalRoundingTest, AgreesWithPrintingTheExactValue) {
  std::vector<double> values;
  for (int64_t numerator = 0; numerator <= 4096; ++numerator) {
    const double half_steps = static_cast<double>(numerator) / 4096.0;  // every k / 2^12, halves included
    values.push_back(half_steps);
    values.push_back(std::nextafter(half_steps, 0.0));
    values.push_back(std::nextafter(half_steps, 2.0));
  }
  for (int64_t tenth = 0; tenth <= 20000; ++tenth) {
    const double decimal = static_cast<double>(tenth) / 20000.0 + 0.00005;  // midpoints of four places, as stored
    values.push_back(decimal);
    values.push_back(std::nextafter(decimal, 0.0));
    values.push_back(std::nextafter(decimal, 2.0));
  }
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int draw = 0; draw < 20000; ++draw) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    values.push_back(static_cast<double>(state >> 11) * 0x1p-53 * 2000.0 - 1000.0);
  }
  for (const double value : {1e-200, 3e-150, 123456.5, 2.5, 0.125, 1e9 + 0.5}) values.push_back(value);
  for (const double magnitude : values) {
    for (const double value : {magnitude, -magnitude}) {
      for (const int digits : {0, 1, 2, 3, 4, 6}) {
        const double want = printed_and_read(value, digits);
        const double got = round_half_even(value, digits);
        ASSERT_TRUE(got == want && std::signbit(got) == std::signbit(want))
            << std::hexfloat << value << " to " << digits << ": want " << want << ", got " << got;
      }
    }
  }
}

TEST(DecimalRoundingTest, KeepsTheSignOfZero) {
  for (double value : {-0.0, -0.00004, -1e-17}) {
    const double rounded = round_half_even(value, 4);
    EXPECT_EQ(rounded, 0.0) << value;
    EXPECT_TRUE(std::signbit(rounded)) << value;
  }
  EXPECT_FALSE(std::signbit(round_half_even(0.00004, 4)));
}

TEST(DecimalRoundingTest, LeavesNonFiniteValuesAlone) {
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 3)));
  EXPECT_EQ(round_half_even(INFINITY, 3), INFINITY);
  EXPECT_EQ(round_half_even(1e300, 3), 1e300);
}

}  // namespace
}  // namespace threadmere
