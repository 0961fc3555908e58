/*
 * Tests the checks and display helpers behind the configuration pages. Each check* call returns an
 * empty optional when the value is accepted and a message otherwise. checkSet gathers the messages
 * for a whole record. The other helpers turn values into list entries, warnings, ranges and
 * titles, and each expectation pins a boundary or an exact string.
 */
#include "common/config/config_rules.h"

#include <gtest/gtest.h>

namespace tul {
namespace {

// Limits shown: coil gain is one of 1, 2, 5 or 10; averaging runs from 1 to 150; labels hold at
// most 19 characters; generated frequency counts run from 0 to 55; moving mean and median run from
// 1 to 29.
TEST(ConfigRules, Bounds) {
  struct Case {
    const char *what;
    std::optional<std::string> result;
    bool accepted;
  };
  const Case cases[] = {
      {"gain 1", checkCoilGain("Rx-coil gain", 1), true},
      {"gain 10", checkCoilGain("Rx-coil gain", 10), true},
      {"gain 3", checkCoilGain("Rx-coil gain", 3), false},
      {"gain 0", checkCoilGain("Bx-coil gain", 0), false},
      {"averaging 1", checkAveragingFactor(1), true},
      {"averaging 150", checkAveragingFactor(150), true},
      {"averaging 0", checkAveragingFactor(0), false},
      {"averaging 151", checkAveragingFactor(151), false},
      {"label 19", checkLabel(std::string(19, 'x')), true},
      {"label 20", checkLabel(std::string(20, 'x')), false},
      {"frequencies 0", checkGeneratedFrequencyCount(0), true},
      {"frequencies 55", checkGeneratedFrequencyCount(55), true},
      {"frequencies 56", checkGeneratedFrequencyCount(56), false},
      {"frequencies -1", checkGeneratedFrequencyCount(-1), false},
      {"mean 1", checkMovingMean(1), true},
      {"mean 29", checkMovingMean(29), true},
      {"mean 30", checkMovingMean(30), false},
      {"median 0", checkMovingMedian(0), false},
      {"median 29", checkMovingMedian(29), true},
  };
  for (const Case &c : cases) {
    // An empty result must match accepted, so a message on a valid value fails as surely as
    // silence on an invalid one.
    EXPECT_EQ(!c.result.has_value(), c.accepted) << c.what;
  }
  EXPECT_EQ(*checkAveragingFactor(0), "Averaging factor: enter a value from 1 to 150.");
  EXPECT_EQ(*checkCoilGain("Rx-coil gain", 3), "Rx-coil gain: choose 1, 2, 5 or 10.");
  EXPECT_EQ(*checkLabel(std::string(20, 'x')), "Name: enter at most 19 characters.");
}

TEST(ConfigRules, CheckSetListsEveryProblem) {
  CTULConfig set;
  // With mean and median at 1 the default record passes.
  set.movmean = set.movmedian = 1;
  EXPECT_TRUE(checkSet(set).empty());
  set.rxGain = 3;
  set.baseperiodaver = 200;
  set.movmedian = 0;
  const std::vector<std::string> problems = checkSet(set);
  // Three bad fields give three messages, in the order gain, averaging, median.
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0], "Rx-coil gain: choose 1, 2, 5 or 10.");
  EXPECT_EQ(problems[1], "Averaging factor: enter a value from 1 to 150.");
  EXPECT_EQ(problems[2], "Moving median: enter a value from 1 to 29.");
}

// The question appears only above 10 A, so exactly 10 asks nothing. A refusal resets the value to
// 10, and values at or below 10 pass through unchanged.
TEST(ConfigRules, CurrentLimit) {
  EXPECT_FALSE(currentLimitQuestion(10.0f));
  ASSERT_TRUE(currentLimitQuestion(10.5f));
  EXPECT_EQ(*currentLimitQuestion(12.0f), "Higher current then 10 Amps may damage Tx board. Are you sure?");
  EXPECT_EQ(currentLimitAfterQuestion(12.0f, true), 12.0f);
  EXPECT_EQ(currentLimitAfterQuestion(12.0f, false), 10.0f);
  EXPECT_EQ(currentLimitAfterQuestion(8.0f, false), 8.0f);
}

