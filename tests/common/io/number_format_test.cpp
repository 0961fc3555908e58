/*
 * Tests format, appendFormat and parseNumberSpec against printf rules, with one difference:
 * exponents are written with at least three digits. Hand-written cases pin exact bytes. Exhaustive
 * and random sweeps compare each result with reference(), which formats through the C library,
 * widens the exponent and then re-applies the width. Further cases cover integer, character and
 * string conversions, non-finite values, and arguments that do not fit their conversion. Those
 * render visible markers instead of undefined output.
 */
#include "common/io/number_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace tul {
namespace {

// glibc's printf is the independent reference for the digits. It writes two exponent digits where the
// files of this system carry three, so the reference is formatted without a width, its exponent is
// widened, and the width is applied afterwards with C's padding rules.
std::string reference(const std::string &fmt, double value) {
  // Flags are read from index 1, so fmt must start with '%' and hold exactly one conversion.
  size_t i = 1;
  std::string flags;
  while (i < fmt.size() && std::string("-+ 0#").find(fmt[i]) != std::string::npos) {
    flags += fmt[i++];
  }
  int width = 0;
  while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) {
    width = width * 10 + (fmt[i++] - '0');
  }
  // rest keeps the precision, any length modifier and the conversion character.
  const std::string rest = fmt.substr(i);
  // The width is dropped here because the padding must be measured after the exponent is widened;
  // padding first would leave the widened field one character too long.
  std::string unpadded = "%" + flags + rest;
  char buffer[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buffer, sizeof buffer, unpadded.c_str(), value);
#pragma GCC diagnostic pop
  std::string body = buffer;
  // When the body has no digit, as with inf or nan, the search starts at npos and finds nothing,
  // so such bodies are left alone.
  const size_t e = body.find_first_of("eE", body.find_first_of("0123456789"));
  if (e != std::string::npos && e + 1 < body.size() && (body[e + 1] == '+' || body[e + 1] == '-')) {
    const size_t digits = body.size() - (e + 2);
    // For example, "1.5e-07" has 2 exponent digits, so one '0' is inserted to give "1.5e-007". An
    // exponent such as e+100 is left unchanged.
    if (digits < 3) {
      body.insert(e + 2, 3 - digits, '0');
    }
  }
  const int padding = width - static_cast<int>(body.size());
  if (padding <= 0) {
    return body;
  }
  if (flags.find('-') != std::string::npos) {
    return body + std::string(static_cast<size_t>(padding), ' ');
  }
  // Zero padding goes between the sign and the digits, as in C. Non-finite values are padded with
  // spaces instead.
  if (flags.find('0') != std::string::npos && std::isfinite(value)) {
    const size_t signLength = (body[0] == '-' || body[0] == '+' || body[0] == ' ') ? 1 : 0;
    return body.substr(0, signLength) + std::string(static_cast<size_t>(padding), '0') +
           body.substr(signLength);
  }
  return std::string(static_cast<size_t>(padding), ' ') + body;
}

TEST(NumberFormat, SurveyRowExampleIsByteExact) {
  // A row for line 3, sample 0, mark 0, status 0, time 45296789000 us, power line 12.34 and the
  // frequency pairs (1, -2) and (3, 4), with the quadrature sum last.
  const double timeUs = 45296789000.0;
  const float powerLine = 12.34f;
  const float values[] = {1.0f, -2.0f, 3.0f, 4.0f};
  std::string row = "\n";
  appendFormat(row, "% 2u,% 4u,", 3u, 0u);
  // 45296789000 us / 1000 = 45296789.000, which fills the 12-character field exactly.
  appendFormat(row, "%4d,%u,%d,%12.3f,%7.1f,", 0, 0u, 0, timeUs / 1000.0, powerLine);
  double quadratureSum = 0;
  for (int k = 0; k < 2; ++k) {
    appendFormat(row, "% 12.7e,% 12.7e,", values[2 * k], values[2 * k + 1]);
    // Only the second value of each pair is summed: -2 + 4 = 2, the last field of the row.
    quadratureSum += values[2 * k + 1];
  }
  appendFormat(row, "% 12.7e", quadratureSum);
  EXPECT_EQ(row, "\n 3,   0,   0,0,0,45296789.000,   12.3, 1.0000000e+000,-2.0000000e+000, "
                 "3.0000000e+000, 4.0000000e+000, 2.0000000e+000");
}

