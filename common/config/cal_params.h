// The calibration parameters text file (".cal.txt"): the survey and calibration tables of one set with
// its base frequency, frequency mode, geometry factor and model, as "option : values" lines that the
// options reader reads back. Frequencies are written in Hz.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/config/tul_config.h"

namespace tul {

// The whole file, line by line, with "\n" line ends (the file writer turns them into CR LF).
std::string calibrationParamsText(const CTULConfig &set);

// Writes the file through a temporary file. On failure message holds
// "Unable to create calibration file.\n%s" with the path and the old file is untouched.
bool exportCalibrationParams(const std::string &path, const CTULConfig &set, std::string &message);

// The value of a declared option as the options reader gives it, or nothing when the file lacks it.
using CalOptionLookup = std::function<std::optional<std::string>(const std::string &option)>;

// The fourteen options the import reads.
inline constexpr const char *kCalParamOptions[] = {"baseperiod", "freqmode", "gfact",     "TULtype",  "sFreq",
                                                   "sCoefIP",    "sCoefQ",   "sOffsetIP", "sOffsetQ", "cFreq",
                                                   "cCoefIP",    "cCoefQ",   "cOffsetIP", "cOffsetQ"};

struct CalParamsImport {
  bool ok = false;
  std::string message; // the failure text when !ok
  int optionsFound = 0;
  bool changed = false; // the result differs from the set it started from (full comparison)
};

// Applies the options to a copy of current and returns it in result; result is only written on
// success. Options the file lacks leave their part of the set as it was: without "sFreq" the survey
// table and both frequency lists stay, without "cFreq" the calibration table stays. With a frequency
// list, each of its table's four value lists takes exactly as many values, 0.0 for the ones missing.
// Fails, leaving result alone, when no option is present or the base frequency is not positive.
CalParamsImport applyCalibrationParams(const CalOptionLookup &lookup, const std::string &path,
                                       const CTULConfig &current, CTULConfig &result);

// Reads the file with the options reader and applies it (see applyCalibrationParams). A file that
// cannot be read fails with "Unable to read calibration file.\n%s".
CalParamsImport importCalibrationParams(const std::string &path, const CTULConfig &current,
                                        CTULConfig &result);

} // namespace tul
