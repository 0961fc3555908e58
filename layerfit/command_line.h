// The command line of the layerfit program: which run, on which file, with which settings.
//
//   layerfit invert INPUT.csv [--ini PATH] [--layers N] [--resist LIST] [--thick LIST] [--height M]
//                             [--separation M] [--orientation 0..3] [--reuse-seed 0|1] [--include-em]
//                             [--jobs N] [--quiet]
//   layerfit conductivity INPUT.csv [--ini PATH] [--sensor TUL2|TUL3|TUL5] [--config 21|22|3|5]
//                                   [--height M] [--separation M] [--skip-ends] [--quiet]
//   layerfit --help
//
// Options take their value as the next argument or after '=' ("--jobs 2", "--jobs=2"); "-h", "-q" and
// "-j N" are short forms. An option may also start with '/' when it names a known option ("/quiet");
// any other argument starting with '/' is a path. "--" ends the options.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace tul::layerfit {

enum class Command { Invert, Conductivity, Help };

struct CommandLine {
  Command command = Command::Help;
  std::string inputPath;
  bool quiet = false;
  int jobs = 1;
  std::optional<std::string> iniPath;
  // Overrides of single settings, as given (checked when applied).
  std::optional<int> layers;
  std::optional<std::string> resist;
  std::optional<std::string> thick;
  std::optional<std::string> height;
  std::optional<std::string> separation;
  std::optional<int> orientation;
  std::optional<int> reuseSeed;
  bool includeEm = false;
  std::optional<std::string> sensor;
  std::optional<int> configurationCode;
  bool skipEnds = false;
};

struct ParsedCommandLine {
  std::optional<CommandLine> commandLine; // nullopt: see error
  std::string error;
};

// Parses the arguments after the program name.
ParsedCommandLine parseCommandLine(std::span<const std::string> arguments);

// The --help text; defaultIniPath is where layerfit.ini is looked for without --ini.
std::string usageText(const std::string &defaultIniPath);

} // namespace tul::layerfit
