#pragma once
// Layered-earth forward model and inversion: the C++ interface of libstrata.so.
//
// Programs of the suite link the `strata` target (libstrata.so) and use this header; the C entry
// INV_NLAYER (strata/strata.h) is the same inversion for other languages.
//
// A layer model of N layers is 4N doubles in four blocks of N, top layer first:
//   [0, N)       resistivity, ohm m
//   [N, 2N)      relative magnetic permeability
//   [2N, 3N)     relative dielectric permittivity; exactly 0 in slot 2N switches displacement
//                currents off for the whole evaluation, whatever the other permittivities hold
//   [3N, 4N-1)   thickness of layers 1 .. N-1, m
//   4N-1         sensor height above the ground, m (the bottom layer has no thickness)
// Parameter weights share that layout: 0 freezes a parameter (never updated, never bounded), a
// positive weight frees it within its bounds and scales its steps; negative weights are refused.
//
// Data of F frequencies are 2F values, per frequency the in-phase then the quadrature response, in ppm
// of the free-space primary field; data weights share that layout and divide the log residuals.
//
// Every function checks its input and throws InvalidInput, naming the offending argument, before it
// changes anything the caller passed in.

#include "strata/strata.h"

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <vector>

namespace tul::strata {

// Thrown for input the library cannot evaluate: sizes, unknown configurations, non-finite values,
// frequencies or coil distances that are not positive, and models that are not physical.
class TUL_STRATA_EXPORT InvalidInput : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
  ~InvalidInput() override;
};

// Coil arrangements; the values are the configuration codes of INV_NLAYER.
enum class Configuration : std::int32_t {
  HorizontalCoplanar = 21, // vertical magnetic dipoles at separation r
  VerticalCoplanar = 22,   // horizontal magnetic dipoles at separation r
  CentralLoop = 3,         // receiver at the centre of a horizontal loop of radius a
  AxialLoop = 5,           // receiver on the axis of a horizontal loop of radius a, at offset z
};

// The sensor geometry, field by field in the order of INV_NLAYER's five-value `geom` array.
struct Geometry {
  double separation = 0.0; // coil separation r, m (codes 21, 22)
  double loopRadius = 0.0; // loop radius a, m (codes 3, 5)
  double loopOffset = 0.0; // receiver offset z along the loop axis, m (code 5)
  double height = 0.0;     // informational: the model's last slot is the height that is used
  double ppm = 1.0;        // > 0: responses in ppm of the primary field; otherwise the raw sum

  static Geometry fromArray(const double *geom) { return {geom[0], geom[1], geom[2], geom[3], geom[4]}; }
};

struct Sensor {
  Configuration configuration = Configuration::HorizontalCoplanar;
  Geometry geometry;
};

// The secondary field at the receiver for one frequency (ppm when Geometry::ppm > 0).
struct Response {
  double inPhase = 0.0;
  double quadrature = 0.0;
};

// Response of `sensor` above the layered earth `model` (4N values, see above) at `frequency` Hz.
// The model must hold positive resistivities and permeabilities, non-negative permittivities,
// thicknesses and height.
TUL_STRATA_EXPORT Response forwardModel(const Sensor &sensor, std::span<const double> model,
                                        double frequency);

// The same response, and in `derivatives` (4N slots, the model's layout) the derivative of the
// response with respect to every parameter: real part d(in-phase)/dp, imaginary part
// d(quadrature)/dp. The derivatives are analytic and consistent with the response, including
// the height and, when displacement currents are on, the permittivities.
TUL_STRATA_EXPORT Response forwardModel(const Sensor &sensor, std::span<const double> model, double frequency,
                                        std::span<std::complex<double>> derivatives);

// Where the per-iteration diagnostic records go and how they look. Each record holds the iteration
// number, the misfit (first record) or the log10 ratio of the misfit to the first one, then every
// free parameter.
enum class LogFormat {
  Compact,        // I3 then 1P G9.2 fields, 100 values to a line
  CommaSeparated, // I12 then 1P G12.5 fields, each followed by a comma, 100 values to a line
};

struct InversionSettings {
  int iterationLimit = 25;        // at most this many model updates (one evaluation more)
  double misfitTolerance = 1e-15; // stop when the mean squared log residual falls below it
  double fixedDamping = -1e-10;   // < 0: search the damping factor; >= 0: damping = this x s0^2
  std::ostream *log = nullptr;    // diagnostic records, one line each; nullptr writes none
  LogFormat logFormat = LogFormat::CommaSeparated;
};

// One sample to invert: the sensor, F frequencies, 2F data and 2F data weights.
struct Sounding {
  Sensor sensor;
  std::span<const double> frequencies;
  std::span<const double> data;
  std::span<const double> dataWeights;
};

struct InversionResult {
  double fitError = 0.0; // 100 x sum |predicted - observed| / sum |observed|, best model, percent
  int status = 1;        // 0 when the best misfit reached the misfit tolerance, else 1
  int iterations = 0;    // model updates made before the loop ended
  double misfit = 0.0;   // best mean squared log residual
};

// Damped Gauss-Newton fit of `model` to the sounding, on the logarithms of data and parameters.
// `model` holds the start and receives the best model evaluated. Resistivities must be positive.
TUL_STRATA_EXPORT InversionResult invert(const Sounding &sounding, std::span<double> model,
                                         std::span<const double> modelWeights,
                                         const InversionSettings &settings = {});

// The resistivity that the one-frequency fits of a sample start from. Each fit leaves its result
// here, so consecutive samples start near each other. A fresh record holds 10 ohm m.
struct HalfSpaceRecord {
  double resistivity = 10.0;
};

// Apparent resistivity of one frequency and its depth scale z = sqrt(503.3 sqrt(rho_a / f)).
struct ApparentResistivity {
  double resistivity = 0.0;
  double depthScale = 0.0;
};

// One-frequency half-space fits of every frequency in turn (height 1 m, displacement currents off,
// unit data weights, at most 25 updates, misfit tolerance 1e-15), each starting from and updating
// `record`. Of `settings` only the diagnostic log is used; the sounding's data weights are not.
TUL_STRATA_EXPORT std::vector<ApparentResistivity>
apparentResistivities(const Sounding &sounding, HalfSpaceRecord &record,
                      const InversionSettings &settings = {});

// Replaces every negative resistivity and every negative thickness of layers 1 .. N-1 in `model` by a
// value interpolated from the apparent resistivities; other entries stay as given.
TUL_STRATA_EXPORT void applyStartingModel(std::span<const ApparentResistivity> apparent,
                                          std::span<double> model);

// The whole sample inversion of INV_NLAYER: apparent resistivities from `record`, the data-derived
// start for negative entries, then `invert` with `settings`. The sounding's data weights serve the
// final fit. On InvalidInput neither `model` nor `record` has changed.
TUL_STRATA_EXPORT InversionResult invertSample(const Sounding &sounding, std::span<double> model,
                                               std::span<const double> modelWeights, HalfSpaceRecord &record,
                                               const InversionSettings &settings = {});

// The record INV_NLAYER uses on the calling thread; every thread's record starts at 10 ohm m.
TUL_STRATA_EXPORT HalfSpaceRecord &threadHalfSpaceRecord();

} // namespace tul::strata
