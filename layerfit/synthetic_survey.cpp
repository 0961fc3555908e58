/*
 * Renders a synthetic survey as CSV text. The header names an in-phase and quadrature column pair
 * per frequency. Each model yields one data line with position and time stamps, then the forward
 * model's in-phase and quadrature for each frequency, then the sum of the quadratures.
 * threeLayerEarthAlongLine supplies models that vary smoothly with the sample index, making one
 * full period over count samples.
 */
#include "layerfit/synthetic_survey.h"

#include "common/io/number_format.h"

#include <cmath>
#include <numbers>

namespace tul::layerfit {

std::string syntheticEmCsv(const SyntheticSurvey &survey) {
  std::string text = "Line,Sample,X,Y,Mark,Status,GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn";
  for (int f : survey.frequencies) {
    appendFormat(text, ",Ip_%dHz,Qd_%dHz", f, f);
  }
  text += ",QSum\n";
  for (std::size_t i = 0; i < survey.models.size(); ++i) {
    // Half a metre per sample along a line heading north-east, ten samples a second.
    const double along = 0.5 * static_cast<double>(i);
    // Time starts at 36,000,000 ms and steps 100 ms per sample; sample 25 is at 36,002,500 ms,
    // written as 100002.5000 in the hhmmss column.
    const double ms = 36000000.0 + 100.0 * static_cast<double>(i);
    const int seconds = static_cast<int>(ms / 1000.0);
    appendFormat(text, "% 2d,%4d,% 12.2f,% 12.2f,%4d,%u,%d,%7.1f,% 12.3f,%02d%02d%07.4f,%7.1f", 1,
                 static_cast<int>(i), 500000.0 + 0.7 * along, 5400000.0 + 0.7 * along, 0, 0u, 4, 101.5, ms,
                 seconds / 3600, seconds / 60 % 60, std::fmod(ms / 1000.0, 60.0), 12.5);
    double quadratureSum = 0.0;
    for (int f : survey.frequencies) {
      const strata::Response r =
          strata::forwardModel(survey.sensor, survey.models[i], static_cast<double>(f));
      appendFormat(text, ",% 12.5e,% 12.5e", r.inPhase, r.quadrature);
      quadratureSum += r.quadrature;
    }
    appendFormat(text, ",% 12.5e\n", quadratureSum);
  }
  return text;
}

std::vector<double> threeLayerEarthAlongLine(std::size_t index, std::size_t count, double height) {
  // phase goes from 0 to just under one turn over count samples, so the cover resistivity swings
  // ±25% around 30, the conductor ±20% around 8, and the cover thickness changes twice as fast.
  const double phase = 2.0 * std::numbers::pi * static_cast<double>(index) / static_cast<double>(count);
  const double cover = 30.0 * (1.0 + 0.25 * std::sin(phase));
  const double conductor = 8.0 * (1.0 + 0.2 * std::cos(phase));
  const double base = 40.0;
  const double coverThickness = 1.5 * (1.0 + 0.2 * std::sin(2.0 * phase));
  const double conductorThickness = 3.0;
  // Twelve values, 4N for N = 3: the three resistivities, three 1.0 values, three zero
  // permittivities, then the two upper thicknesses and the height.
  return {cover, conductor, base, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, coverThickness, conductorThickness, height};
}

} // namespace tul::layerfit
