// Rounding a double to a number of decimal places the way Python's
// round(x, digits) does it: the exact binary value is rounded, ties go to the
// even digit, and the result is the double nearest to that decimal. VADER's
// published scores are rounded this way, and x*1000 arithmetic is not the same
// (0.5625 rounds to 0.562 here). Pure and thread-safe.
#pragma once

namespace threadmere {

// digits from 0 to 17; the sign of zero survives (-0.00001 gives -0.0).
double round_half_even(double value, int digits);

}  // namespace threadmere
