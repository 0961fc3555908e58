/*
 * Formats the fixed-column text of the iteration records. Each record starts with an integer field
 * for the iteration number, followed by one real field per value. A real field holds either plain
 * decimals followed by four blank columns, or a mantissa and exponent. The choice between the two
 * depends on the magnitude after rounding. Any field too narrow for its text is filled with
 * asterisks.
 */
#include "strata/diagnostic_log.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace tul::strata::detail {

namespace {

constexpr std::size_t kValuesPerLine = 100;
// Columns left blank after a value written without exponent, so plain and exponent forms line up.
constexpr int kExponentColumns = 4;

// A text longer than the width becomes `width` asterisks rather than being truncated.
std::string rightJustified(const std::string &text, int width) {
  const auto columns = static_cast<std::size_t>(width);
  if (text.size() > columns) {
    return std::string(columns, '*');
  }
  std::string field(columns - text.size(), ' ');
  field.append(text);
  return field;
}

std::string withSign(bool negative, const std::string &digits) {
  std::string text;
  if (negative) {
    text.push_back('-');
  }
  text.append(digits);
  return text;
}

// |value| with `decimals` digits after the point, without sign; the point is always written.
std::string fixedDigits(double magnitude, int decimals) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, decimals);
  std::string digits = result.ec == std::errc{} ? std::string(buffer, result.ptr) : std::string();
  // to_chars writes no point when there are no decimals, so one is added: 123 with 0 decimals
  // gives "123.".
  if (decimals == 0) {
    digits.push_back('.');
  }
  return digits;
}

std::string fixedField(bool negative, double magnitude, int width, int decimals) {
  const std::string digits = fixedDigits(magnitude, decimals);
  std::string text = withSign(negative, digits);
  // The zero before the point is the first thing to give up when the field is narrow.
  if (static_cast<int>(text.size()) > width && digits.size() > 1 && digits[0] == '0' && digits[1] == '.') {
    text = withSign(negative, digits.substr(1));
  }
  return rightJustified(text, width);
}

// Writes `digits` digits after the point. Past exponent 99 the 'E' is dropped to make room for
// three digits, so 1.5e-120 with 2 digits gives "1.50-120".
std::string exponentField(bool negative, double magnitude, int width, int digits) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, digits);
  if (result.ec != std::errc{}) {
    return std::string(static_cast<std::size_t>(width), '*');
  }
  const std::string scientific(buffer, result.ptr);
  const std::size_t mark = scientific.find('e');
  const std::string mantissa = scientific.substr(0, mark);
  const int exponent = std::atoi(scientific.c_str() + mark + 1);
  const int exponentMagnitude = std::abs(exponent);
  if (exponentMagnitude > 999) {
    return std::string(static_cast<std::size_t>(width), '*');
  }
  std::string text = withSign(negative, mantissa);
  if (exponentMagnitude <= 99) {
    text.push_back('E');
  }
  text.push_back(exponent < 0 ? '-' : '+');
  const std::string exponentDigits = std::to_string(exponentMagnitude);
  const std::size_t exponentWidth = exponentMagnitude > 99 ? 3 : 2;
  // Pads the exponent with zeros: 5 becomes "+05".
  text.append(exponentWidth - exponentDigits.size(), '0');
  text.append(exponentDigits);
  return rightJustified(text, width);
}

} // namespace

std::string formatIntegerField(long value, int width) {
  return rightJustified(std::to_string(value), width);
}

std::string formatRealField(double value, int width, int digits) {
  // Uses signbit rather than value < 0, so -0.0 keeps its minus sign.
  const bool negative = std::signbit(value);
  if (std::isnan(value)) {
    return rightJustified("NaN", width);
  }
  if (std::isinf(value)) {
    const int signColumns = negative ? 1 : 0;
    return rightJustified(withSign(negative, signColumns + 8 <= width ? "Infinity" : "Inf"), width);
  }
  const double magnitude = std::fabs(value);
  const int plainWidth = width - kExponentColumns;
  if (magnitude == 0.0) {
    // Zero is always written plain: with 5 digits this is "0.0000" followed by four blanks.
    return fixedField(negative, 0.0, plainWidth, digits - 1).append(kExponentColumns, ' ');
  }
  // The plain form is chosen by the magnitude after rounding to `digits` significant digits.
  const double lowest = 0.1 - 0.5 * std::pow(10.0, -digits - 1);
  const double highest = std::pow(10.0, digits) - 0.5;
  if (magnitude < lowest || magnitude >= highest) {
    return exponentField(negative, magnitude, width, digits);
  }
  int integerDigits = 0;
  // Counts the digits before the point after rounding. For 9.97 with 2 digits, the thresholds are
  // 0.995 and 9.95, so the count is 2, which leaves 0 decimals and gives "10.".
  while (integerDigits < digits &&
         magnitude >= std::pow(10.0, integerDigits) - 0.5 * std::pow(10.0, integerDigits - digits)) {
    ++integerDigits;
  }
  return fixedField(negative, magnitude, plainWidth, digits - integerDigits).append(kExponentColumns, ' ');
}

std::string formatLogRecord(LogFormat format, int iteration, std::span<const double> values) {
  // The compact layout uses a 3-column iteration field and 9-column values with 2 digits, without
  // commas. The other layout uses 12-column fields with 5 digits and a comma after each field.
  const bool compact = format == LogFormat::Compact;
  std::string line = formatIntegerField(iteration, compact ? 3 : 12);
  if (!compact) {
    line += ',';
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Breaks the line before values 100, 200 and so on, counting from 0.
    if (i > 0 && i % kValuesPerLine == 0) {
      line += '\n';
    }
    if (compact) {
      line.append(formatRealField(values[i], 9, 2));
    } else {
      line.append(formatRealField(values[i], 12, 5));
      line.push_back(',');
    }
  }
  line += '\n';
  return line;
}

} // namespace tul::strata::detail
