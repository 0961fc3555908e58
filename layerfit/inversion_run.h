// The inversion run: every sample of an EM data file inverted into an N-layer earth, written to
// "<input>.inv.csv" (see run.h for the naming and for what a stopped or failed run leaves behind).
//
// Output: the header's leading columns (or, with includeEmData, its columns up to the last quadrature
// column), then ", ResLayer_1" ... ", ResLayer_N", ", ThiLayer_1" ... ", ThiLayer_N-1", ",FitError(%)";
// one line per sample with the same leading text, ", %.3f" per resistivity and thickness and ", %.2f"
// with the fit error in percent. Lines without a reading (a quadrature value of 0) give no output line.
//
// With one job the samples are inverted in order on the calling thread, and the library's half-space
// fits of each sample start where the previous sample's ended. With more jobs the data lines are cut
// into blocks of linesPerBlock lines that are inverted on `jobs` threads and written in input order;
// each block starts from a fresh half-space (10 ohm m) and, with reuseSeed, from the settings' starting
// model, so the first lines of a block may differ from a one-job run. The blocks do not depend on the
// number of jobs, so every run with two or more jobs gives the same output.
#pragma once

#include "layerfit/inversion_settings.h"
#include "layerfit/run.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace tul::layerfit {

struct InversionRunSettings {
  InversionParameters parameters;
  int jobs = 1;
  std::size_t linesPerBlock = 256;
};

// One inverted sample as the graph shows it, handed over in input order on the calling thread.
struct InvertedSample {
  std::uint64_t lineNumber = 0; // of the input file, the header being line 1
  double abscissa = 0.0;        // 0.1 per data line
  std::span<const double> resistivities;
  std::span<const double> thicknesses;
  double fitError = 0.0; // percent
};
using SampleCallback = std::function<void(const InvertedSample &)>;

RunReport runInversion(const std::string &inputPath, const InversionRunSettings &settings,
                       const ProgressCallback &progress, const SampleCallback &onSample = {});

} // namespace tul::layerfit
