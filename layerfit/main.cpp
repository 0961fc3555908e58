// layerfit: the inversion and the conductivity run from the command line (see command_line.h).

#include "common/io/number_format.h"
#include "layerfit/command_line.h"
#include "layerfit/conductivity_run.h"
#include "layerfit/inversion_run.h"
#include "layerfit/inversion_settings.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

using namespace tul::layerfit;

// 1 is a failed run or unusable settings, 2 a command-line error, and 130 a run ended by a stop
// signal.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

// Set by SIGINT or SIGTERM; the run stops after the lines in progress. A second signal ends the
// program at once (the handler is reset on the first).
volatile std::sig_atomic_t g_stopRequested = 0;

// Only sets the flag; ProgressDisplay polls it and passes the stop request to the run.
extern "C" void requestStop(int) {
  g_stopRequested = 1;
}

// SA_RESETHAND restores the default action after the first delivery, so a second SIGINT or SIGTERM
// ends the process at once. No other signals are blocked while the handler runs, and failures of
// sigaction are ignored.
void installStopHandler() {
  struct sigaction action {};
  action.sa_handler = requestStop;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void printError(const std::string &text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Where layerfit.ini lives: $XDG_CONFIG_HOME/Halvorn/, or ~/.config/Halvorn/ without it; the working
// directory when neither is known.
std::string defaultIniPath() {
  // Only absolute paths count; a relative XDG_CONFIG_HOME or HOME falls through to the next
  // choice.
  const char *config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    return std::string(config) + "/Halvorn/layerfit.ini";
  }
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config/Halvorn/layerfit.ini";
  }
  return "layerfit.ini";
}

// Shows the percentage every 10 lines when it changed: in place on a terminal, a line each elsewhere.
class ProgressDisplay {
public:
  // Whether stderr is a terminal is decided once, here, and chooses between "\r" updates and
  // separate lines.
  explicit ProgressDisplay(bool quiet) : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1) {}

  // Prints only when the run marks the update as due and the percentage differs from the one last
  // shown. The return value ignores quiet: it turns false once a stop signal has arrived, and that
  // asks the run to stop.
  bool operator()(const RunProgress &progress) {
    if (!quiet_ && progress.due && progress.percent != shown_) {
      shown_ = progress.percent;
      const std::string text = tul::format("%4d%%", progress.percent);
      std::fprintf(stderr, terminal_ ? "\r%s" : "%s\n", text.c_str());
      std::fflush(stderr);
      // Records that a "\r" line was left without a newline; output that is not a terminal already
      // ends each line.
      onLine_ = terminal_;
    }
    return g_stopRequested == 0;
  }

  // Call after the run so the report lines that follow start on a fresh line instead of
  // overwriting the percentage.
  void finish() {
    if (onLine_) {
      std::fputc('\n', stderr);
      onLine_ = false;
    }
  }

private:
  bool quiet_;
  bool terminal_;
  bool onLine_ = false;
  int shown_ = -1;
};

// A failure prints its message and detail even in quiet mode. Otherwise the warnings are printed,
// then a count of rejected lines beyond them: 12 rejected with 10 warnings prints "2 more lines
// skipped". Stopped returns 130, Done 0.
int reportOutcome(const RunReport &report, bool quiet) {
  if (report.outcome == RunOutcome::Failed) {
    printError(report.message);
    if (!report.detail.empty()) {
      printError("(" + report.detail + ")");
    }
    return kExitFailed;
  }
  if (!quiet) {
    for (const std::string &warning : report.warnings) {
      printError("warning: " + warning);
    }
    if (report.linesRejected > report.warnings.size()) {
      printError(
          tul::format("warning: %u more lines skipped", report.linesRejected - report.warnings.size()));
    }
    printError(tul::format("%s: %u of %u data lines written to %s (%u without a reading, %u unusable)",
                           report.outcome == RunOutcome::Stopped ? "Stopped" : "Done", report.linesWritten,
                           report.linesRead, report.outputPath, report.linesSkipped, report.linesRejected));
  }
  return report.outcome == RunOutcome::Stopped ? kExitStopped : 0;
}

