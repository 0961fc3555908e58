// What the two batch computations of Layerfit (the inversion and the conductivity run) have in common:
// progress with stop, the report of what happened, and the naming of their outputs.
//
// A run reads its input line by line and writes its output through a temporary file that replaces the
// output only when the run ends with lines to keep (completed, or stopped by its caller). So:
//  - a run that fails before its loop (input unreadable, bad header, bad settings) leaves an existing
//    output exactly as it was, and creates none;
//  - a stopped run leaves an output holding the header and every line computed before the stop, each
//    line whole and in input order, with nothing after them;
//  - a run that fails inside its loop (the input cannot be read on, the output cannot be written)
//    leaves an existing output as it was;
//  - the input is only ever read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tul::layerfit {

struct RunProgress {
  std::uint64_t bytesConsumed = 0; // of the input, up to the end of the last line handled
  std::uint64_t fileSize = 0;      // of the input when the run began
  std::uint64_t linesHandled = 0;  // data lines read and written (or skipped), in input order
  int percent = 0;                 // of the bytes, rounded as the run shows it
  bool due = false;                // true every 10th line: the moment to show the percentage
};

// Called after each data line, in input order, on the thread that started the run. Returning false
// stops the run after the lines already under way.
using ProgressCallback = std::function<bool(const RunProgress &)>;

enum class RunOutcome {
  Completed, // the whole input was read; the output is replaced
  Stopped,   // the callback asked to stop; the output holds the lines done, see above
  Failed,    // nothing usable: an existing output is untouched
};

struct RunReport {
  RunOutcome outcome = RunOutcome::Failed;
  std::string message;                     // Failed: what to show ("Error opening file x.csv!")
  std::string detail;                      // Failed: the reason the system gave, when there is one
  std::string outputPath;                  // the output the run writes (known once the header is read)
  std::uint64_t linesRead = 0;             // data lines read (the header not counted)
  std::uint64_t linesWritten = 0;          // output lines
  std::uint64_t linesSkipped = 0;          // lines without a reading (a quadrature value of 0, empty lines)
  std::uint64_t linesRejected = 0;         // lines that could not be used (see warnings)
  std::vector<std::string> warnings;       // the first few rejected lines, one sentence each
  std::chrono::nanoseconds libraryTime{0}; // spent in the computing library, summed over threads
};

// At most this many warnings are kept; the count of rejected lines says how many there were.
inline constexpr std::size_t kMaxWarnings = 20;

// Output naming: the file name is lower-cased (the folders keep their case), then every ".csv" in it
// becomes `suffix`, or `suffix` is appended when it holds none. "Survey.CSV" with ".inv.csv" gives
// "survey.inv.csv", "survey.txt" gives "survey.txt.inv.csv".
std::string outputPathFor(std::string_view inputPath, std::string_view suffix);

inline constexpr std::string_view kInversionSuffix = ".inv.csv";
inline constexpr std::string_view kConductivitySuffix = ".EC.csv";

} // namespace tul::layerfit
