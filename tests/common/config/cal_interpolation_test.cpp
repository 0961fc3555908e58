/*
 * Checks three things: interpolateCalibration, which maps a frequency in Hz to a harmonic of a
 * base period and returns a value from a table of rows; calInterpolationMessage, which turns a
 * result code into a user message; and buildSurveyTable, which fills the survey correction table
 * from the calibration table at each receive harmonic. The codes seen here are 0 for a value, 1
 * for rows out of order, 2 for too few rows or values to fit, and 3 for a frequency outside the
 * table or no usable base. Code 3 can still carry a value.
 */
#include "common/config/cal_interpolation.h"

#include <gtest/gtest.h>

namespace tul {
namespace {

// Rows at odd harmonics with gaps, values h^3, so fitted values differ from the true curve and the
// single, blended and end-interval fits can be told apart (expected values computed by hand).
const std::vector<std::int32_t> kRows = {1, 5, 9, 13};
// Cubes of the row harmonics, so an exact row hit returns h^3 and a fit between rows differs from
// h^3 in a way the expected values can pin down.
const std::vector<float> kCubes = {1.0f, 125.0f, 729.0f, 2197.0f};

TEST(CalInterpolation, Cases) {
  struct Case {
    const char *what;
    std::vector<std::int32_t> c;
    std::vector<float> y;
    std::int32_t base, hz;
    int code;
    bool hasValue;
    float value;
  };
  // Frequencies become harmonics by division by the base: 90 / 30 = 3 lies in the first interval,
  // 210 / 30 = 7 in an inner one, and 29 / 30 rounds to 1. An even harmonic such as 60 / 30 = 2
  // takes the next row up (5); above the table, an even harmonic still gives code 0 but an odd one
  // gives code 3. Each of these cases still carries the last or first row's value.
  const Case cases[] = {
      {"calibrated harmonic", kRows, kCubes, 30, 150, 0, true, 125.0f},
      {"rounds to nearest harmonic", kRows, kCubes, 30, 29, 0, true, 1.0f},
      {"first interval: one fit", kRows, kCubes, 30, 90, 0, true, 3.0f},
      {"inner interval: two fits blended", kRows, kCubes, 30, 210, 0, true, 343.0f},
      {"last interval: one fit", kRows, kCubes, 30, 330, 0, true, 1355.0f},
      {"even harmonic takes the row above", kRows, kCubes, 30, 60, 0, true, 125.0f},
      {"even harmonic inside", kRows, kCubes, 30, 300, 0, true, 2197.0f},
      {"even harmonic above the table", kRows, kCubes, 30, 480, 0, true, 2197.0f},
      {"odd harmonic above the table", kRows, kCubes, 30, 450, 3, true, 2197.0f},
      {"odd harmonic below the table", {5, 9, 13}, {125.0f, 729.0f, 2197.0f}, 30, 90, 3, true, 125.0f},
      {"two rows: exact still works", {1, 5}, {1.0f, 125.0f}, 30, 150, 0, true, 125.0f},
      {"two rows: even rule still works", {1, 5}, {1.0f, 125.0f}, 30, 60, 0, true, 125.0f},
      {"two rows: no fit", {1, 5}, {1.0f, 125.0f}, 30, 90, 2, false, 0.0f},
      {"not increasing", {1, 9, 5}, {1.0f, 2.0f, 3.0f}, 30, 30, 1, false, 0.0f},
      {"repeated row", {1, 5, 5, 9}, {1.0f, 2.0f, 3.0f, 4.0f}, 30, 30, 1, false, 0.0f},
      {"base of another table", {1, 5, 9}, {1.0f, 2.0f, 3.0f}, 25, 125, 0, true, 2.0f},
      {"values shorter than rows", kRows, {1.0f, 125.0f}, 30, 90, 2, false, 0.0f},
      {"empty table, even harmonic", {}, {}, 30, 60, 2, false, 0.0f},
      {"no usable base", kRows, kCubes, 0, 150, 3, false, 0.0f},
  };
  for (const Case &c : cases) {
    // value is compared even when hasValue is false, where the expected value is 0.
    const CalInterpolation r = interpolateCalibration(c.c, c.y, c.base, c.hz);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.hasValue, c.hasValue) << c.what;
    EXPECT_NEAR(r.value, c.value, 1e-3) << c.what;
  }
}

TEST(CalInterpolation, Messages) {
  EXPECT_FALSE(calInterpolationMessage(0, 90));
  const auto order = calInterpolationMessage(1, 90);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->text, "Calibrating freqs are not\nin increasing order.");
  EXPECT_EQ(order->level, ConfigMessageLevel::Debug);
  EXPECT_EQ(order->displayMs, 5000);
  const auto few = calInterpolationMessage(2, 90);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->text, "Minimum of 3 calibrating\nfrequencies required.");
  EXPECT_EQ(few->level, ConfigMessageLevel::Error);
  const auto range = calInterpolationMessage(3, 450);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->text, "Frequency=450Hz is out\nof calibration range!");
  EXPECT_EQ(range->level, ConfigMessageLevel::Error);
  EXPECT_EQ(range->displayMs, 5000);
}