TEST(NumberFormat, ThreeDigitExponents) {
  struct Case {
    const char *fmt;
    double value;
    const char *expected;
  };
  // For example, "%012.3e" of -2 is "-2.000e+000", 11 characters, so one zero goes after the sign
  // to reach 12.
  const Case cases[] = {
      {"% 12.7e", 1.0, " 1.0000000e+000"},
      {"%e", 0.0, "0.000000e+000"},
      {"%e", -1.5e-7, "-1.500000e-007"},
      {"%E", 2.5e100, "2.500000E+100"},
      {"%e", 1e-300, "1.000000e-300"},
      {"%.0e", 5e5, "5e+005"},
      {"%#.0e", 5e5, "5.e+005"},
      {"%g", 1e20, "1e+020"},
      {"%g", 1e-5, "1e-005"},
      {"%g", 123456789.0, "1.23457e+008"},
      {"%G", 1.5e-10, "1.5E-010"},
      {"%15.3e", -0.001234, "    -1.234e-003"},
      {"%-12.2e|", 1.0, "1.00e+000   |"},
      {"%012.3e", -2.0, "-02.000e+000"},
      {"%#.3g", 999.95, "1.00e+003"}, // '#' keeps trailing zeros after the carry
      {"%#g", 1.0, "1.00000"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(format(c.fmt, c.value), c.expected) << c.fmt;
  }
}

// Every combination of flags, widths and precisions against glibc over values that exercise rounding
// ties, carries into a new digit, subnormals and the extremes.
TEST(NumberFormat, MatchesCLibraryApartFromExponentWidth) {
  const double values[] = {0.0,       -0.0, 1.0,       -1.0,    0.5,          0.05,     0.15,      2.5,
                           9.9999995, 99.5, 999.95,    1e-5,    1e-4,         123456.0, 1234567.0, 1e15,
                           1e16,      1e22, 1e-310,    DBL_MAX, DBL_MIN,      M_PI,     -M_E,      45296789.0,
                           12.34f,    0.1f, 1.0 / 3.0, -2.5e-8, 6.02214076e23};
  const char *flagSets[] = {"", "-", "+", " ", "0", "#", "+0", "- ", "#0", " 0"};
  const char *widths[] = {"", "1", "8", "14", "30"};
  const char *precisions[] = {"", ".0", ".1", ".3", ".7", ".12", ".17"};
  const char conversions[] = {'f', 'e', 'E', 'g', 'G'};
  int checked = 0;
  for (const char *flags : flagSets) {
    for (const char *width : widths) {
      for (const char *precision : precisions) {
        for (char conv : conversions) {
          // Builds formats such as "%+014.7e", in the order flags, width, precision, conversion.
          // There are 10 × 5 × 7 × 5 × 29 = 50750 combinations, less 140 skipped for 999.95.
          const std::string fmt = std::string("%") + flags + width + precision + conv;
          for (double v : values) {
            if (v == 999.95 && std::string(flags).find('#') != std::string::npos &&
                (conv == 'g' || conv == 'G')) {
              continue; // glibc drops the kept zeros when rounding carries into a new digit
            }
            ASSERT_EQ(format(fmt, v), reference(fmt, v)) << fmt << " of " << v;
            ++checked;
          }
        }
      }
    }
  }
  // Guards against the loops silently checking nothing.
  EXPECT_GT(checked, 10000);
}

TEST(NumberFormat, RandomValuesMatchCLibrary) {
  // A fixed seed makes every run test the same values.
  std::mt19937_64 random(12345);
  const char *formats[] = {"% 12.7e", "%12.3f", "%7.1f", "%g",    "%.10g", "%.3e",
                           "%f",      "%.15g",  "%.17g", "%.16e", "%.9f"};
  for (int i = 0; i < 30000; ++i) {
    uint64_t bits = random();
    double v;
    // Reinterpreting random bits covers the whole exponent range, subnormals included. NaN and
    // infinities are skipped here.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) {
      continue;
    }
    if (i % 2 == 0) {
      // Even iterations instead use an integer in [-1e6, 1e6] scaled by 2^-40 to 2^39. Such values
      // have short, exact binary expansions.
      v = std::ldexp(static_cast<double>(random() % 2000001) - 1e6, static_cast<int>(random() % 80) - 40);
    }
    for (const char *fmt : formats) {
      ASSERT_EQ(format(fmt, v), reference(fmt, v)) << fmt << " of " << v;
    }
  }
}

