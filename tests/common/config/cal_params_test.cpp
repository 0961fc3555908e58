/*
 * Exercises the text export of the calibration set (calibrationParamsText) and the import from
 * looked-up options (applyCalibrationParams). Export writes survey harmonics multiplied by
 * baseperiod and calibration harmonics multiplied by baseperiodcal, so 3 and 7 at 30 become 90 and
 * 210, and 1, 3 and 5 at 25 become 25, 75 and 125. Import divides the Hz lists back into
 * harmonics, sizes each value list to its frequency list, and either refuses the whole file or
 * reports whether anything changed.
 */
#include "common/config/cal_params.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace tul {
namespace {

// The two base periods differ, so the export shows which one each table is multiplied by.
CTULConfig exportedSet() {
  CTULConfig set;
  set.label = "Site A";
  set.baseperiod = 30;
  set.baseperiodcal = 25;
  set.freqMode = 1;
  set.sSystemcfg.gfact = 1.25f;
  set.sSystemcfg.TULtype = '5';
  set.correction.aFreq = {3, 7};
  set.correction.aCoefIP = {1.5f, -0.25f};
  set.correction.aCoefQ = {1.0f, 2.0f};
  set.correction.aOffsetIP = {0.001f, 0.0f};
  set.correction.aOffsetQ = {-3.5f, 4.0f};
  set.calibration.aFreq = {1, 3, 5};
  set.calibration.aCoefIP = {1.0f, 1.0f, 1.0f};
  set.calibration.aCoefQ = {0.5f, 0.5f, 0.5f};
  set.calibration.aOffsetIP = {10.0f, 20.0f, 30.0f};
  set.calibration.aOffsetQ = {-1.0f, -2.0f, -3.0f};
  return set;
}

TEST(CalParamsExport, TextLineByLine) {
  const std::string expected =
      "#NOTE\n"
      "# Configuration/Options File Usage:\n"
      "# - Comment character is '#'. A comment character appears at the beginning of a line\n"
      "#   or end of an option followed by any sequence of characters.\n"
      "# - Option format is 'option : param1,param2,etc...'\n"
      "# - Option delimiter character ':' separates the option and parameters.\n"
      "# - 'Option' can be any of the options that appear in this file.\n"
      "#   Unrecognized options are simply ignored.\n"
      "# - Multiple parameters are separated by a comma ',' delimiter.\n"
      "#END OF NOTE\n"
      "#\n#Site A\n#\n#\n"
      "baseperiod : 30\t# 25 or 30\n"
      "freqmode : 1\t# 0=combined frequencies\n"
      "gfact : 1.250000\t# geometry(scaling) factor\n"
      "TULtype : 5\t\t# 2-TUL2, 3-TUL3, 5-TUL5\n"
      "#\n#survey parameters\n#\n"
      "sFreq : 90, 210,   # frequencies\n"
      "sCoefIP : 1.500000, -0.250000,   # IPcoeff-custom or interpolated\n"
      "sCoefQ : 1.000000, 2.000000,   # Qdcoeff-custom or interpolated\n"
      "sOffsetIP : 0.001000, 0.000000,   # IPoffsets-custom or interpolated\n"
      "sOffsetQ : -3.500000, 4.000000,   # Qdoffsets-custom or interpolated\n"
      "#\n#calibration parameters\n#\n"
      "cFreq : 25, 75, 125,   # frequencies\n"
      "cCoefIP : 1.000000, 1.000000, 1.000000,   # IPcoeff-cal\n"
      "cCoefQ : 0.500000, 0.500000, 0.500000,   # Qdcoeff-cal\n"
      "cOffsetIP : 10.000000, 20.000000, 30.000000,   # IPoffsets-cal\n"
      "cOffsetQ : -1.000000, -2.000000, -3.000000,   # Qdoffsets-cal\n";
  EXPECT_EQ(calibrationParamsText(exportedSet()), expected);
}

// Newlines and carriage returns in the label become spaces, so the label stays inside its comment
// line and cannot start an option line.
TEST(CalParamsExport, LineEndsInTheLabelCannotStartAnOption) {
  CTULConfig set;
  set.label = "x\nsFreq : 30\r";
  const std::string text = calibrationParamsText(set);
  EXPECT_NE(text.find("#x sFreq : 30 \n"), std::string::npos);
  EXPECT_EQ(text.find("\nsFreq : 30"), std::string::npos);
}

// The options as the options reader hands them over: the text after "option : ", comment included.
struct Options {
  std::map<std::string, std::string> values;
  // The lambda captures this, so the Options object must outlive the lookup; apply only uses it
  // during the call.
  CalOptionLookup lookup() const {
    return [this](const std::string &name) -> std::optional<std::string> {
      const auto it = values.find(name);
      return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  }
};

// "cal.txt" is the file name that refusal messages end with.
CalParamsImport apply(const Options &options, const CTULConfig &current, CTULConfig &result) {
  return applyCalibrationParams(options.lookup(), "cal.txt", current, result);
}

// The 0 ends the list, so 330 is never read; the expected harmonics 3 and 7 are 90 and 210 divided
// by 30. The same list goes to the receive, transmit and correction frequency arrays.
TEST(CalParamsImport, FrequenciesStopAtTheFirstValueBelowOne) {
  Options options{{{"sFreq", "90, 210, 0, 330,   # frequencies"}}};
  CTULConfig result;
  const CalParamsImport outcome = apply(options, CTULConfig{}, result);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  const std::vector<std::int32_t> harmonics = {3, 7};
  EXPECT_EQ(result.RxFreqArray, harmonics);
  EXPECT_EQ(result.TxFreqArray, harmonics);
  EXPECT_EQ(result.correction.aFreq, harmonics);
  EXPECT_TRUE(result.correction.sizesAgree());
}

// A negative value ends the list just as 0 does, so "-30" drops everything after it.
TEST(CalParamsImport, ListParsing) {
  struct Case {
    const char *text;
    std::vector<std::int32_t> harmonics;
  };
  const Case cases[] = {
      {"90,210,330", {3, 7, 11}},
      {"  90, 210, -30, 330", {3, 7}},
      {"90 ,210", {3}},                     // the parse after "90" starts at ',' and finds no number
      {"95, 100", {3, 3}},                  // integer division by the base
      {"abc", {}},                          //
      {"", {}},                             //
      {"99999999999999999999", {71582788}}, // as a 32-bit strtol: clamped to 2147483647
  };
  for (const Case &c : cases) {
    Options options{{{"sFreq", c.text}}};
    CTULConfig result;
    ASSERT_TRUE(apply(options, CTULConfig{}, result).ok) << c.text;
    EXPECT_EQ(result.correction.aFreq, c.harmonics) << c.text;
  }
}

// sFreq gives the row count of 3 (the trailing comma adds no row). Each value list is padded with
// 0.0 or cut to that count, and a missing option gives all zeros. "1e999" overflows float to
// infinity. cFreq "30, 90" gives two calibration rows, so "7" becomes {7, 0}.
TEST(CalParamsImport, ValueListsTakeExactlyTheRowCount) {
  Options options{{{"sFreq", "30, 90, 150,"},
                   {"sCoefIP", "1.5,   # one value only"},
                   {"sCoefQ", "1, 2, 3, 4, 5"},
                   {"sOffsetIP", "-1e2, +2.5e-1, 1e999"},
                   {"cFreq", "30, 90"},
                   {"cOffsetQ", "7"}}};
  CTULConfig result;
  ASSERT_TRUE(apply(options, CTULConfig{}, result).ok);
  EXPECT_EQ(result.correction.aCoefIP, (std::vector<float>{1.5f, 0.0f, 0.0f}));
  EXPECT_EQ(result.correction.aCoefQ, (std::vector<float>{1.0f, 2.0f, 3.0f}));
  ASSERT_EQ(result.correction.aOffsetIP.size(), 3u);
  EXPECT_EQ(result.correction.aOffsetIP[0], -100.0f);
  EXPECT_EQ(result.correction.aOffsetIP[1], 0.25f);
  EXPECT_TRUE(std::isinf(result.correction.aOffsetIP[2]));
  EXPECT_EQ(result.correction.aOffsetQ, (std::vector<float>{0.0f, 0.0f, 0.0f})) << "missing option: zeros";
  EXPECT_EQ(result.calibration.aFreq, (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(result.calibration.aOffsetQ, (std::vector<float>{7.0f, 0.0f}));
  EXPECT_TRUE(result.calibration.sizesAgree());
}

// baseperiodcal follows the imported baseperiod, 25, and the current 32 is discarded. The TULtype
// results, including the leading blank skipped in " H", are fixed by these cases as given.
TEST(CalParamsImport, ScalarsAndModel) {
  struct Case {
    const char *model;
    char type;
  };
  const Case cases[] = {
      {"2\t\t# 2-TUL2", '2'}, {"5", '5'}, {"A\t\t# 2-TUL2, 3-TUL3, 5-TUL5", 'A'}, {" H", 'H'},
      {"true", '0'},          {"17", 'A'}};
  for (const Case &c : cases) {
    Options options{{{"baseperiod", "25\t# 25 or 30"},
                     {"freqmode", "1\t# 0=combined frequencies"},
                     {"gfact", "1.25\t# geometry(scaling) factor"},
                     {"TULtype", c.model}}};
    CTULConfig current;
    current.baseperiodcal = 32;
    CTULConfig result;
    ASSERT_TRUE(apply(options, current, result).ok);
    EXPECT_EQ(result.baseperiod, 25);
    EXPECT_EQ(result.baseperiodcal, 25);
    EXPECT_EQ(result.freqMode, 1);
    EXPECT_EQ(result.sSystemcfg.gfact, 1.25f);
    EXPECT_EQ(result.sSystemcfg.TULtype, c.type) << c.model;
  }
}

// sCoefIP and cCoefQ are found and counted, but without sFreq or cFreq their tables keep the
// current values. baseperiodcal is still set to baseperiod even though baseperiod itself was
// absent.
TEST(CalParamsImport, MissingOptionsKeepWhatWasThere) {
  const CTULConfig current = exportedSet();
  Options options{{{"gfact", "2.5"}, {"sCoefIP", "9, 9"}, {"cCoefQ", "9, 9, 9"}}};
  CTULConfig result;
  const CalParamsImport outcome = apply(options, current, result);
  ASSERT_TRUE(outcome.ok);
  EXPECT_TRUE(outcome.changed);
  EXPECT_EQ(outcome.optionsFound, 3);
  CTULConfig expected = current;
  expected.sSystemcfg.gfact = 2.5f;
  expected.baseperiodcal = expected.baseperiod;
  EXPECT_EQ(result, expected) << "tables without their frequency list are left alone";
}

// A refused import never writes the result, so the label set before the call survives. A
// baseperiod of 0 or below is refused even when other options are present.
TEST(CalParamsImport, RefusedImportsLeaveTheResultAlone) {
  struct Case {
    Options options;
    const char *message;
  };
  const Case cases[] = {
      {Options{{{"unrelated", "1"}}}, "No calibration parameters found in file.\ncal.txt"},
      {Options{}, "No calibration parameters found in file.\ncal.txt"},
      {Options{{{"baseperiod", "0"}, {"sFreq", "90"}}}, "Invalid baseperiod 0 in calibration file.\ncal.txt"},
      {Options{{{"baseperiod", "-30"}}}, "Invalid baseperiod -30 in calibration file.\ncal.txt"},
  };
  for (const Case &c : cases) {
    CTULConfig result;
    result.label = "untouched";
    const CalParamsImport outcome = apply(c.options, CTULConfig{}, result);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(result.label, "untouched");
  }
}

// The current set already has baseperiodcal equal to baseperiod and the same gfact, so applying
// these options changes nothing and `changed` is false.
TEST(CalParamsImport, UnchangedSetIsReportedAsSuch) {
  const CTULConfig current = exportedSet();
  Options options{{{"gfact", "1.25"}, {"baseperiod", "30"}}};
  CTULConfig result;
  CTULConfig expected = current;
  expected.baseperiodcal = 30;
  ASSERT_TRUE(apply(options, expected, result).ok);
  EXPECT_FALSE(apply(options, expected, result).changed);
}

} // namespace
} // namespace tul
