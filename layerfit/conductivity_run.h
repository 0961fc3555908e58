// The conductivity run: apparent conductivity and magnetic susceptibility per frequency, and one total
// conductivity, for every sample of an EM data file, written to "<input>.EC.csv" (see run.h for the
// naming and for what a stopped or failed run leaves behind). The arithmetic is libtrc.so's.
//
// Output: the input header up to its last quadrature column, ",EC<f>Hz[mS/m]" per frequency,
// ",TotalEC[mS/m]", ",MSusc<f>Hz[1/1000]" per frequency, with no line end; then per sample a line end,
// the input line up to its last quadrature number, and ",% 12.5e" for each conductivity, the total and
// each susceptibility, all times 1000 (mS/m and parts per thousand SI). The file ends without a line
// end after its last line, as other installations write it. Readings are passed to the library as
// they are; a line with a quadrature value of 0 gives no output line.
//
// libtrc.so keeps its prepared sensor per thread, so the whole run stays on the calling thread.
#pragma once

#include "layerfit/run.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tul::layerfit {

// The sensors of the start dialog.
enum class SensorModel { TUL2, TUL3, TUL5 };

// One row of the parameters dialog's preset table.
struct ConductivityPreset {
  int configurationCode = 21; // 21, 22, 3 or 5
  float height = 1.0F;        // m
  float separation = 1.66F;   // coil separation or loop radius, m
};

// Radio index 0..3 (horizontal coplanar, vertical coplanar, central loop, axial loop).
ConductivityPreset conductivityPreset(int index);
// The radio index the dialog opens on for a sensor: TUL2 0, TUL3 2, TUL5 3.
int presetIndexFor(SensorModel sensor);
// The radio index of a configuration code; nullopt for an unknown code.
std::optional<int> presetIndexForCode(int configurationCode);
std::optional<SensorModel> sensorModelNamed(std::string_view name); // "TUL2", "tul3", ...

struct ConductivityRunSettings {
  int configurationCode = 21;
  float height = 1.0F;
  float separation = 1.66F;
  bool skipEnds = false; // leave the lowest and highest frequency out of the total
};

// One converted sample as the graph shows it, in input order on the calling thread (values as
// written: mS/m and parts per thousand).
struct ConductivitySample {
  std::uint64_t lineNumber = 0;
  double abscissa = 0.0; // 0.1 per data line
  std::span<const float> conductivity;
  std::span<const float> susceptibility;
  double totalConductivity = 0.0;
};
using ConductivitySampleCallback = std::function<void(const ConductivitySample &)>;

RunReport runConductivity(const std::string &inputPath, const ConductivityRunSettings &settings,
                          const ProgressCallback &progress, const ConductivitySampleCallback &onSample = {});

} // namespace tul::layerfit
