#include "sentiment/decimal_rounding.h"

#include <gtest/gtest.h>

#include <cmath>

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
