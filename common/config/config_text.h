// The one place where the configuration files get their text: printf-style formatting with the
// three-digit exponents of this system's files, and text files written with CR LF line ends through a
// temporary file.
#pragma once

#include <string>

namespace tul {

// printf-style formatting; %e and %g exponents carry three digits ("1e-005").
std::string formatText(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes text with every "\n" as CR LF. The file replaces path only once it is complete; on failure
// the old file is untouched and false is returned.
bool writeTextFileAtomically(const std::string &path, const std::string &text);

} // namespace tul
