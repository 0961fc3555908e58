#pragma once
// The per-iteration diagnostic records of the inversion, in the two fixed-column layouts that
// earlier log readers expect.

#include "strata/strata.hpp"

#include <span>
#include <string>

namespace tul::strata::detail {

// An integer right-justified in `width` columns; asterisks when it does not fit.
std::string formatIntegerField(long value, int width);

// A real number in the 1P,Gw.d edit of fixed-column records: plain decimals with d significant
// digits followed by four blanks for magnitudes in [0.1, 10^d), otherwise one digit before the point,
// d after it and an exponent (E+dd, or +ddd beyond 99). Right-justified in `width` columns;
// asterisks when it does not fit.
std::string formatRealField(double value, int width, int digits);

// One record: the iteration number, then `values` (the misfit figure and the free parameters),
// continued on further lines after every 100 values. Ends with a line break.
std::string formatLogRecord(LogFormat format, int iteration, std::span<const double> values);

} // namespace tul::strata::detail
