// printf-style formatting for every text file and message of the suite.
//
// The files this system exchanges with other installations were written by a C library whose "%e" and
// "%g" print at least three exponent digits ("% 12.7e" of 1 is " 1.0000000e+000"). The C library here
// prints two, so every number that goes into a file goes through this formatter instead of snprintf.
//
// Supported conversions: d i u x X o c s f F e E g G and %%, with the flags '-' '+' ' ' '0' '#', a
// width and a precision (both decimal; '*' is not supported). Length modifiers (h hh l ll L z j t q,
// I64) are accepted and ignored: arguments are typed, so their size is known.
//
// Arguments follow C's conversion rules where C defines them: an integer printed with %u or %x is taken
// as the unsigned integer of its own width (so -1 as int prints 4294967295), and an unsigned printed with
// %d as the signed integer of its own width. Integers printed with a floating conversion are converted
// to double. A floating value with an integer conversion, or a string with a numeric one, prints
// "%!" and the conversion character, so a wrong format shows up in the output instead of as garbage.
// Non-finite values print "inf", "-inf" and "nan" ("INF", "NAN" for the upper-case conversions).
//
// Thread-safe and locale-independent: the decimal point is always '.'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tul {

// One formatting argument: a small tagged value that borrows strings from the caller.
struct FormatArg {
  enum class Kind : uint8_t { Signed, Unsigned, Floating, String, Pointer };
  Kind kind;
  uint8_t size; // byte width of the original integer type (for C's %u/%d reinterpretation)
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void *p;
  };
  std::string_view s;

  template <class T>
  requires std::is_integral_v<T> FormatArg(T v) : size(sizeof(T)) { // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T>) {
      kind = Kind::Signed;
      i = v;
    } else {
      kind = Kind::Unsigned;
      u = v;
    }
  }
  template <class T>
  requires std::is_floating_point_v<T> FormatArg(T v)
      : kind(Kind::Floating), size(sizeof(T)), d(static_cast<double>(v)) {}    // NOLINT
  FormatArg(std::string_view v) : kind(Kind::String), size(0), u(0), s(v) {}   // NOLINT
  FormatArg(const std::string &v) : kind(Kind::String), size(0), u(0), s(v) {} // NOLINT
  FormatArg(const char *v)                                                     // NOLINT
      : kind(Kind::String), size(0), u(0),
        s(v != nullptr ? std::string_view(v) : std::string_view("(null)")) {}
  FormatArg(char *v) : FormatArg(static_cast<const char *>(v)) {}               // NOLINT
  FormatArg(const void *v) : kind(Kind::Pointer), size(sizeof(void *)), p(v) {} // NOLINT
};

// Appends the formatting of args under fmt to out. Missing arguments print nothing for their
// conversion; surplus arguments are ignored.
void appendFormatArgs(std::string &out, std::string_view fmt, const FormatArg *args, size_t count);

template <class... Args>
void appendFormat(std::string &out, std::string_view fmt, const Args &...args) {
  if constexpr (sizeof...(Args) == 0) {
    appendFormatArgs(out, fmt, nullptr, 0);
  } else {
    const FormatArg packed[] = {FormatArg(args)...};
    appendFormatArgs(out, fmt, packed, sizeof...(Args));
  }
}

template <class... Args>
std::string format(std::string_view fmt, const Args &...args) {
  std::string out;
  appendFormat(out, fmt, args...);
  return out;
}

// One parsed conversion, for loops that write millions of numbers with the same format: parse once,
// then append values without scanning the format again.
struct NumberSpec {
  bool leftAlign = false;
  bool plusSign = false;
  bool spaceSign = false;
  bool zeroPad = false;
  bool alternate = false;
  int width = 0;
  int precision = -1; // -1: the conversion's default
  char conversion = 'g';
};

// Parses one conversion such as "% 12.7e" (the leading '%' is optional). Returns false when the text
// is not exactly one supported conversion.
bool parseNumberSpec(std::string_view text, NumberSpec &field);

// Appends one value under a parsed conversion (same rules as appendFormat).
void appendNumber(std::string &out, const NumberSpec &field, const FormatArg &value);

} // namespace tul
