// Turning AUX port data into what the side files hold: text lines (NMEA sentences from the GPS ports,
// magnetometer and other text devices) and spectrometer frames.
//
// Text lines: a carriage return or a line feed ends a line (so receivers that send only line feeds
// work as well as those that send CR LF); empty lines are skipped; a line longer than 254 characters is
// discarded whole and counted; a NUL ends the text of its line, as it ends a C string. A line carries the
// time (ms) of the AUX record in which it started.
//
// Spectrometer frames: the records of the port carry a sequence byte that counts up by one; a gap
// discards the partly assembled frame and counting restarts at the received value. A frame begins
// with '*', 'D', any byte, '0' and is 1070 bytes long.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tul {

class AuxLineAssembler {
public:
  static constexpr size_t kMaxLineLength = 254;
  using LineHandler = std::function<void(double timeMs, std::string_view line)>;

  void add(double timeMs, std::span<const uint8_t> bytes, const LineHandler &onLine);
  uint64_t discardedLines() const { return discarded_; }

private:
  std::string line_;
  double lineTimeMs_ = 0;
  bool started_ = false;
  bool tooLong_ = false;
  bool cut_ = false;
  uint64_t discarded_ = 0;
};

struct SpectrumFrame {
  static constexpr size_t kSize = 1070;
  static constexpr size_t kChannels = 256;
  static constexpr size_t kCoefficients = 10;

  double timeMs = 0;
  std::array<uint16_t, kChannels> down{};
  std::array<uint16_t, kChannels> up{};
  uint8_t stdwn = 0;
  uint8_t stup = 0;
  std::array<float, kCoefficients> coefficients{};

  // Window sums of the down channels: total count and the thorium, uranium and potassium windows;
  // cosmic: all up channels.
  uint32_t total() const { return sum(down, 0, 255); }
  uint32_t thorium() const { return sum(down, 205, 239); }
  uint32_t uranium() const { return sum(down, 141, 158); }
  uint32_t potassium() const { return sum(down, 116, 133); }
  uint32_t cosmic() const { return sum(up, 0, 255); }

  static SpectrumFrame fromBytes(double timeMs, const uint8_t *bytes);

private:
  static uint32_t sum(const std::array<uint16_t, kChannels> &channels, size_t first, size_t last);
};

class SpectrometerAssembler {
public:
  using FrameHandler = std::function<void(const SpectrumFrame &frame)>;

  // payload: the sequence byte, then data bytes.
  void add(double timeMs, std::span<const uint8_t> payload, const FrameHandler &onFrame);
  uint64_t gaps() const { return gaps_; }

private:
  bool prefixConsistent() const;

  std::array<uint8_t, SpectrumFrame::kSize> frame_{};
  size_t filled_ = 0;
  double frameTimeMs_ = 0;
  bool haveSequence_ = false;
  uint8_t sequence_ = 0;
  uint64_t gaps_ = 0;
};

} // namespace tul
