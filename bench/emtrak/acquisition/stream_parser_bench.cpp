// Throughput of the stream's parsing pass: the frame search plus the decoding of 10-frequency EM data
// frames into records, fed in blocks of the port's size (1023 bytes), as the receive thread feeds it.
#include "emtrak/acquisition/stream_parser.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Only counts what it receives, so the benchmark times parsing and not a consumer's work. values
// adds up the floats of every record.
struct CountingSink final : tul::StreamSink {
  void onRecord(tul::EmDataRecord &&record) override { values += record.values.size(); }
  void onReply(tul::ParsedReply &&) override { ++replies; }
  size_t values = 0;
  size_t replies = 0;
};

// Each frame carries two floats per frequency (a sine and a cosine), with time stepping 1000 µs
// per frame. When garbageEvery is not 0, 7 junk bytes follow frames 0, garbageEvery,
// 2·garbageEvery and so on. For example, 16 gives 256 insertions in 4096 frames.
std::vector<uint8_t> emStream(size_t frames, int frequencies, size_t garbageEvery) {
  std::vector<uint8_t> stream;
  for (size_t k = 0; k < frames; ++k) {
    tul::EmData d;
    d.timeUs = k * 1000;
    d.powerLine = 50.0f;
    for (int f = 0; f < frequencies; ++f) {
      d.values.push_back(std::sin(static_cast<float>(k + f)));
      d.values.push_back(std::cos(static_cast<float>(k * f)));
    }
    d.count = static_cast<int16_t>(d.values.size());
    const std::vector<uint8_t> frame = tul::makeEmDataFrame(1, 0, d);
    stream.insert(stream.end(), frame.begin(), frame.end());
    if (garbageEvery != 0 && k % garbageEvery == 0) {
      const uint8_t garbage[] = {'s', 0x40, 0x11, 0xFF, 0x00, 'e', 0x20};
      stream.insert(stream.end(), std::begin(garbage), std::end(garbage));
    }
  }
  return stream;
}

void parse(benchmark::State &state, size_t garbageEvery) {
  const std::vector<uint8_t> stream = emStream(4096, 10, garbageEvery);
  constexpr size_t kBlock = 1023;
  size_t records = 0;
  for (auto _ : state) {
    // A new parser and sink on each iteration, so no buffered bytes or counts carry over between
    // iterations.
    tul::StreamParser parser;
    CountingSink sink;
    // Slices of 1023 bytes, with the last one cut short by min. Frames are split across slice
    // boundaries, as with the port's reads.
    for (size_t at = 0; at < stream.size(); at += kBlock) {
      parser.append({stream.data() + at, std::min(kBlock, stream.size() - at)});
      records += parser.parse(sink);
    }
    benchmark::DoNotOptimize(sink.values);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  // records accumulates over all iterations, and kIsRate divides it by the total run time, which
  // gives records per second.
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

void BM_ParseTenFrequencyFrames(benchmark::State &state) {
  parse(state, 0);
}
void BM_ParseTenFrequencyFramesWithGarbage(benchmark::State &state) {
  parse(state, 16);
}

} // namespace

BENCHMARK(BM_ParseTenFrequencyFrames);
BENCHMARK(BM_ParseTenFrequencyFramesWithGarbage);
