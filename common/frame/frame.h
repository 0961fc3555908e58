// The sensor-link frame, shared by everything that reads or writes the link or a capture file.
//
//   offset 0      's' (0x73)
//   offset 1      length L: bytes from offset 1 up to, not including, the end byte
//   offset 2      type (command or reply code)
//   offset 3      sensor ID (1-based; 0 in a command addresses all sensors)
//   offset 4      spare (0 in commands built here; some commands carry a caller value)
//   offset 5..6   checksum, little-endian (computed for commands, not checked on receipt)
//   offset 7      status byte (0 = OK in replies; the parameter of a 7-byte command)
//   offset 8..L   body
//   offset L + 1  'e' (0x65)
// A frame is L + 2 bytes long; all numbers are little-endian.
//
// This module builds frames (commands, and the replies a simulated sensor or a generated capture
// needs), decodes the EM data body, and finds frames in a byte stream (FrameFinder), counting what it
// had to skip. It knows nothing of ports, threads or what the codes mean to the sensor.
#pragma once

#include "common/io/gbuffer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tul {

inline constexpr uint8_t kFrameStart = 's';
inline constexpr uint8_t kFrameEnd = 'e';
inline constexpr size_t kFrameHeaderSize = 7; // length byte to status byte
inline constexpr size_t kFrameMaxLength = 255;

// Frame types the suite builds or decodes by name.
inline constexpr uint8_t kTypePowerNotice = 0x01;
inline constexpr uint8_t kTypeEmData = 0x14;
inline constexpr uint8_t kTypeAuxText = 0x15;
inline constexpr uint8_t kTypeEmRecord = 0x16; // an EM data frame once decoded (header length + 4)
inline constexpr uint8_t kTypeAcknowledge = 0x20;
inline constexpr uint8_t kTypeAuxRecord = 0xA5; // an AUX text frame once decoded (header length + 4)

// Longest AUX text kept in a decoded AUX record.
inline constexpr size_t kAuxTextMax = 107;
// Values whose magnitude reaches this are not measurements; a frame holding one is rejected.
inline constexpr float kEmValueLimit = 1e30f;

// The link checksum over the L bytes from the length byte, with the checksum bytes taken as 0: the
// sum of little-endian 16-bit words (an odd last byte added as a byte), 16-bit wrap-around, inverted.
// frame points at the 's'; frame[1] is L and frame must hold L + 1 bytes.
uint16_t frameChecksum(const uint8_t *frame);

// Writes L, the checksum and the end byte into a frame whose type, ID, spare, status and body are set
// (frame.size() - 2 becomes L). Returns false when the frame is too short (< 8) or too long (L > 255).
bool finishFrame(std::vector<uint8_t> &frame);

// A frame of the given type, ID and body: status at offset 7, body from offset 8.
std::vector<uint8_t> makeFrame(uint8_t type, uint8_t id, uint8_t status, std::span<const uint8_t> body,
                               uint8_t spare = 0);

// A short command: L = 6 (no parameter) or 7 (one parameter at offset 7), byte 4 = spareValue.
std::vector<uint8_t> makeShortCommand(uint8_t id, uint8_t length, uint8_t code, uint8_t parameter = 0,
                                      uint8_t spareValue = 0);

// The body of an EM data frame (type 0x14) and the frame itself.
struct EmData {
  uint64_t timeUs = 0;       // 40-bit sensor time stamp, microseconds
  float powerLine = 0;       // power-line value
  uint16_t word = 0;         // status word
  int16_t count = 0;         // N: number of float values announced
  std::vector<float> values; // N/2 in-phase/quadrature pairs (2 * (N/2) floats)
};

std::vector<uint8_t> makeEmDataFrame(uint8_t id, uint8_t status, const EmData &data);

// AUX text frame (type 0x15): 5-byte time stamp, a 16-bit port number, the text length byte, the text.
// The text is cut to the 240 bytes a frame can carry.
std::vector<uint8_t> makeAuxTextFrame(uint8_t id, uint64_t timeUs, uint16_t port, std::string_view text);

