/*
 * Turns AUX payload bytes into text lines and spectrometer frames, and hands each completed one to
 * the caller's handler. Each assembler keeps its partial line or frame between add calls, so one
 * line or frame may span several records. The spectrometer assembler also checks a per-record
 * sequence byte.
 */
#include "recdump/aux_assembly.h"

#include "common/frame/frame.h"

#include <cstring>

namespace tul {

void AuxLineAssembler::add(double timeMs, std::span<const uint8_t> bytes, const LineHandler &onLine) {
  for (const uint8_t byte : bytes) {
    // A terminator first settles the line in progress. An over-long line is counted as discarded,
    // an empty one is dropped, and any other line goes to the handler with the time of its first
    // byte.
    if (byte == '\r' || byte == '\n') {
      if (tooLong_) {
        ++discarded_;
      } else if (!line_.empty()) {
        onLine(lineTimeMs_, line_);
      }
      line_.clear();
      started_ = tooLong_ = cut_ = false;
      continue;
    }
    if (!started_) {
      started_ = true;
      lineTimeMs_ = timeMs;
    }
    // After a NUL or an overflow, the rest of the line is ignored until the next terminator.
    if (tooLong_ || cut_) {
      continue;
    }
    if (byte == 0) {
      cut_ = true;
    } else if (line_.size() >= kMaxLineLength) {
      tooLong_ = true;
      line_.clear();
    } else {
      line_.push_back(static_cast<char>(byte));
    }
  }
}

uint32_t SpectrumFrame::sum(const std::array<uint16_t, kChannels> &channels, size_t first, size_t last) {
  uint32_t total = 0;
  for (size_t k = first; k <= last; ++k) {
    total += channels[k];
  }
  return total;
}

SpectrumFrame SpectrumFrame::fromBytes(double timeMs, const uint8_t *bytes) {
  SpectrumFrame frame;
  frame.timeMs = timeMs;
  for (size_t k = 0; k < kChannels; ++k) {
    // The down channels sit at offsets 4..515 and the up channels at 516..1027. For example, k =
    // 255 reads down from 514 and up from 1026.
    frame.down[k] = readU16(bytes + 4 + 2 * k);
    frame.up[k] = readU16(bytes + 516 + 2 * k);
  }
  frame.stdwn = bytes[1028];
  frame.stup = bytes[1029];
  for (size_t k = 0; k < kCoefficients; ++k) {
    frame.coefficients[k] = readF32(bytes + 1030 + 4 * k);
  }
  return frame;
}

bool SpectrometerAssembler::prefixConsistent() const {
  return (filled_ < 1 || frame_[0] == '*') && (filled_ < 2 || frame_[1] == 'D') &&
         (filled_ < 4 || frame_[3] == '0');
}

void SpectrometerAssembler::add(double timeMs, std::span<const uint8_t> payload,
                                const FrameHandler &onFrame) {
  if (payload.empty()) {
    return;
  }
  const uint8_t sequence = payload[0];
  // The comparison wraps in uint8_t, so 255 followed by 0 counts as consecutive.
  if (haveSequence_ && sequence != static_cast<uint8_t>(sequence_ + 1)) {
    ++gaps_;
    filled_ = 0;
  }
  haveSequence_ = true;
  sequence_ = sequence;
  for (const uint8_t byte : payload.subspan(1)) {
    if (filled_ == 0) {
      frameTimeMs_ = timeMs;
    }
    frame_[filled_++] = byte;
    // Until the start pattern is complete, drop leading bytes that cannot begin a frame.
    while (filled_ > 0 && !prefixConsistent()) {
      std::memmove(frame_.data(), frame_.data() + 1, --filled_);
    }
    if (filled_ == SpectrumFrame::kSize) {
      onFrame(SpectrumFrame::fromBytes(frameTimeMs_, frame_.data()));
      filled_ = 0;
    }
  }
}

} // namespace tul
