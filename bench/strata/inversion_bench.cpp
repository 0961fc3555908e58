// Sample inversions per second through INV_NLAYER: a 3-layer earth under horizontal coplanar coils
// 2 m apart at a height of 1 m, 6 or 10 frequencies, on one thread and on two. Every inversion starts
// from the data-derived model and a fresh half-space record. Compare items_per_second of the two
// thread counts for the speed-up (real time, so a shared machine shows up in the figures).

#include "strata/strata.h"
#include "strata/strata.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using tul::strata::Configuration;

constexpr double kHeight = 1.0;
const std::vector<double> kTruth = {100.0, 10.0, 50.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.5, 3.0, kHeight};

std::vector<double> frequencies(int count) {
  if (count == 6) {
    return {450.0, 1530.0, 5010.0, 15030.0, 47010.0, 96030.0};
  }
  return {450.0, 930.0, 2010.0, 4050.0, 8010.0, 16050.0, 32010.0, 64050.0, 80010.0, 96030.0};
}

void invertSamples(benchmark::State &state) {
  const std::vector<double> freq = frequencies(static_cast<int>(state.range(0)));
  const std::int32_t config = static_cast<std::int32_t>(Configuration::HorizontalCoplanar);
  const auto nfreq = static_cast<std::int32_t>(freq.size());
  const std::int32_t nlay = 3;
  const std::int32_t logunit = -15;
  const double geom[5] = {2.0, 0.0, 0.0, kHeight, 1.0};

  tul::strata::Sensor sensor;
  sensor.configuration = Configuration::HorizontalCoplanar;
  sensor.geometry = tul::strata::Geometry::fromArray(geom);
  std::vector<double> ip(freq.size());
  std::vector<double> qd(freq.size());
  for (std::size_t i = 0; i < freq.size(); ++i) {
    const tul::strata::Response r = tul::strata::forwardModel(sensor, kTruth, freq[i]);
    ip[i] = r.inPhase;
    qd[i] = r.quadrature;
  }
  const std::vector<double> dweight(2 * freq.size(), 1.0);
  const std::vector<double> mweight = {1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0};
  const std::vector<double> start = {-1.0, -1.0, -1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, kHeight};
  std::vector<double> model(start.size());
  double fiterr = 0.0;
  std::int32_t status = 0;

  for (auto _ : state) {
    // Each inversion starts from a fresh half-space record, so every iteration does the same work
    // (a carried-over record changes how far the one-frequency fits have to go).
    tul::strata::threadHalfSpaceRecord() = tul::strata::HalfSpaceRecord{};
    model = start;
    INV_NLAYER(&config, &nfreq, freq.data(), geom, &nlay, model.data(), mweight.data(), ip.data(), qd.data(),
               dweight.data(), &fiterr, &status, &logunit);
    benchmark::DoNotOptimize(model.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  // The last fit error of each thread, averaged: a sanity check that the inversions ran.
  state.counters["fit_error_percent"] = benchmark::Counter(fiterr, benchmark::Counter::kAvgThreads);
}

BENCHMARK(invertSamples)->ArgName("frequencies")->Arg(6)->Arg(10)->Threads(1)->Threads(2)->UseRealTime();

} // namespace
