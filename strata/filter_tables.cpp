#include "strata/filter_tables.h"

#include <cmath>

namespace tul::strata::detail {

const std::array<double, kFilterLength> &filterAbscissae() {
  // Computed once and never changed: every evaluation divides these by its length scale.
  static const std::array<double, kFilterLength> abscissae = [] {
    std::array<double, kFilterLength> values{};
    const double decadeStep = static_cast<double>(0.1f);
    for (std::size_t i = 0; i < kFilterLength; ++i) {
      const double exponent = (static_cast<double>(i) + 1.0 - 54.0) * decadeStep;
      values[i] = std::pow(10.0, exponent);
    }
    return values;
  }();
  return abscissae;
}

} // namespace tul::strata::detail
