// recdump: exports a capture file (or re-positions a survey CSV) from the command line.
//
// The window front end (file dialog, parameters dialog, progress window) is not part of this program:
// a run without /Q says on standard error which dialog it went without and goes on as a quiet run;
// without /I and without /Q it ends with 80. Progress, when wanted (/P, or any run without /Q), goes
// to standard error: one line rewritten in place on a terminal, a line per 10 % otherwise. Ctrl-C
// (or SIGTERM) cancels like the progress window's Abort button: code 80, no output left behind.
#include "common/io/number_format.h"
#include "common/io/text_file.h"
#include "recdump/capture_export.h"
#include "recdump/command_line.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t cancelSignal = 0;

void onCancelSignal(int) {
  cancelSignal = 1;
}

// Appends the command line and the error text to Recdump.log in the working directory.
void appendToLog(const std::string &commandLine, const std::string &errorText) {
  tul::TextFileWriter log;
  if (!log.open("Recdump.log", tul::TextFileWriter::Mode::Append) || !log.write(commandLine + errorText) ||
      !log.commit()) {
    std::fprintf(stderr, "recdump: cannot write Recdump.log: %s\n", log.error().c_str());
  }
}

class ProgressLine {
public:
  ProgressLine() : terminal_(::isatty(STDERR_FILENO) != 0) {}
  ~ProgressLine() {
    if (terminal_ && shown_) {
      std::fputc('\n', stderr);
    }
  }
  void percent(int value) {
    if (terminal_) {
      percent_ = value;
      redraw();
    } else if (value / 10 != percent_ / 10 || percent_ < 0) {
      percent_ = value;
      std::fprintf(stderr, "recdump: Exporting done: %d%%\n", value);
    }
  }
  void text(const std::string &value) {
    text_ = value;
    if (terminal_) {
      redraw();
    }
  }

private:
  void redraw() {
    std::fprintf(stderr, "\rExporting done: %3d%% %-24s", percent_ < 0 ? 0 : percent_, text_.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  bool terminal_;
  bool shown_ = false;
  int percent_ = -1;
  std::string text_;
};

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> argvText(argv, argv + argc);
  const std::vector<std::string> arguments(argvText.begin() + (argc > 0 ? 1 : 0), argvText.end());
  const std::string commandLine = tul::recdumpCommandLineText(argvText);

  const tul::RecdumpCommandLine parsed = tul::parseRecdumpCommandLine(arguments);
  if (parsed.code != 0) {
    std::fputs(parsed.errorText.c_str(), stderr);
    appendToLog(commandLine, parsed.errorText);
    return parsed.code;
  }
  if (parsed.help) {
    std::printf("%s\n", tul::recdumpHelpText().c_str());
    appendToLog(commandLine, tul::recdumpReturnCodeText(tul::kExportHelp));
    return tul::kExportHelp;
  }

  std::signal(SIGINT, onCancelSignal);
  std::signal(SIGTERM, onCancelSignal);

  const tul::ExportOptions &options = parsed.options;
  ProgressLine progress;
  tul::ExportCallbacks callbacks;
  if (options.progressWanted()) {
    if (!options.quiet && !options.showProgress) {
      std::fputs("recdump: no progress window in this program: progress goes to standard error\n", stderr);
    }
    callbacks.progress = [&progress](int percent) { progress.percent(percent); };
    callbacks.progressText = [&progress](const std::string &text) { progress.text(text); };
  }
  callbacks.cancelRequested = [] { return cancelSignal != 0; };
  callbacks.error = [](const std::string &message) {
    std::fprintf(stderr, "recdump: %s\n", message.c_str());
  };
  callbacks.notice = [](const std::string &message) {
    std::fprintf(stderr, "recdump: %s\n", message.c_str());
  };

  tul::FileOutputFactory outputs;
  const tul::ExportResult result = tul::runExport(options, callbacks, outputs);
  if (!options.quiet) {
    for (const std::string &warning : result.warnings) {
      std::fprintf(stderr, "recdump: %s\n", warning.c_str());
    }
  }
  if (result.code != 0) {
    const std::string text = tul::recdumpReturnCodeText(result.code);
    appendToLog(commandLine, text);
  }
  return result.code;
}
