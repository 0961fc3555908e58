// Export throughput of a GPS-survey capture with 10 frequencies, in quiet mode, in memory: input bytes
// per second through the reader, the fix window and the CSV writer. The files are produced in full and
// counted, not kept. (bench/recdump/export-throughput times the recdump program on a 100 MB file.)
#include "recdump/capture_export.h"
#include "survey_capture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

class CountingOutput : public tul::OutputFile {
public:
  explicit CountingOutput(size_t &bytes) : bytes_(bytes) {}
  bool append(std::string_view bytes) override {
    bytes_ += bytes.size();
    return true;
  }
  bool commit() override { return true; }
  void discard() override {}
  const std::string &error() const override { return error_; }

private:
  size_t &bytes_;
  std::string error_;
};

class CountingFactory : public tul::OutputFactory {
public:
  std::unique_ptr<tul::OutputFile> create(const std::string &, std::string &) override {
    return std::make_unique<CountingOutput>(bytes);
  }
  size_t bytes = 0;
};

void BM_ExportGpsSurvey(benchmark::State &state) {
  const std::vector<uint8_t> capture =
      tul::bench::makeSurveyCapture(static_cast<size_t>(state.range(0)) << 20);
  tul::ExportOptions options;
  options.quiet = true;
  options.inputPath = "survey.cap";
  size_t written = 0;
  for (auto _ : state) {
    CountingFactory outputs;
    const tul::ExportResult result = tul::runCaptureExport(options, {}, outputs, capture);
    if (result.code != 0 || result.storage.rows == 0) {
      state.SkipWithError("export failed");
      break;
    }
    written = outputs.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture.size()));
  state.counters["csv_MB"] = static_cast<double>(written) / 1e6;
}
BENCHMARK(BM_ExportGpsSurvey)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
