// The checked C++ interface: every entry checks its input, then runs the unchecked kernels.

#include "strata/strata.hpp"

#include "strata/forward_kernel.h"
#include "strata/inversion_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

namespace tul::strata {

InvalidInput::~InvalidInput() = default;

namespace {

// Single-precision constants of the depth scale z = sqrt(503.3 sqrt(rho / f)) and of the growth a
// depth scale is given when it does not exceed the one before.
constexpr double kSkinDepthFactor = static_cast<double>(503.3f);
// Example: depth scales 3.0 then 2.5 become 3.0 then 3.45.
constexpr double kDepthScaleGrowth = static_cast<double>(1.15f);

// Every rejection goes through here. The classic locale makes numbers print the same whatever the
// global locale, and the call always ends in InvalidInput.
template <typename... Parts>
[[noreturn]] void reject(const Parts &...parts) {
  std::ostringstream message;
  message.imbue(std::locale::classic());
  (message << ... << parts);
  throw InvalidInput(message.str());
}

// Rejects NaN, infinities, zero and negative values alike.
void checkPositive(double value, const char *what) {
  if (!std::isfinite(value) || value <= 0.0) {
    reject(what, " must be a positive number (got ", value, ")");
  }
}

// Only the geometry fields the configuration uses are checked; the others may hold anything.
void checkSensor(const Sensor &sensor) {
  const Geometry &g = sensor.geometry;
  switch (sensor.configuration) {
  case Configuration::HorizontalCoplanar:
  case Configuration::VerticalCoplanar:
    checkPositive(g.separation, "the coil separation");
    break;
  case Configuration::CentralLoop:
    checkPositive(g.loopRadius, "the loop radius");
    break;
  case Configuration::AxialLoop:
    checkPositive(g.loopRadius, "the loop radius");
    if (!std::isfinite(g.loopOffset)) {
      reject("the loop offset must be a finite number (got ", g.loopOffset, ")");
    }
    break;
  // Any other code, including an arbitrary integer cast from the C entry, is rejected here.
  default:
    reject("unknown configuration code ", static_cast<std::int32_t>(sensor.configuration),
           " (21, 22, 3 and 5 are known)");
  }
  // Only NaN is refused; any other value passes.
  if (std::isnan(g.ppm)) {
    reject("the ppm flag must be a number");
  }
}

void checkFrequencies(std::span<const double> frequencies) {
  if (frequencies.empty()) {
    reject("at least one frequency is needed");
  }
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    if (!std::isfinite(frequencies[i]) || frequencies[i] <= 0.0) {
      reject("frequency ", i + 1, " must be a positive number of hertz (got ", frequencies[i], ")");
    }
  }
}

// Returns the layer count: 12 values give 3 layers, while 10 or 0 values are rejected.
std::size_t checkModelSize(std::size_t size) {
  if (size < 4 || size % 4 != 0) {
    reject("a layer model holds 4 values per layer and at least one layer (got ", size, " values)");
  }
  return size / 4;
}

// `derivedStart`: negative resistivities and thicknesses stand for values the data will supply.
void checkModel(std::span<const double> model, bool derivedStart) {
  const std::size_t n = checkModelSize(model.size());
  for (std::size_t j = 0; j < model.size(); ++j) {
    if (!std::isfinite(model[j])) {
      reject("model value ", j + 1, " must be a finite number (got ", model[j], ")");
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double rho = model[i];
    // A negative resistivity passes as a placeholder only when derivedStart is set; zero is always
    // rejected.
    if (derivedStart ? rho == 0.0 : rho <= 0.0) {
      reject("the resistivity of layer ", i + 1, " must be positive (got ", rho, ")");
    }
    if (model[n + i] <= 0.0) {
      reject("the relative permeability of layer ", i + 1, " must be positive (got ", model[n + i], ")");
    }
    if (model[2 * n + i] < 0.0) {
      reject("the relative permittivity of layer ", i + 1, " must not be negative (got ", model[2 * n + i],
             ")");
    }
    // The last slot of the thickness block is the sensor height, checked separately below even for
    // a derived start; with 3 layers thicknesses are values 10 and 11 and the height value 12.
    if (i + 1 < n && !derivedStart && model[3 * n + i] < 0.0) {
      reject("the thickness of layer ", i + 1, " must not be negative (got ", model[3 * n + i], ")");
    }
  }
  if (model[4 * n - 1] < 0.0) {
    reject("the sensor height (last model value) must not be negative (got ", model[4 * n - 1], ")");
  }
}

// Weights must pair one to one with model values.
void checkModelWeights(std::span<const double> weights, std::size_t modelSize) {
  if (weights.size() != modelSize) {
    reject("the parameter weights hold ", weights.size(), " values for a model of ", modelSize);
  }
  // 0 freezes a parameter and a positive weight frees it within its bounds; a negative weight would
  // free it without bounds, and its value could run off to infinity or zero.
  for (std::size_t j = 0; j < weights.size(); ++j) {
    if (!std::isfinite(weights[j]) || weights[j] < 0.0) {
      reject("parameter weight ", j + 1, " must be 0 or a positive number (got ", weights[j], ")");
    }
  }
}

// Values alternate in-phase, quadrature per frequency, which the message uses to name the failing
// one.
void checkData(std::span<const double> data, std::size_t frequencyCount) {
  if (data.size() != 2 * frequencyCount) {
    reject("the data hold ", data.size(), " values for ", frequencyCount, " frequencies (2 per frequency)");
  }
  for (std::size_t k = 0; k < data.size(); ++k) {
    if (!std::isfinite(data[k])) {
      reject(k % 2 == 0 ? "the in-phase value" : "the quadrature value", " of frequency ", k / 2 + 1,
             " must be a finite number (got ", data[k], ")");
    }
  }
}

void checkDataWeights(std::span<const double> weights, std::size_t frequencyCount) {
  if (weights.size() != 2 * frequencyCount) {
    reject("the data weights hold ", weights.size(), " values for ", frequencyCount,
           " frequencies (2 per frequency)");
  }
  for (std::size_t k = 0; k < weights.size(); ++k) {
    // Negative weights pass; zero is refused because the engine divides residuals and Jacobian
    // rows by the weight.
    if (!std::isfinite(weights[k]) || weights[k] == 0.0) {
      reject("data weight ", k + 1, " must be a finite number other than 0 (got ", weights[k], ")");
    }
  }
}

// Infinite tolerance or damping passes; a negative fixedDamping makes the engine search the
// damping instead of fixing it.
void checkSettings(const InversionSettings &settings) {
  if (settings.iterationLimit < 0) {
    reject("the iteration limit must not be negative (got ", settings.iterationLimit, ")");
  }
  if (std::isnan(settings.misfitTolerance) || std::isnan(settings.fixedDamping)) {
    reject("the misfit tolerance and the damping factor must be numbers");
  }
}

// The apparent-resistivity path skips data weights because its fits use unit weights.
void checkSounding(const Sounding &sounding, bool withWeights) {
  checkSensor(sounding.sensor);
  checkFrequencies(sounding.frequencies);
  checkData(sounding.data, sounding.frequencies.size());
  if (withWeights) {
    checkDataWeights(sounding.dataWeights, sounding.frequencies.size());
  }
}

// The half-space values carry from one frequency to the next, so each fit starts from the previous
// fit's resistivity; the record seeds the first and receives the last. Statuses of the fits are
// ignored, and an exception from the engine propagates.
std::vector<ApparentResistivity> fitApparentResistivities(const Sounding &sounding, HalfSpaceRecord &record,
                                                          const InversionSettings &settings) {
  // Every fit is a half-space 1 m below the sensor, displacement currents off, only the
  // resistivity free, whatever the sample's own model says.
  std::array<double, 4> halfSpace{record.resistivity, 1.0, 0.0, 1.0};
  // Weights that free only the resistivity, so the other three values of the one-layer model stay
  // fixed.
  static constexpr std::array<double, 4> kHalfSpaceWeights{1.0, 0.0, 0.0, 0.0};
  static constexpr std::array<double, 2> kUnitDataWeights{1.0, 1.0};
  // The fits are a fixed part of the procedure: only the diagnostic log follows the caller.
  InversionSettings fitSettings;
  // Tolerance, damping and iteration limit stay at their defaults whatever the caller set.
  fitSettings.log = settings.log;
  fitSettings.logFormat = settings.logFormat;
  // Sized for one frequency and one layer, matching the subspans passed to each run.
  detail::InversionEngine engine(sounding.sensor, 1, 1);
  std::vector<ApparentResistivity> apparent(sounding.frequencies.size());
  for (std::size_t i = 0; i < sounding.frequencies.size(); ++i) {
    // run leaves the best resistivity in halfSpace[0], read back below.
    engine.run(sounding.frequencies.subspan(i, 1), sounding.data.subspan(2 * i, 2), kUnitDataWeights,
               halfSpace.data(), kHalfSpaceWeights.data(), fitSettings);
    const double rho = halfSpace[0];
    apparent[i].resistivity = rho;
    // Example: 100 and 1000 Hz give sqrt(503.3 x sqrt(0.1)) = sqrt(159.2), about 12.6.
    apparent[i].depthScale = std::sqrt(kSkinDepthFactor * std::sqrt(rho / sounding.frequencies[i]));
  }
  record.resistivity = halfSpace[0];
  return apparent;
}

// Three-point Lagrange interpolation of `values` at `x` over strictly increasing `positions`, through
// the point nearest x and its two neighbours (extrapolating beyond the ends); with fewer than three
// points a straight line, or the one value.
double interpolate(const std::vector<double> &positions, const std::vector<double> &values, double x) {
  // Callers pass at least one point, guaranteed by the frequency check.
  const std::size_t count = positions.size();
  if (count == 1) {
    return values[0];
  }
  if (count == 2) {
    return values[0] + (values[1] - values[0]) * (x - positions[0]) / (positions[1] - positions[0]);
  }
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < count; ++i) {
    if (std::fabs(positions[i] - x) < std::fabs(positions[nearest] - x)) {
      nearest = i;
    }
  }
  // Keeps the triple inside the array: with 5 points, nearest 0 uses points 0 to 2 and nearest 4
  // uses points 2 to 4.
  const std::size_t c = std::clamp<std::size_t>(nearest, 1, count - 2);
  const double x0 = positions[c - 1];
  const double x1 = positions[c];
  const double x2 = positions[c + 1];
  // The three Lagrange basis terms; at x equal to a node the result is that node's value.
  return values[c - 1] * (x - x1) * (x - x2) / ((x0 - x1) * (x0 - x2)) +
         values[c] * (x - x0) * (x - x2) / ((x1 - x0) * (x1 - x2)) +
         values[c + 1] * (x - x0) * (x - x1) / ((x2 - x0) * (x2 - x1));
}

// Samples apparent log resistivity against log depth scale at N points evenly spaced from the
// first depth scale, then fills only the placeholders (negative resistivities and thicknesses) of
// the model.
void deriveStartingModel(std::span<const ApparentResistivity> apparent, std::span<double> model) {
  const std::size_t f = apparent.size();
  const std::size_t n = model.size() / 4;
  std::vector<double> depthScale(f);
  for (std::size_t i = 0; i < f; ++i) {
    depthScale[i] = apparent[i].depthScale;
  }
  // The depth scales must grow from more than 1 m: repair any that do not.
  if (depthScale[0] <= 1.0) {
    // Example: a first depth scale of 0.8 becomes 2.0.
    depthScale[0] = 2.0;
  }
  for (std::size_t i = 1; i < f; ++i) {
    if (depthScale[i] <= depthScale[i - 1]) {
      depthScale[i] = kDepthScaleGrowth * depthScale[i - 1];
    }
  }
  std::vector<double> logResistivity(f);
  std::vector<double> logDepth(f);
  for (std::size_t i = 0; i < f; ++i) {
    // The floors keep both logarithms defined; a depth scale of 1 gives log depth 0.
    logResistivity[i] = std::log10(std::max(apparent[i].resistivity, 0.1));
    logDepth[i] = std::log10(std::max(depthScale[i], 1.0));
  }
  // With one layer the divisor is 1 so no zero division occurs. Example: log depths 0.5 to 1.5
  // over 3 layers give spacing 0.5.
  const double spacing =
      (logDepth[f - 1] - logDepth[0]) / static_cast<double>(std::max<std::size_t>(n - 1, 1));
  double x = logDepth[0];
  std::vector<double> resistivity(n);
  std::vector<double> depth(n);
  for (std::size_t j = 0; j < n; ++j) {
    // Each layer takes the resistivity at its top, capped at 10^3 = 1000.
    const double y = std::min(interpolate(logDepth, logResistivity, x), 3.0);
    resistivity[j] = std::pow(10.0, y);
    // Depths stop at 10^2 = 100. Continuing the example, depths are 10, 31.6 and 100.
    x = std::min(x + spacing, 2.0);
    depth[j] = std::pow(10.0, x);
  }
  // Values the caller supplied are kept; only negative placeholders are replaced.
  for (std::size_t j = 0; j < n; ++j) {
    if (model[j] < 0.0) {
      model[j] = resistivity[j];
    }
  }
  // The last slot is the sensor height and is never derived.
  for (std::size_t j = 0; j + 1 < n; ++j) {
    if (model[3 * n + j] < 0.0) {
      // With depths 10 and 31.6, the first two values are sqrt(5) = 2.24 and sqrt(21.6) = 4.65;
      // depths pinned at 100 give 0.
      model[3 * n + j] = j == 0 ? std::sqrt(0.5 * depth[0]) : std::sqrt(depth[j] - depth[j - 1]);
    }
  }
}

InversionResult runInversion(const Sounding &sounding, std::span<double> model,
                             std::span<const double> modelWeights, const InversionSettings &settings) {
  detail::InversionEngine engine(sounding.sensor, sounding.frequencies.size(), model.size() / 4);
  const InversionResult result = engine.run(sounding.frequencies, sounding.data, sounding.dataWeights,
                                            model.data(), modelWeights.data(), settings);
  // Non-finite sums of very large readings would otherwise come back as a result.
  if (!std::isfinite(result.fitError)) {
    reject("the readings are too large to compare: the fit error is not a finite number");
  }
  return result;
}

} // namespace

