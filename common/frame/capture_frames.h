// Frames that capture files hold besides the sensor's EM data and AUX text: what the exporter reads
// and what generated captures (tests, benchmarks, the simulator) write. Each builder returns a whole
// frame ('s' ... 'e'); the offsets below count from the length byte, as the exporter reads them.
//
//   marker          0x07, L = 12: 32-bit marker number at 8
//   base frequency  0x24, L = 18: 16-bit base frequency at 8, 16-bit averaging at 10
//   frequency list  0x25, L = 12 + 4n: 32-bit count n at 8, n 32-bit harmonic numbers from 12
//   mode            0x80, L = 10: 16-bit acquisition mode at 8 (0 all frequencies, 1 stepped)
//   line start      0xFE, L = 36: 16-bit line number at 10
//   AUX record      0xA5, L = n + 20: bytes 2-6 zero, time (double, µs) at 8, 16-bit port at 16,
//                   count n at 18, n data bytes from 19 and a zero byte (the PC-attached GPS's record)
//   radar data      0x70, L = 20 + 4N: as EM data, with N single values (at most 58 fit a frame)
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tul {

std::vector<uint8_t> makeMarkerFrame(uint8_t id, uint32_t number);
std::vector<uint8_t> makeBaseFrequencyFrame(uint8_t id, uint16_t hertz, uint16_t averaging = 1);
std::vector<uint8_t> makeFrequencyListFrame(uint8_t id, std::span<const uint32_t> harmonics);
std::vector<uint8_t> makeModeFrame(uint8_t id, uint16_t mode);
std::vector<uint8_t> makeLineStartFrame(uint16_t line);
// Data of at most 108 bytes (more is cut).
std::vector<uint8_t> makeAuxRecordFrame(double timeUs, uint16_t port, std::string_view data);
// Empty when the values do not fit a frame.
std::vector<uint8_t> makeRadarFrame(uint8_t id, uint8_t status, uint64_t timeUs, float powerLine,
                                    std::span<const float> values);

} // namespace tul
