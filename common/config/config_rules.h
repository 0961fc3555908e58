// The editing rules of the configuration wizard and its dialogs, as checks the front end calls. Each
// check returns the text the front end shows, or nothing when the entry is acceptable; the front end
// decides how to show it. The bounds here are the bounds of what a set may hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/config/tul_config.h"

namespace tul {

// The Rx-coil and Bx-coil gains offered; the set stores the value, not its place in the list.
inline constexpr std::array<std::int32_t, 4> kCoilGains = {1, 2, 5, 10};

inline constexpr int kMinAveragingFactor = 1;
inline constexpr int kMaxAveragingFactor = 150;
inline constexpr std::size_t kMaxLabelCharacters = 19;
inline constexpr int kMaxGeneratedFrequencies = 55;
inline constexpr int kMinMovingFilter = 1;
inline constexpr int kMaxMovingFilter = 29;
// Above this current limit the transmitter board may be damaged.
inline constexpr int kSafeCurrentLimitAmps = 10;
// Frequency limits of a list are taken over only below this.
inline constexpr int kFrequencyLimitHz = 96000;

std::optional<std::string> checkCoilGain(const char *name, std::int32_t gain);
std::optional<std::string> checkAveragingFactor(std::int64_t baseperiodaver);
std::optional<std::string> checkLabel(const std::string &label);
std::optional<std::string> checkGeneratedFrequencyCount(std::int64_t count);
std::optional<std::string> checkMovingMean(std::int64_t movmean);
std::optional<std::string> checkMovingMedian(std::int64_t movmedian);

// All the bounds above for one set, in field order (gains, averaging factor, label, moving filters).
std::vector<std::string> checkSet(const CTULConfig &set);

// The question asked before a current limit above 10 A is taken: "Higher current then %d Amps may
// damage Tx board. Are you sure?" with 10; nothing at or below the limit.
std::optional<std::string> currentLimitQuestion(float imax);
// The limit that stands after the question: the requested one when the user said Yes and passed the
// service password check, else 10 A. A limit at or below 10 A always stands.
float currentLimitAfterQuestion(float requested, bool confirmedWithPassword);

// The receive page's note on the receive and transmit lists: "WARNING! Rx freqs: %d, Tx freqs: %d "
// when the counts differ, "WARNING! Rx freqs differ form Tx freqs" when the lists differ, else
// "Rx (as Tx) frequencies: %d".
std::string receiveTransmitNote(std::span<const std::int32_t> rx, std::span<const std::int32_t> tx);
bool receiveNoteIsWarning(std::span<const std::int32_t> rx, std::span<const std::int32_t> tx);

// In stepped mode the receive list is the transmit list and cannot be edited; the text explains why.
bool receiveListEditable(std::uint8_t freqMode);
inline constexpr const char *kSteppedModeReceiveText =
    "Stepped Frequency Mode\nRX freq = TX freq\n\nModification disabled";

// Shown when the frequency mode changes.
inline constexpr const char *kModeChangeWarning =
    "Change of mode operation mode may cause automatic change of\nfilters,BP averaging and Tx params";

// Where a frequency list is generated.
enum class FrequencyListPage { Transmit, CalibrationDialog };
// The message when the list generated holds fewer entries than requested (the grid could not give the
// spacing asked for): "TxPg:..." or "CalDlg:Less frequencies needed for fixed freq-spacing".
std::optional<std::string> spacingMessage(FrequencyListPage page, int requested, int produced);

// One entry of a frequency list: "%5i Hz", with " (even harmonic)" when the frequency is an even
// multiple of the base frequency.
std::string frequencyListEntry(std::int32_t frequencyHz, std::int32_t baseperiod);

// The frequency edit dialog: its spin control runs over the calibrated harmonics.
struct CalibrationRange {
  std::int32_t lowestHarmonic = 0;
  std::int32_t highestHarmonic = 0;
};
// The lowest and highest calibrated harmonic, or nothing for an empty table.
std::optional<CalibrationRange> calibrationRange(const CORRECTION &calibration);
// "Calibration range: (%d - %d)bp or (%d - %d)Hz" with the harmonics and the same in Hz of base.
std::string calibrationRangeText(const CalibrationRange &range, std::int32_t base);
// A harmonic the spin control may show: clamped into the range.
std::int32_t clampToCalibrationRange(std::int32_t harmonic, const CalibrationRange &range);

// Whether a lowest or highest frequency limit of a list is taken over.
bool acceptFrequencyLimit(std::int32_t frequencyHz);

// The output rate line of the user page: "%.3f samples per second.".
std::string outputRateText(const CTULConfig &set);

// The model choices of the user page, in their order, and the choice a model character selects (an
// unknown character selects the first).
struct ModelChoice {
  char type;
  const char *name;
};
inline constexpr std::array<ModelChoice, 5> kModelChoices = {
    {{'2', "TUL-2"}, {'3', "TUL-3"}, {'A', "TUL-2A"}, {'H', "TUL-2H"}, {'5', "TUL-5"}}};
std::size_t modelChoiceIndex(char TULtype);

// The moving filter dialog shows 0 as 1.
std::uint8_t movingFilterShown(std::uint8_t stored);

// The transmitter error threshold as the monitoring dialog shows it ("Tx-Ierr [%]") and back.
float errorThresholdPercent(float TxErrThres);
float errorThresholdFraction(float percent);

// The texts of the configuration file dialogs, for the front end.
inline constexpr const char *kTulFileFilter = "TUL config files (*.tul)|*.tul|";
inline constexpr const char *kTulFileDialogTitle = "Halvorn TUL configuration file";
inline constexpr const char *kExportParamsDialogTitle = "Export Calibration Parameters to";
inline constexpr const char *kParamsDefaultName = "*.txt";
inline constexpr const char *kExportParamsFilter = "Txt Files (*.txt)|*.txt| All Files (*.*)|*.*|";
inline constexpr const char *kImportParamsFilter = "Text Files (*.csv)|*.csv|All Files (*.*)|*.*||";
// Export and import of calibration parameters work on one sensor at a time.
inline constexpr const char *kOneSensorOnlyMessage =
    "Can't set parameters for all sensors.\nPlease select an individual sensor.";

// The document title after a configuration was opened from a file: "Active all Sensors" for all
// sensors (ID 0), else ".Active sensor id%02u : " and the set's label.
std::string sensorDocumentTitle(unsigned sensorId, const std::string &label);

} // namespace tul
