// Correction values at one frequency from a calibration table, and the survey table built from the
// calibration table at every receive frequency.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/config/config_message.h"
#include "common/config/tul_config.h"

namespace tul {

enum CalInterpolationCode : int {
  kCalInterpolationOk = 0,
  kCalFrequenciesNotIncreasing = 1, // no value
  kCalTooFewFrequencies = 2,        // no value
  kCalOutOfRange = 3,               // the nearest end value is used
};

struct CalInterpolation {
  int code = kCalInterpolationOk;
  bool hasValue = false;
  float value = 0.0f; // 0 when there is no value
};

// The value of one table column at frequencyHz. The frequency is first rounded to the nearest
// harmonic of baseHz; a calibrated harmonic returns its stored value, an even harmonic between rows
// takes the row above (the last row above the table), any other harmonic a quadratic fit through the
// neighbouring rows (two fits blended inside the table). Only as many rows as both lists hold are
// used. A base of 0 or less places no frequency in the table: code 3 without a value.
CalInterpolation interpolateCalibration(std::span<const std::int32_t> harmonics,
                                        std::span<const float> values, std::int32_t baseHz,
                                        std::int32_t frequencyHz);

// The user message of a result code, or none for 0: "Calibrating freqs are not\nin increasing order."
// (debug), "Minimum of 3 calibrating\nfrequencies required." (error), "Frequency=%dHz is out\nof
// calibration range!" (error), each shown 5 s.
std::optional<ConfigMessage> calInterpolationMessage(int code, std::int32_t frequencyHz);

struct SurveyTableBuild {
  std::vector<int> rowCodes;           // per row: the first non-zero code of its four columns, else 0
  std::vector<ConfigMessage> messages; // one per distinct failure, in row order
  bool allOk() const;
};

// correction.aFreq becomes RxFreqArray; every row's four values are interpolated from the calibration
// table (base baseperiodcal) at harmonic x baseperiod Hz. A row whose interpolation gives no value
// holds 0 in that column, so the table keeps one row per receive frequency.
SurveyTableBuild buildSurveyTable(CTULConfig &set);

} // namespace tul
