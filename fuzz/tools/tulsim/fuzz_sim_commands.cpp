// Arbitrary bytes from a client into the simulated sensors, with time passing between the pieces:
// every command the model answers, in any order and state. Nothing may crash or hang, and every
// frame the model sends must be a whole frame.
#include "tools/tulsim/sensor_model.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) {
    return 0;
  }
  tul::SimulatorOptions options;
  options.sensors = 1 + data[0] % 3;
  options.frequencies = 1 + data[1] % 29;
  tul::SensorSimulator sim(options);
  uint64_t now = 0;
  const size_t piece = 1 + data[1] % 23;
  for (size_t at = 2; at < size; at += piece) {
    sim.receive({data + at, std::min(piece, size - at)}, now);
    now += 1000 + 50'000 * (data[at] % 4); // up to 150 ms between pieces
    sim.tick(now);
    for (const tul::OutFrame &frame : sim.takeOutput()) {
      const auto &b = frame.bytes;
      if (b.size() < 9 || b.front() != tul::kFrameStart || b.back() != tul::kFrameEnd ||
          b[1] + 2u != b.size()) {
        std::abort();
      }
      if (frame.record) {
        tul::EmData em;
        if (tul::decodeEmData(tul::FrameView(b), em) != tul::EmDecodeError::None) {
          std::abort(); // the simulator must only send records the stream accepts
        }
      }
    }
  }
  return 0;
}
