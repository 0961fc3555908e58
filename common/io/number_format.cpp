#include "common/io/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tul {
namespace {

// Widths and precisions come from format strings written in code; the cap only keeps a mistyped
// format from asking for gigabytes.
constexpr int kMaxWidthOrPrecision = 4096;

void appendPadding(std::string &out, int count, char fill) {
  if (count > 0) {
    out.append(static_cast<size_t>(count), fill);
  }
}

char signCharacter(const NumberSpec &field, bool negative) {
  if (negative) {
    return '-';
  }
  if (field.plusSign) {
    return '+';
  }
  if (field.spaceSign) {
    return ' ';
  }
  return 0;
}

void appendMismatch(std::string &out, char conversion) {
  out += "%!";
  out += conversion;
}

void formatInteger(std::string &out, const NumberSpec &field, uint64_t magnitude, bool negative) {
  const char conv = field.conversion;
  const int base = (conv == 'x' || conv == 'X') ? 16 : (conv == 'o' ? 8 : 10);
  char digits[24];
  int length = static_cast<int>(std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr - digits);
  if (conv == 'X') {
    for (int k = 0; k < length; ++k) {
      if (digits[k] >= 'a') {
        digits[k] = static_cast<char>(digits[k] - 'a' + 'A');
      }
    }
  }
  if (field.precision == 0 && magnitude == 0) {
    length = 0; // C prints no digits for a zero value with an explicit precision of 0
  }
  int zeros = field.precision > length ? field.precision - length : 0;

  char prefix[3];
  int prefixLength = 0;
  const bool isSigned = conv == 'd' || conv == 'i';
  if (isSigned) {
    if (const char sign = signCharacter(field, negative)) {
      prefix[prefixLength++] = sign;
    }
  } else if (field.alternate && base == 16 && magnitude != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = conv;
  } else if (field.alternate && base == 8 && zeros == 0 && (length == 0 || digits[0] != '0')) {
    zeros = 1;
  }

  int padding = field.width - (prefixLength + zeros + length);
  if (field.leftAlign) {
    out.append(prefix, static_cast<size_t>(prefixLength));
    appendPadding(out, zeros, '0');
    out.append(digits, static_cast<size_t>(length));
    appendPadding(out, padding, ' ');
  } else if (field.zeroPad && field.precision < 0) {
    out.append(prefix, static_cast<size_t>(prefixLength));
    appendPadding(out, zeros + padding, '0');
    out.append(digits, static_cast<size_t>(length));
  } else {
    appendPadding(out, padding, ' ');
    out.append(prefix, static_cast<size_t>(prefixLength));
    appendPadding(out, zeros, '0');
    out.append(digits, static_cast<size_t>(length));
  }
}

// Scratch space for one floating-point body. Most numbers fit the inline buffer; "%f" of 1e300 or a
// very large precision spills to the heap.
class FloatBuffer {
public:
  char *data() { return heap_.empty() ? inline_ : heap_.data(); }
  size_t capacity() const { return heap_.empty() ? sizeof inline_ : heap_.size(); }
  void grow() { heap_.resize(std::max<size_t>(capacity() * 4, 1024)); }

private:
  char inline_[128];
  std::vector<char> heap_;
};

// Writes |value| with std::to_chars (exactly rounded) and returns the length.
size_t toChars(FloatBuffer &buffer, double value, std::chars_format format, int precision) {
  for (;;) {
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.capacity(), value, format, precision);
    if (result.ec == std::errc()) {
      return static_cast<size_t>(result.ptr - buffer.data());
    }
    buffer.grow();
  }
}

// Decimal exponent of a body written in scientific form ("1.2345e-05" → -5).
int exponentOf(const char *body, size_t length) {
  const char *e = static_cast<const char *>(std::memchr(body, 'e', length));
  int exponent = 0;
  if (e != nullptr) {
    std::from_chars(e + (e[1] == '+' ? 2 : 1), body + length, exponent);
  }
  return exponent;
}