// Read-only view of one complete frame (from 's' through 'e').
class FrameView {
public:
  explicit FrameView(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t length() const { return bytes_[1]; }
  uint8_t type() const { return bytes_[2]; }
  uint8_t id() const { return bytes_[3]; }
  uint8_t spare() const { return bytes_[4]; }
  uint16_t checksum() const { return static_cast<uint16_t>(bytes_[5] | bytes_[6] << 8); }
  uint8_t status() const { return bytes_.size() > 8 ? bytes_[7] : 0; }
  // The 7 header bytes (length byte to status byte).
  std::span<const uint8_t> header() const { return bytes_.subspan(1, kFrameHeaderSize); }
  // The body (offset 8 up to the end byte); empty for frames of fewer than 8 header bytes.
  std::span<const uint8_t> body() const {
    return bytes_.size() > 9 ? bytes_.subspan(8, bytes_.size() - 9) : std::span<const uint8_t>();
  }
  std::span<const uint8_t> bytes() const { return bytes_; }

private:
  std::span<const uint8_t> bytes_;
};

// Why an EM data frame was not turned into a record.
enum class EmDecodeError {
  None,
  TooShort,       // the body is shorter than its fixed 13 bytes
  LengthMismatch, // L - 20 differs from 8 * (N / 2), or N is negative
  BadValue,       // a value is not finite or its magnitude reaches 1e30
};

// Decodes the body of a type 0x14 frame. The frame is valid when L - 20 == 8 * (N / 2) (N / 2 pairs
// follow; an odd N leaves its last value out) and every value is finite and below 1e30 in magnitude.
EmDecodeError decodeEmData(const FrameView &frame, EmData &out);

// Little-endian field access for frame bodies.
inline uint16_t readU16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t readU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
float readF32(const uint8_t *p);
void appendU16(std::vector<uint8_t> &out, uint16_t v);
void appendU32(std::vector<uint8_t> &out, uint32_t v);
void appendF32(std::vector<uint8_t> &out, float v);
// The 40-bit time stamp: bits 32-39 first, then bits 0-31 little-endian.
void appendTime40(std::vector<uint8_t> &out, uint64_t timeUs);
uint64_t readTime40(const uint8_t *p);

// Counters of a frame search.
struct FramerCounters {
  uint64_t skippedBytes = 0; // bytes passed over while looking for a frame start
  uint64_t syncLosses = 0;   // times the stream left frame sync: runs of skipped bytes, however they arrived
  uint64_t badFrames = 0;    // an 's' whose announced end was not 'e'
};

// Finds frames in a CGBuffer that fills as bytes arrive:
//  - a single 'e' at the read position (the end of the frame before) is passed over;
//  - the buffer is scanned for 's'; with fewer than 8 bytes from it, or fewer than L + 2, the search
//    waits for more data (the bytes before the 's' are consumed and counted);
//  - when the byte at 's' + L + 1 is 'e' the frame is found; otherwise that 's' counts as a bad frame
//    and the scan goes on one byte later.
// An announced length below 7 cannot hold a header, so such an 's' counts as a bad frame too; this
// keeps a stray "s\x02?e" from being taken as a frame whose header runs past its end.
class FrameFinder {
public:
  // On success returns L and leaves the read position on the 's' with the whole frame (L + 2 bytes)
  // unread; the caller reads or consumes it. Returns nullopt when more data is needed.
  std::optional<uint8_t> find(CGBuffer &buffer);

  // Finds a frame and moves it, from 's' through 'e', into frame.
  bool next(CGBuffer &buffer, std::vector<uint8_t> &frame);

  const FramerCounters &counters() const { return counters_; }
  void resetCounters() { counters_ = {}; }

private:
  void noteSkipped(size_t n);

  FramerCounters counters_;
  bool skipping_ = false; // inside a run of skipped bytes: one sync loss per run
};

} // namespace tul
