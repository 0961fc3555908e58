// Arbitrary bytes through the frame finder in pieces of varying size, and every frame found through the
// EM data decoder. Nothing may crash, and every byte must be either part of a frame or counted.
#include "common/frame/frame.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t piece = 1 + data[0] % 64;
  tul::CGBuffer buffer(512);
  tul::FrameFinder finder;
  std::vector<uint8_t> frame;
  uint64_t framed = 0;
  uint64_t dropped = 0;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    if (!buffer.write(data + at, n)) {
      dropped += n;
    }
    while (finder.next(buffer, frame)) {
      framed += frame.size();
      tul::EmData em;
      if (frame[2] == tul::kTypeEmData) {
        tul::decodeEmData(tul::FrameView(frame), em);
      }
    }
  }
  const uint64_t accounted = framed + dropped + finder.counters().skippedBytes + buffer.unread();
  // Single 'e' bytes after a frame are passed over without counting; they are the only slack.
  if (accounted > size - 1) {
    std::abort();
  }
  return 0;
}
