// The C entry of libstrata.so and the per-thread half-space record behind it.

#include "strata/strata.h"
#include "strata/strata.hpp"

#include <cstddef>
#include <exception>
#include <iostream>
#include <limits>
#include <vector>

namespace tul::strata {

HalfSpaceRecord &threadHalfSpaceRecord() {
  // One record per thread, so that samples inverted on several threads neither race nor depend on
  // each other's order; a single caller sees the record carry over from call to call.
  thread_local HalfSpaceRecord record;
  return record;
}

} // namespace tul::strata

namespace {

// Fixed-column records go to unit 6 in the compact layout; any other unit gets comma-separated ones.
constexpr std::int32_t kCompactLogUnit = 6;

} // namespace

extern "C" void INV_NLAYER(const int32_t *config, const int32_t *nfreq, const double *freq,
                           const double *geom, const int32_t *nlay, double *model, const double *mweight,
                           const double *ip, const double *qd, const double *dweight, double *fiterr,
                           int32_t *status, const int32_t *logunit) {
  using namespace tul::strata;
  const auto fail = [&] {
    if (status != nullptr) {
      *status = 1;
    }
    if (fiterr != nullptr) {
      *fiterr = std::numeric_limits<double>::quiet_NaN();
    }
  };
  if (config == nullptr || nfreq == nullptr || freq == nullptr || geom == nullptr || nlay == nullptr ||
      model == nullptr || mweight == nullptr || ip == nullptr || qd == nullptr || dweight == nullptr ||
      fiterr == nullptr || status == nullptr || logunit == nullptr || *nfreq < 1 || *nlay < 1) {
    fail();
    return;
  }
  // No exception may leave through a C frame: every failure becomes status 1 and the model is kept.
  try {
    const auto frequencyCount = static_cast<std::size_t>(*nfreq);
    const std::size_t modelSize = 4 * static_cast<std::size_t>(*nlay);
    std::vector<double> data(2 * frequencyCount);
    for (std::size_t i = 0; i < frequencyCount; ++i) {
      data[2 * i] = ip[i];
      data[2 * i + 1] = qd[i];
    }
    Sounding sounding;
    sounding.sensor.configuration = static_cast<Configuration>(*config);
    sounding.sensor.geometry = Geometry::fromArray(geom);
    sounding.frequencies = {freq, frequencyCount};
    sounding.data = data;
    sounding.dataWeights = {dweight, 2 * frequencyCount};
    InversionSettings settings;
    if (*logunit >= 1) {
      settings.log = &std::cerr;
      settings.logFormat = *logunit == kCompactLogUnit ? LogFormat::Compact : LogFormat::CommaSeparated;
    }
    const InversionResult result =
        invertSample(sounding, {model, modelSize}, {mweight, modelSize}, threadHalfSpaceRecord(), settings);
    *fiterr = result.fitError;
    *status = result.status;
  } catch (const std::exception &error) {
    if (*logunit >= 1) {
      std::cerr << "INV_NLAYER: " << error.what() << '\n';
    }
    fail();
  } catch (...) {
    fail();
  }
}