// Removes trailing zeros of the fraction, and the point when nothing follows it (the %g rule).
size_t stripTrailingZeros(char *body, size_t length) {
  char *point = static_cast<char *>(std::memchr(body, '.', length));
  if (point == nullptr) {
    return length;
  }
  char *e = static_cast<char *>(std::memchr(body, 'e', length));
  char *fractionEnd = e != nullptr ? e : body + length;
  char *cut = fractionEnd;
  while (cut > point + 1 && cut[-1] == '0') {
    --cut;
  }
  if (cut == point + 1) {
    cut = point;
  }
  if (cut == fractionEnd) {
    return length;
  }
  const size_t tail = static_cast<size_t>(body + length - fractionEnd);
  std::memmove(cut, fractionEnd, tail);
  return static_cast<size_t>(cut - body) + tail;
}

// Fast path for %e, %f and %g. The exactly rounded digits come from one scaling of the value by a power
// of ten in long double (64-bit mantissa): every double is exact there, the powers up to 10^27 are
// exact, so the scaled value carries one rounding, a relative error of at most 2^-64. With at most 17
// digits kept that is under 0.006 of the last digit, so rounding the scaled value to an integer gives
// the exactly rounded digits unless its fraction lies within 1/64 of one half; those rare values, and
// scales beyond 10^27, take the exact path through std::to_chars with a precision.
constexpr bool kFastPathAvailable = std::numeric_limits<long double>::digits >= 64;
constexpr int kMaxFastDigits = 17;
constexpr int kMaxExactPower = 27;

constexpr long double kPowersOfTen[kMaxExactPower + 1] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
    1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

bool scaleByPowerOfTen(double magnitude, int power, long double &scaled) {
  if (power > kMaxExactPower || power < -kMaxExactPower) {
    return false;
  }
  scaled = power >= 0 ? static_cast<long double>(magnitude) * kPowersOfTen[power]
                      : static_cast<long double>(magnitude) / kPowersOfTen[-power];
  return true;
}

// Rounds a scaled value to the nearest integer; false near a tie (see above).
bool roundScaled(long double scaled, uint64_t &rounded) {
  const long double whole = std::floor(scaled);
  const long double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5L) < 1.0L / 64) {
    return false;
  }
  rounded = static_cast<uint64_t>(whole) + (fraction > 0.5L ? 1 : 0);
  return true;
}

// The value rounded to `significant` digits (1..17): digits[0..significant) and the decimal exponent
// of the first digit. magnitude > 0 and finite.
bool significantDigits(double magnitude, int significant, char *digits, int &exponent) {
  if (!kFastPathAvailable || significant < 1 || significant > kMaxFastDigits) {
    return false;
  }
  int binaryExponent = 0;
  std::frexp(magnitude, &binaryExponent);
  // floor(log10(magnitude)), possibly one too low; corrected below.
  int decimalExponent = static_cast<int>(std::floor((binaryExponent - 1) * 0.30102999566398119521));
  long double scaled = 0;
  if (!scaleByPowerOfTen(magnitude, significant - 1 - decimalExponent, scaled)) {
    return false;
  }
  if (scaled >= kPowersOfTen[significant]) {
    ++decimalExponent;
    if (!scaleByPowerOfTen(magnitude, significant - 1 - decimalExponent, scaled)) {
      return false;
    }
  }
  uint64_t rounded = 0;
  if (!roundScaled(scaled, rounded)) {
    return false;
  }
  if (rounded >= static_cast<uint64_t>(kPowersOfTen[significant])) { // 9.99.. carried into a new digit
    rounded /= 10;
    ++decimalExponent;
  }
  const auto result = std::to_chars(digits, digits + kMaxFastDigits + 1, rounded);
  if (result.ptr - digits != significant) {
    return false;
  }
  exponent = decimalExponent;
  return true;
}

// "d.ddd" then "e±X" (the exponent is widened later).
size_t writeScientific(const char *digits, int significant, int exponent, char *body) {
  char *p = body;
  *p++ = digits[0];
  if (significant > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, static_cast<size_t>(significant - 1));
    p += significant - 1;
  }
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  p = std::to_chars(p, p + 8, exponent < 0 ? -exponent : exponent).ptr;
  return static_cast<size_t>(p - body);
}

// The value as fixed notation with `precision` decimals from digits d1d2... whose first digit has
// decimal exponent `exponent` (digits beyond `count` are zeros).
size_t writeFixed(const char *digits, int count, int exponent, int precision, char *body) {
  char *p = body;
  auto digitAt = [&](int position) { return position >= 0 && position < count ? digits[position] : '0'; };
  if (exponent < 0) {
    *p++ = '0';
  } else {
    for (int k = 0; k <= exponent; ++k) {
      *p++ = digitAt(k);
    }
  }
  if (precision > 0) {
    *p++ = '.';
    for (int place = 1; place <= precision; ++place) {
      *p++ = digitAt(exponent + place);
    }
  }
  return static_cast<size_t>(p - body);
}

