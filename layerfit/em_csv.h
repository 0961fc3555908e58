// The exported EM data files that Layerfit processes: one header line naming the columns, then one line
// per sample. The data columns come in pairs per frequency, in-phase then quadrature ("Ip_1525Hz" and
// "Qd_1525Hz", or "I1_1525Hz" and "Q1_1525Hz"); the columns in front of them (line, sample, position,
// time, ...) are carried into the outputs unchanged, and the columns behind them (such as "QSum") are
// ignored. Both the inversion and the conductivity run read their input through these two functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tul::layerfit {

// What the header line says about every data line.
struct EmFileHeader {
  int leadingColumns = 0;       // columns in front of the first data column
  int timeColumn = -1;          // index of the millisecond time column, -1 when there is none
  std::string leadingPrefix;    // header text of the leading columns, without the comma behind them
  std::string dataPrefix;       // header text up to the end of the in-phase/quadrature columns
  std::vector<int> frequencies; // one per in-phase/quadrature pair, Hz, in column order
};

enum class HeaderStatus {
  Ok,
  NoFrequencies, // no comma, or no data column at all
  Mismatch,      // the data columns do not form in-phase/quadrature pairs of one frequency each
  BadFrequency,  // a data column whose name carries no usable frequency
};

struct HeaderResult {
  HeaderStatus status = HeaderStatus::NoFrequencies;
  EmFileHeader header;
  std::string message; // the text to show when status is not Ok
};

// Reads the column header. Blanks are part of the column names here (only data lines lose them).
// A column counts as leading while no data column has been seen when it has no '_', or names a time
// ("Time" with "ms" but not "mmss", "GPSmsOfDay", or "Time" with "hhmmss"); the first other column
// with '_' begins the data columns, whose frequency is the decimal number behind the first '_'. The
// scan ends at the first column after them that is not a data column, or that holds "Sum".
HeaderResult parseEmHeader(std::string_view line);

enum class LineStatus {
  Sample,         // every value read; no quadrature value is 0
  ZeroQuadrature, // a quadrature value is 0 or missing: the sensor sent no reading for this sample
  NotANumber,     // a data field holds text that is not a finite number (or "nan")
};

// One data line, read against its header. Reuse one object for every line of a file: its buffers
// keep their capacity.
struct EmLine {
  std::string compact;            // the line with every blank removed
  std::size_t prefixEnd = 0;      // compact[0, prefixEnd): the leading columns, without their comma
  std::size_t dataEnd = 0;        // compact[0, dataEnd): up to the end of the last quadrature number
  std::vector<double> inPhase;    // per frequency, ppm
  std::vector<double> quadrature; // per frequency, ppm
  std::size_t badField = 0;       // NotANumber: index of the offending data field (0-based)

  std::string_view leadingText() const { return std::string_view(compact).substr(0, prefixEnd); }
  std::string_view withData() const { return std::string_view(compact).substr(0, dataEnd); }
};

// Reads one data line. Blanks are removed first. The data begin behind as many commas as the header
// has leading columns; each frequency then has two fields, in-phase and quadrature. An empty or
// missing field reads as 0, so a short line ends up as ZeroQuadrature; "nan" reads as not-a-number and
// is left to the caller, any other text that is not a finite number makes the line NotANumber.
LineStatus parseEmLine(std::string_view line, const EmFileHeader &header, EmLine &out);

} // namespace tul::layerfit