// Passes no derivative buffer to the kernel, so only the response is computed.
Response forwardModel(const Sensor &sensor, std::span<const double> model, double frequency) {
  checkSensor(sensor);
  checkModel(model, false);
  checkFrequencies({&frequency, 1});
  detail::ForwardKernel kernel(sensor, model.size() / 4);
  return kernel.evaluate(model.data(), frequency, nullptr);
}

// Needs one derivative slot per model value.
Response forwardModel(const Sensor &sensor, std::span<const double> model, double frequency,
                      std::span<std::complex<double>> derivatives) {
  checkSensor(sensor);
  checkModel(model, false);
  checkFrequencies({&frequency, 1});
  if (derivatives.size() != model.size()) {
    reject("the derivatives need ", model.size(), " slots (got ", derivatives.size(), ")");
  }
  detail::ForwardKernel kernel(sensor, model.size() / 4);
  return kernel.evaluate(model.data(), frequency, derivatives.data());
}

InversionResult invert(const Sounding &sounding, std::span<double> model,
                       std::span<const double> modelWeights, const InversionSettings &settings) {
  checkSounding(sounding, true);
  checkModel(model, false);
  checkModelWeights(modelWeights, model.size());
  checkSettings(settings);
  // Working on a copy leaves the caller's model untouched when the engine or the fit-error check
  // throws.
  std::vector<double> working(model.begin(), model.end());
  const InversionResult result = runInversion(sounding, working, modelWeights, settings);
  std::copy(working.begin(), working.end(), model.begin());
  return result;
}