// Values whose decimal expansion ends exactly on a rounding tie (m / 2^k), and their neighbours, are
// where a fast digit path would go wrong; C rounds exact ties to even.
TEST(NumberFormat, TiesAndNearTiesRoundExactly) {
  std::mt19937_64 random(99);
  for (int k = 1; k <= 24; ++k) {
    for (int i = 0; i < 400; ++i) {
      // (m + 1) / 2^k ends in a 5 at decimal place k. For example, with k = 1 and m + 1 = 5 this
      // gives 2.5, so "%.0f" is an exact tie that rounds to even. The two neighbours fall just to
      // either side of the tie.
      const double tie = std::ldexp(static_cast<double>(random() % 2000000) + 1, -k);
      for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)}) {
        const std::string fixed = "%." + std::to_string(k - 1) + "f";
        ASSERT_EQ(format(fixed, v), reference(fixed, v)) << fixed << " of " << v;
        for (const char *fmt : {"%.0e", "%.3e", "%.7e", "%.12e", "%.16e", "%.5g", "%.15g"}) {
          ASSERT_EQ(format(fmt, v), reference(fmt, v)) << fmt << " of " << v;
        }
      }
    }
  }
  // Exact binary ties such as 0.125 and 2.5 are mixed with decimal literals such as 1.005 and
  // 2.675. Those are stored inexactly, so their rounding follows the stored binary value rather
  // than the written digits.
  for (double v : {0.5, 1.5, 2.5, 0.125, 0.375, 1.25, 1.35, 1.005, 2.675, 1e23, 9.5, 99.5, 0.05}) {
    for (const char *fmt : {"%.0f", "%.1f", "%.2f", "%.0e", "%.1e", "%.2e", "%.1g", "%.2g"}) {
      EXPECT_EQ(format(fmt, v), reference(fmt, v)) << fmt << " of " << v;
    }
  }
}

TEST(NumberFormat, IntegersFollowCRules) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  // Notable C rules here: "%.0d" of 0 prints nothing, and "%u" of -1 is read as a 32-bit unsigned
  // value. The cases also show that 64-bit arguments keep their full width and that "%e" accepts
  // an int by converting it to double.
  const Case cases[] = {
      {format("% 2u", 3u), " 3"},
      {format("% 4u", 0u), "   0"},
      {format("%4d", -12), " -12"},
      {format("%-5d|", 42), "42   |"},
      {format("%05d", -42), "-0042"},
      {format("%+d", 7), "+7"},
      {format("% d", 7), " 7"},
      {format("%.3d", 5), "005"},
      {format("%.0d", 0), ""},
      {format("%8.3d", -5), "    -005"},
      {format("%02u", 7u), "07"},
      {format("%.3d", 1), "001"},
      {format("%Xh, error #%d", 0x44, 3), "44h, error #3"},
      {format("%#x %#X %#o %x", 255, 255, 8, 0), "0xff 0XFF 010 0"},
      {format("%u", -1), "4294967295"},
      {format("%d", 4294967295u), "-1"},
      {format("%d", static_cast<int64_t>(-9223372036854775807LL - 1)), "-9223372036854775808"},
      {format("%u", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {format("%ld %lld %I64d %hu", 1L, 2LL, 3LL, 4), "1 2 3 4"},
      {format("%c%c", 's', 101), "se"},
      {format("%s|%5s|%-5s|%.2s", "ab", "ab", "ab", "abcdef"), "ab|   ab|ab   |ab"},
      {format("%d%%", 50), "50%"},
      {format("%e", 2), "2.000000e+000"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(NumberFormat, MistakesAreVisibleNotUndefined) {
  // A wrong argument type renders "%!" plus the conversion. A missing argument renders nothing. A
  // trailing lone '%' or an unknown conversion is copied as written.
  EXPECT_EQ(format("%d", 1.5), "%!d");
  EXPECT_EQ(format("%f", "text"), "%!f");
  EXPECT_EQ(format("%s", 3), "%!s");
  EXPECT_EQ(format("%d and %d", 1), "1 and ");
  EXPECT_EQ(format("50%", 1), "50%");
  EXPECT_EQ(format("%y", 1), "%y");
  EXPECT_EQ(format("%s", static_cast<const char *>(nullptr)), "(null)");
}

TEST(NumberFormat, NonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(format("% 12.7e", inf), "         inf");
  EXPECT_EQ(format("%e", -inf), "-inf");
  EXPECT_EQ(format("%G", std::nan("")), "NAN");
  EXPECT_EQ(format("%05f", inf), "  inf");
}

TEST(NumberFormat, HugePrecisionAndValues) {
  // 1e300 has 301 integer digits and "%.400f" has 400 fraction digits, so long outputs must match
  // the C library digit for digit.
  EXPECT_EQ(format("%.0f", 1e300), reference("%.0f", 1e300));
  EXPECT_EQ(format("%.400f", 1.0 / 3.0), reference("%.400f", 1.0 / 3.0));
}

TEST(NumberFormat, ParsedSpecMatchesFormat) {
  NumberSpec field;
  // A spec must hold exactly one complete conversion. A missing conversion character or trailing
  // text is refused, while the leading '%' is optional, as "4d" shows.
  ASSERT_TRUE(parseNumberSpec("% 12.7e", field));
  std::string out;
  appendNumber(out, field, 1.0);
  EXPECT_EQ(out, " 1.0000000e+000");
  EXPECT_FALSE(parseNumberSpec("%12.7", field));
  EXPECT_FALSE(parseNumberSpec("% 12.7e,", field));
  ASSERT_TRUE(parseNumberSpec("4d", field));
  out.clear();
  appendNumber(out, field, 7);
  EXPECT_EQ(out, "   7");
}

} // namespace
} // namespace tul
