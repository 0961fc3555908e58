// Column headers and data lines of the EM data files Layerfit reads.

#include "layerfit/em_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tul::layerfit {
namespace {

// Checks parseEmHeader and parseEmLine through tables of cases. Each HeaderCase pairs a header
// line with the status and column layout it must give. Each LineCase pairs a data line with its
// status, leading text and the value pairs read against one fixed header. Headers that fail only
// need a message, and the values of a line are compared only when it reads as a sample. Further
// tests pin the exact error messages, the index reported for a field that is not a number, NaN
// handling, and headers without leading columns.
struct HeaderCase {
  const char *what;
  const char *line;
  HeaderStatus status;
  int leadingColumns;
  int timeColumn;
  const char *leadingPrefix;
  const char *dataPrefix;
  std::vector<int> frequencies;
};

TEST(EmHeader, ReadsTheColumnsOfExportedFiles) {
  const HeaderCase cases[] = {
      {"exported main file",
       "Line,Sample,X,Y,Mark,Status,GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn,"
       "Ip_1530Hz,Qd_1530Hz,Ip_5010Hz,Qd_5010Hz,QSum",
       HeaderStatus::Ok,
       11,
       8,
       "Line,Sample,X,Y,Mark,Status,GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn",
       "Line,Sample,X,Y,Mark,Status,GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn,Ip_1530Hz,Qd_1530Hz,"
       "Ip_5010Hz,Qd_5010Hz",
       {1530, 5010}},
      {"sensor survey columns, ended by the sum column",
       "Line,Sample,Mark,Status,GPSStat,Time[ms],PowerLn1,I1_1000Hz,Q1_1000Hz,I1_5000Hz,Q1_5000Hz,Q1_SumC",
       HeaderStatus::Ok,
       7,
       5,
       "Line,Sample,Mark,Status,GPSStat,Time[ms],PowerLn1",
       "Line,Sample,Mark,Status,GPSStat,Time[ms],PowerLn1,I1_1000Hz,Q1_1000Hz,I1_5000Hz,Q1_5000Hz",
       {1000, 5000}},
      {"harmonic numbers, data to the end of the line",
       "GPSmsOfDay,Ip_1,Qd_1,Ip_3,Qd_3",
       HeaderStatus::Ok,
       1,
       0,
       "GPSmsOfDay",
       "GPSmsOfDay,Ip_1,Qd_1,Ip_3,Qd_3",
       {1, 3}},
      {"blanks belong to the names",
       "Line, Sample,Ip_10Hz,Qd_10Hz",
       HeaderStatus::Ok,
       2,
       -1,
       "Line, Sample",
       "Line, Sample,Ip_10Hz,Qd_10Hz",
       {10}},
      {"no leading columns",
       "Ip_450Hz,Qd_450Hz,QSum",
       HeaderStatus::Ok,
       0,
       -1,
       "",
       "Ip_450Hz,Qd_450Hz",
       {450}},
      {"the same frequency twice, apart",
       "A,Ip_1Hz,Qd_1Hz,Ip_2Hz,Qd_2Hz,Ip_1Hz,Qd_1Hz",
       HeaderStatus::Ok,
       1,
       -1,
       "A",
       "A,Ip_1Hz,Qd_1Hz,Ip_2Hz,Qd_2Hz,Ip_1Hz,Qd_1Hz",
       {1, 2, 1}},
      {"survey file comment line", "; TUL survey file", HeaderStatus::NoFrequencies, 0, -1, "", "", {}},
      {"no data columns", "Line,Sample,QSum", HeaderStatus::NoFrequencies, 0, -1, "", "", {}},
      {"an in-phase column without its quadrature",
       "A,Ip_1000Hz,Qd_1000Hz,Ip_5000Hz",
       HeaderStatus::Mismatch,
       0,
       -1,
       "",
       "",
       {}},
      {"three columns of one frequency",
       "A,Ip_1000Hz,Qd_1000Hz,Ip_1000Hz,Ip_5000Hz,Qd_5000Hz",
       HeaderStatus::Mismatch,
       0,
       -1,
       "",
       "",
       {}},
      {"a data column without a frequency", "Line,Ip_x,Qd_x", HeaderStatus::BadFrequency, 0, -1, "", "", {}},
      {"a negative frequency", "Line,Ip_-5,Qd_-5", HeaderStatus::BadFrequency, 0, -1, "", "", {}},
  };
  // Each header is parsed independently, and SCOPED_TRACE names the failing case in the output.
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.what);
    const HeaderResult result = parseEmHeader(c.line);
    EXPECT_EQ(result.status, c.status);
    // A failing header is checked only for its status and a non-empty message; its layout fields
    // stay unchecked.
    if (c.status != HeaderStatus::Ok) {
      EXPECT_FALSE(result.message.empty());
      continue;
    }
    EXPECT_EQ(result.header.leadingColumns, c.leadingColumns);
    EXPECT_EQ(result.header.timeColumn, c.timeColumn);
    EXPECT_EQ(result.header.leadingPrefix, c.leadingPrefix);
    EXPECT_EQ(result.header.dataPrefix, c.dataPrefix);
    EXPECT_EQ(result.header.frequencies, c.frequencies);
  }
}

