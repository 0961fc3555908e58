// INV_NLAYER takes every number its caller hands it: sizes, codes, geometry, models, weights and
// readings. This target feeds it arbitrary ones and checks that it never crashes or hangs, that a
// refused call leaves the model as it was, and that an accepted one returns finite values.
//
// Input layout: a configuration selector, the frequency count, the layer count, then one value per
// double argument. A value is one selector byte: below 224 it picks a value from kValues (the
// ordinary and the awkward), otherwise the next 8 bytes are taken as the raw double.

#include "strata/strata.h"
#include "strata/strata.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double kValues[] = {0.0,
                              1.0,
                              -1.0,
                              0.5,
                              2.0,
                              10.0,
                              100.0,
                              1000.0,
                              5000.0,
                              0.2,
                              1.5,
                              450.0,
                              1530.0,
                              15030.,
                              96030.,
                              -40.0,
                              1e-6,
                              1e-30,
                              1e30,
                              1e300,
                              -1e300,
                              3.0,
                              81.0,
                              0.05,
                              30.0,
                              25.0,
                              7.5,
                              -0.0,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::denorm_min()};
constexpr std::size_t kValueCount = sizeof kValues / sizeof kValues[0];
constexpr std::int32_t kCodes[] = {21, 22, 3, 5};

class Reader {
public:
  Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }

  double value() {
    const std::uint8_t selector = byte();
    if (selector < 224) {
      return kValues[selector % kValueCount];
    }
    std::uint8_t raw[8] = {};
    for (std::uint8_t &b : raw) {
      b = byte();
    }
    double v = 0.0;
    std::memcpy(&v, raw, sizeof v);
    return v;
  }

  std::vector<double> values(std::size_t count) {
    std::vector<double> out(count);
    for (double &v : out) {
      v = value();
    }
    return out;
  }

private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t codeSelector = in.byte();
  const std::int32_t config =
      codeSelector < 240 ? kCodes[codeSelector % 4] : static_cast<std::int32_t>(codeSelector);
  const std::int32_t nfreq = static_cast<std::int32_t>(in.byte() % 8) - 1; // -1 .. 6
  const std::int32_t nlay = static_cast<std::int32_t>(in.byte() % 6) - 1;  // -1 .. 4
  const std::size_t f = nfreq > 0 ? static_cast<std::size_t>(nfreq) : 1;
  const std::size_t p = 4 * (nlay > 0 ? static_cast<std::size_t>(nlay) : 1);

  const std::vector<double> geom = in.values(5);
  const std::vector<double> freq = in.values(f);
  std::vector<double> model = in.values(p);
  const std::vector<double> mweight = in.values(p);
  const std::vector<double> ip = in.values(f);
  const std::vector<double> qd = in.values(f);
  const std::vector<double> dweight = in.values(2 * f);
  const std::vector<double> start = model;
  double fiterr = 0.0;
  std::int32_t status = -1;
  const std::int32_t logunit = -1;

  // Every input starts from the record a fresh thread has, so a finding replays on its own.
  tul::strata::threadHalfSpaceRecord() = tul::strata::HalfSpaceRecord{};
  INV_NLAYER(&config, &nfreq, freq.data(), geom.data(), &nlay, model.data(), mweight.data(), ip.data(),
             qd.data(), dweight.data(), &fiterr, &status, &logunit);

  if (status != 0 && status != 1) {
    __builtin_trap();
  }
  if (std::isnan(fiterr)) {
    // Refused (or nothing could be evaluated): the model must be exactly as given.
    if (status != 1 || !sameBits(model, start)) {
      __builtin_trap();
    }
  } else {
    for (double v : model) {
      if (!std::isfinite(v)) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
