// Reads arbitrary text as a calibration parameters file, through the options reader as the import
// does, and applies it to a calibrated set. An imported set must export to a text that imports back
// to the same tables and lists.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/config/cal_params.h"
#include "common/ini/options_reader.h"

namespace {

tul::CalParamsImport importText(std::string_view text, const tul::CTULConfig &current,
                                tul::CTULConfig &result) {
  tul::COptionsReader reader;
  for (const char *option : tul::kCalParamOptions) {
    reader.setOption(option, tul::COptionsReader::OptionUse::kFileOnly);
  }
  reader.processText(text);
  return tul::applyCalibrationParams([&reader](const std::string &option) { return reader.getValue(option); },
                                     "fuzz.txt", current, result);
}

tul::CTULConfig calibratedSet() {
  tul::CTULConfig set;
  set.RxFreqArray = set.TxFreqArray = {1, 3, 5};
  set.correction.aFreq = set.RxFreqArray;
  set.correction.aCoefIP = set.correction.aCoefQ = {1.0f, 1.0f, 1.0f};
  set.correction.aOffsetIP = set.correction.aOffsetQ = {0.5f, 0.5f, 0.5f};
  set.calibration = set.correction;
  return set;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const tul::CTULConfig current = calibratedSet();
  tul::CTULConfig imported;
  const tul::CalParamsImport outcome = importText(text, current, imported);
  if (!outcome.ok) {
    return 0;
  }
  if (imported.RxFreqArray != imported.correction.aFreq || imported.baseperiodcal != imported.baseperiod ||
      imported.baseperiod <= 0) {
    std::abort();
  }
  // Harmonics survive an export and import exactly: they are written as whole multiples of the base.
  // (A frequency below the base gives harmonic 0, which ends the list when read back.)
  const auto positive = [](const std::vector<std::int32_t> &list) {
    return std::all_of(list.begin(), list.end(), [](std::int32_t h) { return h > 0; });
  };
  // Bases far beyond the sensor's 24..32 Hz can make harmonic x base overflow the written integers.
  if (imported.baseperiod > 1000) {
    return 0;
  }
  tul::CTULConfig again;
  if (!importText(tul::calibrationParamsText(imported), imported, again).ok) {
    std::abort();
  }
  if ((positive(imported.correction.aFreq) && again.correction.aFreq != imported.correction.aFreq) ||
      (positive(imported.calibration.aFreq) && again.calibration.aFreq != imported.calibration.aFreq)) {
    std::abort();
  }
  return 0;
}