TEST(EmHeader, NamesTheProblemAsOtherInstallationsDo) {
  // The inversion run tests expect these same texts when a run fails on its header.
  EXPECT_EQ(parseEmHeader("no commas here").message, "Header missing or no freqs! Exiting.");
  EXPECT_EQ(parseEmHeader("A,Ip_1Hz,Qd_1Hz,Ip_2Hz").message, "Header mismatch! Exiting.");
}

struct LineCase {
  const char *what;
  const char *line;
  LineStatus status;
  const char *leading;
  const char *withData;
  std::vector<double> inPhase;
  std::vector<double> quadrature;
};

TEST(EmLine, ReadsThePairsBehindTheLeadingColumns) {
  // Two leading columns, then two frequency pairs; the sum column ends the data.
  const EmFileHeader header = parseEmHeader("Line,Sample,Ip_1Hz,Qd_1Hz,Ip_2Hz,Qd_2Hz,QSum").header;
  const LineCase cases[] = {
      {"exported line",
       " 1,   4, 1.5e+001, 2.0e+001,-3.0e-001, 4.25e+000, 2.4e+001",
       LineStatus::Sample,
       "1,4",
       "1,4,1.5e+001,2.0e+001,-3.0e-001,4.25e+000",
       {15.0, -0.3},
       {20.0, 4.25}},
      {"plain numbers, line ends with the data",
       "7,8,1,2,+3,4",
       LineStatus::Sample,
       "7,8",
       "7,8,1,2,+3,4",
       {1.0, 3.0},
       {2.0, 4.0}},
      {"a zero quadrature value",
       "1,4,15,20,3,0.00000e+000,24",
       LineStatus::ZeroQuadrature,
       "1,4",
       "",
       {},
       {}},
      {"fewer numbers than the header announces",
       "1,4,15,20,3",
       LineStatus::ZeroQuadrature,
       "1,4",
       "",
       {},
       {}},
      {"fewer columns than the leading ones", "1", LineStatus::ZeroQuadrature, "1", "", {}, {}},
      {"empty line", "", LineStatus::ZeroQuadrature, "", "", {}, {}},
      {"empty in-phase field",
       "1,4,,20,3,4",
       LineStatus::Sample,
       "1,4",
       "1,4,,20,3,4",
       {0.0, 3.0},
       {20.0, 4.0}},
      {"text in a data field", "1,4,15,20,n/a,4", LineStatus::NotANumber, "1,4", "", {}, {}},
      {"a number with text behind it", "1,4,15,20,3x,4", LineStatus::NotANumber, "1,4", "", {}, {}},
      {"an infinite value", "1,4,15,20,3,inf", LineStatus::NotANumber, "1,4", "", {}, {}},
      {"two signs", "1,4,+-15,20,3,4", LineStatus::NotANumber, "1,4", "", {}, {}},
  };
  // One EmLine is reused for every case, so each parse must replace what the previous line left.
  // leadingText is compared even for lines that are not samples.
  EmLine line;
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.what);
    const LineStatus status = parseEmLine(c.line, header, line);
    ASSERT_EQ(status, c.status);
    EXPECT_EQ(line.leadingText(), c.leading);
    if (status == LineStatus::Sample) {
      EXPECT_EQ(line.withData(), c.withData);
      EXPECT_EQ(line.inPhase, c.inPhase);
      EXPECT_EQ(line.quadrature, c.quadrature);
    }
  }
}

TEST(EmLine, NamesTheFieldThatIsNotANumberAndLetsNanThrough) {
  const EmFileHeader header = parseEmHeader("Line,Ip_1Hz,Qd_1Hz,Ip_2Hz,Qd_2Hz").header;
  EmLine line;
  ASSERT_EQ(parseEmLine("1,1,2,3,four", header, line), LineStatus::NotANumber);
  // badField counts from 0 behind the leading columns. The data fields are "1", "2", "3" and
  // "four", so "four" is index 3.
  EXPECT_EQ(line.badField, 3U);
  // NaN is accepted as a number and left in the values, unlike "inf" in the table above.
  ASSERT_EQ(parseEmLine("1,nan,2,3,4", header, line), LineStatus::Sample);
  EXPECT_TRUE(std::isnan(line.inPhase[0]));
}

TEST(EmLine, WithoutLeadingColumnsTheFirstNumberIsReadWhole) {
  const EmFileHeader header = parseEmHeader("Ip_450Hz,Qd_450Hz").header;
  EmLine line;
  // With no leading columns, the line's first field is the first in-phase value and is read in
  // full.
  ASSERT_EQ(parseEmLine("12.5,30.25", header, line), LineStatus::Sample);
  EXPECT_EQ(line.inPhase[0], 12.5);
  EXPECT_EQ(line.quadrature[0], 30.25);
  EXPECT_EQ(line.leadingText(), "");
  EXPECT_EQ(line.withData(), "12.5,30.25");
}

} // namespace
} // namespace tul::layerfit
