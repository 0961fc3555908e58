/*
 * Tests makeFileName and wildcardMatch. Each expected name is the base directory, then a numeric
 * prefix one above the highest prefix among existing names of the same kind, then a stem and a
 * per-kind suffix. The stem is either the survey name or a time stamp taken from localTime.
 * Matching of existing names ignores case, and the wildcard matcher must fail fast on patterns
 * that invite heavy backtracking.
 */
#include "common/io/file_naming.h"

#include <gtest/gtest.h>

namespace tul {
namespace {

// Builds a std::tm in C's offsets, so clock(2026, 12, 5, ...) gives tm_year 126 and tm_mon 11. All
// other fields stay zero.
std::tm clock(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(FileNaming, NextSurveyFileOfANamedSurvey) {
  FileNameInputs in;
  in.kind = kSurveyFile;
  in.baseDirectory = "/data/site";
  in.surveyName = "LINE7";
  // Only prefixes 1 and 2 count, giving 3. The LINE8 name, the .tul.cap name and the non-numeric
  // prefix x do not match.
  in.existingNames = {"1_LINE7.survey.TUL.csv", "2_LINE7.survey.TUL.csv", "9_LINE8.survey.TUL.csv",
                      "5_LINE7.tul.cap", "x_LINE7.survey.TUL.csv"};
  EXPECT_EQ(makeFileName(in), "/data/site/3_LINE7.survey.TUL.csv");
}

TEST(FileNaming, MatchingIgnoresCaseBecauseStoredNamesAreLowerCased) {
  FileNameInputs in;
  in.kind = kSurveyFile;
  in.baseDirectory = "/data/";
  in.surveyName = "LINE7";
  in.existingNames = {"4_line7.survey.TUL.csv", "12_line7.SURVEY.tul.csv"};
  // The highest matching prefix is 12, so the result is 13, and the trailing slash of "/data/" is
  // not doubled.
  EXPECT_EQ(makeFileName(in), "/data/13_LINE7.survey.TUL.csv") << "and no doubled separator";
}

TEST(FileNaming, TimeStampStemAndSuffixPerKind) {
  FileNameInputs in;
  in.baseDirectory = "logs";
  in.localTime = clock(2026, 12, 5, 18, 39, 0);
  struct Case {
    int kind;
    std::vector<std::string> existing;
    std::string expected;
  };
  // Only the suffix decides which names count, whatever their stem. For example, the time-series
  // 4_01Jan26 name gives 5, while kCalibrationExport ignores 1_a.cfg.txt and starts at 1.
  const Case cases[] = {
      {kTimeSeriesFile, {"4_01Jan26_000000.RXBX.ts", "7_x.survey.TUL.csv"}, "logs/5_05Dec26_183900.RXBX.ts"},
      {kSurveyFile, {"7_x.survey.TUL.csv"}, "logs/8_05Dec26_183900.survey.TUL.csv"},
      {kCaptureFile, {"2_a.tul.cap", "3_b.TUL.CAP"}, "logs/4_05Dec26_183900.tul.cap"},
      {kConfigurationExport, {}, "logs/1_05Dec26_183900.cfg.txt"},
      {kCalibrationExport, {"1_a.cfg.txt"}, "logs/1_05Dec26_183900.cal.txt"},
      {5, {"6_a.tul.dat"}, "logs/7_05Dec26_183900.tul.dat"},
  };
  for (const Case &c : cases) {
    in.kind = c.kind;
    in.existingNames = c.existing;
    EXPECT_EQ(makeFileName(in), c.expected) << "kind " << c.kind;
  }
}

TEST(FileNaming, WildcardMatch) {
  EXPECT_TRUE(wildcardMatch("*_LINE7.survey.*", "3_line7.survey.tul.csv"));
  // After "_LINE7" the name has "0.survey", not ".survey.", so it fails.
  EXPECT_FALSE(wildcardMatch("*_LINE7.survey.*", "3_LINE70.survey"));
  EXPECT_TRUE(wildcardMatch("a?c", "abc"));
  EXPECT_TRUE(wildcardMatch("**", ""));
  // Two hundred 'a's can never match a pattern that ends in 'b'; the case checks that this failure
  // is found without exploring every way to split the stars.
  EXPECT_FALSE(wildcardMatch("*a*a*a*a*a*b", std::string(200, 'a'))) << "and it ends quickly";
}

} // namespace
} // namespace tul
