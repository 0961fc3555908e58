/*
 * Keeps per sensor the latest list of 32-bit values a reply carries after its count. handleReply
 * stores integers or floats by reply type and copies floats of 0x33 to 0x36 into that code's
 * table, which table reads back.
 */
#include "emtrak/acquisition/packet_handler.h"

#include "common/frame/frame.h"

namespace tul {

namespace {

// Within a reply body (which starts at the packet's position 7): the count at position 8, the values
// from position 12.
constexpr size_t kCountOffset = 1;
constexpr size_t kValuesOffset = 5;

} // namespace

// One slot more than the sensor count, so the index is the ID. A negative count leaves only slot
// 0, so every reply is ignored.
CPacketHandler::CPacketHandler(int sensors) : sensors_(static_cast<size_t>(sensors < 0 ? 1 : sensors + 1)) {
}

const std::vector<float> &CPacketHandler::table(int id, uint8_t code) const {
  static const std::vector<float> kNone; // NOLINT: an immutable empty answer
  if (code < 0x33 || code > 0x36) {
    return kNone;
  }
  // Code 0x35 reads tables[2]; at() throws for an ID outside the slots.
  return sensors_.at(static_cast<size_t>(id)).tables[code - 0x33];
}

bool CPacketHandler::handleReply(const ReplyDelivered &reply) {
  const uint8_t id = reply.id();
  if (id == 0 || id >= sensors_.size()) {
    return false;
  }
  const uint8_t type = reply.type();
  const bool integersList = type == 0x25 || type == 0x26;
  const bool floatList = (type >= 0x33 && type <= 0x36) || type == 0x79 || type == 0x7A;
  const std::span<const uint8_t> body = reply.body();
  // At least 5 body bytes ensure the count at offset 1 is readable.
  if ((!integersList && !floatList) || body.size() < kValuesOffset) {
    return false;
  }
  const size_t announced = readU32(body.data() + kCountOffset);
  const size_t there = (body.size() - kValuesOffset) / 4;
  // A 13-byte body announcing 5 values holds (13 - 5) / 4 = 2, so only 2 are read.
  const size_t n = std::min(announced, there);
  PerSensor &sensor = sensors_[id];
  if (integersList) {
    sensor.integers.resize(n);
    for (size_t k = 0; k < n; ++k) {
      sensor.integers[k] = readU32(body.data() + kValuesOffset + 4 * k);
    }
  } else {
    sensor.floats.resize(n);
    for (size_t k = 0; k < n; ++k) {
      sensor.floats[k] = readF32(body.data() + kValuesOffset + 4 * k);
    }
    if (type >= 0x33 && type <= 0x36) {
      sensor.tables[type - 0x33] = sensor.floats;
    }
  }
  return true;
}

} // namespace tul
