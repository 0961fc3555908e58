/*
 * Computes calibration correction values at receive frequencies and builds the survey table from
 * them. interpolateCalibration checks the harmonic list, rounds the frequency to a harmonic of the
 * table's base, and returns a stored, neighbouring or fitted value. buildSurveyTable runs it for
 * each of the four correction columns at every receive harmonic, keeps the first failing code of
 * each row, and gathers one message per distinct failure through calInterpolationMessage. The new
 * table is built apart and moved into set.correction only at the end.
 */
#include "common/config/cal_interpolation.h"

#include <algorithm>

#include "common/io/number_format.h"
#include "common/math/general_math.h"

namespace tul {

CalInterpolation interpolateCalibration(std::span<const std::int32_t> harmonics,
                                        std::span<const float> values, std::int32_t baseHz,
                                        std::int32_t frequencyHz) {
  // Lists of different lengths use only their common prefix; extra harmonics or values are
  // ignored.
  const std::size_t n = std::min(harmonics.size(), values.size());
  const std::span<const std::int32_t> c = harmonics.first(n);
  const std::span<const float> y = values.first(n);
  const auto valueOf = [](int code, float value) { return CalInterpolation{code, true, value}; };

  // Order is checked before the base. Equal neighbours also count as not increasing.
  for (std::size_t i = 1; i < n; ++i) {
    if (c[i] <= c[i - 1]) {
      return CalInterpolation{kCalFrequenciesNotIncreasing, false, 0.0f};
    }
  }
  if (baseHz <= 0) {
    return CalInterpolation{kCalOutOfRange, false, 0.0f};
  }
  // The nearest harmonic; 64-bit so that no frequency can overflow the rounding.
  const std::int64_t h = (static_cast<std::int64_t>(baseHz) / 2 + frequencyHz) / baseHz;
  for (std::size_t i = 0; i < n; ++i) {
    if (c[i] == h) {
      return valueOf(kCalInterpolationOk, y[i]);
    }
  }
  // k is the first row whose harmonic exceeds h, or n when h is above every row.
  const std::size_t k = static_cast<std::size_t>(
      std::find_if(c.begin(), c.end(), [h](std::int32_t ci) { return h < ci; }) - c.begin());
  const bool above = k == n;
  // An even harmonic takes the row above it: y[0] below the table, the last row above it. With an
  // empty table, an even harmonic falls through to the fit.
  if (h % 2 == 0 && n > 0) {
    return valueOf(kCalInterpolationOk, above ? y[n - 1] : y[k]);
  }
  // Between rows: the quadratic fit of the calibration rules, taken in Hz of the table's base at the
  // rounded harmonic.
  int status = CGeneralMath::kInterpolated;
  // Interpolate may overwrite status. kTooFewPoints is the only code that leaves the result
  // without a value.
  const float value = CGeneralMath::Interpolate(c, static_cast<double>(baseHz), y,
                                                static_cast<double>(h) * static_cast<double>(baseHz), status);
  return CalInterpolation{status, status != CGeneralMath::kTooFewPoints, value};
}

std::optional<ConfigMessage> calInterpolationMessage(int code, std::int32_t frequencyHz) {
  switch (code) {
  case kCalFrequenciesNotIncreasing:
    return ConfigMessage{ConfigMessageLevel::Debug, 5000, "Calibrating freqs are not\nin increasing order."};
  case kCalTooFewFrequencies:
    return ConfigMessage{ConfigMessageLevel::Error, 5000, "Minimum of 3 calibrating\nfrequencies required."};
  case kCalOutOfRange:
    return ConfigMessage{ConfigMessageLevel::Error, 5000,
                         format("Frequency=%dHz is out\nof calibration range!", frequencyHz)};
  default:
    return std::nullopt;
  }
}

bool SurveyTableBuild::allOk() const {
  return std::all_of(rowCodes.begin(), rowCodes.end(), [](int code) { return code == kCalInterpolationOk; });
}

SurveyTableBuild buildSurveyTable(CTULConfig &set) {
  SurveyTableBuild build;
  const CORRECTION &cal = set.calibration;
  CORRECTION table;
  table.aFreq = set.RxFreqArray;
  const std::pair<const std::vector<float> *, std::vector<float> *> columns[] = {
      {&cal.aCoefIP, &table.aCoefIP},
      {&cal.aCoefQ, &table.aCoefQ},
      {&cal.aOffsetIP, &table.aOffsetIP},
      {&cal.aOffsetQ, &table.aOffsetQ},
  };
  for (const std::int32_t harmonic : set.RxFreqArray) {
    // The product is formed in 64 bits and then narrowed to 32 bits.
    const std::int32_t frequencyHz =
        static_cast<std::int32_t>(static_cast<std::int64_t>(harmonic) * set.baseperiod);
    int rowCode = kCalInterpolationOk;
    for (const auto &[source, target] : columns) {
      const CalInterpolation result =
          interpolateCalibration(cal.aFreq, *source, set.baseperiodcal, frequencyHz);
      target->push_back(result.value);
      // Only the first non-zero code of the row's four columns is kept; later columns still add
      // their values.
      if (rowCode == kCalInterpolationOk) {
        rowCode = result.code;
      }
    }
    build.rowCodes.push_back(rowCode);
    if (auto message = calInterpolationMessage(rowCode, frequencyHz)) {
      // Messages are compared whole. Out-of-range messages include the frequency, so each such
      // frequency adds its own message.
      if (std::find(build.messages.begin(), build.messages.end(), *message) == build.messages.end()) {
        build.messages.push_back(std::move(*message));
      }
    }
  }
  set.correction = std::move(table);
  return build;
}

} // namespace tul
