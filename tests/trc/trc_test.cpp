// libtrc.so through its two entries: half-spaces recovered at every frequency for every sensor preset,
// the difference from the low-induction-number formulas where those no longer hold, the fallback to
// them where no half-space fits, the total with and without the end frequencies, and the per-thread
// preparation.

#include "trc/trc.h"

#include "strata/strata.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using tul::strata::Configuration;

const std::vector<float> kFrequencies = {450.0F, 1530.0F, 5010.0F, 15030.0F, 47010.0F, 96030.0F};

// One sensor as PrepareTRC takes it, and the receiver position the library is documented to use.
struct SensorCase {
  const char *name;
  int code;
  float height;
  float separation;
  float offset;          // the fourth argument
  double receiverOffset; // code 5: where the receiver is on the loop's axis
};

tul::strata::Sensor sensorOf(const SensorCase &c) {
  tul::strata::Sensor sensor;
  sensor.configuration = static_cast<Configuration>(c.code);
  sensor.geometry.separation = c.separation;
  sensor.geometry.loopRadius = c.separation;
  sensor.geometry.loopOffset = c.receiverOffset;
  sensor.geometry.height = c.height;
  sensor.geometry.ppm = 1.0;
  return sensor;
}

struct Readings {
  std::vector<float> inPhase;
  std::vector<float> quadrature;
};

// The readings of a half-space of conductivity sigma (S/m) and susceptibility kappa (SI).
Readings halfSpaceReadings(const tul::strata::Sensor &sensor, double height, double sigma, double kappa,
                           const std::vector<float> &frequencies = kFrequencies) {
  Readings r;
  const std::vector<double> model = {1.0 / sigma, 1.0 + kappa, 0.0, height};
  for (float f : frequencies) {
    const tul::strata::Response response = tul::strata::forwardModel(sensor, model, static_cast<double>(f));
    r.inPhase.push_back(static_cast<float>(response.inPhase));
    r.quadrature.push_back(static_cast<float>(response.quadrature));
  }
  return r;
}

struct Results {
  std::vector<float> conductivity;
  std::vector<float> susceptibility;
  float total = 0.0F;
};

Results process(Readings readings) {
  Results r;
  const auto count = readings.inPhase.size();
  r.conductivity.assign(count, -1.0F);
  r.susceptibility.assign(count, -1.0F);
  r.total = ProcessTRC(static_cast<int>(count), readings.inPhase.data(), readings.quadrature.data(),
                       r.conductivity.data(), r.susceptibility.data());
  return r;
}

int prepare(const SensorCase &c, bool skipEnds = false, std::vector<float> frequencies = kFrequencies) {
  return PrepareTRC(c.code, c.height, c.separation, c.offset, static_cast<int>(frequencies.size()),
                    frequencies.data(), "/opt/layerfit/", skipEnds ? 1 : 0);
}

// The dialog's four presets (the separation is passed twice, as the front end does), and an axial
// loop whose offset can be used as given.
const SensorCase kSensors[] = {
    {"horizontal coplanar", 21, 1.0F, 1.66F, 1.66F, 0.0},
    {"vertical coplanar", 22, 1.0F, 1.66F, 1.66F, 0.0},
    {"central loop", 3, 0.2F, 0.2F, 0.2F, 0.0},
    {"axial loop, offset beyond the ground", 5, 0.5F, 2.0F, 2.0F, 0.25},
    {"axial loop, offset above the ground", 5, 0.5F, 2.0F, 0.3F, 0.3},
};

TEST(ApparentHalfSpace, RecoversConductivityAndSusceptibilityOfEveryPresetAtEveryFrequency) {
  for (const SensorCase &sensorCase : kSensors) {
    const tul::strata::Sensor sensor = sensorOf(sensorCase);
    ASSERT_EQ(prepare(sensorCase), 1) << sensorCase.name;
    for (double sigma : {1e-3, 0.03, 0.5, 3.0}) {
      for (double kappa : {0.0, 2e-3}) {
        SCOPED_TRACE(::testing::Message() << sensorCase.name << ", sigma " << sigma << ", kappa " << kappa);
        const Results r = process(halfSpaceReadings(sensor, sensorCase.height, sigma, kappa));
        for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
          EXPECT_NEAR(r.conductivity[i], sigma, 0.01 * sigma) << kFrequencies[i] << " Hz";
          EXPECT_NEAR(r.susceptibility[i], kappa, 1e-5) << kFrequencies[i] << " Hz";
        }
        EXPECT_NEAR(r.total, sigma, 0.01 * sigma);
      }
    }
  }
}

