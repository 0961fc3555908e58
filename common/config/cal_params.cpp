/*
 * Writes a set's survey and calibration tables, base period, frequency mode, geometry factor and
 * model as "option : values" text, and reads such options back into a copy of a set. On export
 * each stored harmonic is multiplied by its base period to give Hz; on import each Hz value is
 * divided by the file's baseperiod. Numbers are parsed by local strtol/strtoul/strtod-like
 * routines, so the process locale has no effect. The import reaches option text only through the
 * lookup callback. It counts the options present, applies the scalar options, checks the base
 * period and then rebuilds the two tables.
 */
#include "common/config/cal_params.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/io/number_format.h"
#include "common/io/text_file.h"

namespace tul {

namespace {

// ---- export --------------------------------------------------------------------------------------

void appendHzList(std::string &out, const char *option, const std::vector<std::int32_t> &harmonics,
                  std::int32_t base, const char *comment) {
  // Each harmonic is multiplied by base in 64 bits before the cast, so harmonic 3 with base 25
  // writes "75, ". Every value, the last included, is followed by ", ".
  out += option;
  for (const std::int32_t h : harmonics) {
    out += format("%d, ", static_cast<int>(static_cast<std::int64_t>(h) * base));
  }
  out += comment;
}

void appendValueList(std::string &out, const char *option, const std::vector<float> &values,
                     const char *comment) {
  // Values go through %f as doubles, each followed by ", " like the frequency list.
  out += option;
  for (const float value : values) {
    out += format("%f, ", static_cast<double>(value));
  }
  out += comment;
}

// The label sits in a comment line; a line end inside it would start a line the reader takes as an
// option, so line ends become blanks.
std::string labelForComment(std::string label) {
  for (char &c : label) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return label;
}

// ---- import: number parsing as the C library's strtol / strtoul / strtod do it with a 32-bit long,
// in the "C" locale, so files read the same whatever the process locale is ------------------------

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The result of one integer parse before any range clamping. negative records a sign even when no
// digits follow it.
struct ParsedInteger {
  bool converted = false;
  bool negative = false;
  std::uint64_t magnitude = 0; // saturates far above the 32-bit range
  std::size_t stop = 0;        // where parsing stopped (the start when nothing was converted)
};

// Skips blanks, takes at most one sign, then accumulates digits. stop stays at start when no digit
// follows, as strtol leaves its end pointer. Parsing "  -12x" from 0 gives negative, magnitude 12
// and stop 5.
ParsedInteger parseDecimal(const std::string &text, std::size_t start) {
  ParsedInteger parsed;
  parsed.stop = start;
  std::size_t pos = start;
  while (pos < text.size() && isBlank(text[pos])) {
    ++pos;
  }
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    parsed.negative = text[pos] == '-';
    ++pos;
  }
  const std::size_t digitsStart = pos;
  while (pos < text.size() && isDigit(text[pos])) {
    // Once magnitude reaches 2^40, further digits are counted but dropped. The value already lies
    // beyond any 32-bit range, so clamping gives the same result, and 2^40*10+9 cannot overflow 64
    // bits.
    if (parsed.magnitude < (std::uint64_t{1} << 40)) {
      parsed.magnitude = parsed.magnitude * 10 + static_cast<std::uint64_t>(text[pos] - '0');
    }
    ++pos;
  }
  if (pos > digitsStart) {
    parsed.converted = true;
    parsed.stop = pos;
  }
  return parsed;
}

struct IntegerAt {
  std::int32_t value = 0;
  std::size_t stop = 0;
};

// Clamps to the int32 range as strtol does with a 32-bit long. "-2147483648" and "-99999999999"
// both give INT32_MIN. "99999999999" gives INT32_MAX.
IntegerAt signedAt(const std::string &text, std::size_t start) {
  const ParsedInteger parsed = parseDecimal(text, start);
  const std::int64_t limit = parsed.negative
                                 ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                 : std::numeric_limits<std::int32_t>::max();
  const std::int64_t magnitude = std::min<std::int64_t>(static_cast<std::int64_t>(parsed.magnitude), limit);
  // The negative limit is 2147483648, which fits only in 64 bits; it is negated there before
  // narrowing.
  return IntegerAt{static_cast<std::int32_t>(parsed.negative ? -magnitude : magnitude), parsed.stop};
}

// Like strtoul: a magnitude above UINT32_MAX gives UINT32_MAX even when negative. Otherwise a
// minus sign wraps, so "-1" gives 4294967295.
std::uint32_t unsignedValue(const std::string &text) {
  const ParsedInteger parsed = parseDecimal(text, 0);
  if (parsed.magnitude > std::numeric_limits<std::uint32_t>::max()) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  const auto magnitude = static_cast<std::uint32_t>(parsed.magnitude);
  return parsed.negative ? 0u - magnitude : magnitude;
}

struct RealAt {
  double value = 0.0;
  std::size_t stop = 0;
};

// Skips blanks and takes one sign itself, then hands the rest to from_chars in general format.
// When nothing is read, value is 0.0 and stop stays at start.
RealAt realAt(const std::string &text, std::size_t start) {
  RealAt parsed{0.0, start};
  std::size_t pos = start;
  while (pos < text.size() && isBlank(text[pos])) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // from_chars takes no sign of its own in front of the digits we already consumed one.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    return parsed;
  }
  double value = 0.0;
  const char *first = text.data() + pos;
  const char *last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (end == first) {
    return parsed;
  }
  if (error == std::errc::result_out_of_range) {
    // Like strtod: too large gives infinity, too small gives zero; the digits still count as read.
    bool tiny = false;
    // The exponent's sign decides the direction of the out-of-range result: "1e-400" gives 0.0 and
    // "1e400" gives infinity.
    for (const char *p = first; p < end && !tiny; ++p) {
      if (*p == 'e' || *p == 'E') {
        tiny = p + 1 < end && p[1] == '-';
      }
    }
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  parsed.value = negative ? -value : value;
  // stop is one past the last character from_chars consumed.
  parsed.stop = static_cast<std::size_t>(end - text.data());
  return parsed;
}

// A narrowing cast of an out-of-range double is not defined by the language. Magnitudes above
// FLT_MAX therefore become a signed infinity (1e39 gives +inf), and NaN is mapped explicitly.
float toFloat(double value) {
  if (std::isnan(value)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// Positive integers one after another, each parse starting one character after the previous one
// stopped; the first value below 1 (or a place where no number stands) ends the list.
std::vector<std::int32_t> positiveIntegers(const std::string &text) {
  std::vector<std::int32_t> values;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const IntegerAt parsed = signedAt(text, pos);
    if (parsed.value <= 0) {
      break;
    }
    values.push_back(parsed.value);
    // Skipping one character lets any single separator follow a value. For "25, 50, 0": stop 2,
    // then parse from 3 gives 50 with stop 6, then from 7 gives 0, which ends the list.
    pos = parsed.stop + 1;
  }
  return values;
}

// Exactly count values, in the same manner; a place without a number gives 0.0, and so does every
// value beyond the end of the text.
std::vector<float> realsExactly(const std::optional<std::string> &text, std::size_t count) {
  std::vector<float> values;
  values.reserve(count);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // An absent option yields count zeros.
    if (!text || pos >= text->size()) {
      values.push_back(0.0f);
      continue;
    }
    const RealAt parsed = realAt(*text, pos);
    values.push_back(toFloat(parsed.value));
    // A failed parse leaves stop at pos, so the next parse starts one character later. "1.5,,2"
    // gives 1.5, 0.0, 2.0.
    pos = parsed.stop + 1;
  }
  return values;
}

// Returns a leading 'A' or 'H' unchanged. Otherwise the text is read as an unsigned number and
// added to '0', so "3" gives '3'.
char modelCharacter(const std::string &text) {
  std::size_t pos = 0;
  while (pos < text.size() && isBlank(text[pos])) {
    ++pos;
  }
  // The export writes the model character itself; for the letter models that is not a number, and
  // reading it as one would turn a TUL-2A or TUL-2H into model '0'.
  if (pos < text.size() && (text[pos] == 'A' || text[pos] == 'H')) {
    return text[pos];
  }
  // The sum is cut to one byte; "12" gives '0'+12, which is '<'.
  return static_cast<char>(static_cast<unsigned char>('0' + unsignedValue(text)));
}

// Without the frequency option, the table and both lists are left untouched. With it, each Hz
// value becomes a harmonic by integer division, so 80 Hz with base 25 gives 3. The four value
// lists are then sized to exactly that many rows, and receive and transmit get copies of the
// harmonics.
void applyTable(const CalOptionLookup &lookup, const char *freqOption, const char *const valueOptions[4],
                std::int32_t base, CORRECTION &table, std::vector<std::int32_t> *receive,
                std::vector<std::int32_t> *transmit) {
  const std::optional<std::string> freqText = lookup(freqOption);
  if (!freqText) {
    return;
  }
  table.aFreq.clear();
  for (const std::int32_t hz : positiveIntegers(*freqText)) {
    table.aFreq.push_back(hz / base);
  }
  const std::size_t rows = table.aFreq.size();
  table.aCoefIP = realsExactly(lookup(valueOptions[0]), rows);
  table.aCoefQ = realsExactly(lookup(valueOptions[1]), rows);
  table.aOffsetIP = realsExactly(lookup(valueOptions[2]), rows);
  table.aOffsetQ = realsExactly(lookup(valueOptions[3]), rows);
  if (receive != nullptr) {
    *receive = table.aFreq;
  }
  if (transmit != nullptr) {
    *transmit = table.aFreq;
  }
}

} // namespace

