// CPacketHandler: keeps, per sensor, the values of the latest reply that carries a count and a list of
// 32-bit values: harmonic numbers (replies 0x25, 0x26) or floats (0x33 … 0x36, the current reports
// 0x79 and 0x7A). The float lists of 0x33 … 0x36 are also kept as four tables per sensor, one per code
// (IP coefficients, Q coefficients, IP offsets, Q offsets). One per document.
//
// Callers may rely on: replies whose sensor ID is 0 or above the number of sensors are ignored; a
// count larger than the values the reply carries takes only the values that are there.
#pragma once

#include "emtrak/acquisition/stream_messages.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tul {

class CPacketHandler {
public:
  explicit CPacketHandler(int sensors);

  // Takes a delivered reply; false when it is ignored (wrong ID, no count list, too short).
  bool handleReply(const ReplyDelivered &reply);

  const std::vector<uint32_t> &integers(int id) const {
    return sensors_.at(static_cast<size_t>(id)).integers;
  }
  const std::vector<float> &floats(int id) const { return sensors_.at(static_cast<size_t>(id)).floats; }
  // The table of one of the codes 0x33 … 0x36 (empty for other codes).
  const std::vector<float> &table(int id, uint8_t code) const;
  int sensorCount() const { return static_cast<int>(sensors_.size()) - 1; }

private:
  struct PerSensor {
    std::vector<uint32_t> integers;
    std::vector<float> floats;
    std::array<std::vector<float>, 4> tables;
  };
  std::vector<PerSensor> sensors_; // index 0 unused, so the index is the sensor ID
};

} // namespace tul
