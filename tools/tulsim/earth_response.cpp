#include "tools/tulsim/earth_response.h"

#include "strata/strata.hpp"

#include <array>
#include <cmath>

namespace tul {

namespace {

constexpr double kPipeSpacing = 40.0;      // metres between buried pipes
constexpr double kPipeWidth = 1.5;         // metres over which a pipe shows
constexpr double kTopLayerThickness = 1.2; // metres of the variable top layer
constexpr double kBasementResistivity = 100.0;

} // namespace

GroundAt groundAlongWalk(double metres) {
  GroundAt ground;
  // A clay lens that thickens and thins over a few hundred metres, on a resistive background; the soil
  // is not magnetic, the pipes are.
  ground.conductivity = 0.015 + 0.010 * std::sin(metres / 60.0) + 0.004 * std::sin(metres / 7.3);
  ground.susceptibility = 0.0;
  const double fromPipe = std::remainder(metres - kPipeSpacing / 2, kPipeSpacing);
  const double bump = std::exp(-(fromPipe * fromPipe) / (2 * kPipeWidth * kPipeWidth));
  ground.conductivity += 0.08 * bump;
  ground.susceptibility += 3e-4 * bump;
  return ground;
}

EarthResponse earthResponse(double frequencyHz, double coilSeparation, double height,
                            const GroundAt &ground) {
  // Horizontal coplanar coils over two layers: the varying top layer on a resistive basement. The
  // forward model of the inversion library gives what a real sensor would read over that earth.
  strata::Sensor sensor;
  sensor.configuration = strata::Configuration::HorizontalCoplanar;
  sensor.geometry.separation = coilSeparation;
  sensor.geometry.height = height;
  const std::array<double, 8> model = {1.0 / ground.conductivity,
                                       kBasementResistivity, // resistivities
                                       1.0 + ground.susceptibility,
                                       1.0 + ground.susceptibility / 2, // relative permeabilities
                                       0.0,
                                       0.0, // no displacement currents
                                       kTopLayerThickness,
                                       height};
  const strata::Response r = strata::forwardModel(sensor, model, frequencyHz);
  return {static_cast<float>(r.inPhase), static_cast<float>(r.quadrature)};
}

EarthResponse earthResponse(double frequencyHz, double coilSeparation, double metres) {
  return earthResponse(frequencyHz, coilSeparation, kSensorHeight, groundAlongWalk(metres));
}

} // namespace tul