// Different counts give the count warning (3 against 2), equal counts with different values give
// the differ warning, and equal lists give the plain note.
TEST(ConfigRules, ReceiveTransmitNote) {
  const std::vector<std::int32_t> a = {1, 3, 5};
  const std::vector<std::int32_t> b = {1, 3, 7};
  const std::vector<std::int32_t> c = {1, 3};
  EXPECT_EQ(receiveTransmitNote(a, c), "WARNING! Rx freqs: 3, Tx freqs: 2 ");
  EXPECT_EQ(receiveTransmitNote(a, b), "WARNING! Rx freqs differ form Tx freqs");
  EXPECT_EQ(receiveTransmitNote(a, a), "Rx (as Tx) frequencies: 3");
  EXPECT_TRUE(receiveNoteIsWarning(a, b));
  EXPECT_FALSE(receiveNoteIsWarning(a, a));
  // Of the three values tried, only 1 makes the receive list read-only.
  EXPECT_FALSE(receiveListEditable(1));
  EXPECT_TRUE(receiveListEditable(0));
  EXPECT_TRUE(receiveListEditable(2));
}

TEST(ConfigRules, FrequencyListsAndRanges) {
  // Right-aligned in five columns. 120 / 30 = 4 is even and gets the note, while 90 / 30 = 3 and
  // 95970 / 30 = 3199 are odd. A base of 0 gives no note.
  EXPECT_EQ(frequencyListEntry(90, 30), "   90 Hz");
  EXPECT_EQ(frequencyListEntry(120, 30), "  120 Hz (even harmonic)");
  EXPECT_EQ(frequencyListEntry(95970, 30), "95970 Hz");
  EXPECT_EQ(frequencyListEntry(100, 0), "  100 Hz");

  EXPECT_FALSE(spacingMessage(FrequencyListPage::Transmit, 10, 10));
  // The first argument picks the message prefix, and equal numbers give no message.
  EXPECT_EQ(*spacingMessage(FrequencyListPage::Transmit, 10, 7),
            "TxPg:Less frequencies needed for fixed freq-spacing");
  EXPECT_EQ(*spacingMessage(FrequencyListPage::CalibrationDialog, 10, 7),
            "CalDlg:Less frequencies needed for fixed freq-spacing");

  CORRECTION cal;
  EXPECT_FALSE(calibrationRange(cal));
  // The range comes from the smallest and largest entries whatever their order: 1 and 31, shown in
  // Hz as 1 × 30 = 30 and 31 × 30 = 930.
  cal.aFreq = {3, 1, 31, 9};
  const auto range = calibrationRange(cal);
  ASSERT_TRUE(range);
  EXPECT_EQ(calibrationRangeText(*range, 30), "Calibration range: (1 - 31)bp or (30 - 930)Hz");
  EXPECT_EQ(clampToCalibrationRange(40, *range), 31);
  EXPECT_EQ(clampToCalibrationRange(0, *range), 1);
  EXPECT_EQ(clampToCalibrationRange(7, *range), 7);

  // 95999 is the largest accepted value and 96000 is refused.
  EXPECT_TRUE(acceptFrequencyLimit(95999));
  EXPECT_FALSE(acceptFrequencyLimit(96000));
}

TEST(ConfigRules, UserPageTexts) {
  CTULConfig set;
  set.baseperiod = 25;
  set.baseperiodaver = 3;
  // Base period 25 and averaging 3 give 8.333, which matches 25 / 3 to three decimals.
  EXPECT_EQ(outputRateText(set), "8.333 samples per second.");
  EXPECT_EQ(modelChoiceIndex('2'), 0u);
  EXPECT_EQ(modelChoiceIndex('H'), 3u);
  EXPECT_EQ(modelChoiceIndex('5'), 4u);
  // '0' has no entry and falls back to index 0.
  EXPECT_EQ(modelChoiceIndex('0'), 0u);
  EXPECT_STREQ(kModelChoices[modelChoiceIndex('A')].name, "TUL-2A");
  // A moving filter stored as 0 is shown as 1.
  EXPECT_EQ(movingFilterShown(0), 1);
  EXPECT_EQ(movingFilterShown(7), 7);
  EXPECT_FLOAT_EQ(errorThresholdPercent(0.05f), 5.0f);
  EXPECT_FLOAT_EQ(errorThresholdFraction(5.0f), 0.05f);
  // Sensor 0 means all sensors. Any other ID is printed with two digits.
  EXPECT_EQ(sensorDocumentTitle(0, "x"), "Active all Sensors");
  EXPECT_EQ(sensorDocumentTitle(3, "North"), ".Active sensor id03 : North");
}

} // namespace
} // namespace tul
