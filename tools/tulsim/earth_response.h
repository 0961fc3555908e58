// The ground the simulated sensor walks over, and the response it measures there.
//
// SYNTHETIC STAND-IN: until the inversion library's forward model is available, the response comes
// from the low-induction-number approximation of a two-coil sensor over a ground whose conductivity
// and susceptibility change along the walk (a layered trend, a buried conductive pipe every 40 m).
// Switching to the forward model changes the one call in earthResponse().
#pragma once

#include <cstdint>

namespace tul {

struct EarthResponse {
  float inPhase = 0;    // ppm of the primary field
  float quadrature = 0; // ppm of the primary field
};

// The ground at a distance along the walk, in metres.
struct GroundAt {
  double conductivity = 0;   // S/m
  double susceptibility = 0; // SI
};
GroundAt groundAlongWalk(double metres);

// The response at a frequency (Hz) for a sensor with the given coil separation (m), a distance along
// the walk: what the simulator streams.
EarthResponse earthResponse(double frequencyHz, double coilSeparation, double metres);

// SYNTHETIC: the low-induction-number approximation over a half-space of the given ground.
EarthResponse syntheticEarthResponse(double frequencyHz, double coilSeparation, const GroundAt &ground);

} // namespace tul
