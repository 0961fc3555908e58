// The forward model against references computed here by other means: numerical Hankel integrals of
// the reflection coefficient and the closed-form half-space response; its derivatives against central
// finite differences; and the edges of the filter sum.

#include "strata/strata.hpp"
#include "tests/strata/reference_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

namespace tul::strata {
namespace {

using testing::Complex;

Complex respond(const Sensor &sensor, const std::vector<double> &model, double frequency) {
  const Response r = forwardModel(sensor, model, frequency);
  return {r.inPhase, r.quadrature};
}

Sensor coplanar(Configuration configuration, double separation) {
  Sensor sensor;
  sensor.configuration = configuration;
  sensor.geometry.separation = separation;
  return sensor;
}

Sensor loop(Configuration configuration, double radius, double offset) {
  Sensor sensor;
  sensor.configuration = configuration;
  sensor.geometry.loopRadius = radius;
  sensor.geometry.loopOffset = offset;
  return sensor;
}

struct NamedModel {
  const char *name;
  std::vector<double> values;
};

// Layer models (4N layout) that exercise the recursion: thin and thick layers, resistive and
// conductive contrasts, magnetic layers and, with permittivity in the first slot, displacement currents.
const std::vector<NamedModel> &layeredModels() {
  static const std::vector<NamedModel> models = {
      {"half-space", {30.0, 1.0, 0.0, 1.0}},
      {"two layers", {100.0, 10.0, 1.0, 1.0, 0.0, 0.0, 1.5, 1.0}},
      {"three layers", {30.0, 5.0, 100.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 2.0, 1.0, 1.0}},
      {"thin conductive layer", {200.0, 2.0, 200.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.05, 0.5}},
      {"thick top layer", {3.0, 500.0, 1.0, 1.0, 0.0, 0.0, 60.0, 0.8}},
      {"magnetic layers", {50.0, 10.0, 1.3, 1.05, 0.0, 0.0, 2.0, 0.7}},
      {"displacement currents", {300.0, 1000.0, 20.0, 1.0, 1.0, 1.0, 15.0, 5.0, 30.0, 1.5, 3.0, 1.0}},
  };
  return models;
}

struct SensorCase {
  const char *name;
  Sensor sensor;
};

std::vector<SensorCase> sensorCases() {
  return {{"HCP r=1", coplanar(Configuration::HorizontalCoplanar, 1.0)},
          {"HCP r=4", coplanar(Configuration::HorizontalCoplanar, 4.0)},
          {"VCP r=2", coplanar(Configuration::VerticalCoplanar, 2.0)},
          {"central loop a=0.5", loop(Configuration::CentralLoop, 0.5, 0.0)},
          // The axial integral converges only while the offset stays below twice the height.
          {"axial loop a=0.5 z=0.3", loop(Configuration::AxialLoop, 0.5, 0.3)}};
}

TEST(StrataForwardModel, MatchesNumericalHankelIntegralForEveryConfiguration) {
  // The instruments' band, and 2 MHz where displacement currents begin to count. Far above (tens of
  // MHz with permittivities of 15 to 30) a filter of 10 points per decade no longer resolves the
  // integrand: it is not held to these bounds there.
  struct Band {
    const char *name;
    std::vector<double> frequencies;
    double bound;
  };
  const std::vector<Band> bands = {{"150 Hz to 96 kHz", {150.0, 1530.0, 15030.0, 96030.0}, 1e-6},
                                   {"2 MHz", {2e6}, 1e-5}};
  for (const SensorCase &sc : sensorCases()) {
    for (const Band &band : bands) {
      double worst = 0.0;
      for (const NamedModel &model : layeredModels()) {
        for (double f : band.frequencies) {
          const Complex expected = testing::referenceResponse(sc.sensor, model.values, f);
          const Complex actual = respond(sc.sensor, model.values, f);
          const double relative = std::abs(actual - expected) / std::abs(expected);
          worst = std::max(worst, relative);
          EXPECT_LT(relative, band.bound)
              << sc.name << ", " << model.name << ", " << f << " Hz: " << actual << " vs " << expected;
        }
      }
      std::printf("  %-24s %-18s largest deviation from the numerical integral %.1e of |response|\n", sc.name,
                  band.name, worst);
    }
  }
}

TEST(StrataForwardModel, MatchesClosedFormHalfSpaceWithCoilsOnTheGround) {
  // Height 0 takes all 92 filter terms. Where the response is small (low induction number) the
  // filter's error settles near a thousandth of a ppm, so the bound has an absolute part.
  const Sensor sensor = coplanar(Configuration::HorizontalCoplanar, 1.0);
  double worstRelative = 0.0;
  double worstAbsolute = 0.0;
  for (double separation : {1.0, 3.7}) {
    const Sensor s = coplanar(Configuration::HorizontalCoplanar, separation);
    for (double rho : {1.0, 10.0, 100.0, 1000.0}) {
      for (double f : {100.0, 1000.0, 10000.0, 96000.0}) {
        const Complex expected = testing::halfSpaceCoplanarResponse(rho, f, separation);
        const Complex actual = respond(s, {rho, 1.0, 0.0, 0.0}, f);
        const double error = std::abs(actual - expected);
        worstAbsolute = std::max(worstAbsolute, error);
        worstRelative = std::max(worstRelative, error / std::abs(expected));
        EXPECT_LT(error, 2e-6 * std::abs(expected) + 1e-3)
            << "r " << separation << " rho " << rho << " f " << f << ": " << actual << " vs " << expected;
      }
    }
  }
  std::printf("  largest deviation from the closed form %.1e ppm (largest responses), %.1e of |response|"
              " (smallest responses)\n",
              worstAbsolute, worstRelative);
  // The limits: a resistive ground gives almost nothing, a very conductive one cancels the primary.
  EXPECT_NEAR(respond(sensor, {1e7, 1.0, 0.0, 0.0}, 100.0).imag(), 0.0, 1e-3);
  EXPECT_NEAR(respond(sensor, {1e-6, 1.0, 0.0, 0.0}, 1e5).real(), -1e6, 1e3);
}

// Central difference of the response in parameter j, refined by Richardson extrapolation.
Complex finiteDifference(const Sensor &sensor, std::vector<double> model, std::size_t j, double f,
                         double step) {
  const double value = model[j];
  const auto central = [&](double h) {
    model[j] = value + h;
    const Complex up = respond(sensor, model, f);
    model[j] = value - h;
    const Complex down = respond(sensor, model, f);
    model[j] = value;
    return (up - down) / (2.0 * h);
  };
  return (4.0 * central(0.5 * step) - central(step)) / 3.0;
}

TEST(StrataForwardModel, DerivativesMatchFiniteDifferencesForEveryParameter) {
  const std::vector<double> frequencies = {450.0, 15030.0, 96030.0, 2e6};
  for (const SensorCase &sc : sensorCases()) {
    for (const NamedModel &model : layeredModels()) {
      const std::size_t n = model.values.size() / 4;
      for (double f : frequencies) {
        std::vector<std::complex<double>> derivatives(4 * n);
        const Complex response = [&] {
          const Response r = forwardModel(sc.sensor, model.values, f, derivatives);
          return Complex(r.inPhase, r.quadrature);
        }();
        EXPECT_EQ(response, respond(sc.sensor, model.values, f));
        for (std::size_t j = 0; j < 4 * n; ++j) {
          const double value = model.values[j];
          if (j >= 2 * n && j < 3 * n && model.values[2 * n] == 0.0) {
            // Displacement currents are off: no permittivity matters (and 0 in the first slot is a
            // switch, not a point with a slope).
            EXPECT_EQ(derivatives[j], Complex(0.0, 0.0))
                << sc.name << ", " << model.name << ", parameter " << j;
            continue;
          }
          // The bottom layer's omega mu0 / rho is held in single precision, and permittivities move
          // the response by parts in 1e9: both difference quotients need wider steps to rise above
          // rounding.
          const bool bottomResistivity = j == n - 1;
          const bool permittivity = j >= 2 * n && j < 3 * n;
          const double fraction = bottomResistivity ? 1e-2 : permittivity ? 1e-1 : 1e-3;
          const double step = fraction * (value != 0.0 ? std::fabs(value) : 1.0);
          const Complex expected = finiteDifference(sc.sensor, model.values, j, f, step);
          const double scale = value != 0.0 ? std::fabs(value) : 1.0;
          const double bound = (bottomResistivity ? 3e-5 : 1e-6) * scale * std::abs(derivatives[j]) +
                               1e-9 * std::abs(response);
          EXPECT_LT(scale * std::abs(derivatives[j] - expected), bound)
              << sc.name << ", " << model.name << ", " << f << " Hz, parameter " << j << ": "
              << derivatives[j] << " vs " << expected;
        }
      }
    }
  }
}

TEST(StrataForwardModel, PermittivitiesCountOnlyWhenTheFirstIsNonZero) {
  const Sensor sensor = coplanar(Configuration::HorizontalCoplanar, 1.0);
  const std::vector<double> off = {100.0, 10.0, 1.0, 1.0, 0.0, 0.0, 2.0, 1.0};
  std::vector<double> offWithOthers = off;
  offWithOthers[5] = 80.0;
  EXPECT_EQ(respond(sensor, off, 2e7), respond(sensor, offWithOthers, 2e7));

  std::vector<double> on = off;
  on[4] = 1.0;
  std::vector<double> onWithOthers = on;
  onWithOthers[5] = 80.0;
  EXPECT_NE(respond(sensor, on, 2e7), respond(sensor, off, 2e7));
  EXPECT_NE(respond(sensor, on, 2e7), respond(sensor, onWithOthers, 2e7));
}

TEST(StrataForwardModel, ThickConductiveLayerHidesEverythingBelow) {
  // Re(u t) passes 80 at every abscissa, so tanh is taken as exactly 1 and the bottom layer drops out
  // (up to the rounding of Y (Yb + Y) / (Y + Yb)).
  const Sensor sensor = coplanar(Configuration::HorizontalCoplanar, 1.0);
  const Complex withResistiveBase = respond(sensor, {1.0, 1000.0, 1.0, 1.0, 0.0, 0.0, 500.0, 1.0}, 15030.0);
  const Complex withConductiveBase = respond(sensor, {1.0, 0.01, 1.0, 1.0, 0.0, 0.0, 500.0, 1.0}, 15030.0);
  EXPECT_LT(std::abs(withResistiveBase - withConductiveBase), 1e-14 * std::abs(withResistiveBase));
  // The same as a half-space of the top layer, up to the single-precision quotient of a bottom layer.
  const Complex halfSpace = respond(sensor, {1.0, 1.0, 0.0, 1.0}, 15030.0);
  EXPECT_LT(std::abs(withResistiveBase - halfSpace), 1e-6 * std::abs(halfSpace));

  std::vector<std::complex<double>> derivatives(8);
  forwardModel(sensor, std::vector<double>{1.0, 1000.0, 1.0, 1.0, 0.0, 0.0, 500.0, 1.0}, 15030.0,
               derivatives);
  EXPECT_EQ(derivatives[1], Complex(0.0, 0.0)); // bottom resistivity
  EXPECT_EQ(derivatives[6], Complex(0.0, 0.0)); // thickness
}

TEST(StrataForwardModel, RawSumWithoutPpmFlag) {
  Sensor ppm = coplanar(Configuration::VerticalCoplanar, 2.0);
  Sensor raw = ppm;
  raw.geometry.ppm = 0.0;
  const std::vector<double> model = {40.0, 4.0, 1.0, 1.0, 0.0, 0.0, 1.2, 0.9};
  std::vector<std::complex<double>> ppmDerivatives(8);
  std::vector<std::complex<double>> rawDerivatives(8);
  const Response inPpm = forwardModel(ppm, model, 9990.0, ppmDerivatives);
  const Response inRaw = forwardModel(raw, model, 9990.0, rawDerivatives);
  const double primary = 1.0 / 8.0; // 1 / r^3
  EXPECT_NEAR(inRaw.inPhase * 1e6 / primary, inPpm.inPhase, 1e-12 * std::fabs(inPpm.inPhase));
  EXPECT_NEAR(inRaw.quadrature * 1e6 / primary, inPpm.quadrature, 1e-12 * std::fabs(inPpm.quadrature));
  // Derivatives follow the response they belong to.
  for (std::size_t j = 0; j < 8; ++j) {
    EXPECT_LE(std::abs(rawDerivatives[j] * (1e6 / primary) - ppmDerivatives[j]),
              1e-12 * std::abs(ppmDerivatives[j]));
  }
}

TEST(StrataForwardModel, RejectsInputItCannotEvaluate) {
  const Sensor good = coplanar(Configuration::HorizontalCoplanar, 1.0);
  const std::vector<double> model = {30.0, 100.0, 1.0, 1.0, 0.0, 0.0, 2.0, 1.0};
  struct Case {
    const char *name;
    Sensor sensor;
    std::vector<double> model;
    double frequency;
    const char *message;
  };
  Sensor unknown = good;
  unknown.configuration = static_cast<Configuration>(4);
  const double nan = std::nan("");
  const double inf = INFINITY;
  const std::vector<Case> cases = {
      {"zero frequency", good, model, 0.0, "frequency 1"},
      {"negative frequency", good, model, -10.0, "frequency 1"},
      {"NaN frequency", good, model, nan, "frequency 1"},
      {"zero separation", coplanar(Configuration::HorizontalCoplanar, 0.0), model, 1e3, "separation"},
      {"negative separation", coplanar(Configuration::VerticalCoplanar, -1.0), model, 1e3, "separation"},
      {"zero loop radius", loop(Configuration::CentralLoop, 0.0, 0.0), model, 1e3, "loop radius"},
      {"infinite loop offset", loop(Configuration::AxialLoop, 1.0, inf), model, 1e3, "loop offset"},
      {"unknown configuration", unknown, model, 1e3, "configuration code 4"},
      {"empty model", good, {}, 1e3, "4 values per layer"},
      {"model not in layers", good, {30.0, 1.0, 0.0}, 1e3, "4 values per layer"},
      {"zero resistivity", good, {30.0, 0.0, 1.0, 1.0, 0.0, 0.0, 2.0, 1.0}, 1e3, "resistivity of layer 2"},
      {"NaN resistivity", good, {nan, 100.0, 1.0, 1.0, 0.0, 0.0, 2.0, 1.0}, 1e3, "model value 1"},
      {"zero permeability",
       good,
       {30.0, 100.0, 1.0, 0.0, 0.0, 0.0, 2.0, 1.0},
       1e3,
       "permeability of layer 2"},
      {"negative permittivity",
       good,
       {30.0, 100.0, 1.0, 1.0, -1.0, 0.0, 2.0, 1.0},
       1e3,
       "permittivity of layer 1"},
      {"negative thickness", good, {30.0, 100.0, 1.0, 1.0, 0.0, 0.0, -2.0, 1.0}, 1e3, "thickness of layer 1"},
      {"negative height", good, {30.0, 100.0, 1.0, 1.0, 0.0, 0.0, 2.0, -1.0}, 1e3, "height"},
      {"infinite height", good, {30.0, 100.0, 1.0, 1.0, 0.0, 0.0, 2.0, inf}, 1e3, "model value 8"},
  };
  for (const Case &c : cases) {
    try {
      forwardModel(c.sensor, c.model, c.frequency);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InvalidInput &error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
  std::vector<std::complex<double>> tooFew(7);
  EXPECT_THROW(forwardModel(good, model, 1e3, tooFew), InvalidInput);
}

} // namespace
} // namespace tul::strata
