// The settings dump (".cfg.txt"): a readable listing of a sensor's working and calibration set,
// written after each calibration step, by "Export Settings", and for a configuration file.
#pragma once

#include <string>
#include <vector>

#include "common/config/tul_config.h"

namespace tul {

// Why a dump is written; the calibration steps name their block, the dump of a file has its own
// heading.
enum class SettingsDumpReason : int {
  AfterQCoilCal = 1,
  AfterCalFerriteCal = 2,
  AfterCalFreeAirCal = 3,
  FromFile = 5,
  AfterWrkFerriteCal = 6,
  AfterWrkFreeAirCal = 7,
  AfterAdjustCal = 8,
};

struct SettingsDumpSource {
  SettingsDumpReason reason = SettingsDumpReason::FromFile;
  int sensorId = 0;
  // The firmware reported by the found sensors, one entry per sensor, each starting "ID%02u:". A
  // sensor without an entry is written as "Sensor Unavailable" (except for the dump of a file).
  std::vector<std::string> firmwareList;
  std::string filePath; // the file the configuration came from, for SettingsDumpReason::FromFile
};

// One block with "\n" line ends; the working set's block carries the partial calibration section.
std::string settingsDumpBlock(const CTULConfig &set, bool withPartialCalibration,
                              const SettingsDumpSource &source);

// The two blocks of one sensor: working set, then calibration set.
std::string settingsDumpText(const CTULWCCfg &cfg, const SettingsDumpSource &source);

// Creates the file anew (through a temporary file) with CR LF line ends. On failure message holds
// "Unable to create calibration file.\n%s" with the path, and an existing file is untouched.
bool writeSettingsDump(const std::string &path, const std::string &text, std::string &message);

} // namespace tul