size_t fastScientific(double magnitude, int precision, char *body) {
  char digits[kMaxFastDigits + 1];
  int exponent = 0;
  if (magnitude == 0.0 || !significantDigits(magnitude, precision + 1, digits, exponent)) {
    return 0;
  }
  return writeScientific(digits, precision + 1, exponent, body);
}

size_t fastFixed(double magnitude, int precision, char *body, size_t capacity) {
  if (!kFastPathAvailable || magnitude == 0.0) {
    return 0;
  }
  long double scaled = 0;
  uint64_t rounded = 0;
  if (!scaleByPowerOfTen(magnitude, precision, scaled) || !(scaled < 1e17L) ||
      !roundScaled(scaled, rounded)) {
    return 0;
  }
  char digits[24];
  const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, rounded).ptr - digits);
  // rounded = digits x 10^-precision: the first digit's exponent.
  const int exponent = rounded == 0 ? -1 : count - 1 - precision;
  if (static_cast<size_t>(std::max(exponent, 0) + precision) + 4 > capacity) {
    return 0;
  }
  return writeFixed(digits, rounded == 0 ? 0 : count, exponent, precision, body);
}

// %g: P significant digits decide between fixed and scientific; returns 0 when the fast path does
// not apply. scientific tells which style was written.
size_t fastGeneral(double magnitude, int significant, char *body, bool &scientific) {
  char digits[kMaxFastDigits + 1];
  int exponent = 0;
  if (magnitude == 0.0 || !significantDigits(magnitude, significant, digits, exponent)) {
    return 0;
  }
  scientific = !(exponent < significant && exponent >= -4);
  return scientific ? writeScientific(digits, significant, exponent, body)
                    : writeFixed(digits, significant, exponent, significant - 1 - exponent, body);
}

void formatFloating(std::string &out, const NumberSpec &field, double value) {
  const char conv = field.conversion;
  const bool upper = conv == 'E' || conv == 'F' || conv == 'G';
  const bool negative = std::signbit(value);
  const char sign = signCharacter(field, negative);
  const int signLength = sign != 0 ? 1 : 0;

  if (!std::isfinite(value)) {
    const char *text = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    const int padding = field.width - (signLength + 3);
    if (!field.leftAlign) {
      appendPadding(out, padding, ' ');
    }
    if (sign != 0) {
      out += sign;
    }
    out.append(text, 3);
    if (field.leftAlign) {
      appendPadding(out, padding, ' ');
    }
    return;
  }

  const double magnitude = std::fabs(value);
  const int precision = field.precision < 0 ? 6 : field.precision;
  FloatBuffer buffer;
  size_t length = 0;
  bool scientific = false;
  const char lower = static_cast<char>(conv | 0x20);
  if (lower == 'f') {
    length = fastFixed(magnitude, precision, buffer.data(), buffer.capacity());
    if (length == 0) {
      length = toChars(buffer, magnitude, std::chars_format::fixed, precision);
    }
  } else if (lower == 'e') {
    length = fastScientific(magnitude, precision, buffer.data());
    if (length == 0) {
      length = toChars(buffer, magnitude, std::chars_format::scientific, precision);
    }
    scientific = true;
  } else {
    // %g: the exponent X of the value rounded to P significant digits picks the style.
    const int significant = precision == 0 ? 1 : precision;
    length = fastGeneral(magnitude, significant, buffer.data(), scientific);
    if (length == 0) {
      length = toChars(buffer, magnitude, std::chars_format::scientific, significant - 1);
      const int exponent = magnitude == 0.0 ? 0 : exponentOf(buffer.data(), length);
      if (exponent < significant && exponent >= -4) {
        length = toChars(buffer, magnitude, std::chars_format::fixed, significant - 1 - exponent);
      } else {
        scientific = true;
      }
    }
    if (!field.alternate) {
      length = stripTrailingZeros(buffer.data(), length);
    }
  }

  // Split the body into mantissa and exponent digits, so the exponent can be widened to three digits
  // and '#' can add a point to a mantissa that has none.
  const char *body = buffer.data();
  size_t mantissaLength = length;
  const char *exponentDigits = nullptr;
  size_t exponentLength = 0;
  char exponentSign = '+';
  if (scientific) {
    const char *e = static_cast<const char *>(std::memchr(body, 'e', length));
    mantissaLength = static_cast<size_t>(e - body);
    exponentSign = e[1];
    exponentDigits = e + 2;
    exponentLength = static_cast<size_t>(body + length - exponentDigits);
  }
  const bool addPoint = field.alternate && std::memchr(body, '.', mantissaLength) == nullptr;
  const size_t exponentZeros = scientific && exponentLength < 3 ? 3 - exponentLength : 0;
  const size_t total = static_cast<size_t>(signLength) + mantissaLength + (addPoint ? 1 : 0) +
                       (scientific ? 2 + exponentZeros + exponentLength : 0);
  const int padding = field.width - static_cast<int>(total);

  // Assemble the field once and append it in one piece.
  char small[96];
  std::string large;
  const size_t fieldLength = total + static_cast<size_t>(std::max(padding, 0));
  char *text = small;
  if (fieldLength > sizeof small) {
    large.resize(fieldLength);
    text = large.data();
  }
  char *p = text;
  auto fill = [&p](int count, char c) {
    for (int k = 0; k < count; ++k) {
      *p++ = c;
    }
  };
  if (!field.leftAlign && !field.zeroPad) {
    fill(padding, ' ');
  }
  if (sign != 0) {
    *p++ = sign;
  }
  if (!field.leftAlign && field.zeroPad) {
    fill(padding, '0');
  }
  std::memcpy(p, body, mantissaLength);
  p += mantissaLength;
  if (addPoint) {
    *p++ = '.';
  }
  if (scientific) {
    *p++ = upper ? 'E' : 'e';
    *p++ = exponentSign;
    fill(static_cast<int>(exponentZeros), '0');
    std::memcpy(p, exponentDigits, exponentLength);
    p += exponentLength;
  }
  if (field.leftAlign) {
    fill(padding, ' ');
  }
  out.append(text, static_cast<size_t>(p - text));
}

