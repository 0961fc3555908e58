/*
 * Reads the exported EM files in two steps: parseEmHeader scans the column names once to find the
 * leading columns and the in-phase/quadrature pairs with their frequencies. parseEmLine then reads
 * each data line against that header into reused buffers. Column roles come from substrings of the
 * names. Data fields are found only by position, behind the header's leadingColumns, two per
 * frequency.
 */
#include "layerfit/em_csv.h"

#include "common/io/number_format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tul::layerfit {

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool namesMillisecondTime(std::string_view column) {
  // "Time[ms]" matches; "Time_hhmmss" holds "ms" but also "mmss", so only namesClockTime takes it.
  return (contains(column, "Time") && contains(column, "ms") && !contains(column, "mmss")) ||
         contains(column, "GPSmsOfDay");
}

bool namesClockTime(std::string_view column) {
  return contains(column, "Time") && contains(column, "hhmmss");
}

// The decimal number behind the first '_' ("I1_1525Hz" gives 1525): an optional sign, then digits up
// to the first other character. Returns 0 when there is none or it does not fit an int.
long long frequencyOfColumn(std::string_view column) {
  // Only called for names with '_'. The check after each digit stops before value leaves the int
  // range; "I1_-50Hz" gives -50 and "Ip_Hz" 0, both rejected by the caller.
  std::string_view rest = column.substr(column.find('_') + 1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  long long value = 0;
  bool anyDigit = false;
  for (char c : rest) {
    if (c < '0' || c > '9') {
      break;
    }
    anyDigit = true;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int>::max()) {
      return 0;
    }
  }
  if (!anyDigit) {
    return 0;
  }
  return negative ? -value : value;
}

} // namespace

HeaderResult parseEmHeader(std::string_view line) {
  HeaderResult result;
  if (!contains(line, ",")) {
    result.message = "Header missing or no freqs! Exiting.";
    return result;
  }
  EmFileHeader &header = result.header;
  std::vector<int> columnFrequencies;
  bool dataBegun = false;
  std::size_t start = 0;
  int columnIndex = 0;
  // Kept as the whole line when the data columns run to its end.
  header.dataPrefix = std::string(line);
  // "<=" lets a trailing comma yield one last, empty column, which has no '_'.
  while (start <= line.size()) {
    std::size_t end = line.find(',', start);
    if (end == std::string_view::npos) {
      end = line.size();
    }
    const std::string_view column = line.substr(start, end - start);
    const bool hasUnderscore = contains(column, "_");
    const bool isTime = namesMillisecondTime(column) || namesClockTime(column);
    // Before the data, a time column is leading even with '_'; only millisecond times set
    // timeColumn, the last one winning.
    if (!dataBegun && (isTime || !hasUnderscore)) {
      if (namesMillisecondTime(column)) {
        header.timeColumn = columnIndex;
      }
      ++header.leadingColumns;
      header.leadingPrefix = std::string(line.substr(0, end));
    } else if (!hasUnderscore || isTime || contains(column, "Sum")) {
      // The first column behind the data (or a sum column where data were expected) ends the scan.
      header.dataPrefix = std::string(line.substr(0, start > 0 ? start - 1 : 0));
      break;
    } else {
      dataBegun = true;
      const long long frequency = frequencyOfColumn(column);
      // One data column without a positive frequency rejects the whole header.
      if (frequency <= 0) {
        result.status = HeaderStatus::BadFrequency;
        result.message = format("Header column \"%s\" names no frequency! Exiting.", column);
        return result;
      }
      columnFrequencies.push_back(static_cast<int>(frequency));
    }
    start = end + 1;
    ++columnIndex;
  }
  if (columnFrequencies.empty()) {
    result.message = "Header missing or no freqs! Exiting.";
    return result;
  }
  // Each frequency must own exactly one in-phase and one quadrature column, side by side; anything
  // else would pair a reading with the wrong frequency.
  for (std::size_t i = 0; i < columnFrequencies.size(); i += 2) {
    // Columns 1525,1525,5325,5325 give frequencies {1525, 5325}; an odd count or four equal
    // columns in a row give Mismatch.
    const bool paired = i + 1 < columnFrequencies.size() && columnFrequencies[i] == columnFrequencies[i + 1];
    const bool separate =
        i + 2 >= columnFrequencies.size() || columnFrequencies[i + 2] != columnFrequencies[i];
    if (!paired || !separate) {
      result.status = HeaderStatus::Mismatch;
      result.message = "Header mismatch! Exiting.";
      return result;
    }
    header.frequencies.push_back(columnFrequencies[i]);
  }
  result.status = HeaderStatus::Ok;
  return result;
}

