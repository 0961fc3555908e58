// The export run: chooses the input, reads it (a capture, or a survey CSV to re-position), runs the
// parameters step once, and routes every record to the writer. This is the coordinator the program's
// front ends drive; it never shows anything itself. What a window front end would ask (the input file,
// the parameters) and show (progress, messages) comes and goes through ExportCallbacks, so the same
// run works headless, in tests and behind dialogs.
//
// Return codes: 0 success (also when the input is not a capture or survey CSV: nothing to export),
// 20 input not readable, 40 an output could not be written completely, 80 cancelled (by a dialog, by
// cancelRequested(), or because the input would have to be asked for and cannot be), 100 an output
// could not be created. Any code but 0 leaves no new output behind; earlier files stay as they were.
#pragma once

#include "recdump/capture_reader.h"
#include "recdump/data_storage.h"
#include "recdump/reckon.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tul {

enum ExportReturnCode : int {
  kExportSuccess = 0,
  kExportInvalidParameter = 10,
  kExportInputNotFound = 20,
  kExportNotEnoughSpace = 40,
  kExportCancelled = 80,
  kExportCannotCreateOutput = 100,
  kExportHelp = 200,
};

// The settings of one run, from the command line; the parameters dialog edits the same record.
struct ExportOptions {
  std::string inputPath;
  std::string outputPath; // empty: derived from the input
  bool quiet = false;
  bool debugListing = false;
  bool showProgress = false; // progress asked for explicitly; a run that is not quiet shows it anyway
  bool gpsSurvey = true;     // false: dead reckoning
  bool degreesOutput = false;
  bool exportAll = false;
  bool removeBackground = false;
  bool notSyncedToGps = false;
  AuxDataType auxType = AuxDataType::Text;
  ReckonGrid grid;                  // unset choices stay 3, 4, 3
  bool lineParametersGiven = false; // any of the grid values or the line offset was on the command line
  int32_t lineNumberOffset = 0;     // added to every line number read

  bool progressWanted() const { return showProgress || !quiet; }
};

struct ExportCallbacks {
  // Percent of the input read; called when the value changes.
  std::function<void(int percent)> progress;
  // "Line %d : Read" / "Line %d : Write" while a dead-reckoning survey is exported; "" clears it.
  std::function<void(const std::string &text)> progressText;
  // Polled after every chunk of input: true stops the run with 80.
  std::function<bool()> cancelRequested;
  // The parameters dialog: may edit the options; returns 0 to export or 80 when cancelled. Without one
  // a run that is not quiet goes on with the command-line values and says so through notice.
  std::function<int(ExportOptions &options)> parametersDialog;
  // The file dialog: the chosen input, or "" when cancelled. Without one a run that is not quiet and
  // has no input ends with 80.
  std::function<std::string()> chooseInput;
  // Errors that end the run (the message boxes of a window front end).
  std::function<void(const std::string &message)> error;
  // What the run did in place of a dialog it does not have, and similar notes for the user.
  std::function<void(const std::string &message)> notice;
};

struct ExportResult {
  int code = kExportSuccess;
  std::string outputPath;            // the main CSV, once named
  std::vector<std::string> warnings; // what was skipped or left out, one line each
  CaptureReaderCounters reader;
  StorageCounters storage;
};

ExportResult runExport(const ExportOptions &options, const ExportCallbacks &callbacks,
                       OutputFactory &outputs);

// The same for a capture already in memory (options.inputPath names it, for the output names and as
// the capture kind). For tools that generate captures and for fuzzing.
ExportResult runCaptureExport(const ExportOptions &options, const ExportCallbacks &callbacks,
                              OutputFactory &outputs, std::span<const uint8_t> capture);

// Reads the numbers of one survey CSV row as the re-positioning input expects them: line number,
// sample number, time, 10 value pairs, status and a last value (×1000 the power-line value), each
// number followed by one separator character. False when the row does not hold them all.
struct SurveyCsvRow {
  int64_t line = 0;
  int64_t sample = 0;
  double time = 0;
  float values[20] = {};
  int64_t status = 0;
  double last = 0;
};
bool parseSurveyCsvRow(std::string_view text, SurveyCsvRow &row);

} // namespace tul