void formatString(std::string &out, const NumberSpec &field, std::string_view text) {
  if (field.precision >= 0 && static_cast<size_t>(field.precision) < text.size()) {
    text = text.substr(0, static_cast<size_t>(field.precision));
  }
  const int padding = field.width - static_cast<int>(text.size());
  if (!field.leftAlign) {
    appendPadding(out, padding, ' ');
  }
  out.append(text);
  if (field.leftAlign) {
    appendPadding(out, padding, ' ');
  }
}

// C's reinterpretation of an integer argument as the signed or unsigned type of its own width.
uint64_t asUnsigned(const FormatArg &arg) {
  if (arg.kind == FormatArg::Kind::Unsigned || arg.size >= 8) {
    return arg.u;
  }
  return arg.u & ((uint64_t{1} << (8 * arg.size)) - 1);
}

int64_t asSigned(const FormatArg &arg) {
  if (arg.kind == FormatArg::Kind::Signed || arg.size >= 8) {
    return arg.i;
  }
  const unsigned bits = 8u * arg.size;
  const uint64_t sign = uint64_t{1} << (bits - 1);
  const uint64_t low = arg.u & ((uint64_t{1} << bits) - 1);
  return static_cast<int64_t>(low ^ sign) - static_cast<int64_t>(sign);
}

bool isIntegral(const FormatArg &arg) {
  return arg.kind == FormatArg::Kind::Signed || arg.kind == FormatArg::Kind::Unsigned;
}

