// The ground the simulated sensor walks over, and the response it measures there.
//
// The response comes from the inversion library's forward model: horizontal coplanar coils 1 m above
// two layers, a top layer whose conductivity and susceptibility change along the walk (a slow trend and
// a buried conductive pipe every 40 m) over a resistive basement. Exported captures of the simulator
// can therefore be inverted back into that earth.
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

inline constexpr double kSensorHeight = 1.0; // metres above the ground

// The response at a frequency (Hz) for a sensor with the given coil separation (m), a distance along
// the walk: what the simulator streams.
EarthResponse earthResponse(double frequencyHz, double coilSeparation, double metres);

// The response over a given top layer, at a given height (m).
EarthResponse earthResponse(double frequencyHz, double coilSeparation, double height, const GroundAt &ground);

} // namespace tul
