#include "common/io/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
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

char signCharacter(const NumberSpec &spec, bool negative) {
  if (negative) {
    return '-';
  }
  if (spec.plusSign) {
    return '+';
  }
  if (spec.spaceSign) {
    return ' ';
  }
  return 0;
}

void appendMismatch(std::string &out, char conversion) {
  out += "%!";
  out += conversion;
}

void formatInteger(std::string &out, const NumberSpec &spec, uint64_t magnitude, bool negative) {
  const char conv = spec.conversion;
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
  if (spec.precision == 0 && magnitude == 0) {
    length = 0; // C prints no digits for a zero value with an explicit precision of 0
  }
  int zeros = spec.precision > length ? spec.precision - length : 0;

  char prefix[3];
  int prefixLength = 0;
  const bool isSigned = conv == 'd' || conv == 'i';
  if (isSigned) {
    if (const char sign = signCharacter(spec, negative)) {
      prefix[prefixLength++] = sign;
    }
  } else if (spec.alternate && base == 16 && magnitude != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = conv;
  } else if (spec.alternate && base == 8 && zeros == 0 && (length == 0 || digits[0] != '0')) {
    zeros = 1;
  }

  int padding = spec.width - (prefixLength + zeros + length);
  if (spec.leftAlign) {
    out.append(prefix, static_cast<size_t>(prefixLength));
    appendPadding(out, zeros, '0');
    out.append(digits, static_cast<size_t>(length));
    appendPadding(out, padding, ' ');
  } else if (spec.zeroPad && spec.precision < 0) {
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

// Fast path for %e and %f. The exactly rounded digits of a double with at most 15 significant digits
// can be had from its shortest round-trip digits (std::to_chars without precision, much faster than
// with one): when the shortest form has no more digits than wanted it is the answer, padded with zeros;
// otherwise rounding the shortest digits gives the exact answer, because no shorter decimal lies between
// the value and its shortest form. Only a shortest form that ends exactly on the rounding tie ("...5")
// needs the exact expansion, and then the caller falls back to to_chars with a precision.
struct DecimalDigits {
  char digits[24]; // significant digits, no point
  int count = 0;
  int exponent = 0; // value = d1.d2d3... x 10^exponent
};

bool shortestDigits(double magnitude, DecimalDigits &out) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  if (result.ec != std::errc()) {
    return false;
  }
  // The form is "d[.ddd]e±XX[X]".
  const char *p = text;
  const char *end = result.ptr;
  out.digits[0] = *p++;
  out.count = 1;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) {
      out.digits[out.count++] = *p;
    }
  }
  const bool negative = p[1] == '-';
  int exponent = 0;
  for (p += 2; p < end; ++p) {
    exponent = exponent * 10 + (*p - '0');
  }
  out.exponent = negative ? -exponent : exponent;
  return true;
}

// Rounds to `keep` significant digits (1..15), half away from zero on the shortest digits. Returns false
// when the exact expansion is needed.
bool roundDigits(DecimalDigits &d, int keep) {
  if (d.count <= keep) {
    return true;
  }
  const char next = d.digits[keep];
  if (next == '5' && d.count == keep + 1) {
    return false; // the shortest form is the tie itself: the exact value decides
  }
  d.count = keep;
  if (next >= '5') {
    int k = keep - 1;
    while (k >= 0 && d.digits[k] == '9') {
      d.digits[k--] = '0';
    }
    if (k >= 0) {
      ++d.digits[k];
    } else {
      d.digits[0] = '1';
      ++d.exponent;
    }
  }
  return true;
}

// Writes "d.ddde+XX" (the exponent widened later) or the fixed form into body; returns the length, or 0
// when the fast path does not apply.
size_t fastScientific(double magnitude, int precision, char *body) {
  DecimalDigits d;
  if (precision > 14 || magnitude == 0.0 || !shortestDigits(magnitude, d) || !roundDigits(d, precision + 1)) {
    return 0;
  }
  char *p = body;
  *p++ = d.digits[0];
  if (precision > 0) {
    *p++ = '.';
    for (int k = 1; k <= precision; ++k) {
      *p++ = k < d.count ? d.digits[k] : '0';
    }
  }
  *p++ = 'e';
  *p++ = d.exponent < 0 ? '-' : '+';
  p = std::to_chars(p, p + 8, d.exponent < 0 ? -d.exponent : d.exponent).ptr;
  return static_cast<size_t>(p - body);
}