void formatArgument(std::string &out, const NumberSpec &field, const FormatArg &arg) {
  switch (field.conversion) {
  case 'd':
  case 'i': {
    if (!isIntegral(arg)) {
      appendMismatch(out, field.conversion);
      return;
    }
    const int64_t v = asSigned(arg);
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    formatInteger(out, field, magnitude, v < 0);
    return;
  }
  case 'u':
  case 'x':
  case 'X':
  case 'o':
    if (arg.kind == FormatArg::Kind::Pointer) {
      formatInteger(out, field, reinterpret_cast<uintptr_t>(arg.p), false);
    } else if (isIntegral(arg)) {
      formatInteger(out, field, asUnsigned(arg), false);
    } else {
      appendMismatch(out, field.conversion);
    }
    return;
  case 'c':
    if (!isIntegral(arg)) {
      appendMismatch(out, field.conversion);
      return;
    }
    {
      const char c = static_cast<char>(arg.u & 0xFF);
      formatString(out, NumberSpec{field.leftAlign, false, false, false, false, field.width, -1, 's'},
                   std::string_view(&c, 1));
    }
    return;
  case 's':
    if (arg.kind != FormatArg::Kind::String) {
      appendMismatch(out, field.conversion);
      return;
    }
    formatString(out, field, arg.s);
    return;
  case 'p': {
    NumberSpec hex = field;
    hex.conversion = 'x';
    hex.alternate = true;
    formatInteger(out, hex, arg.kind == FormatArg::Kind::Pointer ? reinterpret_cast<uintptr_t>(arg.p) : arg.u,
                  false);
    return;
  }
  default: // f F e E g G
    if (arg.kind == FormatArg::Kind::Floating) {
      formatFloating(out, field, arg.d);
    } else if (arg.kind == FormatArg::Kind::Signed) {
      formatFloating(out, field, static_cast<double>(arg.i));
    } else if (arg.kind == FormatArg::Kind::Unsigned) {
      formatFloating(out, field, static_cast<double>(arg.u));
    } else {
      appendMismatch(out, field.conversion);
    }
    return;
  }
}

bool isConversion(char c) {
  return std::strchr("diuxXocsfFeEgGp", c) != nullptr && c != 0;
}

// Parses flags, width, precision, length modifiers and the conversion starting at fmt[pos] (just after
// the '%'). Returns the position after the conversion, or npos when the text is not a conversion.
size_t parseConversion(std::string_view fmt, size_t pos, NumberSpec &field) {
  field = NumberSpec{};
  for (; pos < fmt.size(); ++pos) {
    const char c = fmt[pos];
    if (c == '-') {
      field.leftAlign = true;
    } else if (c == '+') {
      field.plusSign = true;
    } else if (c == ' ') {
      field.spaceSign = true;
    } else if (c == '0') {
      field.zeroPad = true;
    } else if (c == '#') {
      field.alternate = true;
    } else {
      break;
    }
  }
  auto readNumber = [&](int &target) {
    int value = 0;
    while (pos < fmt.size() && fmt[pos] >= '0' && fmt[pos] <= '9') {
      value = std::min(value * 10 + (fmt[pos] - '0'), kMaxWidthOrPrecision);
      ++pos;
    }
    target = value;
  };
  readNumber(field.width);
  if (pos < fmt.size() && fmt[pos] == '.') {
    ++pos;
    readNumber(field.precision);
  }
  while (pos < fmt.size()) {
    const char c = fmt[pos];
    if (c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't') {
      ++pos;
    } else if (c == 'I') {
      ++pos;
      if (fmt.substr(pos, 2) == "64" || fmt.substr(pos, 2) == "32") {
        pos += 2;
      }
    } else {
      break;
    }
  }
  if (pos >= fmt.size() || !isConversion(fmt[pos])) {
    return std::string_view::npos;
  }
  field.conversion = fmt[pos];
  return pos + 1;
}

} // namespace

void appendFormatArgs(std::string &out, std::string_view fmt, const FormatArg *args, size_t count) {
  size_t next = 0;
  size_t pos = 0;
  while (pos < fmt.size()) {
    const size_t percent = fmt.find('%', pos);
    if (percent == std::string_view::npos) {
      out.append(fmt.substr(pos));
      return;
    }
    out.append(fmt.substr(pos, percent - pos));
    if (percent + 1 < fmt.size() && fmt[percent + 1] == '%') {
      out += '%';
      pos = percent + 2;
      continue;
    }
    NumberSpec field;
    const size_t end = parseConversion(fmt, percent + 1, field);
    if (end == std::string_view::npos) {
      // Not a conversion we know: keep the text as written so the mistake is visible.
      out += '%';
      pos = percent + 1;
      continue;
    }
    if (next < count) {
      formatArgument(out, field, args[next]);
    }
    ++next;
    pos = end;
  }
}

bool parseNumberSpec(std::string_view text, NumberSpec &field) {
  size_t start = !text.empty() && text.front() == '%' ? 1 : 0;
  return parseConversion(text, start, field) == text.size();
}

void appendNumber(std::string &out, const NumberSpec &field, const FormatArg &value) {
  formatArgument(out, field, value);
}

} // namespace tul
