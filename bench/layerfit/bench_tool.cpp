// Helper of run-rate.sh: writes the benchmark's survey file, and times the inversion library alone on
// that file's samples, as a layerfit run with the default settings would call it.
//
//   layerfit_bench_tool make-input PATH LINES
//   layerfit_bench_tool library-time PATH JOBS     prints the seconds spent in the library: elapsed,
//                                                  then processor time of all threads
#include "common/io/text_file.h"
#include "layerfit/em_csv.h"
#include "layerfit/inversion_settings.h"
#include "layerfit/synthetic_survey.h"
#include "strata/strata.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tul::layerfit;

// One three-layer model per line, placed along the line by its index. On a write failure the
// reason goes to stderr and the tool exits with 1.
int makeInput(const std::string &path, std::size_t lines) {
  SyntheticSurvey survey;
  survey.sensor.geometry = {1.66, 0.0, 0.0, 1.0, 1.0};
  survey.frequencies = {450, 1530, 5010, 15030, 47010, 96030};
  for (std::size_t i = 0; i < lines; ++i) {
    survey.models.push_back(threeLayerEarthAlongLine(i, lines, 1.0));
  }
  std::string error;
  if (!tul::writeFileAtomically(path, syntheticEmCsv(survey), true, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}

// Processor time of the whole process (all threads), s.
double processSeconds() {
  // CLOCK_PROCESS_CPUTIME_ID sums the processor time of every thread, so with several jobs it can
  // exceed the elapsed time.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Sample {
  // In-phase and quadrature values, interleaved per frequency: ip0, q0, ip1, q1, and so on.
  std::vector<double> data;
};

int libraryTime(const std::string &path, int jobs) {
  tul::TextLineReader reader;
  std::string line;
  // The first line must be the header. An empty or unreadable file fails here with exit code 1.
  if (!reader.open(path) || !reader.next(line)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const HeaderResult header = parseEmHeader(line);
  if (header.status != HeaderStatus::Ok) {
    std::fprintf(stderr, "%s\n", header.message.c_str());
    return 1;
  }
  std::vector<Sample> samples;
  EmLine parsed;
  while (reader.next(line)) {
    // Lines that are not samples are skipped without a message.
    if (parseEmLine(line, header.header, parsed) != LineStatus::Sample) {
      continue;
    }
    Sample s;
    for (std::size_t i = 0; i < parsed.inPhase.size(); ++i) {
      for (double v : {parsed.inPhase[i], parsed.quadrature[i]}) {
        // NaN, and any magnitude under 0.01, becomes 0.1. For example, 0.004 and -0.005 both
        // become 0.1, while 0.02 is kept.
        s.data.push_back(std::isnan(v) || std::fabs(v) < 0.01 ? 0.1 : v);
      }
    }
    samples.push_back(std::move(s));
  }

  InversionSettings settings;
  normaliseLists(settings);
  std::string error;
  const InversionParameters p = *makeInversionParameters(settings, error);
  const std::vector<double> frequencies(header.header.frequencies.begin(), header.header.frequencies.end());
  const std::vector<double> weights = p.modelWeights();
  // One unit weight per datum: two per frequency, for in-phase and quadrature.
  const std::vector<double> dataWeights(2 * frequencies.size(), 1.0);
  const std::array<double, 5> geometry = p.geometry();
  tul::strata::Sounding sounding;
  sounding.sensor.configuration = p.configuration();
  sounding.sensor.geometry = tul::strata::Geometry::fromArray(geometry.data());
  sounding.frequencies = frequencies;
  sounding.dataWeights = dataWeights;

  // The same blocks as a run with several jobs: 256 lines each, each from a fresh record.
  const std::size_t blockLines = jobs > 1 ? 256 : samples.size();
  std::atomic<std::size_t> nextBlock{0};
  const auto work = [&] {
    for (;;) {
      const std::size_t first = nextBlock.fetch_add(1) * blockLines;
      if (first >= samples.size()) {
        return;
      }
      // A fresh record per block, reused by that block's samples but never passed from one block
      // to the next.
      tul::strata::HalfSpaceRecord record;
      for (std::size_t i = first; i < std::min(first + blockLines, samples.size()); ++i) {
        // Each sample gets its own copy of sounding, so threads never write to the shared one.
        tul::strata::Sounding one = sounding;
        one.data = samples[i].data;
        std::vector<double> model = p.startingModel();
        tul::strata::invertSample(one, model, weights, record);
      }
    }
  };
  // Timing starts after reading and parsing, so only thread start-up and the library calls are
  // counted.
  const auto begin = std::chrono::steady_clock::now();
  const double cpuBegin = processSeconds();
  std::vector<std::thread> threads;
  // A JOBS of 0 or less starts no threads and prints times close to zero.
  for (int j = 0; j < jobs; ++j) {
    threads.emplace_back(work);
  }
  for (std::thread &t : threads) {
    t.join();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
  std::printf("%.3f %.3f\n", elapsed.count(), processSeconds() - cpuBegin);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make-input" && argc == 4) {
    // strtoul gives 0 for a count that is not a number, which writes a survey with no lines.
    return makeInput(argv[2], static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  if (command == "library-time" && argc == 4) {
    return libraryTime(argv[2], std::atoi(argv[3]));
  }
  std::fprintf(stderr, "usage: layerfit_bench_tool make-input PATH LINES | library-time PATH JOBS\n");
  return 2;
}
