// The formatter writes every number of every exported file; compare it with the C library's snprintf
// on the survey row's "% 12.7e" values and on a whole 10-frequency row.
#include "common/io/number_format.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds the same 4096 inputs on every call from the fixed seed 7, so every benchmark formats the
// same values in the same order. Each value is a mantissa in (-1, 1) times a power of ten from
// 10^-12 to 10^6, so the "%e" output has both negative and positive exponents.
std::vector<double> sampleValues() {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 6);
  // 4096 is a power of two, which lets the loops index with `i & 4095` instead of a modulo.
  // Changing the size means changing every mask below.
  std::vector<double> values(4096);
  for (double &v : values) {
    v = mantissa(random) * std::pow(10.0, exponent(random));
  }
  return values;
}

void BM_Exponent_Snprintf(benchmark::State &state) {
  const auto values = sampleValues();
  char buffer[64];
  size_t i = 0;
  for (auto _ : state) {
    // The counter wraps through the table: at i = 4096 the mask gives index 0 again. DoNotOptimize
    // on the result keeps the call from being dropped.
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "% 12.7e,", values[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Exponent_Snprintf);

void BM_Exponent_AppendFormat(benchmark::State &state) {
  const auto values = sampleValues();
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    // clear() keeps the string's capacity, so after the first iteration the loop measures
    // formatting and not allocation.
    out.clear();
    tul::appendFormat(out, "% 12.7e,", values[i++ & 4095]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Exponent_AppendFormat);

void BM_Exponent_ParsedSpec(benchmark::State &state) {
  const auto values = sampleValues();
  tul::NumberSpec field;
  // The spec is parsed once, outside the loop, so the loop times appendNumber alone. The gap to
  // BM_Exponent_AppendFormat is the cost of parsing the format on every call.
  tul::parseNumberSpec("% 12.7e", field);
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    tul::appendNumber(out, field, values[i++ & 4095]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Exponent_ParsedSpec);

// One survey row with 10 frequency pairs, as the recorder and the exporter write it.
void BM_SurveyRow_Snprintf(benchmark::State &state) {
  const auto values = sampleValues();
  std::string out;
  char buffer[64];
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    // snprintf returns the length it formatted, which becomes the append length. Each piece must
    // stay under 64 bytes for that length to match what is in buffer.
    out.append(buffer, static_cast<size_t>(std::snprintf(buffer, sizeof buffer, "\n%2u,%4u,", 3u, 17u)));
    out.append(buffer, static_cast<size_t>(std::snprintf(buffer, sizeof buffer, "%4d,%u,%d,%12.3f,%7.1f,", 0,
                                                         0u, 0, 45296789.0, 12.34)));
    // 21 exponent fields per row, read from consecutive table entries starting at i. Because i
    // advances by one per row, consecutive rows share 20 of their values.
    for (int k = 0; k < 21; ++k) {
      out.append(buffer, static_cast<size_t>(
                             std::snprintf(buffer, sizeof buffer, "% 12.7e,", values[(i + k) & 4095])));
    }
    ++i;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SurveyRow_Snprintf);

void BM_SurveyRow_AppendFormat(benchmark::State &state) {
  const auto values = sampleValues();
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    tul::appendFormat(out, "\n% 2u,% 4u,", 3u, 17u);
    tul::appendFormat(out, "%4d,%u,%d,%12.3f,%7.1f,", 0, 0u, 0, 45296789.0, 12.34);
    for (int k = 0; k < 21; ++k) {
      tul::appendFormat(out, "% 12.7e,", values[(i + k) & 4095]);
    }
    ++i;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SurveyRow_AppendFormat);

} // namespace
