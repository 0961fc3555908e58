// The records the data stream produces from the sensor's frames.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tul {

// One accepted EM data frame (type 0x14). Owned by the record queue until the owner takes it.
struct EmDataRecord {
  // Copy of the frame header (length byte to status byte) with the type changed to 0x16 and the length
  // increased by 4, as the document and the capture export expect it.
  std::array<uint8_t, 7> header{};
  double time = 0;           // sensor time in microseconds (a 40-bit count)
  float powerLine = 0;       // power-line value
  uint16_t word = 0;         // status word (groups the partial records of stepped frequency mode)
  int16_t count = 0;         // N as the frame announced it
  std::vector<float> values; // N/2 in-phase/quadrature pairs
  uint32_t line = 0;         // 0 when made
  uint32_t sequence = 0;     // records of this sensor accepted before this one

  uint8_t id() const { return header[2]; }
  uint8_t status() const { return header[6]; }
};

// One AUX text frame (type 0x15) once decoded (type 0xA5).
struct AuxRecord {
  std::array<uint8_t, 7> header{}; // type 0xA5, length + 4
  uint64_t timeUs = 0;
  uint16_t port = 0;
  std::string text; // at most 107 characters
  uint8_t id() const { return header[2]; }
};

} // namespace tul