// Writes the note block, the label as a comment, the four scalar options, then the survey table
// and the calibration table. Each table lists its frequencies first.
std::string calibrationParamsText(const CTULConfig &set) {
  std::string out;
  out += "#NOTE\n";
  out += "# Configuration/Options File Usage:\n";
  out += "# - Comment character is '#'. A comment character appears at the beginning of a line\n";
  out += "#   or end of an option followed by any sequence of characters.\n";
  out += "# - Option format is 'option : param1,param2,etc...'\n";
  out += "# - Option delimiter character ':' separates the option and parameters.\n";
  out += "# - 'Option' can be any of the options that appear in this file.\n";
  out += "#   Unrecognized options are simply ignored.\n";
  out += "# - Multiple parameters are separated by a comma ',' delimiter.\n#END OF NOTE\n";
  out += format("#\n#%s\n#\n#\n", labelForComment(set.label).c_str());
  out += format("baseperiod : %d\t# 25 or 30\n", set.baseperiod);
  out += format("freqmode : %u\t# 0=combined frequencies\n", static_cast<unsigned>(set.freqMode));
  out += format("gfact : %f\t# geometry(scaling) factor\n", static_cast<double>(set.sSystemcfg.gfact));
  // %c writes the model character itself, so letter models appear as letters; modelCharacter reads
  // them back.
  out += format("TULtype : %c\t\t# 2-TUL2, 3-TUL3, 5-TUL5\n", set.sSystemcfg.TULtype);

  const CORRECTION &s = set.correction;
  out += "#\n#survey parameters\n#\n";
  appendHzList(out, "sFreq : ", s.aFreq, set.baseperiod, "  # frequencies\n");
  appendValueList(out, "sCoefIP : ", s.aCoefIP, "  # IPcoeff-custom or interpolated\n");
  appendValueList(out, "sCoefQ : ", s.aCoefQ, "  # Qdcoeff-custom or interpolated\n");
  appendValueList(out, "sOffsetIP : ", s.aOffsetIP, "  # IPoffsets-custom or interpolated\n");
  appendValueList(out, "sOffsetQ : ", s.aOffsetQ, "  # Qdoffsets-custom or interpolated\n");

  const CORRECTION &c = set.calibration;
  out += "#\n#calibration parameters\n#\n";
  // Calibration frequencies use baseperiodcal, while survey frequencies use baseperiod.
  appendHzList(out, "cFreq : ", c.aFreq, set.baseperiodcal, "  # frequencies\n");
  appendValueList(out, "cCoefIP : ", c.aCoefIP, "  # IPcoeff-cal\n");
  appendValueList(out, "cCoefQ : ", c.aCoefQ, "  # Qdcoeff-cal\n");
  appendValueList(out, "cOffsetIP : ", c.aOffsetIP, "  # IPoffsets-cal\n");
  appendValueList(out, "cOffsetQ : ", c.aOffsetQ, "  # Qdoffsets-cal\n");
  return out;
}

