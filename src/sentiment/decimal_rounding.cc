#include "sentiment/decimal_rounding.h"

#include <charconv>
#include <cmath>

namespace threadmere {

double round_half_even(double value, int digits) {
  if (!std::isfinite(value)) return value;
  // to_chars with a precision prints the exact binary value correctly
  // rounded, half to even, in the C locale whatever the process locale is.
  char buffer[400];
  const auto printed =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (printed.ec != std::errc()) return value;
  double rounded = value;
  std::from_chars(buffer, printed.ptr, rounded, std::chars_format::fixed);
  return rounded;
}

}  // namespace threadmere
