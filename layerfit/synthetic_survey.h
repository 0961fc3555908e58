// EM data files computed from known earth models with the forward model, for tests and benchmarks.
// They have the columns and number formats of an exported survey: "Line,Sample,X,Y,Mark,Status,
// GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn", an "Ip_<f>Hz,Qd_<f>Hz" pair per frequency and
// "QSum", values written "% 12.5e".
#pragma once

#include "strata/strata.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tul::layerfit {

struct SyntheticSurvey {
  strata::Sensor sensor;
  std::vector<int> frequencies;            // Hz
  std::vector<std::vector<double>> models; // one layer model (4N values, height last) per data line
};

// The file's text with LF line ends: the header and one line per model.
std::string syntheticEmCsv(const SyntheticSurvey &survey);

// A three-layer earth that changes slowly along a survey line (sample `index` of `count`): a resistive
// cover over a conductive layer over a resistive base, permittivities 0 (no displacement currents).
std::vector<double> threeLayerEarthAlongLine(std::size_t index, std::size_t count, double height);

} // namespace tul::layerfit
