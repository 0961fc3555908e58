// The steps both runs take before their loop: open the input, read its header, open the output. Each
// step that fails fills the report with the message to show and leaves every file as it was.
#pragma once

#include "common/io/text_file.h"
#include "layerfit/em_csv.h"
#include "layerfit/run.h"

#include <string>

namespace tul::layerfit {

// Data lines longer than this are not samples of any sensor; they are cut and skipped.
inline constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;

// Opens a regular file for reading and parses its first line as the column header. The caller has set
// report.outputPath, so a failure here can still name the output it left alone.
bool openRunInput(const std::string &inputPath, TextLineReader &reader, EmFileHeader &header,
                  RunReport &report);

// Opens report.outputPath as a replacement (the old file stays until commit). Refuses an output that is
// the input itself under another name.
bool openRunOutput(const std::string &inputPath, TextFileWriter &writer, RunReport &report);

// Marks the report failed with "Error writing output file %s!".
void failWriting(const TextFileWriter &writer, RunReport &report);

// Adds a warning unless kMaxWarnings are kept already.
void addWarning(RunReport &report, std::string warning);

} // namespace tul::layerfit
