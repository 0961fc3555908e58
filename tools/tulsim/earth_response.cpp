#include "tools/tulsim/earth_response.h"

#include <cmath>
#include <numbers>

namespace tul {

namespace {

constexpr double kMu0 = 4e-7 * std::numbers::pi;
constexpr double kPipeSpacing = 40.0; // metres between buried pipes
constexpr double kPipeWidth = 1.5;    // metres over which a pipe shows

} // namespace

GroundAt groundAlongWalk(double metres) {
  GroundAt ground;
  // A clay lens that thickens and thins over a few hundred metres, on a resistive background.
  ground.conductivity = 0.015 + 0.010 * std::sin(metres / 60.0) + 0.004 * std::sin(metres / 7.3);
  ground.susceptibility = 2e-4 + 1e-4 * std::cos(metres / 45.0);
  const double fromPipe = std::remainder(metres - kPipeSpacing / 2, kPipeSpacing);
  const double bump = std::exp(-(fromPipe * fromPipe) / (2 * kPipeWidth * kPipeWidth));
  ground.conductivity += 0.08 * bump;
  ground.susceptibility += 3e-3 * bump;
  return ground;
}

EarthResponse syntheticEarthResponse(double frequencyHz, double coilSeparation, const GroundAt &ground) {
  // Low-induction-number response of a horizontal coplanar pair over a half-space.
  const double omega = 2 * std::numbers::pi * frequencyHz;
  const double s2 = coilSeparation * coilSeparation;
  EarthResponse r;
  r.quadrature = static_cast<float>(1e6 * omega * kMu0 * ground.conductivity * s2 / 4.0);
  // In-phase: the susceptibility term plus the small second-order induction term.
  const double inductionNumber = s2 * omega * kMu0 * ground.conductivity;
  r.inPhase = static_cast<float>(1e6 * (ground.susceptibility / 2.0) -
                                 1e6 * inductionNumber * inductionNumber / 60.0);
  return r;
}

EarthResponse earthResponse(double frequencyHz, double coilSeparation, double metres) {
  // SYNTHETIC until the inversion library's forward model is available: this one call is what changes.
  return syntheticEarthResponse(frequencyHz, coilSeparation, groundAlongWalk(metres));
}

} // namespace tul