// Receive harmonics use baseperiod 25 and the calibration rows use baseperiodcal 30. The previous
// correction aFreq {99} is replaced by the receive harmonics. All four value columns follow the
// same row rule, and the out-of-range row (code 3) still gets the last row's values.
TEST(CalInterpolation, SurveyTableAtEveryReceiveFrequency) {
  CTULConfig set;
  set.baseperiod = 25;
  set.baseperiodcal = 30;
  set.calibration.aFreq = kRows;
  set.calibration.aCoefIP = kCubes;
  set.calibration.aCoefQ = {2.0f, 2.0f, 2.0f, 2.0f};
  set.calibration.aOffsetIP = {0.0f, 1.0f, 2.0f, 3.0f};
  set.calibration.aOffsetQ = {-1.0f, -2.0f, -3.0f, -4.0f};
  set.correction.aFreq = {99};
  // 150 Hz is row 5 of the 30 Hz table; 350 Hz rounds to harmonic 12 (even: row 13); 625 Hz to 21.
  set.RxFreqArray = {6, 14, 25};

  const SurveyTableBuild build = buildSurveyTable(set);
  EXPECT_EQ(set.correction.aFreq, set.RxFreqArray);
  EXPECT_EQ(set.correction.aCoefIP, (std::vector<float>{125.0f, 2197.0f, 2197.0f}));
  EXPECT_EQ(set.correction.aCoefQ, (std::vector<float>{2.0f, 2.0f, 2.0f}));
  EXPECT_EQ(set.correction.aOffsetIP, (std::vector<float>{1.0f, 3.0f, 3.0f}));
  EXPECT_EQ(set.correction.aOffsetQ, (std::vector<float>{-2.0f, -4.0f, -4.0f}));
  EXPECT_EQ(build.rowCodes, (std::vector<int>{0, 0, 3}));
  EXPECT_FALSE(build.allOk());
  ASSERT_EQ(build.messages.size(), 1u);
  EXPECT_EQ(build.messages[0].text, "Frequency=625Hz is out\nof calibration range!");
}

// Harmonics 3 and 7 need a fit that two rows cannot give (code 2). Their rows stay in the table
// with 0.0, so the columns keep equal lengths, and the two failures produce one message.
TEST(CalInterpolation, FailedRowsStayInTheSurveyTable) {
  CTULConfig set;
  set.calibration.aFreq = {1, 5};
  set.calibration.aCoefIP = set.calibration.aCoefQ = set.calibration.aOffsetIP =
      set.calibration.aOffsetQ = {1, 2};
  set.RxFreqArray = {3, 5, 7};
  const SurveyTableBuild build = buildSurveyTable(set);
  EXPECT_EQ(build.rowCodes, (std::vector<int>{2, 0, 2}));
  EXPECT_EQ(set.correction.aCoefIP, (std::vector<float>{0.0f, 2.0f, 0.0f}));
  EXPECT_TRUE(set.correction.sizesAgree());
  ASSERT_EQ(build.messages.size(), 1u) << "the same failure is reported once";
}

} // namespace
} // namespace tul