namespace {

enum class FieldKind { Number, Missing, NotANumber };

FieldKind readField(std::string_view field, double &value) {
  value = 0.0;
  // Missing reads as 0, so an empty quadrature later counts as zero.
  if (field.empty()) {
    return FieldKind::Missing;
  }
  // from_chars takes no '+', so it is stripped; "+" alone or "+-1" is not a number.
  if (field.front() == '+') {
    field.remove_prefix(1);
    if (field.empty() || field.front() == '-') {
      return FieldKind::NotANumber;
    }
  }
  const char *first = field.data();
  const char *last = first + field.size();
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  // The whole field must be consumed; "inf" and overflowing values are rejected, while "nan" is
  // kept as a NaN Number.
  if (error != std::errc() || end != last || std::isinf(value)) {
    value = 0.0;
    return FieldKind::NotANumber;
  }
  return FieldKind::Number;
}

} // namespace

LineStatus parseEmLine(std::string_view line, const EmFileHeader &header, EmLine &out) {
  out.compact.clear();
  // Only ' ' is removed; a tab stays and makes its field not a number.
  for (char c : line) {
    if (c != ' ') {
      out.compact.push_back(c);
    }
  }
  const std::string_view text = out.compact;
  const std::size_t count = header.frequencies.size();
  out.inPhase.assign(count, 0.0);
  out.quadrature.assign(count, 0.0);
  out.badField = 0;

  // Position of the separator in front of the first data field; with no leading columns the data
  // begin at the first character.
  std::size_t separator = std::string_view::npos;
  bool missing = false;
  // With 2 leading columns, "a,b,1,2,3,4" stops at the comma at index 3: prefixEnd is 3 and the
  // data start at index 4.
  for (int i = 0; i < header.leadingColumns; ++i) {
    separator = text.find(',', separator == std::string_view::npos ? 0 : separator + 1);
    if (separator == std::string_view::npos) {
      missing = true;
      break;
    }
  }
  out.prefixEnd = missing ? text.size() : (header.leadingColumns == 0 ? 0 : separator);
  out.dataEnd = out.prefixEnd;
  // Fewer commas than leading columns: the whole line is prefix and counts as ZeroQuadrature.
  if (missing) {
    return LineStatus::ZeroQuadrature;
  }

  std::size_t fieldStart = header.leadingColumns == 0 ? 0 : separator + 1;
  bool notANumber = false;
  for (std::size_t k = 0; k < 2 * count; ++k) {
    double value = 0.0;
    // Past the last field the remaining values stay 0, and dataEnd keeps the end of the last field
    // read.
    if (fieldStart <= text.size()) {
      std::size_t fieldEnd = text.find(',', fieldStart);
      if (fieldEnd == std::string_view::npos) {
        fieldEnd = text.size();
      }
      // Only the first bad field is kept; even k is in-phase, odd k quadrature, of frequency k /
      // 2.
      if (readField(text.substr(fieldStart, fieldEnd - fieldStart), value) == FieldKind::NotANumber &&
          !notANumber) {
        notANumber = true;
        out.badField = k;
      }
      out.dataEnd = fieldEnd;
      fieldStart = fieldEnd + 1;
    }
    (k % 2 == 0 ? out.inPhase : out.quadrature)[k / 2] = value;
  }
  // NotANumber wins over a zero quadrature.
  if (notANumber) {
    return LineStatus::NotANumber;
  }
  for (double q : out.quadrature) {
    if (q == 0.0) {
      return LineStatus::ZeroQuadrature;
    }
  }
  return LineStatus::Sample;
}

} // namespace tul::layerfit
