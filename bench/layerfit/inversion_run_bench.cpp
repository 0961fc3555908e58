// Samples per second of the inversion run on a generated file (6 frequencies, 3 layers, 1024 lines,
// default settings), through the engine with one and two jobs, and through the library alone with the
// same samples and one half-space record. The ratio of the one-job run to the library alone is the
// share Layerfit adds (reading, parsing, formatting, writing). Real time, so a shared machine shows.

#include "common/io/text_file.h"
#include "layerfit/em_csv.h"
#include "layerfit/inversion_run.h"
#include "layerfit/synthetic_survey.h"
#include "strata/strata.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tul::layerfit;

constexpr std::size_t kLines = 1024; // four blocks of a run with several jobs

// The generated survey in a folder of its own, removed at exit.
class SurveyFile {
public:
  // mkdtemp replaces XXXXXX in place, so pattern then holds the created folder's name. Any failure
  // aborts the whole benchmark program.
  SurveyFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "layerfit-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    folder_ = pattern;
    SyntheticSurvey survey;
    survey.sensor.geometry = {1.66, 0.0, 0.0, 1.0, 1.0};
    survey.frequencies = {450, 1530, 5010, 15030, 47010, 96030};
    for (std::size_t i = 0; i < kLines; ++i) {
      survey.models.push_back(threeLayerEarthAlongLine(i, kLines, 1.0));
    }
    // The text is kept in memory so that libraryAlone parses exactly the samples in the file,
    // without reading it back.
    text_ = syntheticEmCsv(survey);
    if (!tul::writeFileAtomically(path(), text_, true, nullptr)) {
      std::abort();
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~SurveyFile() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Copying is deleted because two copies would each remove the same folder.
  SurveyFile(const SurveyFile &) = delete;
  SurveyFile &operator=(const SurveyFile &) = delete;

  std::string path() const { return folder_ + "/survey.csv"; }
  const std::string &text() const { return text_; }

private:
  std::string folder_;
  std::string text_;
};

// A function-local static: the file is built once, on first use, shared by every benchmark, and
// removed at program exit.
const SurveyFile &survey() {
  static const SurveyFile file;
  return file;
}

// Both benchmarks use these parameters, so the library sees the same weights, geometry and
// starting model in each.
InversionParameters defaultParameters() {
  InversionSettings settings;
  normaliseLists(settings);
  std::string error;
  return *makeInversionParameters(settings, error);
}

void inversionRun(benchmark::State &state) {
  InversionRunSettings settings;
  settings.parameters = defaultParameters();
  // state.range(0) is the registered jobs argument, 1 or 2.
  settings.jobs = static_cast<int>(state.range(0));
  double libraryShare = 0.0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const RunReport report = runInversion(survey().path(), settings, {});
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
    // A failed run, or one that wrote a different number of lines, ends the benchmark with an
    // error instead of reporting its time.
    if (report.outcome != RunOutcome::Completed || report.linesWritten != kLines) {
      state.SkipWithError("the run did not complete");
      break;
    }
    // Library time divided by wall time times jobs. For example, 0.8 s of library time in a 0.5 s
    // run with 2 jobs gives 0.8. Only the last iteration's figure is reported.
    libraryShare = std::chrono::duration<double>(report.libraryTime).count() /
                   (wall.count() * static_cast<double>(settings.jobs));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
  state.counters["library_share"] = libraryShare;
}

void libraryAlone(benchmark::State &state) {
  const std::string &text = survey().text();
  // The text starts with the header line; everything after its newline is parsed as data lines.
  const std::size_t headerEnd = text.find('\n');
  const HeaderResult header = parseEmHeader(text.substr(0, headerEnd));
  std::vector<std::vector<double>> samples;
  EmLine line;
  for (std::size_t start = headerEnd + 1; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (parseEmLine(text.substr(start, end - start), header.header, line) == LineStatus::Sample) {
      std::vector<double> data;
      for (std::size_t i = 0; i < line.inPhase.size(); ++i) {
        for (double v : {line.inPhase[i], line.quadrature[i]}) {
          // Magnitudes under 0.01 become 0.1, e.g. 0.004 gives 0.1 and 0.03 is kept.
          data.push_back(std::fabs(v) < 0.01 ? 0.1 : v);
        }
      }
      samples.push_back(std::move(data));
    }
    start = end + 1;
  }
  const InversionParameters p = defaultParameters();
  const std::vector<double> frequencies(header.header.frequencies.begin(), header.header.frequencies.end());
  const std::vector<double> dataWeights(2 * frequencies.size(), 1.0);
  const std::vector<double> weights = p.modelWeights();
  const std::array<double, 5> geometry = p.geometry();
  tul::strata::Sounding sounding;
  sounding.sensor.configuration = p.configuration();
  sounding.sensor.geometry = tul::strata::Geometry::fromArray(geometry.data());
  sounding.frequencies = frequencies;
  sounding.dataWeights = dataWeights;
  for (auto _ : state) {
    // A fresh record on every pass, so each pass starts from the same state and does the same
    // work.
    tul::strata::HalfSpaceRecord record;
    for (const std::vector<double> &data : samples) {
      // The sounding is reused across samples; only its data changes.
      sounding.data = data;
      std::vector<double> model = p.startingModel();
      tul::strata::invertSample(sounding, model, weights, record);
      benchmark::DoNotOptimize(model.data());
    }
  }
  // Items are samples, so items_per_second can be set directly beside the engine runs' lines per
  // second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}

// Items are lines here, so items_per_second is samples per second for one job and for two.
BENCHMARK(inversionRun)->ArgName("jobs")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(libraryAlone)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
