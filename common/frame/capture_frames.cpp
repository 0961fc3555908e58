/*
 * Builds the capture-only frames the header lists. Each builder lays out a body with the
 * little-endian append helpers and passes it to makeFrame, which adds the header, checksum and end
 * byte. L is always 7 plus the body length, and that fixes every length given in the header.
 */
#include "common/frame/capture_frames.h"

#include "common/frame/frame.h"

#include <bit>
#include <cstring>

namespace tul {
namespace {

inline constexpr uint8_t kMarker = 0x07;
inline constexpr uint8_t kBaseFrequency = 0x24;
inline constexpr uint8_t kFrequencyList = 0x25;
inline constexpr uint8_t kRadarData = 0x70;
inline constexpr uint8_t kMode = 0x80;
inline constexpr uint8_t kLineStart = 0xFE;

} // namespace

// Bodies start at the frame's offset 8, which is offset 7 counted from the length byte: the byte
// there is padding in front of the 32-bit fields.

std::vector<uint8_t> makeMarkerFrame(uint8_t id, uint32_t number) {
  std::vector<uint8_t> body{0};
  appendU32(body, number);
  return makeFrame(kMarker, id, 0, body);
}

std::vector<uint8_t> makeBaseFrequencyFrame(uint8_t id, uint16_t hertz, uint16_t averaging) {
  std::vector<uint8_t> body{0};
  appendU16(body, hertz);
  appendU16(body, averaging);
  // The pad byte and two 16-bit values make 5 bytes; zero-filling to 11 gives the fixed L = 18.
  body.resize(11, 0);
  return makeFrame(kBaseFrequency, id, 0, body);
}

std::vector<uint8_t> makeFrequencyListFrame(uint8_t id, std::span<const uint32_t> harmonics) {
  std::vector<uint8_t> body{0};
  // A count n gives a body of 5 + 4n bytes, so L = 12 + 4n; n = 3 gives 24.
  appendU32(body, static_cast<uint32_t>(harmonics.size()));
  for (const uint32_t h : harmonics) {
    appendU32(body, h);
  }
  return makeFrame(kFrequencyList, id, 0, body);
}

std::vector<uint8_t> makeModeFrame(uint8_t id, uint16_t mode) {
  std::vector<uint8_t> body{0};
  appendU16(body, mode);
  return makeFrame(kMode, id, 0, body);
}

std::vector<uint8_t> makeLineStartFrame(uint16_t line) {
  // Body byte 3 sits at frame offset 11, which is offset 10 from the length byte; the 29-byte body
  // gives L = 36.
  std::vector<uint8_t> body(29, 0);
  body[3] = static_cast<uint8_t>(line & 0xFF);
  body[4] = static_cast<uint8_t>(line >> 8);
  return makeFrame(kLineStart, 0, 0, body);
}

std::vector<uint8_t> makeAuxRecordFrame(double timeUs, uint16_t port, std::string_view data) {
  // The body is 13 + n bytes (pad, time, port, count, data, zero byte), so L = 20 + n, at most
  // 128.
  constexpr size_t kDataRoom = 108;
  if (data.size() > kDataRoom) {
    data = data.substr(0, kDataRoom);
  }
  std::vector<uint8_t> body{0};
  // The double's bit pattern goes out as eight little-endian bytes, low word first.
  const auto bits = std::bit_cast<uint64_t>(timeUs);
  appendU32(body, static_cast<uint32_t>(bits & 0xFFFFFFFFu));
  appendU32(body, static_cast<uint32_t>(bits >> 32));
  appendU16(body, port);
  body.push_back(static_cast<uint8_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  body.push_back(0);
  std::vector<uint8_t> frame = makeFrame(kTypeAuxRecord, 0, 0, body);
  frame[5] = frame[6] = 0; // the record is made on the PC: no link checksum
  return frame;
}

std::vector<uint8_t> makeRadarFrame(uint8_t id, uint8_t status, uint64_t timeUs, float powerLine,
                                    std::span<const float> values) {
  std::vector<uint8_t> body;
  appendTime40(body, timeUs);
  appendF32(body, powerLine);
  appendU16(body, 0);
  // The body is 13 + 4N bytes and L = 20 + 4N: N = 58 gives 252, but N = 59 gives 256, above 255,
  // so makeFrame returns empty.
  appendU16(body, static_cast<uint16_t>(values.size()));
  for (const float v : values) {
    appendF32(body, v);
  }
  return makeFrame(kRadarData, id, status, body);
}

} // namespace tul