// Horizontal coplanar coils of separation s at height h over a half-space, to first order in the
// induction number: Q = 1e6 omega mu0 sigma s^2 / 4 / sqrt(1 + 4 h^2 / s^2) ppm, and for a small
// susceptibility I = -1e6 kappa s^3 (8 h^2 - s^2) / (2 (s^2 + 4 h^2)^2.5) ppm.
double lowInductionConductivity(double quadrature, double frequency, double s, double h) {
  const double omegaMu0 = 2.0 * std::numbers::pi * frequency * 4e-7 * std::numbers::pi;
  return quadrature * 1e-6 * 4.0 / (omegaMu0 * s * s) * std::sqrt(1.0 + 4.0 * h * h / (s * s));
}

double lowInductionSusceptibility(double inPhase, double s, double h) {
  return -inPhase * 1e-6 * 2.0 * std::pow(s * s + 4.0 * h * h, 2.5) / (s * s * s * (8.0 * h * h - s * s));
}

TEST(ApparentHalfSpace, StaysExactWhereTheLowInductionFormulaFallsShort) {
  const SensorCase &hcp = kSensors[0];
  const tul::strata::Sensor sensor = sensorOf(hcp);
  ASSERT_EQ(prepare(hcp), 1);
  const double s = hcp.separation;
  const double h = hcp.height;

  // A resistive ground: at the lowest frequency the induction number is small and both agree; the
  // formula's error grows with the frequency, the fitted half-space's does not.
  const double resistive = 1e-3;
  const Readings low = halfSpaceReadings(sensor, h, resistive, 0.0);
  const Results lowResults = process(low);
  EXPECT_NEAR(lowInductionConductivity(low.quadrature.front(), kFrequencies.front(), s, h), resistive,
              0.01 * resistive);
  double previousError = 0.0;
  for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
    const double formulaError =
        resistive - lowInductionConductivity(low.quadrature[i], kFrequencies[i], s, h);
    EXPECT_GT(formulaError, previousError) << kFrequencies[i] << " Hz";
    previousError = formulaError;
    EXPECT_NEAR(lowResults.conductivity[i], resistive, 0.01 * resistive) << kFrequencies[i] << " Hz";
  }

  // A conductive ground (1 S/m: a skin depth of 1.6 m at 96 kHz): the formula reads far too low at
  // the high frequencies, the fitted half-space does not.
  const double conductive = 1.0;
  const Readings high = halfSpaceReadings(sensor, h, conductive, 0.0);
  const Results highResults = process(high);
  const double atLowest = lowInductionConductivity(high.quadrature.front(), kFrequencies.front(), s, h);
  const double atHighest = lowInductionConductivity(high.quadrature.back(), kFrequencies.back(), s, h);
  EXPECT_LT(atLowest, 0.95 * conductive);
  EXPECT_LT(atHighest, 0.3 * conductive);
  for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
    EXPECT_NEAR(highResults.conductivity[i], conductive, 0.01 * conductive) << kFrequencies[i] << " Hz";
    EXPECT_NEAR(highResults.susceptibility[i], 0.0, 1e-5) << kFrequencies[i] << " Hz";
  }
}

TEST(ApparentHalfSpace, FallsBackToTheLowInductionFormulasWhenNoHalfSpaceFits) {
  const SensorCase &hcp = kSensors[0];
  ASSERT_EQ(prepare(hcp, false, {5010.0F}), 1);
  // No half-space gives a quadrature response of 0 or below.
  for (float quadrature : {-35.0F, 0.0F}) {
    Readings readings{{-120.0F}, {quadrature}};
    const Results r = process(readings);
    EXPECT_NEAR(r.conductivity[0], lowInductionConductivity(quadrature, 5010.0, hcp.separation, hcp.height),
                1e-3 * std::fabs(r.conductivity[0]) + 1e-9);
    EXPECT_NEAR(r.susceptibility[0], lowInductionSusceptibility(-120.0, hcp.separation, hcp.height),
                1e-3 * std::fabs(r.susceptibility[0]));
    EXPECT_TRUE(std::isfinite(r.total));
  }
}

