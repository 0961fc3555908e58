/*
 * Provides the printf-style formatter for configuration text and the CR LF file writer. formatText
 * walks the format itself, cuts out each conversion specification and hands it with the next
 * argument to formatOne, which renders it through snprintf and widens e/g exponents to three
 * digits. writeTextFileAtomically converts line ends and passes the bytes to
 * replaceFileAtomically.
 */
#include "common/config/config_text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/config/atomic_file.h"

namespace tul {

namespace {

// Widens a two-digit exponent produced by the C library ("e+05") to three digits ("e+005"), taking the
// extra digit out of left padding when the field had any.
void widenExponent(std::string &number) {
  // Only an 'e' or 'E' followed by a sign counts as an exponent; other text is left unchanged.
  const std::size_t e = number.find_first_of("eE");
  if (e == std::string::npos || e + 1 >= number.size() || (number[e + 1] != '+' && number[e + 1] != '-')) {
    return;
  }
  std::size_t digits = 0;
  for (std::size_t i = e + 2; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
    ++digits;
  }
  if (digits >= 3) {
    return;
  }
  // Example: "%12.2e" of 1e5 gives "    1.00e+05". One '0' goes in, giving "    1.00e+005", and
  // one leading space is dropped, so the width stays 12.
  number.insert(e + 2, 3 - digits, '0');
  while (digits < 3 && !number.empty() && number.front() == ' ') {
    number.erase(0, 1);
    ++digits;
  }
}

// The specification is one conversion taken from a literal format checked by the caller's attribute.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string formatOne(const std::string &spec, va_list &args) {
  // The specification always ends with its conversion character, since formatText cuts it there.
  const char conversion = spec.back();
  std::vector<char> buffer(64);
  const auto render = [&](auto value) {
    for (;;) {
      // A result too long for the buffer grows it to n + 1 and renders again, so the second pass
      // fits.
      const int n = std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
      if (n < 0) {
        return std::string();
      }
      if (static_cast<std::size_t>(n) < buffer.size()) {
        return std::string(buffer.data(), static_cast<std::size_t>(n));
      }
      buffer.resize(static_cast<std::size_t>(n) + 1);
    }
  };
  switch (conversion) {
  case 'd':
  case 'i':
  // %c reads an int because a char argument is promoted to int when passed through "...".
  case 'c':
    return render(va_arg(args, int));
  case 'u':
  case 'x':
  case 'X':
    return render(va_arg(args, unsigned));
  case 's':
    return render(va_arg(args, const char *));
  case 'e':
  case 'E':
  case 'g':
  case 'G': {
    std::string number = render(va_arg(args, double));
    widenExponent(number);
    return number;
  }
  case 'f':
    return render(va_arg(args, double));
  default:
    // An unknown conversion is copied literally and consumes no argument.
    return spec;
  }
}
#pragma GCC diagnostic pop

} // namespace

std::string formatText(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string out;
  // Everything except '%' is copied unchanged; "%%" gives one '%'.
  for (const char *p = format; *p != '\0';) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    const char *start = p++;
    // The specification runs over flags, width and precision; the first other character is taken
    // as the conversion.
    while (*p != '\0' && std::string_view("-+ #0123456789.").find(*p) != std::string_view::npos) {
      ++p;
    }
    // A '%' with no conversion before the end is copied with the rest of the format as it stands.
    if (*p == '\0') {
      out.append(start);
      break;
    }
    out += formatOne(std::string(start, static_cast<std::size_t>(p - start) + 1), args);
    ++p;
  }
  va_end(args);
  return out;
}

bool writeTextFileAtomically(const std::string &path, const std::string &text) {
  std::vector<std::uint8_t> bytes;
  // Reserves room for one CR per 16 characters; more line ends simply grow the vector.
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      bytes.push_back('\r');
    }
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  // The failure reason is not passed on; only the boolean reaches the caller.
  std::string reason;
  return replaceFileAtomically(path, bytes, reason);
}

} // namespace tul
