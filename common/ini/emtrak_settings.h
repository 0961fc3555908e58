// The keys of "Emtrak.ini" (sections COMM, MISC and GPS), their defaults and the values written into
// a file that lacks them, so a fresh installation gets a complete file on its first start. Programs
// and tools that read or inspect the file use this table rather than repeating the keys.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tul {

class CIniEx;

struct EmtrakIniKey {
  std::string_view section;
  std::string_view key;
  // Written into the file when the key is missing; nullopt: never written by the start-up.
  std::optional<std::string_view> writtenIfMissing;
  // Used when the key is still missing when it is read.
  std::string_view defaultValue;
};

// In the order the start-up reads them (which is the order a fresh file lists them). Numbered keys
// appear with their first number: "AddFirmware%d" counts from 1 up to AddFirmwareCnt, "Label%d" is
// the display label of sensor n (only sensor 1's is written).
// showAUXgraph is written as 0 but read with the default 1. Recdump and Layerfitpath are written by
// the commands that start those programs (with the default program path), not at start-up.
inline constexpr auto kEmtrakIniKeys = std::to_array<EmtrakIniKey>({
    {"COMM", "PORT", "1", "1"},
    {"COMM", "BAUD", "115200", "115200"},
    {"MISC", "UsePGIS", "0", "0"},
    {"MISC", "UseLogger", "0", "0"},
    {"MISC", "showAUXgraph", "0", "1"},
    {"MISC", "LowerAUXLim", "30000", "30000"},
    {"MISC", "UpperAUXLim", "110000", "110000"},
    {"MISC", "AddFirmwareCnt", "0", "0"},
    {"MISC", "AddFirmware1", "", ""},
    {"MISC", "RunOnStartup", "", ""},
    {"MISC", "SyncMonitoring", "0", "0"},
    {"MISC", "logerrors", std::nullopt, "0"},
    {"MISC", "Label1", "ID01", "ID01"},
    {"MISC", "SurveyName", std::nullopt, ""},
    {"MISC", "SurveyNote1", std::nullopt, ""},
    {"MISC", "SurveyNote2", std::nullopt, ""},
    {"GPS", "UseDualGPS", "0", "0"},
    {"GPS", "PCGPSport", "0", "0"},
    {"GPS", "PCGPSbaud", "9600", "9600"},
    {"GPS", "PCGPSuse", "0", "0"},
    {"MISC", "Recdump", std::nullopt, ""},
    {"MISC", "Layerfitpath", std::nullopt, ""},
    {"GPS", "DSPport", std::nullopt, "1"},
});

// The settings the start-up takes from the file. Flags are "non-zero = on".
struct EmtrakSettings {
  int port = 1;                         // COMM PORT: COM port number of the sensor link
  int baud = 115200;                    // COMM BAUD: sensor link rate
  bool usePGIS = false;                 // MISC UsePGIS
  bool useLogger = false;               // MISC UseLogger
  bool showAUXgraph = false;            // MISC showAUXgraph
  int lowerAUXLim = 30000;              // MISC LowerAUXLim
  int upperAUXLim = 110000;             // MISC UpperAUXLim
  int addFirmwareCnt = 0;               // MISC AddFirmwareCnt
  std::vector<std::string> addFirmware; // MISC AddFirmware1 ... AddFirmware<AddFirmwareCnt>, as stored
  std::string runOnStartup;             // MISC RunOnStartup: opened when the PC GPS is (re)opened
  bool syncMonitoring = false;          // MISC SyncMonitoring
  bool logerrors = false;               // MISC logerrors: append errors to "DBG.log"
  std::string label1 = "ID01";          // MISC Label1: display label of sensor 1
  std::string surveyName;               // MISC SurveyName, trimmed
  std::string surveyNote1;              // MISC SurveyNote1, trimmed
  std::string surveyNote2;              // MISC SurveyNote2, trimmed
  bool useDualGPS = false;              // GPS UseDualGPS
  int PCGPSport = 0;                    // GPS PCGPSport: COM port of the PC-attached GPS, 0 = none
  int PCGPSbaud = 9600;                 // GPS PCGPSbaud
  bool PCGPSuse = false;                // GPS PCGPSuse
  std::string recdump;                  // MISC Recdump: capture export program, empty = default
  std::string layerfitpath;             // MISC Layerfitpath: inversion front end, empty = default
  int DSPport = 1;                      // GPS DSPport: sensor AUX port carrying its GPS's NMEA
};

// Reads every key of kEmtrakIniKeys, first writing each missing key that has a written-if-missing
// value into ini (in memory; the caller's write() or write-back stores the file). Keys are looked up
// with the file's own case rule.
EmtrakSettings readEmtrakSettings(CIniEx &ini);

// "Label%d" and "AddFirmware%d" for number n.
std::string sensorLabelKey(int sensorNumber);
std::string addFirmwareKey(int number);
// The display label of sensor n: MISC Label<n>, by default "ID%02d" with n.
std::string readSensorLabel(const CIniEx &ini, int sensorNumber);

// The rates at which the sensor link is searched, in order: 115200, 921600, 460800, 230400, except
// that a configured rate found among the last three swaps places with the first. Other rates leave
// the order as it is.
std::array<int, 4> sensorLinkBaudOrder(int configuredBaud);

} // namespace tul