size_t fastFixed(double magnitude, int precision, char *body, size_t capacity) {
  DecimalDigits d;
  if (magnitude == 0.0 || !shortestDigits(magnitude, d)) {
    return 0;
  }
  const int keep = d.exponent + 1 + precision;
  if (keep < 1 || keep > 15 || static_cast<size_t>(keep) + 8 > capacity || !roundDigits(d, keep)) {
    return 0;
  }
  char *p = body;
  auto digitAt = [&](int position) { return position < d.count ? d.digits[position] : '0'; };
  // Digit position k has weight 10^(exponent - k).
  if (d.exponent < 0) {
    *p++ = '0';
  } else {
    for (int k = 0; k <= d.exponent; ++k) {
      *p++ = digitAt(k);
    }
  }
  if (precision > 0) {
    *p++ = '.';
    for (int place = 1; place <= precision; ++place) {
      const int k = d.exponent + place;
      *p++ = k >= 0 ? digitAt(k) : '0';
    }
  }
  return static_cast<size_t>(p - body);
}

void formatFloating(std::string &out, const NumberSpec &spec, double value) {
  const char conv = spec.conversion;
  const bool upper = conv == 'E' || conv == 'F' || conv == 'G';
  const bool negative = std::signbit(value);
  const char sign = signCharacter(spec, negative);
  const int signLength = sign != 0 ? 1 : 0;

  if (!std::isfinite(value)) {
    const char *text = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    const int padding = spec.width - (signLength + 3);
    if (!spec.leftAlign) {
      appendPadding(out, padding, ' ');
    }
    if (sign != 0) {
      out += sign;
    }
    out.append(text, 3);
    if (spec.leftAlign) {
      appendPadding(out, padding, ' ');
    }
    return;
  }

  const double magnitude = std::fabs(value);
  const int precision = spec.precision < 0 ? 6 : spec.precision;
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
    length = toChars(buffer, magnitude, std::chars_format::scientific, significant - 1);
    const int exponent = magnitude == 0.0 ? 0 : exponentOf(buffer.data(), length);
    if (exponent < significant && exponent >= -4) {
      length = toChars(buffer, magnitude, std::chars_format::fixed, significant - 1 - exponent);
    } else {
      scientific = true;
    }
    if (!spec.alternate) {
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
  const bool addPoint = spec.alternate && std::memchr(body, '.', mantissaLength) == nullptr;
  const size_t exponentZeros = scientific && exponentLength < 3 ? 3 - exponentLength : 0;
  const size_t total = static_cast<size_t>(signLength) + mantissaLength + (addPoint ? 1 : 0) +
                       (scientific ? 2 + exponentZeros + exponentLength : 0);
  const int padding = spec.width - static_cast<int>(total);

  // Assemble the field once and append it in one piece.
  char small[96];
  std::string large;
  const size_t fieldLength = total + static_cast<size_t>(std::max(padding, 0));
  char *field = small;
  if (fieldLength > sizeof small) {
    large.resize(fieldLength);
    field = large.data();
  }
  char *p = field;
  auto fill = [&p](int count, char c) {
    for (int k = 0; k < count; ++k) {
      *p++ = c;
    }
  };
  if (!spec.leftAlign && !spec.zeroPad) {
    fill(padding, ' ');
  }
  if (sign != 0) {
    *p++ = sign;
  }
  if (!spec.leftAlign && spec.zeroPad) {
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
  if (spec.leftAlign) {
    fill(padding, ' ');
  }
  out.append(field, static_cast<size_t>(p - field));
}

void formatString(std::string &out, const NumberSpec &spec, std::string_view text) {
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < text.size()) {
    text = text.substr(0, static_cast<size_t>(spec.precision));
  }
  const int padding = spec.width - static_cast<int>(text.size());
  if (!spec.leftAlign) {
    appendPadding(out, padding, ' ');
  }
  out.append(text);
  if (spec.leftAlign) {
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

void formatArgument(std::string &out, const NumberSpec &spec, const FormatArg &arg) {
  switch (spec.conversion) {
  case 'd':
  case 'i': {
    if (!isIntegral(arg)) {
      appendMismatch(out, spec.conversion);
      return;
    }
    const int64_t v = asSigned(arg);
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    formatInteger(out, spec, magnitude, v < 0);
    return;
  }
  case 'u':
  case 'x':
  case 'X':
  case 'o':
    if (arg.kind == FormatArg::Kind::Pointer) {
      formatInteger(out, spec, reinterpret_cast<uintptr_t>(arg.p), false);
    } else if (isIntegral(arg)) {
      formatInteger(out, spec, asUnsigned(arg), false);
    } else {
      appendMismatch(out, spec.conversion);
    }
    return;
  case 'c':
    if (!isIntegral(arg)) {
      appendMismatch(out, spec.conversion);
      return;
    }
    {
      const char c = static_cast<char>(arg.u & 0xFF);
      formatString(out, NumberSpec{spec.leftAlign, false, false, false, false, spec.width, -1, 's'},
                   std::string_view(&c, 1));
    }
    return;
  case 's':
    if (arg.kind != FormatArg::Kind::String) {
      appendMismatch(out, spec.conversion);
      return;
    }
    formatString(out, spec, arg.s);
    return;
  case 'p': {
    NumberSpec hex = spec;
    hex.conversion = 'x';
    hex.alternate = true;
    formatInteger(out, hex, arg.kind == FormatArg::Kind::Pointer ? reinterpret_cast<uintptr_t>(arg.p) : arg.u,
                  false);
    return;
  }
  default: // f F e E g G
    if (arg.kind == FormatArg::Kind::Floating) {
      formatFloating(out, spec, arg.d);
    } else if (arg.kind == FormatArg::Kind::Signed) {
      formatFloating(out, spec, static_cast<double>(arg.i));
    } else if (arg.kind == FormatArg::Kind::Unsigned) {
      formatFloating(out, spec, static_cast<double>(arg.u));
    } else {
      appendMismatch(out, spec.conversion);
    }
    return;
  }
}

bool isConversion(char c) {
  return std::strchr("diuxXocsfFeEgGp", c) != nullptr && c != 0;
}

// Parses flags, width, precision, length modifiers and the conversion starting at fmt[pos] (just after
// the '%'). Returns the position after the conversion, or npos when the text is not a conversion.
size_t parseConversion(std::string_view fmt, size_t pos, NumberSpec &spec) {
  spec = NumberSpec{};
  for (; pos < fmt.size(); ++pos) {
    const char c = fmt[pos];
    if (c == '-') {
      spec.leftAlign = true;
    } else if (c == '+') {
      spec.plusSign = true;
    } else if (c == ' ') {
      spec.spaceSign = true;
    } else if (c == '0') {
      spec.zeroPad = true;
    } else if (c == '#') {
      spec.alternate = true;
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
  readNumber(spec.width);
  if (pos < fmt.size() && fmt[pos] == '.') {
    ++pos;
    readNumber(spec.precision);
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
  spec.conversion = fmt[pos];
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
    NumberSpec spec;
    const size_t end = parseConversion(fmt, percent + 1, spec);
    if (end == std::string_view::npos) {
      // Not a conversion we know: keep the text as written so the mistake is visible.
      out += '%';
      pos = percent + 1;
      continue;
    }
    if (next < count) {
      formatArgument(out, spec, args[next]);
    }
    ++next;
    pos = end;
  }
}

bool parseNumberSpec(std::string_view text, NumberSpec &spec) {
  size_t start = !text.empty() && text.front() == '%' ? 1 : 0;
  return parseConversion(text, start, spec) == text.size();
}

void appendNumber(std::string &out, const NumberSpec &spec, const FormatArg &value) {
  formatArgument(out, spec, value);
}

} // namespace tul