int runInvert(const CommandLine &line) {
  // The folder is created only for the default path; errors go into ec and are ignored, and
  // loading the file then reports any problem.
  const std::string iniPath = line.iniPath.value_or(defaultIniPath());
  if (!line.iniPath) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(iniPath).parent_path();
    if (!folder.empty()) {
      std::filesystem::create_directories(folder, ec);
    }
  }
  const InversionSettingsFile file = loadInversionSettingsFile(iniPath);
  // An unreadable file named with --ini is fatal; an unreadable default file only warns, and the
  // defaults are used.
  if (!file.readError.empty()) {
    if (line.iniPath) {
      printError(tul::format("Error opening settings file %s!", iniPath));
      printError("(" + file.readError + ")");
      return kExitFailed;
    }
    if (!line.quiet) {
      printError(tul::format("warning: settings file %s cannot be read (%s); using the defaults", iniPath,
                             file.readError));
    }
  } else if (!file.writeError.empty() && !line.quiet) {
    printError(
        tul::format("warning: settings file %s cannot be written back (%s)", iniPath, file.writeError));
  }

  // Options change this run only.
  InversionSettings settings = file.settings;
  // Options change this copy only; the settings file already written by loadInversionSettingsFile
  // keeps its own values.
  if (line.layers) {
    settings.nLayers = *line.layers;
  }
  if (line.resist) {
    settings.IniResist = *line.resist;
  }
  if (line.thick) {
    settings.IniThick = *line.thick;
  }
  if (line.height) {
    settings.SenHeight = *line.height;
  }
  if (line.separation) {
    settings.CoilSeparation = *line.separation;
  }
  if (line.orientation) {
    settings.TULOrientation = *line.orientation;
  }
  if (line.reuseSeed) {
    settings.ReuseSeed = *line.reuseSeed;
  }
  // Normalised again because options may have replaced a list or nLayers, and the lists must match
  // the new layer count before they are checked.
  normaliseLists(settings);
  std::string error;
  std::optional<InversionParameters> parameters = makeInversionParameters(settings, error);
  if (!parameters) {
    printError(error);
    return kExitFailed;
  }
  // includeEmData is not a settings key, so it is set after the conversion.
  parameters->includeEmData = line.includeEm;

  InversionRunSettings run;
  run.parameters = *parameters;
  // linesPerBlock keeps its default of 256 lines.
  run.jobs = line.jobs;
  ProgressDisplay display(line.quiet);
  const RunReport report =
      runInversion(line.inputPath, run, [&](const RunProgress &progress) { return display(progress); });
  display.finish();
  return reportOutcome(report, line.quiet);
}

// Rejects anything parseSettingNumber rejects, negatives, values above 1e6, and 0 unless
// zeroAllowed; the result is narrowed to float.
std::optional<float> positiveOrZero(const std::string &text, bool zeroAllowed) {
  const std::optional<double> value = parseSettingNumber(text);
  if (!value || *value < 0.0 || (!zeroAllowed && *value == 0.0) || *value > 1e6) {
    return std::nullopt;
  }
  return static_cast<float>(*value);
}

// The preset comes from --sensor, or index 0 without it. A known configuration code then replaces
// it, while an unknown code keeps the previous index; validated --height and --separation override
// the preset's values.
int runConductivityCommand(const CommandLine &line) {
  int index = 0;
  if (line.sensor) {
    const std::optional<SensorModel> sensor = sensorModelNamed(*line.sensor);
    if (!sensor) {
      printError(tul::format("layerfit: --sensor takes TUL2, TUL3 or TUL5 (not \"%s\")", *line.sensor));
      return kExitUsage;
    }
    index = presetIndexFor(*sensor);
  }
  if (line.configurationCode) {
    index = presetIndexForCode(*line.configurationCode).value_or(index);
  }
  const ConductivityPreset preset = conductivityPreset(index);
  ConductivityRunSettings settings;
  settings.configurationCode = preset.configurationCode;
  settings.height = preset.height;
  settings.separation = preset.separation;
  settings.skipEnds = line.skipEnds;
  if (line.height) {
    const std::optional<float> height = positiveOrZero(*line.height, true);
    if (!height) {
      printError(
          tul::format("layerfit: --height takes a height in metres, 0 or more (not \"%s\")", *line.height));
      return kExitUsage;
    }
    settings.height = *height;
  }
  if (line.separation) {
    const std::optional<float> separation = positiveOrZero(*line.separation, false);
    if (!separation) {
      printError(tul::format("layerfit: --separation takes a distance in metres above 0 (not \"%s\")",
                             *line.separation));
      return kExitUsage;
    }
    settings.separation = *separation;
  }
  ProgressDisplay display(line.quiet);
  const RunReport report = runConductivity(line.inputPath, settings,
                                           [&](const RunProgress &progress) { return display(progress); });
  display.finish();
  return reportOutcome(report, line.quiet);
}

} // namespace

int main(int argc, char **argv) {
  // Skips the program name whenever argc is above 0.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedCommandLine parsed = parseCommandLine(arguments);
  if (!parsed.commandLine) {
    printError("layerfit: " + parsed.error);
    printError("Try 'layerfit --help'.");
    return kExitUsage;
  }
  const CommandLine &line = *parsed.commandLine;
  switch (line.command) {
  case Command::Help:
    std::fputs(usageText(defaultIniPath()).c_str(), stdout);
    return 0;
  case Command::Invert:
    // The stop handler is installed only for runs, so --help and usage errors keep the default
    // signal behaviour.
    installStopHandler();
    return runInvert(line);
  case Command::Conductivity:
    installStopHandler();
    return runConductivityCommand(line);
  }
  // Reached only if command holds a value outside the listed cases.
  return kExitUsage;
}
