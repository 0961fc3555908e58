#include "common/io/file_naming.h"

#include "common/io/number_format.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace tul {

std::string_view fileNameSuffix(int kind) {
  switch (kind) {
  case kTimeSeriesFile:
    return ".RXBX.ts";
  case kSurveyFile:
    return ".survey.TUL.csv";
  case kCaptureFile:
    return ".tul.cap";
  case kConfigurationExport:
    return ".cfg.txt";
  case kCalibrationExport:
    return ".cal.txt";
  default:
    return ".tul.dat";
  }
}

std::string_view fileNameMask(int kind) {
  switch (kind) {
  case kTimeSeriesFile:
    return ".*.RXBX.ts";
  case kSurveyFile:
    return ".survey.*";
  default:
    return fileNameSuffix(kind);
  }
}

std::string formatFileTimeStamp(const std::tm &t) {
  static constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int month = std::clamp(t.tm_mon, 0, 11);
  return format("%02d%s%02d_%02d%02d%02d", t.tm_mday, kMonths[month], (t.tm_year + 1900) % 100, t.tm_hour,
                t.tm_min, t.tm_sec);
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  // Iterative matching with one backtrack point: linear in practice, never exponential.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

namespace {

// Masks follow the wildcard rules of the file systems the stored names come from, where ".*" also
// matches nothing: "*.*.RXBX.ts" finds "3_LINE7.RXBX.ts". The masks hold at most one ".*", so trying
// the pattern with and without its ".*" parts is exact for them.
bool maskMatch(std::string_view pattern, std::string_view name) {
  if (wildcardMatch(pattern, name)) {
    return true;
  }
  std::string without;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '.' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      ++i;
      continue;
    }
    without += pattern[i];
  }
  return without.size() != pattern.size() && wildcardMatch(without, name);
}

// The number a name starts with (its leading decimal digits), 0 when it has none.
long long leadingNumber(std::string_view name) {
  long long value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') {
      break;
    }
    value = std::min<long long>(value * 10 + (c - '0'), 999'999'999);
  }
  return value;
}

} // namespace

std::string makeFileName(const FileNameInputs &in) {
  const std::string directory = in.baseDirectory.empty() ? std::string(".") : in.baseDirectory;
  const std::string stem = in.surveyName.empty() ? formatFileTimeStamp(in.localTime) : in.surveyName;
  const std::string pattern = in.surveyName.empty() ? "*" + std::string(fileNameMask(in.kind))
                                                    : "*_" + stem + std::string(fileNameMask(in.kind));

  long long highest = 0;
  for (const std::string &name : in.existingNames) {
    if (maskMatch(pattern, name)) {
      highest = std::max(highest, leadingNumber(name));
    }
  }

  std::string path =
      directory + "/" + std::to_string(highest + 1) + "_" + stem + std::string(fileNameSuffix(in.kind));
  // A base directory given with a trailing separator must not produce "dir//name".
  std::string collapsed;
  collapsed.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') {
      continue;
    }
    collapsed += c;
  }
  return collapsed;
}

std::vector<std::string> listFileNames(const std::string &directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory.empty() ? "." : directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      names.push_back(it->path().filename().string());
    }
  }
  return names;
}

} // namespace tul
