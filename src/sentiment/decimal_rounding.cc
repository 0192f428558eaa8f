#include "sentiment/decimal_rounding.h"

#include <charconv>
#include <cmath>

namespace threadmere {
namespace {

// Powers of ten that a double holds exactly.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Prints the exact binary value correctly rounded, half to even, and reads
// the decimal back: right for every value, and slow.
double round_by_printing(double value, int digits) {
  char buffer[400];
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (printed.ec != std::errc()) return value;
  double rounded = value;
  std::from_chars(buffer, printed.ptr, rounded, std::chars_format::fixed);
  return rounded;
}

}  // namespace

double round_half_even(double value, int digits) {
  if (!std::isfinite(value)) return value;
  // Ties go to even on either side of zero, so the magnitude is rounded and
  // the sign put back (a zero keeps its sign: -0.00001 gives -0.0).
  const double magnitude = std::fabs(value);
  // The quick way needs an exact power of ten, a product far from underflow,
  // and a scaled value small enough that its rounding error stays far below
  // a quarter.
  if (digits < 0 || digits > 22 || magnitude < 1e-200 || magnitude * EXACT_POWERS_OF_TEN[digits] >= 0x1p40) {
    return round_by_printing(value, digits);
  }
  const double scale = EXACT_POWERS_OF_TEN[digits];
  // magnitude * scale exactly, as the rounded product plus its error (an fma
  // gives the error exactly).
  const double product = magnitude * scale;
  const double error = std::fma(magnitude, scale, -product);
  const double floor = std::floor(product);
  // Where the exact product stands against the midpoint between floor and
  // floor + 1. product - floor is exact, and so is fraction - 0.5 from a
  // quarter up; below a quarter the error cannot change the sign. A rounded
  // sum of two doubles has the sign of their exact sum.
  const double above_half = ((product - floor) - 0.5) + error;
  double whole = floor;
  if (above_half > 0 || (above_half == 0 && std::fmod(floor, 2.0) != 0)) whole = floor + 1;
  // An integer over an exact power of ten, divided once: the double nearest
  // to that decimal, which is what Python returns.
  return std::copysign(whole / scale, value);
}

}  // namespace threadmere
