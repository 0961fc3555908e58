/*
 * Tests for the CTULConfig settings record: its defaults, the output rate it derives, full
 * equality, the narrower hardwareDiffers check, the survey-against-calibration test, the two
 * partial copies, and currentSetOfSensor choosing a set from a sensor record. Most tests start
 * from calibratedSet and change one field on a copy, so each case proves that exactly that field
 * matters or does not. The tables hold three harmonics, 1, 3 and 5, and the same harmonics fill
 * both frequency lists.
 */
#include "common/config/tul_config.h"

#include <functional>
#include <gtest/gtest.h>

namespace tul {
namespace {

// Builds a set whose survey table is an exact copy of its calibration table and whose receive and
// transmit lists match the table rows, so surveyEqualsCalibration holds for it before any
// mutation.
CTULConfig calibratedSet() {
  CTULConfig set;
  set.calibration.aFreq = {1, 3, 5};
  set.calibration.aCoefIP = {1.0f, 1.1f, 1.2f};
  set.calibration.aCoefQ = {2.0f, 2.1f, 2.2f};
  set.calibration.aOffsetIP = {0.1f, 0.2f, 0.3f};
  set.calibration.aOffsetQ = {-0.1f, -0.2f, -0.3f};
  set.RxFreqArray = {1, 3, 5};
  set.TxFreqArray = {1, 3, 5};
  // Copying the whole calibration table, offsets included, is what makes the base set pass
  // surveyEqualsCalibration; the transmit-list case in HardwareRelevantDifference asserts this
  // before relying on it.
  set.correction = set.calibration;
  return set;
}

TEST(TulConfig, DefaultsAfterConstruction) {
  const CTULConfig set;
  EXPECT_TRUE(set.RxFreqArray.empty());
  EXPECT_TRUE(set.TxFreqArray.empty());
  EXPECT_EQ(set.correction, CORRECTION{});
  EXPECT_EQ(set.calibration, CORRECTION{});
  // TULtype defaults to the character '0', not the value zero.
  EXPECT_EQ(set.sSystemcfg.TULtype, '0');
  EXPECT_EQ(set.sSystemcfg.fs, 192000);
  EXPECT_EQ(set.sSystemcfg.nfs, 0);
  EXPECT_EQ(set.sSystemcfg.v, 12.0f);
  EXPECT_EQ(set.sSystemcfg.pwln, 1.0f);
  for (float f : {set.sSystemcfg.LH, set.sSystemcfg.rcoil, set.sSystemcfg.rfet, set.sSystemcfg.rbatt,
                  set.sSystemcfg.imax, set.sSystemcfg.gfact, set.spareFloat, set.sMisccfg.TxIcal,
                  set.sMisccfg.TxErrThres}) {
    EXPECT_EQ(f, 0.0f);
  }
  EXPECT_EQ(set.label, "NONE");
  EXPECT_EQ(set.baseperiod, 30);
  EXPECT_EQ(set.baseperiodaver, 1);
  EXPECT_EQ(set.baseperiodcal, 30);
  // Converting each field with int{} lets one initializer list hold both the int fields and the
  // byte-sized fields, so a single loop checks that all of them are zero.
  for (int i :
       {set.spareInt1, set.spareInt2, int{set.OMMode}, int{set.spareByte1}, int{set.spareByte2},
        int{set.spareByte3}, int{set.freqModeCal}, int{set.freqMode}, int{set.movmedian}, int{set.movmean}}) {
    EXPECT_EQ(i, 0);
  }
  EXPECT_EQ(set.rxGain, 1);
  EXPECT_EQ(set.bxGain, 1);
}

// Worked values from the table: combined mode gives baseperiod / average, so 25 / 5 = 5 and 30 /
// 150 = 0.2. Stepped mode 1 also divides by the number of receive frequencies, so 30 / 2 / 3 = 5.
// An empty list in stepped mode gives 0 instead of a division by zero.
TEST(TulConfig, OutputRate) {
  struct Case {
    int baseperiod, average, freqMode;
    std::vector<std::int32_t> rx;
    double rate;
  };
  const Case cases[] = {
      {30, 1, 0, {1, 3, 5}, 30.0}, // combined: the list does not matter
      {25, 5, 0, {}, 5.0},         //
      {30, 150, 0, {}, 0.2},       //
      {30, 2, 1, {1, 3, 5}, 5.0},  // stepped: one frequency at a time
      {30, 1, 2, {1, 3, 5}, 30.0}, // dual mode is not stepped
      {30, 0, 0, {}, 30.0},        // an averaging factor below 1 counts as 1
      {30, 1, 1, {}, 0.0},         // stepped without frequencies produces nothing
  };
  for (const Case &c : cases) {
    CTULConfig set;
    set.baseperiod = c.baseperiod;
    set.baseperiodaver = c.average;
    set.freqMode = static_cast<std::uint8_t>(c.freqMode);
    set.RxFreqArray = c.rx;
    // The streamed message names the failing row, because the loop would otherwise report every
    // row from the same place.
    EXPECT_DOUBLE_EQ(set.outputRate(), c.rate) << c.baseperiod << "/" << c.average << " mode " << c.freqMode;
  }
}

using Mutation = std::function<void(CTULConfig &)>;

// Each mutation touches a different kind of member: vector length, vector element, the second
// table, nested structs, the label string, spares and gains. Equality must notice every one of
// them on its own.
TEST(TulConfig, FullComparisonSeesEveryKindOfField) {
  const std::pair<const char *, Mutation> mutations[] = {
      {"array length", [](CTULConfig &s) { s.RxFreqArray.push_back(7); }},
      {"array element", [](CTULConfig &s) { s.correction.aOffsetQ[2] = 9.0f; }},
      {"calibration table", [](CTULConfig &s) { s.calibration.aCoefQ[0] = 0.5f; }},
      {"system float", [](CTULConfig &s) { s.sSystemcfg.gfact = 1.5f; }},
      {"model", [](CTULConfig &s) { s.sSystemcfg.TULtype = '5'; }},
      {"label", [](CTULConfig &s) { s.label = "Field"; }},
      {"spare integer", [](CTULConfig &s) { s.spareInt2 = 1; }},
      {"spare byte", [](CTULConfig &s) { s.spareByte3 = 1; }},
      {"spare float", [](CTULConfig &s) { s.spareFloat = 1.0f; }},
      {"misc", [](CTULConfig &s) { s.sMisccfg.TxErrThres = 0.1f; }},
      {"gain", [](CTULConfig &s) { s.bxGain = 5; }},
  };
  const CTULConfig base = calibratedSet();
  CTULConfig copy = base;
  // Checks first that a plain copy compares equal, so a false result later can only come from the
  // mutation.
  EXPECT_EQ(copy, base);
  for (const auto &[name, mutate] : mutations) {
    CTULConfig changed = base;
    mutate(changed);
    // Only operator== is used, negated, so the test does not depend on operator!=.
    EXPECT_FALSE(changed == base) << name;
  }
}

// hardwareDiffers reacts only to the first list: periods, frequency modes, sampling fields and the
// electrical values of sSystemcfg. Averaging, the receive list, gains, label, model, gfact and
// pwln do not count.
TEST(TulConfig, HardwareRelevantDifference) {
  const std::pair<const char *, Mutation> relevant[] = {
      {"baseperiod", [](CTULConfig &s) { s.baseperiod = 25; }},
      {"baseperiodcal", [](CTULConfig &s) { s.baseperiodcal = 25; }},
      {"freqModeCal", [](CTULConfig &s) { s.freqModeCal = 1; }},
      {"freqMode", [](CTULConfig &s) { s.freqMode = 1; }},
      {"fs", [](CTULConfig &s) { s.sSystemcfg.fs = 96000; }},
      {"nfs", [](CTULConfig &s) { s.sSystemcfg.nfs = 2; }},
      {"LH", [](CTULConfig &s) { s.sSystemcfg.LH = 1.0f; }},
      {"rcoil", [](CTULConfig &s) { s.sSystemcfg.rcoil = 1.0f; }},
      {"rfet", [](CTULConfig &s) { s.sSystemcfg.rfet = 1.0f; }},
      {"rbatt", [](CTULConfig &s) { s.sSystemcfg.rbatt = 1.0f; }},
      {"v", [](CTULConfig &s) { s.sSystemcfg.v = 24.0f; }},
      {"imax", [](CTULConfig &s) { s.sSystemcfg.imax = 3.0f; }},
  };
  const std::pair<const char *, Mutation> irrelevant[] = {
      {"gfact", [](CTULConfig &s) { s.sSystemcfg.gfact = 2.0f; }},
      {"pwln", [](CTULConfig &s) { s.sSystemcfg.pwln = 2.0f; }},
      {"TULtype", [](CTULConfig &s) { s.sSystemcfg.TULtype = '3'; }},
      {"label", [](CTULConfig &s) { s.label = "Other"; }},
      {"averaging", [](CTULConfig &s) { s.baseperiodaver = 10; }},
      {"receive list",
       [](CTULConfig &s) {
         s.RxFreqArray = {1, 3, 5, 7};
       }},
      {"gains", [](CTULConfig &s) { s.rxGain = 10; }},
  };
  const CTULConfig base = calibratedSet();
  for (const auto &[name, mutate] : relevant) {
    CTULConfig other = base;
    mutate(other);
    EXPECT_TRUE(base.hardwareDiffers(other)) << name;
  }
  for (const auto &[name, mutate] : irrelevant) {
    CTULConfig other = base;
    mutate(other);
    EXPECT_FALSE(base.hardwareDiffers(other)) << name;
  }

  // The transmit list counts only while the survey table is not the calibration table.
  CTULConfig otherTx = base;
  otherTx.TxFreqArray = {1, 3, 5, 7};
  // The transmit-list case needs the base survey table to equal its calibration table, so the
  // assert stops the test if the fixture ever breaks that.
  ASSERT_TRUE(base.surveyEqualsCalibration());
  EXPECT_FALSE(base.hardwareDiffers(otherTx));
  CTULConfig interpolated = base;
  interpolated.correction.aOffsetIP[1] = 0.25f;
  // When the calling set's survey offsets no longer match its calibration table, the same
  // transmit-list difference is reported.
  EXPECT_TRUE(interpolated.hardwareDiffers(otherTx));
}

TEST(TulConfig, SurveyEqualsCalibration) {
  // Two default-constructed empty tables count as equal.
  EXPECT_TRUE(CTULConfig{}.surveyEqualsCalibration()) << "empty tables are equal";
  const CTULConfig base = calibratedSet();
  EXPECT_TRUE(base.surveyEqualsCalibration());

  // The comparison fails if a survey offset differs, if a receive harmonic is missing from the
  // table rows, if the row counts differ, if the receive count differs from the row count, or if a
  // calibration offset array is shorter than the others.
  const std::pair<const char *, Mutation> breaking[] = {
      {"survey offset", [](CTULConfig &s) { s.correction.aOffsetQ[0] = 5.0f; }},
      {"receive harmonic", [](CTULConfig &s) { s.RxFreqArray[2] = 7; }},
      {"survey rows", [](CTULConfig &s) { s.correction.aFreq.pop_back(); }},
      {"receive count", [](CTULConfig &s) { s.RxFreqArray.push_back(7); }},
      {"short calibration offsets", [](CTULConfig &s) { s.calibration.aOffsetIP.pop_back(); }},
  };
  for (const auto &[name, mutate] : breaking) {
    CTULConfig set = base;
    mutate(set);
    EXPECT_FALSE(set.surveyEqualsCalibration()) << name;
  }
  // Coefficients are not part of the test.
  CTULConfig coefficients = base;
  coefficients.correction.aCoefIP = {5.0f, 6.0f, 7.0f};
  EXPECT_TRUE(coefficients.surveyEqualsCalibration());
}

// The source calibration rows {1, 3, 7} differ from its survey rows {1, 3, 5}, so a copy from the
// wrong table would be visible.
TEST(TulConfig, PartialCopies) {
  CTULConfig src = calibratedSet();
  src.calibration.aFreq = {1, 3, 7};
  src.baseperiodcal = 25;
  src.freqModeCal = 1;

  // dest starts in mode 2 every time, so the checked mode always comes from the copy. Stepped mode
  // 1 is kept, and modes 2 and 0 both become 0.
  for (const auto &[srcMode, destMode] : {std::pair{1, 1}, std::pair{2, 0}, std::pair{0, 0}}) {
    CTULConfig dest;
    dest.freqMode = 2;
    src.freqMode = static_cast<std::uint8_t>(srcMode);
    dest.buildCorrectionFrom(src);
    EXPECT_EQ(dest.correction, src.calibration);
    EXPECT_EQ(dest.freqMode, destMode);
    EXPECT_EQ(dest.calibration, CORRECTION{}) << "only the survey table is built";
  }

  CTULConfig dest;
  // copyCalibrationPartFrom takes the calibration table, baseperiodcal and freqModeCal only; the
  // survey table stays empty and baseperiod keeps its default of 30.
  dest.copyCalibrationPartFrom(src);
  EXPECT_EQ(dest.calibration, src.calibration);
  EXPECT_EQ(dest.baseperiodcal, 25);
  EXPECT_EQ(dest.freqModeCal, 1);
  EXPECT_EQ(dest.correction, CORRECTION{});
  EXPECT_EQ(dest.baseperiod, 30);
}

// Section 0 returns the working set after filling its calibration part from the calibration set.
// The working baseperiodcal becomes 25, which is the calibration set's baseperiod, not its own
// baseperiodcal (still 30). The mode comes from freqMode, and the label is not copied.
TEST(TulConfig, CurrentSetSynchronisesAndFollowsTheActiveSection) {
  std::vector<CTULWCCfg> records(3);
  CTULWCCfg &sensor2 = records[2];
  sensor2.calibrationSet = calibratedSet();
  sensor2.calibrationSet.baseperiod = 25;
  sensor2.calibrationSet.freqMode = 1;
  sensor2.calibrationSet.label = "Calib";

  CTULConfig *working = currentSetOfSensor(records, 2, 0);
  ASSERT_EQ(working, &sensor2.workingSet);
  EXPECT_EQ(working->calibration, sensor2.calibrationSet.correction);
  EXPECT_EQ(working->baseperiodcal, 25);
  EXPECT_EQ(working->freqMode, 1);
  EXPECT_EQ(working->label, "NONE");

  // Sections 2 and 3 return the calibration set itself, and section 1 returns the working set
  // without the synchronising step being checked.
  EXPECT_EQ(currentSetOfSensor(records, 2, 2), &sensor2.calibrationSet);
  EXPECT_EQ(currentSetOfSensor(records, 2, 3), &sensor2.calibrationSet);
  EXPECT_EQ(currentSetOfSensor(records, 0, 1), &records[0].workingSet);
  // Index 3 equals the size of the three-record vector and yields nullptr rather than an
  // out-of-range access.
  EXPECT_EQ(currentSetOfSensor(records, 3, 0), nullptr);
}

} // namespace
} // namespace tul