std::vector<ApparentResistivity> apparentResistivities(const Sounding &sounding, HalfSpaceRecord &record,
                                                       const InversionSettings &settings) {
  checkSounding(sounding, false);
  checkSettings(settings);
  checkPositive(record.resistivity, "the half-space record's resistivity");
  // The caller's record changes only after every frequency's fit completes.
  HalfSpaceRecord working = record;
  std::vector<ApparentResistivity> apparent = fitApparentResistivities(sounding, working, settings);
  record = working;
  return apparent;
}

// Only negative resistivities and thicknesses in the model are replaced; its other values are not
// checked.
void applyStartingModel(std::span<const ApparentResistivity> apparent, std::span<double> model) {
  checkModelSize(model.size());
  if (apparent.empty()) {
    reject("the starting model needs at least one apparent resistivity");
  }
  for (const ApparentResistivity &a : apparent) {
    checkPositive(a.resistivity, "an apparent resistivity");
    checkPositive(a.depthScale, "a depth scale");
  }
  deriveStartingModel(apparent, model);
}

// Checks the input, fits apparent resistivities from the record, derives the start, then inverts;
// model and record are written only at the end, so a throw at any step leaves both unchanged.
InversionResult invertSample(const Sounding &sounding, std::span<double> model,
                             std::span<const double> modelWeights, HalfSpaceRecord &record,
                             const InversionSettings &settings) {
  checkSounding(sounding, true);
  checkModel(model, true);
  checkModelWeights(modelWeights, model.size());
  checkSettings(settings);
  checkPositive(record.resistivity, "the half-space record's resistivity");

  HalfSpaceRecord workingRecord = record;
  std::vector<double> working(model.begin(), model.end());
  const std::vector<ApparentResistivity> apparent =
      fitApparentResistivities(sounding, workingRecord, settings);
  deriveStartingModel(apparent, working);
  // Rechecked without placeholders, so every negative start value must have been replaced with a
  // usable one.
  checkModel(working, false);
  const InversionResult result = runInversion(sounding, working, modelWeights, settings);
  std::copy(working.begin(), working.end(), model.begin());
  record = workingRecord;
  return result;
}

} // namespace tul::strata
