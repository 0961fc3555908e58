/*
 * Fills EmtrakSettings from an INI file through the kEmtrakIniKeys table. Each setting names its
 * row by key through rowOf, and the small readers text, number and flag fetch it with that row's
 * default. readEmtrakSettings first writes the missing keys that have a written-if-missing value
 * and only then reads. On a fresh file, the written value, not the default, is therefore what
 * comes back.
 */
#include "common/ini/emtrak_settings.h"

#include "common/ini/ini_ex.h"

#include <algorithm>
#include <utility>

namespace tul {

namespace {

constexpr std::string_view kMisc = "MISC";

// Compile-time look-up, so a key missing from the table stops the build.
consteval std::size_t rowOf(std::string_view key) {
  for (std::size_t i = 0; i < kEmtrakIniKeys.size(); ++i) {
    if (kEmtrakIniKeys[i].key == key) {
      return i;
    }
  }
  throw "not a key of the Emtrak INI table";
}

std::string text(const CIniEx &ini, std::size_t row) {
  const EmtrakIniKey &entry = kEmtrakIniKeys[row];
  return ini.getValue(entry.section, entry.key, entry.defaultValue);
}

int number(const CIniEx &ini, std::size_t row) {
  const EmtrakIniKey &entry = kEmtrakIniKeys[row];
  // std::stoi parses the table's default on every call, whether or not the key is present. Every
  // row read through number or flag has a decimal default.
  return ini.getInt(entry.section, entry.key, std::stoi(std::string(entry.defaultValue)));
}

bool flag(const CIniEx &ini, std::size_t row) {
  return number(ini, row) != 0;
}

// Only spaces and tabs count as blanks, and an all-blank value becomes empty.
std::string trimmed(const std::string &value) {
  const char *blanks = " \t";
  std::size_t first = value.find_first_not_of(blanks);
  if (first == std::string::npos) {
    return {};
  }
  std::size_t last = value.find_last_not_of(blanks);
  return value.substr(first, last - first + 1);
}

// "%02d"
std::string twoDigits(int value) {
  std::string digits = std::to_string(value);
  // 5 gives "05" and 12 gives "12". Negatives stay as they are, as with %02d.
  return value >= 0 && digits.size() < 2 ? "0" + digits : digits;
}

} // namespace

std::string sensorLabelKey(int sensorNumber) {
  return "Label" + std::to_string(sensorNumber);
}

std::string addFirmwareKey(int number) {
  return "AddFirmware" + std::to_string(number);
}

std::string readSensorLabel(const CIniEx &ini, int sensorNumber) {
  return ini.getValue(kMisc, sensorLabelKey(sensorNumber), "ID" + twoDigits(sensorNumber));
}

EmtrakSettings readEmtrakSettings(CIniEx &ini) {
  // Because writing comes before reading, showAUXgraph is written as 0 and reads back as 0 in a
  // fresh file, even though its default is 1.
  for (const EmtrakIniKey &entry : kEmtrakIniKeys) {
    if (entry.writtenIfMissing && !ini.hasKey(entry.section, entry.key)) {
      ini.setValue(entry.section, entry.key, *entry.writtenIfMissing);
    }
  }

  EmtrakSettings settings;
  settings.port = number(ini, rowOf("PORT"));
  settings.baud = number(ini, rowOf("BAUD"));
  settings.usePGIS = flag(ini, rowOf("UsePGIS"));
  settings.useLogger = flag(ini, rowOf("UseLogger"));
  settings.showAUXgraph = flag(ini, rowOf("showAUXgraph"));
  settings.lowerAUXLim = number(ini, rowOf("LowerAUXLim"));
  settings.upperAUXLim = number(ini, rowOf("UpperAUXLim"));
  settings.addFirmwareCnt = number(ini, rowOf("AddFirmwareCnt"));
  // A file cannot hold more numbered keys than keys, so a wild count never turns into a long loop.
  std::size_t keysInFile = 0;
  for (const CKSection &section : ini.sections()) {
    keysInFile += section.keys.size();
  }
  // A negative count reads no entries. One entry is pushed for each number from 1, whether or not
  // that key exists.
  const std::size_t wanted = static_cast<std::size_t>(std::max(settings.addFirmwareCnt, 0));
  for (std::size_t n = 1; n <= std::min(wanted, keysInFile); ++n) {
    settings.addFirmware.push_back(ini.getValue(kMisc, addFirmwareKey(static_cast<int>(n))));
  }
  settings.runOnStartup = text(ini, rowOf("RunOnStartup"));
  settings.syncMonitoring = flag(ini, rowOf("SyncMonitoring"));
  settings.logerrors = flag(ini, rowOf("logerrors"));
  // Read with its own "ID%02d" default rather than through the table row.
  settings.label1 = readSensorLabel(ini, 1);
  settings.surveyName = trimmed(text(ini, rowOf("SurveyName")));
  settings.surveyNote1 = trimmed(text(ini, rowOf("SurveyNote1")));
  settings.surveyNote2 = trimmed(text(ini, rowOf("SurveyNote2")));
  settings.useDualGPS = flag(ini, rowOf("UseDualGPS"));
  settings.PCGPSport = number(ini, rowOf("PCGPSport"));
  settings.PCGPSbaud = number(ini, rowOf("PCGPSbaud"));
  settings.PCGPSuse = flag(ini, rowOf("PCGPSuse"));
  settings.recdump = text(ini, rowOf("Recdump"));
  settings.layerfitpath = text(ini, rowOf("Layerfitpath"));
  settings.DSPport = number(ini, rowOf("DSPport"));
  return settings;
}

std::array<int, 4> sensorLinkBaudOrder(int configuredBaud) {
  std::array<int, 4> order{115200, 921600, 460800, 230400};
  // The search starts at index 1 because 115200 already leads. Example: 460800 gives {460800,
  // 921600, 115200, 230400}.
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i] == configuredBaud) {
      std::swap(order[0], order[i]);
      break;
    }
  }
  return order;
}

} // namespace tul
