// The one rule by which the programs name the files they create without a name from the user:
// "<run>_<stem><suffix>" in the base directory, where the stem is the survey name or the local time
// ("05Dec26_183900"), and the run number is one more than the highest number that any existing file of
// the same kind and stem starts with.
//
// makeFileName is pure: the clock and the directory listing are passed in, so tests and every program
// get the same answer for the same inputs. Matching existing names ignores letter case, because other
// parts of the suite lower-case the names they store.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tul {

enum FileKind : int {
  kTimeSeriesFile = 1,      // ".RXBX.ts"
  kSurveyFile = 2,          // ".survey.TUL.csv"
  kCaptureFile = 3,         // ".tul.cap"
  kConfigurationExport = 4, // ".cfg.txt"
  kCalibrationExport = 6,   // ".cal.txt"
  kRawDataFile = 0,         // ".tul.dat" (any kind not listed above)
};

struct FileNameInputs {
  int kind = kRawDataFile;
  std::string baseDirectory;              // the most recent log directory; empty means "."
  std::string surveyName;                 // replaces the time stamp when not empty
  std::tm localTime{};                    // the clock, for the time-stamp stem
  std::vector<std::string> existingNames; // names (not paths) of the files in baseDirectory
};

std::string makeFileName(const FileNameInputs &inputs);

// Parts of the rule, for callers that show or check them.
std::string_view fileNameSuffix(int kind);
std::string_view fileNameMask(int kind);
std::string formatFileTimeStamp(const std::tm &localTime); // "%d%b%y_%H%M%S", English month names

// '*' and '?' wildcards, ASCII letters compared without case.
bool wildcardMatch(std::string_view pattern, std::string_view name);

// The names of the regular files in a directory (empty when it cannot be listed).
std::vector<std::string> listFileNames(const std::string &directory);

} // namespace tul
