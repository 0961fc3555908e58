// The records the capture reader hands on, and the interface of whoever takes them.
//
// A capture holds the frames exactly as the sensor sent them ('s', length, ..., 'e'); the reader takes a
// record to begin at the length byte, so the offsets below count from there (offset 0 = length byte,
// 1 = type, 2 = sensor ID, 3 = spare, 4-5 = checksum, 6 = status).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tul {

// Record types of a capture.
inline constexpr uint8_t kCaptureMarker = 0x07;
inline constexpr uint8_t kCaptureEmData = 0x14;   // EM data as the sensor sends it (40-bit time)
inline constexpr uint8_t kCaptureAuxText = 0x15;  // AUX port text as the sensor sends it
inline constexpr uint8_t kCaptureEmRecord = 0x16; // decoded EM record (double time)
inline constexpr uint8_t kCaptureBaseFrequency = 0x24;
inline constexpr uint8_t kCaptureFrequencyList = 0x25;
inline constexpr uint8_t kCaptureNoticeHeader = 0x61; // header only; nothing to export
inline constexpr uint8_t kCaptureRadarData = 0x70;    // radar-type data: N single values
inline constexpr uint8_t kCaptureRadarRecord = 0x71;  // decoded radar-type record
inline constexpr uint8_t kCaptureMode = 0x80;
inline constexpr uint8_t kCaptureSettings = 0x83;  // body only; nothing to export
inline constexpr uint8_t kCaptureAuxRecord = 0xA5; // AUX port record (double time, port, count, data)
inline constexpr uint8_t kCaptureLineStart = 0xFE;

// EM and radar records carry at most this many values into the export.
inline constexpr int kMaxEmValues = 110;

// An EM (0x16) or radar-type (0x71) record on its way to the writer.
struct CaptureRecord {
  uint8_t type = kCaptureEmRecord;
  uint8_t length = 0; // length byte of the decoded record (the frame's + 4)
  uint8_t sensorId = 0;
  uint8_t status = 0;
  double timeUs = 0; // sensor clock, microseconds
  float powerLine = 0;
  uint16_t word = 0;
  std::vector<float> values; // EM: in-phase/quadrature pairs; radar: single values
  int32_t line = 0;          // set by the exporter: line number and sample within the line
  uint32_t sample = 0;

  bool isRadar() const { return type == kCaptureRadarRecord; }
  // Whole value pairs (an odd last EM value has no partner and is not exported).
  size_t pairs() const { return values.size() / 2; }
};

// Data received on one of the sensor's AUX ports (or the PC-attached GPS, port 4). The payload is what
// the record's byte count announces, starting at offset 19: for text devices the text, for the
// spectrometer a sequence byte followed by the data bytes.
struct AuxRecord {
  double timeUs = 0;
  uint16_t port = 0;
  std::span<const uint8_t> payload;
};

// Takes the decoded records in capture order. A non-zero result stops reading and becomes the
// export's return code.
class CaptureSink {
public:
  virtual ~CaptureSink() = default;
  virtual int marker(uint32_t number) = 0;
  virtual int record(CaptureRecord &record) = 0;
  virtual int aux(const AuxRecord &record) = 0;
  virtual int baseFrequency(uint16_t hertz) = 0;
  virtual int frequencyList(std::span<const uint32_t> harmonics) = 0;
  virtual int mode(uint16_t mode) = 0;
  virtual int lineStart(uint16_t line) = 0;
};

} // namespace tul
