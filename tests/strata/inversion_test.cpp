// The inversion: recovery of synthetic earths, the edges of the iteration (frozen parameters, bounds,
// step limits, the data shift, a zero Jacobian), the data-derived starting model, the whole sample
// procedure and the checks on its input.

#include "strata/strata.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace tul::strata {
namespace {

constexpr double kHeight = 1.0;

Sensor coilsAtTwoMetres(Configuration configuration) {
  Sensor sensor;
  sensor.configuration = configuration;
  sensor.geometry.separation = 2.0;
  sensor.geometry.height = kHeight;
  return sensor;
}

// Noise-free data of `model`, in-phase and quadrature per frequency.
std::vector<double> syntheticData(const Sensor &sensor, const std::vector<double> &model,
                                  const std::vector<double> &frequencies) {
  std::vector<double> data;
  for (double f : frequencies) {
    const Response r = forwardModel(sensor, model, f);
    data.push_back(r.inPhase);
    data.push_back(r.quadrature);
  }
  return data;
}

// A start for INV_NLAYER-style fits: resistivities and thicknesses from the data (negative), no
// magnetic or dielectric contrast, the sensor height given; weights free the resistivities and
// thicknesses.
std::vector<double> derivedStart(std::size_t layers) {
  std::vector<double> model(4 * layers, 0.0);
  for (std::size_t i = 0; i < layers; ++i) {
    model[i] = -1.0;
    model[layers + i] = 1.0;
    if (i + 1 < layers) {
      model[3 * layers + i] = -1.0;
    }
  }
  model[4 * layers - 1] = kHeight;
  return model;
}

std::vector<double> resistivityAndThicknessWeights(std::size_t layers) {
  std::vector<double> weights(4 * layers, 0.0);
  for (std::size_t i = 0; i < layers; ++i) {
    weights[i] = 1.0;
    if (i + 1 < layers) {
      weights[3 * layers + i] = 1.0;
    }
  }
  return weights;
}

double largestParameterError(const std::vector<double> &model, const std::vector<double> &truth,
                             const std::vector<double> &weights) {
  double worst = 0.0;
  for (std::size_t j = 0; j < model.size(); ++j) {
    if (weights[j] != 0.0) {
      worst = std::max(worst, std::fabs(model[j] / truth[j] - 1.0));
    }
  }
  return worst;
}

struct Earth {
  const char *name;
  std::vector<double> model;
  std::size_t frequencySets = 4; // how many of the frequency sets below it is held to
};

TEST(StrataInversion, RecoversSyntheticEarthsWithinThreeCalls) {
  // Earths a 2 m coil pair resolves; their in-phase responses stay above 0.3 ppm at 450 Hz.
  const std::vector<Earth> earths = {
      {"20 ohm m half-space", {20.0, 1.0, 0.0, kHeight}},
      {"100 over 10 ohm m, 1.5 m", {100.0, 10.0, 1.0, 1.0, 0.0, 0.0, 1.5, kHeight}},
      {"10 over 100 ohm m, 2 m", {10.0, 100.0, 1.0, 1.0, 0.0, 0.0, 2.0, kHeight}},
      {"20 over 5 ohm m, 1 m", {20.0, 5.0, 1.0, 1.0, 0.0, 0.0, 1.0, kHeight}},
      {"100, 10, 50 ohm m, 1.5 and 3 m",
       {100.0, 10.0, 50.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.5, 3.0, kHeight}},
      // With 10 frequencies this earth creeps along a valley of near-equivalent models and needs more
      // than three calls (each update moves a parameter by at most its step limit).
      {"50, 10, 30 ohm m, 1 and 1.5 m",
       {50.0, 10.0, 30.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.5, kHeight},
       3},
  };
  const std::vector<std::vector<double>> frequencySets = {
      {450.0, 2010.0, 8010.0, 32010.0, 96030.0},
      {450.0, 1530.0, 5010.0, 15030.0, 47010.0, 96030.0},
      {96030.0, 47010.0, 15030.0, 5010.0, 1530.0, 450.0},
      {450.0, 930.0, 2010.0, 4050.0, 8010.0, 16050.0, 32010.0, 64050.0, 80010.0, 96030.0},
  };
  for (Configuration configuration : {Configuration::HorizontalCoplanar, Configuration::VerticalCoplanar}) {
    const Sensor sensor = coilsAtTwoMetres(configuration);
    for (const Earth &earth : earths) {
      const std::size_t layers = earth.model.size() / 4;
      for (std::size_t set = 0; set < earth.frequencySets; ++set) {
        const std::vector<double> &frequencies = frequencySets[set];
        const std::vector<double> data = syntheticData(sensor, earth.model, frequencies);
        const std::vector<double> dataWeights(data.size(), 1.0);
        const Sounding sounding{sensor, frequencies, data, dataWeights};
        const std::vector<double> weights = resistivityAndThicknessWeights(layers);
        std::vector<double> model = derivedStart(layers);
        HalfSpaceRecord record;
        double firstFitError = 0.0;
        int callsNeeded = 0;
        for (int call = 1; call <= 3 && callsNeeded == 0; ++call) {
          const InversionResult result = invertSample(sounding, model, weights, record);
          if (call == 1) {
            firstFitError = result.fitError;
          }
          if (result.fitError < 0.01 && largestParameterError(model, earth.model, weights) < 0.01) {
            callsNeeded = call;
          }
        }
        std::printf(
            "  %s, %s, %zu frequencies from %g Hz: first-call fit error %.3g %%, recovered after %d\n",
            configuration == Configuration::HorizontalCoplanar ? "HCP" : "VCP", earth.name,
            frequencies.size(), frequencies.front(), firstFitError, callsNeeded);
        EXPECT_GT(callsNeeded, 0) << earth.name << ", " << frequencies.size() << " frequencies from "
                                  << frequencies.front() << " Hz: parameter error "
                                  << largestParameterError(model, earth.model, weights);
      }
    }
  }
}

TEST(StrataInversion, ZeroWeightsReturnTheStartWithItsFitError) {
  const Sensor sensor = coilsAtTwoMetres(Configuration::HorizontalCoplanar);
  const std::vector<double> frequencies = {1530.0, 15030.0};
  const std::vector<double> data = syntheticData(sensor, {30.0, 1.0, 0.0, kHeight}, frequencies);
  const std::vector<double> dataWeights(4, 1.0);
  const std::vector<double> start = {80.0, 1.0, 0.0, kHeight};
  std::vector<double> model = start;
  const InversionResult result =
      invert({sensor, frequencies, data, dataWeights}, model, std::vector<double>(4, 0.0));
  EXPECT_EQ(model, start);
  EXPECT_EQ(result.iterations, 0);
  EXPECT_EQ(result.status, 1);
  const std::vector<double> predicted = syntheticData(sensor, start, frequencies);
  double difference = 0.0;
  double observed = 0.0;
  for (std::size_t k = 0; k < data.size(); ++k) {
    difference += std::fabs(predicted[k] - data[k]);
    observed += std::fabs(data[k]);
  }
  EXPECT_NEAR(result.fitError, 100.0 * difference / observed, 1e-12 * result.fitError);
}

TEST(StrataInversion, FrozenParametersKeepOutOfBoundValuesAndFreeOnesStayInBounds) {
  // Bounds of a two-layer model: resistivity 0.2 .. 2000, permeability 1 .. 2, permittivity 1 .. 81,
  // thickness 0.2 .. 15. The frozen permeability, permittivity and thickness lie outside them and
  // stay; the free bottom resistivity is pulled towards the truth's 6000 ohm m and stops at 2000.
  const Sensor sensor = coilsAtTwoMetres(Configuration::HorizontalCoplanar);
  const std::vector<double> frequencies = {450.0, 5010.0, 47010.0};
  const std::vector<double> truth = {20.0, 6000.0, 1.0, 2.5, 0.0, 90.0, 25.0, kHeight};
  const std::vector<double> data = syntheticData(sensor, truth, frequencies);
  const std::vector<double> dataWeights(data.size(), 1.0);
  std::vector<double> model = truth;
  model[1] = 500.0;
  const std::vector<double> weights = {0.0, 4.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  invert({sensor, frequencies, data, dataWeights}, model, weights);
  EXPECT_EQ(model[3], 2.5);
  EXPECT_EQ(model[5], 90.0);
  EXPECT_EQ(model[6], 25.0);
  EXPECT_EQ(model[1], 2000.0);
}

TEST(StrataInversion, EachUpdateMovesAParameterByAtMostItsStepLimit) {
  // A resistivity moves by at most a factor exp(0.05 w) per update: from 10 ohm m, 25 updates reach
  // 10 exp(1.25) with weight 1, while weight 2 reaches the true 100 ohm m.
  const Sensor sensor = coilsAtTwoMetres(Configuration::HorizontalCoplanar);
  const std::vector<double> frequencies = {1530.0, 15030.0, 96030.0};
  const std::vector<double> data = syntheticData(sensor, {100.0, 1.0, 0.0, kHeight}, frequencies);
  const std::vector<double> dataWeights(data.size(), 1.0);
  const Sounding sounding{sensor, frequencies, data, dataWeights};

  std::vector<double> slow = {10.0, 1.0, 0.0, kHeight};
  const InversionResult limited = invert(sounding, slow, std::vector<double>{1.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(limited.iterations, 25);
  EXPECT_NEAR(slow[0], 10.0 * std::exp(1.25), 1e-9 * slow[0]);
  EXPECT_EQ(limited.status, 1);

  std::vector<double> fast = {10.0, 1.0, 0.0, kHeight};
  const InversionResult converged = invert(sounding, fast, std::vector<double>{2.0, 0.0, 0.0, 0.0});
  EXPECT_NEAR(fast[0], 100.0, 1e-4);
  EXPECT_LT(converged.fitError, 1e-4);

  // Started at the truth the first misfit is already below 1e-15: no update, status 0.
  std::vector<double> exact = {100.0, 1.0, 0.0, kHeight};
  const InversionResult atTruth = invert(sounding, exact, std::vector<double>{1.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(atTruth.status, 0);
  EXPECT_EQ(atTruth.iterations, 0);
  EXPECT_EQ(exact[0], 100.0);

  InversionSettings fewer;
  fewer.iterationLimit = 4;
  std::vector<double> shortRun = {10.0, 1.0, 0.0, kHeight};
  EXPECT_EQ(invert(sounding, shortRun, std::vector<double>{1.0, 0.0, 0.0, 0.0}, fewer).iterations, 4);
  EXPECT_NEAR(shortRun[0], 10.0 * std::exp(0.2), 1e-9 * shortRun[0]);

  // A fixed damping factor takes the undamped step at once, still within the step limit.
  InversionSettings fixed;
  fixed.fixedDamping = 0.0;
  std::vector<double> undamped = {10.0, 1.0, 0.0, kHeight};
  invert(sounding, undamped, std::vector<double>{2.0, 0.0, 0.0, 0.0}, fixed);
  EXPECT_NEAR(undamped[0], 100.0, 1e-4);
}

TEST(StrataInversion, NonPositiveDataShiftObservationsAndPredictions) {
  // The fit error is taken over shifted values: 100 sum |p + s - (o + s)| / sum |o + s|, with
  // s = |smallest datum| + 1 when a datum is zero or negative, else 0.
  const Sensor sensor = coilsAtTwoMetres(Configuration::HorizontalCoplanar);
  const std::vector<double> frequencies = {1530.0, 15030.0};
  std::vector<double> measured = syntheticData(sensor, {25.0, 1.0, 0.0, kHeight}, frequencies);
  struct Case {
    const char *name;
    double firstInPhase;
    double shift;
  };
  for (const Case &c : {Case{"all positive", measured[0], 0.0}, Case{"one reading of -40 ppm", -40.0, 41.0},
                        Case{"one reading of 0", 0.0, 1.0}}) {
    std::vector<double> data = measured;
    data[0] = c.firstInPhase;
    const std::vector<double> dataWeights(data.size(), 1.0);
    std::vector<double> model = {60.0, 1.0, 0.0, kHeight};
    InversionSettings settings;
    settings.iterationLimit = 3; // stop short of a perfect fit, so the error is not zero
    const InversionResult result = invert({sensor, frequencies, data, dataWeights}, model,
                                          std::vector<double>{1.0, 0.0, 0.0, 0.0}, settings);
    const std::vector<double> predicted = syntheticData(sensor, model, frequencies);
    double difference = 0.0;
    double observed = 0.0;
    for (std::size_t k = 0; k < data.size(); ++k) {
      difference += std::fabs(predicted[k] + c.shift - (data[k] + c.shift));
      observed += std::fabs(data[k] + c.shift);
    }
    EXPECT_NEAR(result.fitError, 100.0 * difference / observed, 1e-9 * result.fitError) << c.name;
    EXPECT_TRUE(std::isfinite(result.misfit)) << c.name;
  }
}

TEST(StrataInversion, DiagnosticRecordsFollowTheIterations) {
  const Sensor sensor = coilsAtTwoMetres(Configuration::HorizontalCoplanar);
  const std::vector<double> frequencies = {1530.0, 15030.0};
  const std::vector<double> data =
      syntheticData(sensor, {40.0, 10.0, 1.0, 1.0, 0.0, 0.0, 2.0, kHeight}, frequencies);
  const std::vector<double> dataWeights(data.size(), 1.0);
  std::vector<double> model = {20.0, 20.0, 1.0, 1.0, 0.0, 0.0, 1.0, kHeight};
  std::ostringstream log;
  InversionSettings settings;
  settings.iterationLimit = 5;
  settings.log = &log;
  settings.logFormat = LogFormat::CommaSeparated;
  invert({sensor, frequencies, data, dataWeights}, model, resistivityAndThicknessWeights(2), settings);
  std::istringstream lines(log.str());
  std::string line;
  int expectedIteration = 0;
  while (std::getline(lines, line)) {
    // I12, then misfit figure and the three free parameters, each in 12 columns with a comma.
    ASSERT_EQ(line.size(), 13u + 4u * 13u) << line;
    EXPECT_EQ(std::stoi(line.substr(0, 12)), expectedIteration) << line;
    ++expectedIteration;
  }
  EXPECT_EQ(expectedIteration, 6);
}

TEST(StrataStartingModel, InterpolatesApparentResistivitiesOverDepth) {
  // Depth scales 2, 20, 200 m and resistivities 10, 100, 1000: log resistivity is log depth + log 5,
  // the three layers sit at log depths 0.301, 1.301 and 2 (the deepest limit), the thicknesses come
  // from depths 20 and 100 m.
  std::vector<double> model = {-1.0, -1.0, -1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, 0.7};
  applyStartingModel(std::vector<ApparentResistivity>{{10.0, 2.0}, {100.0, 20.0}, {1000.0, 200.0}}, model);
  const std::vector<double> expected = {10.0, 100.0,           500.0,           1.0, 1.0, 1.0, 0.0, 0.0,
                                        0.0,  std::sqrt(10.0), std::sqrt(80.0), 0.7};
  for (std::size_t j = 0; j < model.size(); ++j) {
    EXPECT_NEAR(model[j], expected[j], 1e-12 * std::max(1.0, expected[j])) << j;
  }
}

TEST(StrataStartingModel, RepairsDepthScalesCapsResistivityAndKeepsGivenEntries) {
  struct Case {
    const char *name;
    std::vector<ApparentResistivity> apparent;
    std::vector<double> model;
    std::vector<double> expected;
  };
  const double growth = static_cast<double>(1.15f);
  const std::vector<Case> cases = {
      // Depth scales at or below 1 m start at 2 m; a scale that does not grow becomes 1.15 times the
      // one before. Resistivities above 1000 ohm m are capped; below 0.1 raised to 0.1.
      {"one frequency: constant",
       {{5000.0, 0.5}},
       {-1.0, -1.0, 1.0, 1.0, 0.0, 0.0, -1.0, 1.0},
       {1000.0, 1000.0, 1.0, 1.0, 0.0, 0.0, std::sqrt(0.5 * 2.0), 1.0}},
      {"two frequencies: straight line",
       {{1.0, 2.0}, {100.0, 20.0}},
       {-1.0, -1.0, 1.0, 1.0, 0.0, 0.0, -1.0, 1.0},
       {1.0, 100.0, 1.0, 1.0, 0.0, 0.0, std::sqrt(10.0), 1.0}},
      {"resistivities below 0.1", {{0.01, 0.5}, {0.01, 0.4}}, {-1.0, 1.0, 0.0, 1.0}, {0.1, 1.0, 0.0, 1.0}},
      // Layer 1's resistivity and thickness are given (a thickness of 0 included); layer 2's
      // resistivity comes from log depth 2, the deepest a layer starts.
      {"given entries kept",
       {{10.0, 2.0}, {100.0, 20.0}, {1000.0, 200.0}},
       {50.0, -3.0, 1.0, 1.3, 0.0, 12.0, 0.0, 2.5},
       {50.0, 500.0, 1.0, 1.3, 0.0, 12.0, 0.0, 2.5}},
  };
  for (const Case &c : cases) {
    std::vector<double> model = c.model;
    applyStartingModel(c.apparent, model);
    ASSERT_EQ(model.size(), c.expected.size());
    for (std::size_t j = 0; j < model.size(); ++j) {
      EXPECT_NEAR(model[j], c.expected[j], 1e-12 * std::max(1.0, std::fabs(c.expected[j])))
          << c.name << " " << j;
    }
  }
  // With a repaired second depth scale 2.3 m the spacing of two layers is log10(1.15).
  std::vector<double> twoLayers = {-1.0, -1.0, 1.0, 1.0, 0.0, 0.0, -1.0, 1.0};
  applyStartingModel(std::vector<ApparentResistivity>{{10.0, 0.9}, {20.0, 1.5}}, twoLayers);
  EXPECT_NEAR(twoLayers[0], 10.0, 1e-12);
  EXPECT_NEAR(twoLayers[1], 20.0, 1e-9);
  EXPECT_NEAR(twoLayers[6], std::sqrt(0.5 * 2.0 * growth), 1e-12);
}

TEST(StrataStartingModel, ThreePointRuleUsesTheNearestPointAsMiddle) {
  // log resistivity = (log depth)^3 / 4 over four depth scales: the rule fits the parabola through
  // the nearest point and its neighbours, and never takes an end point as the middle one.
  const std::vector<double> logDepth = {0.5, 0.9, 1.3, 2.0};
  const auto cubic = [](double v) { return v * v * v / 4.0; };
  std::vector<ApparentResistivity> apparent;
  apparent.reserve(logDepth.size());
  for (double x : logDepth) {
    apparent.push_back({std::pow(10.0, cubic(x)), std::pow(10.0, x)});
  }
  // Three layers at x = 0.5, 1.25 and 2.0: middle points 0.9 (0.5 is an end), 1.3 (nearest) and 1.3
  // (2.0 is an end).
  std::vector<double> model = {-1.0, -1.0, -1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0};
  applyStartingModel(apparent, model);
  const auto parabola = [&](std::size_t c, double x) {
    const double x0 = logDepth[c - 1];
    const double x1 = logDepth[c];
    const double x2 = logDepth[c + 1];
    const auto &f = cubic;
    return f(x0) * (x - x1) * (x - x2) / ((x0 - x1) * (x0 - x2)) +
           f(x1) * (x - x0) * (x - x2) / ((x1 - x0) * (x1 - x2)) +
           f(x2) * (x - x0) * (x - x1) / ((x2 - x0) * (x2 - x1));
  };
  EXPECT_NEAR(std::log10(model[0]), parabola(1, 0.5), 1e-12);
  EXPECT_NEAR(std::log10(model[1]), parabola(2, 1.25), 1e-12);
  EXPECT_GT(std::fabs(parabola(2, 1.25) - parabola(1, 1.25)), 1e-3); // the choice matters here
  EXPECT_NEAR(std::log10(model[2]), parabola(2, 2.0), 1e-12);
}

TEST(StrataSampleInversion, ApparentResistivitiesThenDerivedStartThenFullFit) {
  const Sensor sensor = coilsAtTwoMetres(Configuration::HorizontalCoplanar);
  const std::vector<double> frequencies = {450.0, 5010.0, 47010.0};
  const std::vector<double> truth = {100.0, 10.0, 1.0, 1.0, 0.0, 0.0, 1.5, kHeight};
  const std::vector<double> data = syntheticData(sensor, truth, frequencies);
  const std::vector<double> dataWeights = {1.0, 2.0, 1.0, 2.0, 1.0, 2.0};
  const Sounding sounding{sensor, frequencies, data, dataWeights};
  const std::vector<double> weights = resistivityAndThicknessWeights(2);
  const std::vector<double> start = {-1.0, 30.0, 1.0, 1.0, 0.0, 0.0, -1.0, kHeight};

  HalfSpaceRecord record{25.0};
  std::vector<double> model = start;
  const InversionResult whole = invertSample(sounding, model, weights, record);

  HalfSpaceRecord stepRecord{25.0};
  const std::vector<ApparentResistivity> apparent = apparentResistivities(sounding, stepRecord);
  std::vector<double> stepModel = start;
  applyStartingModel(apparent, stepModel);
  EXPECT_EQ(stepModel[1], 30.0);
  const InversionResult steps = invert(sounding, stepModel, weights);

  EXPECT_EQ(model, stepModel);
  EXPECT_EQ(whole.fitError, steps.fitError);
  EXPECT_EQ(record.resistivity, stepRecord.resistivity);
  EXPECT_EQ(record.resistivity, apparent.back().resistivity);
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    EXPECT_NEAR(apparent[i].depthScale,
                std::sqrt(static_cast<double>(503.3f) * std::sqrt(apparent[i].resistivity / frequencies[i])),
                1e-12);
  }
}

TEST(StrataSampleInversion, WithEveryWeightZeroTheDerivedStartIsReturned) {
  const Sensor sensor = coilsAtTwoMetres(Configuration::VerticalCoplanar);
  const std::vector<double> frequencies = {450.0, 5010.0, 47010.0};
  const std::vector<double> data =
      syntheticData(sensor, {100.0, 10.0, 1.0, 1.0, 0.0, 0.0, 1.5, kHeight}, frequencies);
  const std::vector<double> dataWeights(data.size(), 1.0);
  const Sounding sounding{sensor, frequencies, data, dataWeights};
  std::vector<double> model = derivedStart(2);
  HalfSpaceRecord record;
  const InversionResult result = invertSample(sounding, model, std::vector<double>(8, 0.0), record);
  HalfSpaceRecord fresh;
  std::vector<double> expected = derivedStart(2);
  applyStartingModel(apparentResistivities(sounding, fresh), expected);
  EXPECT_EQ(model, expected);
  EXPECT_EQ(result.iterations, 0);
  EXPECT_GT(result.fitError, 0.0);
}

TEST(StrataSampleInversion, RejectsBadInputWithoutTouchingModelOrRecord) {
  const Sensor sensor = coilsAtTwoMetres(Configuration::HorizontalCoplanar);
  const std::vector<double> frequencies = {450.0, 5010.0};
  const std::vector<double> data = syntheticData(sensor, {30.0, 1.0, 0.0, kHeight}, frequencies);
  const std::vector<double> dataWeights(4, 1.0);
  const std::vector<double> start = {-1.0, 1.0, 0.0, kHeight};
  const std::vector<double> weights = {1.0, 0.0, 0.0, 0.0};
  const double nan = std::nan("");
  struct Case {
    const char *name;
    std::vector<double> frequencies;
    std::vector<double> data;
    std::vector<double> dataWeights;
    std::vector<double> model;
    std::vector<double> weights;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"NaN in-phase",
       frequencies,
       {nan, data[1], data[2], data[3]},
       dataWeights,
       start,
       weights,
       "in-phase"},
      {"infinite quadrature",
       frequencies,
       {data[0], data[1], data[2], INFINITY},
       dataWeights,
       start,
       weights,
       "quadrature value of frequency 2"},
      {"zero frequency", {450.0, 0.0}, data, dataWeights, start, weights, "frequency 2"},
      {"no frequencies", {}, {}, {}, start, weights, "at least one frequency"},
      {"data weight 0", frequencies, data, {1.0, 0.0, 1.0, 1.0}, start, weights, "data weight 2"},
      {"too few data", frequencies, {data[0], data[1]}, dataWeights, start, weights, "2 per frequency"},
      {"zero resistivity", frequencies, data, dataWeights, {0.0, 1.0, 0.0, kHeight}, weights, "resistivity"},
      {"negative height", frequencies, data, dataWeights, {-1.0, 1.0, 0.0, -1.0}, weights, "height"},
      {"NaN weight", frequencies, data, dataWeights, start, {nan, 0.0, 0.0, 0.0}, "parameter weight 1"},
      {"negative weight", frequencies, data, dataWeights, start, {-2.0, 0.0, 0.0, 0.0}, "parameter weight 1"},
      {"weights of another size", frequencies, data, dataWeights, start, {1.0, 0.0}, "parameter weights"},
  };
  for (const Case &c : cases) {
    std::vector<double> model = c.model;
    HalfSpaceRecord record{42.0};
    try {
      invertSample({sensor, c.frequencies, c.data, c.dataWeights}, model, c.weights, record);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InvalidInput &error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
    EXPECT_EQ(model, c.model) << c.name;
    EXPECT_EQ(record.resistivity, 42.0) << c.name;
  }
}

TEST(StrataSampleInversion, ZeroAndNegativeReadingsAreLegitimate) {
  const Sensor sensor = coilsAtTwoMetres(Configuration::HorizontalCoplanar);
  const std::vector<double> frequencies = {450.0, 5010.0, 47010.0};
  const std::vector<double> data = {0.0, 0.0, -3.0, 12.0, 0.0, -5.0};
  const std::vector<double> dataWeights(data.size(), 1.0);
  std::vector<double> model = derivedStart(2);
  HalfSpaceRecord record;
  const InversionResult result = invertSample({sensor, frequencies, data, dataWeights}, model,
                                              resistivityAndThicknessWeights(2), record);
  EXPECT_TRUE(std::isfinite(result.fitError));
  for (double value : model) {
    EXPECT_TRUE(std::isfinite(value));
  }
  EXPECT_GE(model[0], 0.2);
  EXPECT_LE(model[0], 2000.0);
}

} // namespace
} // namespace tul::strata
