// The import of a calibration parameters file through the options reader.
#include "common/config/cal_params.h"
#include "common/ini/options_reader.h"
#include "common/io/number_format.h"

namespace tul {

// Every one of the fourteen options is registered with the reader before the file is processed.
// The lambda holds reader by reference, which stays valid because applyCalibrationParams finishes
// before reader goes out of scope.
CalParamsImport importCalibrationParams(const std::string &path, const CTULConfig &current,
                                        CTULConfig &result) {
  COptionsReader reader;
  for (const char *option : kCalParamOptions) {
    reader.setOption(option, COptionsReader::OptionUse::kFileOnly);
  }
  if (!reader.processFile(path)) {
    CalParamsImport outcome;
    outcome.message = format("Unable to read calibration file.\n%s", path);
    return outcome;
  }
  return applyCalibrationParams([&reader](const std::string &option) { return reader.getValue(option); },
                                path, current, result);
}

} // namespace tul