TEST(ApparentHalfSpace, SkipEndsLeavesTheLowestAndHighestFrequencyOutOfTheTotal) {
  const SensorCase &hcp = kSensors[0];
  const tul::strata::Sensor sensor = sensorOf(hcp);
  // The middle frequencies see 0.03 S/m, the end ones a ground ten times as conductive.
  const Readings middle = halfSpaceReadings(sensor, hcp.height, 0.03, 0.0);
  const Readings ends = halfSpaceReadings(sensor, hcp.height, 0.3, 0.0);
  Readings mixed = middle;
  for (std::size_t i : {std::size_t{0}, kFrequencies.size() - 1}) {
    mixed.inPhase[i] = ends.inPhase[i];
    mixed.quadrature[i] = ends.quadrature[i];
  }
  ASSERT_EQ(prepare(hcp, true), 1);
  const Results skipped = process(mixed);
  EXPECT_NEAR(skipped.total, 0.03, 0.0001);
  EXPECT_NEAR(skipped.conductivity.front(), 0.3, 0.003); // per frequency, every one is still converted
  ASSERT_EQ(prepare(hcp, false), 1);
  const Results all = process(mixed);
  EXPECT_GT(all.total, 0.0305);
}

TEST(ApparentHalfSpace, PrepareRefusesValuesItCannotUse) {
  std::vector<float> frequencies = kFrequencies;
  const auto count = static_cast<int>(frequencies.size());
  struct Case {
    const char *what;
    int code;
    float height;
    float separation;
    int count;
    float firstFrequency;
  };
  const float nan = std::nanf("");
  for (const Case &c :
       {Case{"unknown code", 7, 1.0F, 1.66F, count, 450.0F},
        Case{"height below ground", 21, -0.1F, 1.66F, count, 450.0F},
        Case{"separation 0", 22, 1.0F, 0.0F, count, 450.0F},
        Case{"separation not a number", 21, 1.0F, nan, count, 450.0F},
        Case{"frequency 0", 21, 1.0F, 1.66F, count, 0.0F}, Case{"no frequencies", 21, 1.0F, 1.66F, 0, 450.0F},
        Case{"axial loop on the ground", 5, 0.0F, 2.0F, count, 450.0F}}) {
    frequencies[0] = c.firstFrequency;
    EXPECT_EQ(
        PrepareTRC(c.code, c.height, c.separation, c.separation, c.count, frequencies.data(), nullptr, 0), 0)
        << c.what;
  }
  EXPECT_EQ(PrepareTRC(21, 1.0F, 1.66F, 1.66F, count, nullptr, nullptr, 0), 0);
  // A refused preparation leaves the thread unprepared, whatever was prepared before.
  std::vector<float> inPhase(kFrequencies.size(), 10.0F);
  std::vector<float> quadrature(kFrequencies.size(), 100.0F);
  std::vector<float> out1(kFrequencies.size());
  std::vector<float> out2(kFrequencies.size());
  EXPECT_TRUE(std::isnan(ProcessTRC(count, inPhase.data(), quadrature.data(), out1.data(), out2.data())));
}

TEST(ApparentHalfSpace, EachThreadUsesWhatItPrepared) {
  ASSERT_EQ(prepare(kSensors[0]), 1);
  const Readings readings = halfSpaceReadings(sensorOf(kSensors[0]), kSensors[0].height, 0.05, 0.0);
  float otherThreadTotal = 0.0F;
  std::thread([&] { otherThreadTotal = process(readings).total; }).join();
  EXPECT_TRUE(std::isnan(otherThreadTotal));
  const Results here = process(readings);
  EXPECT_NEAR(here.total, 0.05, 0.0005);

  // A count other than the prepared one is refused, and the results say so.
  Readings fewer = readings;
  fewer.inPhase.pop_back();
  fewer.quadrature.pop_back();
  const Results refused = process(fewer);
  EXPECT_TRUE(std::isnan(refused.total));
  for (float value : refused.conductivity) {
    EXPECT_TRUE(std::isnan(value));
  }
}

} // namespace
