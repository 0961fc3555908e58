// The high-resolution clock of a program: a steady clock that never jumps, plus a settable time of
// day (the GPS sets it to GPS time). Time stamps of received blocks and time comparisons use it.
//
// Callers may rely on: msOfDay() advances with the steady clock from the last setMsOfDay() (or from
// the system's local time of day when never set), wraps at midnight, and is safe to call from any
// thread while another thread sets it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tul {

// Something that stamps received data; the unit belongs to the source (HighResClock: milliseconds
// of day; the default of the serial port: microseconds of the steady clock).
class TimeSource {
public:
  virtual ~TimeSource() = default;
  virtual uint64_t timeStamp() const = 0;
};

class HighResClock final : public TimeSource {
public:
  HighResClock();

  uint64_t msOfDay() const;
  void setMsOfDay(uint32_t ms);
  uint64_t timeStamp() const override { return msOfDay(); }

  // "hh:mm:ss.mmm" of a time of day in milliseconds.
  static std::string formatMsOfDay(uint64_t ms);

private:
  std::atomic<int64_t> offsetMs_; // time of day = steady milliseconds + offset
};

uint64_t steadyMicroseconds();

} // namespace tul