// message is written only on failure.
bool exportCalibrationParams(const std::string &path, const CTULConfig &set, std::string &message) {
  if (!writeFileAtomically(path, calibrationParamsText(set), true, nullptr)) {
    message = format("Unable to create calibration file.\n%s", path.c_str());
    return false;
  }
  return true;
}

CalParamsImport applyCalibrationParams(const CalOptionLookup &lookup, const std::string &path,
                                       const CTULConfig &current, CTULConfig &result) {
  CalParamsImport outcome;
  // Counts each option present in the file, whatever its text.
  for (const char *option : kCalParamOptions) {
    if (lookup(option)) {
      ++outcome.optionsFound;
    }
  }
  if (outcome.optionsFound == 0) {
    outcome.message = format("No calibration parameters found in file.\n%s", path.c_str());
    return outcome;
  }

  // All changes go to a copy, so every early return leaves result as it was.
  CTULConfig set = current;
  if (const auto text = lookup("baseperiod")) {
    // Text without a number gives 0 here, which the check below rejects.
    set.baseperiod = signedAt(*text, 0).value;
  }
  if (const auto text = lookup("freqmode")) {
    // The value is cut to a byte, so "300" gives 44.
    set.freqMode = static_cast<std::uint8_t>(unsignedValue(*text));
  }
  if (const auto text = lookup("gfact")) {
    set.sSystemcfg.gfact = toFloat(realAt(*text, 0).value);
  }
  if (const auto text = lookup("TULtype")) {
    set.sSystemcfg.TULtype = modelCharacter(*text);
  }
  // Every frequency is turned into a harmonic of this base.
  if (set.baseperiod <= 0) {
    outcome.message = format("Invalid baseperiod %d in calibration file.\n%s",
                             static_cast<int>(set.baseperiod), path.c_str());
    return outcome;
  }

  static constexpr const char *surveyValues[4] = {"sCoefIP", "sCoefQ", "sOffsetIP", "sOffsetQ"};
  static constexpr const char *calibrationValues[4] = {"cCoefIP", "cCoefQ", "cOffsetIP", "cOffsetQ"};
  applyTable(lookup, "sFreq", surveyValues, set.baseperiod, set.correction, &set.RxFreqArray,
             &set.TxFreqArray);
  // The import converts cFreq with the file's single baseperiod, so baseperiodcal is made equal; a
  // later export then multiplies by the same base.
  set.baseperiodcal = set.baseperiod;
  applyTable(lookup, "cFreq", calibrationValues, set.baseperiod, set.calibration, nullptr, nullptr);

  outcome.ok = true;
  // changed compares the whole set, so a file that restates current values reports no change.
  outcome.changed = !(set == current);
  result = std::move(set);
  return outcome;
}

} // namespace tul
