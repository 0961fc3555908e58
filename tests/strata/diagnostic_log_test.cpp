// The fixed-column layouts of the per-iteration diagnostic records.

#include "strata/diagnostic_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tul::strata::detail {
namespace {

struct RealCase {
  double value;
  int width;
  int digits;
  const char *expected;
};

TEST(StrataDiagnosticLog, RealFieldsChooseDecimalsOrExponentByMagnitude) {
  const std::vector<RealCase> cases = {
      // Compact records: 9 columns, 2 significant digits in decimals, 3 with an exponent.
      {0.0, 9, 2, "  0.0    "},
      {3.14159, 9, 2, "  3.1    "},
      {0.5, 9, 2, " 0.50    "},
      {-2.5, 9, 2, " -2.5    "},
      {9.96, 9, 2, "  10.    "}, // rounds up into the next decade and keeps decimals form
      {99.5, 9, 2, " 9.95E+01"}, // would round to 100: too many digits for decimals
      {150.0, 9, 2, " 1.50E+02"},
      {0.0994, 9, 2, " 9.94E-02"},
      {-0.0123, 9, 2, "-1.23E-02"},
      {1e-120, 9, 2, " 1.00-120"}, // three exponent digits drop the E
      {std::nan(""), 9, 2, "      NaN"},
      {INFINITY, 9, 2, " Infinity"},
      {-INFINITY, 9, 2, "-Infinity"},
      // Comma-separated records: 12 columns, 5 significant digits.
      {123.456, 12, 5, "  123.46    "},
      {0.1, 12, 5, " 0.10000    "},
      {1.234567e-5, 12, 5, " 1.23457E-05"},
      {-99999.7, 12, 5, "-9.99997E+04"},
      {12345.0, 12, 5, "  12345.    "},
      // Narrow fields give up the leading zero, then fall back to asterisks.
      {-0.25, 8, 2, "-.25    "},
      {-1.5e-300, 8, 2, "********"},
  };
  for (const RealCase &c : cases) {
    EXPECT_EQ(formatRealField(c.value, c.width, c.digits), c.expected)
        << c.value << " in G" << c.width << "." << c.digits;
  }
}

TEST(StrataDiagnosticLog, IntegerFieldsAndOverflow) {
  EXPECT_EQ(formatIntegerField(5, 3), "  5");
  EXPECT_EQ(formatIntegerField(-12, 3), "-12");
  EXPECT_EQ(formatIntegerField(1234, 3), "***");
  EXPECT_EQ(formatIntegerField(25, 12), "          25");
}

TEST(StrataDiagnosticLog, RecordLayouts) {
  const std::vector<double> values = {0.5, 150.0};
  EXPECT_EQ(formatLogRecord(LogFormat::Compact, 3, values), "  3 0.50     1.50E+02\n");
  EXPECT_EQ(formatLogRecord(LogFormat::CommaSeparated, 12, values),
            "          12, 0.50000    ,  150.00    ,\n");

  // After 100 values a record continues on the next line with the values alone.
  const std::vector<double> many(101, 1.0);
  const std::string compact = formatLogRecord(LogFormat::Compact, 0, many);
  const std::string field = "  1.0    ";
  std::string expected = "  0";
  for (int i = 0; i < 100; ++i) {
    expected += field;
  }
  expected += "\n" + field + "\n";
  EXPECT_EQ(compact, expected);
}

} // namespace
} // namespace tul::strata::detail
