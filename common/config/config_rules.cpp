/*
 * Implements the wizard's entry checks and display helpers. Each range check returns a ready
 * message or nothing, and checkSet collects the failing checks for a whole set. The remaining
 * functions turn set values into the texts and list positions the dialogs show, or turn dialog
 * values back into stored ones. All are stateless functions over the set and the bounds and tables
 * declared with them.
 */
#include "common/config/config_rules.h"

#include <algorithm>
#include <cstdint>

#include "common/io/number_format.h"

namespace tul {

namespace {

// Both bounds are inclusive. The value is 64-bit, so an entry too large for int is still compared
// and not wrapped; for example, 4294967297 as an averaging factor fails against 150.
std::optional<std::string> checkRange(const char *name, std::int64_t value, int lowest, int highest) {
  if (value < lowest || value > highest) {
    return format("%s: enter a value from %d to %d.", name, lowest, highest);
  }
  return std::nullopt;
}

} // namespace

// Only exact members of kCoilGains pass, so 0 or 3 fail; the message names the same four values.
std::optional<std::string> checkCoilGain(const char *name, std::int32_t gain) {
  if (std::find(kCoilGains.begin(), kCoilGains.end(), gain) == kCoilGains.end()) {
    return format("%s: choose 1, 2, 5 or 10.", name);
  }
  return std::nullopt;
}

std::optional<std::string> checkAveragingFactor(std::int64_t baseperiodaver) {
  return checkRange("Averaging factor", baseperiodaver, kMinAveragingFactor, kMaxAveragingFactor);
}

// Counts bytes of the string, so a 19-byte label passes and a 20-byte one fails.
std::optional<std::string> checkLabel(const std::string &label) {
  if (label.size() > kMaxLabelCharacters) {
    return format("Name: enter at most %d characters.", static_cast<int>(kMaxLabelCharacters));
  }
  return std::nullopt;
}

std::optional<std::string> checkGeneratedFrequencyCount(std::int64_t count) {
  return checkRange("Number of frequencies", count, 0, kMaxGeneratedFrequencies);
}

std::optional<std::string> checkMovingMean(std::int64_t movmean) {
  return checkRange("Moving mean", movmean, kMinMovingFilter, kMaxMovingFilter);
}

std::optional<std::string> checkMovingMedian(std::int64_t movmedian) {
  return checkRange("Moving median", movmedian, kMinMovingFilter, kMaxMovingFilter);
}

// Every listed check runs, and an empty result means the set passes them all;
// checkGeneratedFrequencyCount is not among them.
std::vector<std::string> checkSet(const CTULConfig &set) {
  std::vector<std::string> problems;
  // The loop variable is a copy of each optional, so moving its text out leaves the list
  // untouched.
  for (auto problem : {checkCoilGain("Rx-coil gain", set.rxGain), checkCoilGain("Bx-coil gain", set.bxGain),
                       checkAveragingFactor(set.baseperiodaver), checkLabel(set.label),
                       checkMovingMean(set.movmean), checkMovingMedian(set.movmedian)}) {
    if (problem) {
      problems.push_back(std::move(*problem));
    }
  }
  return problems;
}

// The test is strictly greater: 10.0 asks nothing, 10.5 asks.
std::optional<std::string> currentLimitQuestion(float imax) {
  if (imax > static_cast<float>(kSafeCurrentLimitAmps)) {
    return format("Higher current then %d Amps may damage Tx board. Are you sure?", kSafeCurrentLimitAmps);
  }
  return std::nullopt;
}

// Traced: 12 unconfirmed gives 10, 12 confirmed gives 12, and 8 gives 8 either way because no
// question is raised for it.
float currentLimitAfterQuestion(float requested, bool confirmedWithPassword) {
  if (!currentLimitQuestion(requested) || confirmedWithPassword) {
    return requested;
  }
  return static_cast<float>(kSafeCurrentLimitAmps);
}

// Counts are compared first, so std::equal only runs on lists of equal length and stays inside tx.
// For example, rx {3,5} against tx {3,7} gives the "differ" warning.
std::string receiveTransmitNote(std::span<const std::int32_t> rx, std::span<const std::int32_t> tx) {
  if (rx.size() != tx.size()) {
    return format("WARNING! Rx freqs: %d, Tx freqs: %d ", static_cast<int>(rx.size()),
                  static_cast<int>(tx.size()));
  }
  if (!std::equal(rx.begin(), rx.end(), tx.begin())) {
    return "WARNING! Rx freqs differ form Tx freqs";
  }
  return format("Rx (as Tx) frequencies: %d", static_cast<int>(rx.size()));
}

// Uses the same two conditions as receiveTransmitNote, so it is true exactly when that note starts
// with "WARNING!".
bool receiveNoteIsWarning(std::span<const std::int32_t> rx, std::span<const std::int32_t> tx) {
  return rx.size() != tx.size() || !std::equal(rx.begin(), rx.end(), tx.begin());
}

// Only mode 1 (stepped) locks the list; any other value leaves it editable.
bool receiveListEditable(std::uint8_t freqMode) {
  return freqMode != 1;
}

std::optional<std::string> spacingMessage(FrequencyListPage page, int requested, int produced) {
  if (produced >= requested) {
    return std::nullopt;
  }
  return std::string(page == FrequencyListPage::Transmit ? "TxPg:" : "CalDlg:") +
         "Less frequencies needed for fixed freq-spacing";
}

// With base 100: 400 Hz is harmonic 4 and gets the tag, 300 Hz does not, and 450 Hz is no
// multiple, so it gets no tag. A base of 0 or less skips the test, so nothing is divided by zero.
std::string frequencyListEntry(std::int32_t frequencyHz, std::int32_t baseperiod) {
  std::string entry = format("%5i Hz", frequencyHz);
  if (baseperiod > 0 && frequencyHz % baseperiod == 0 && (frequencyHz / baseperiod) % 2 == 0) {
    entry += " (even harmonic)";
  }
  return entry;
}

// An empty table returns before any element is dereferenced.
std::optional<CalibrationRange> calibrationRange(const CORRECTION &calibration) {
  if (calibration.aFreq.empty()) {
    return std::nullopt;
  }
  const auto [lowest, highest] = std::minmax_element(calibration.aFreq.begin(), calibration.aFreq.end());
  return CalibrationRange{*lowest, *highest};
}

// The products are formed in 64 bits before the cast for %d. Range 2–40 with base 50 gives "(2 -
// 40)bp or (100 - 2000)Hz".
std::string calibrationRangeText(const CalibrationRange &range, std::int32_t base) {
  return format("Calibration range: (%d - %d)bp or (%d - %d)Hz", range.lowestHarmonic, range.highestHarmonic,
                static_cast<int>(static_cast<std::int64_t>(range.lowestHarmonic) * base),
                static_cast<int>(static_cast<std::int64_t>(range.highestHarmonic) * base));
}

// std::clamp needs lowest ≤ highest, which the min/max from calibrationRange always gives.
std::int32_t clampToCalibrationRange(std::int32_t harmonic, const CalibrationRange &range) {
  return std::clamp(harmonic, range.lowestHarmonic, range.highestHarmonic);
}

// Strict: 96000 Hz itself is not taken over.
bool acceptFrequencyLimit(std::int32_t frequencyHz) {
  return frequencyHz < kFrequencyLimitHz;
}

std::string outputRateText(const CTULConfig &set) {
  return format("%.3f samples per second.", set.outputRate());
}

// Linear search where the first match wins: 'A' gives 2, and '9' falls through to 0.
std::size_t modelChoiceIndex(char TULtype) {
  for (std::size_t i = 0; i < kModelChoices.size(); ++i) {
    if (kModelChoices[i].type == TULtype) {
      return i;
    }
  }
  return 0;
}

// Affects display only; the stored 0 is left as it is.
std::uint8_t movingFilterShown(std::uint8_t stored) {
  return stored == 0 ? 1 : stored;
}

// errorThresholdFraction undoes this: 0.05 shows as 5 and 5 goes back to 0.05.
float errorThresholdPercent(float TxErrThres) {
  return TxErrThres * 100.0f;
}

float errorThresholdFraction(float percent) {
  return percent / 100.0f;
}

// %02u pads the ID, so sensor 7 gives ".Active sensor id07 : " followed by the label.
std::string sensorDocumentTitle(unsigned sensorId, const std::string &label) {
  if (sensorId == 0) {
    return "Active all Sensors";
  }
  return format(".Active sensor id%02u : ", sensorId) + label;
}

} // namespace tul
