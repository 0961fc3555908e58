// The packets that carry a configuration set to and from the sensor: the commands that upload a set
// and the answers to the configuration read requests. The acquisition program encodes commands and
// decodes answers; the sensor simulator decodes commands and encodes answers, so both sides share this
// one description of the bytes.
//
// A packet is the frame without its start and end byte: position 0 is the length L (the packet's
// size), 1 the code, 2 the sensor ID, 3 the tag, 4-5 the checksum, 6 the first parameter (the status
// in answers); multi-byte values are little-endian. Encoders leave ID, tag and checksum 0 (frameOf
// fills ID and checksum); decoders read only what lies inside both the packet and its length byte
// and refuse a packet whose fields or counts reach beyond that.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/config/tul_config.h"

namespace tul {

using ConfigPacket = std::vector<std::uint8_t>;

// Command codes of the configuration upload.
enum ConfigCommand : std::uint8_t {
  kCmdSystemParameters = 0x15,
  kCmdBasePeriod = 0x16,
  kCmdReceiveFrequencies = 0x17,
  kCmdTransmitFrequencies = 0x18,
  kCmdCorrectionCoefIP = 0x27,
  kCmdCorrectionCoefQ = 0x28,
  kCmdCorrectionOffsetIP = 0x29,
  kCmdCorrectionOffsetQ = 0x30,
  kCmdLabel = 0x42,
  kCmdGains = 0x59,
  kCmdMovingFilters = 0x71,
  kCmdTxMonitoring = 0x7B,
  kCmdFrequencyMode = 0x7F,
};

// Answer codes of the configuration read.
enum ConfigAnswer : std::uint8_t {
  kAnsSystemParameters = 0x23,
  kAnsBasePeriod = 0x24,
  kAnsReceiveFrequencies = 0x25,
  kAnsTransmitFrequencies = 0x26,
  kAnsLabel = 0x40,
  kAnsCorrectionCoefIP = 0x33,
  kAnsCorrectionCoefQ = 0x34,
  kAnsCorrectionOffsetIP = 0x35,
  kAnsCorrectionOffsetQ = 0x36,
  kAnsGains = 0x5A,
  kAnsMovingFilters = 0x72,
  kAnsTxMonitoring = 0x7C,
  kAnsFrequencyMode = 0x80,
  kAnsOperationMode = 0x87,
};

// The longest label the sensor holds.
inline constexpr std::size_t kMaxLabelLength = 19;

// ---- commands -----------------------------------------------------------------------------------

ConfigPacket encodeSystemParameters(const SYSTEMCFG &sys); // 0x15, 48 bytes
// 0x16, 16 bytes: 16-bit baseperiod at 6 and baseperiodaver at 8. The upload decides what it sends
// (stepped mode sends an averaging factor of 1), so both come as arguments.
ConfigPacket encodeBasePeriod(std::int32_t baseperiod, std::int32_t baseperiodaver);
// 0x17 / 0x18: count at 8, the harmonic numbers from 12.
ConfigPacket encodeFrequencyList(ConfigCommand code, std::span<const std::int32_t> harmonics);
// 0x27, 0x28, 0x29, 0x30: count at 8, the floats from 12. rows is the table's row count (aFreq); a
// value list shorter than that is sent with 0.0 in the missing places, a longer one is cut.
ConfigPacket encodeCorrectionValues(ConfigCommand code, std::span<const float> values, std::size_t rows);
ConfigPacket encodeLabel(const std::string &label);                 // 0x42, 26 bytes, at most 19 characters
ConfigPacket encodeGains(std::int32_t bxGain, std::int32_t rxGain); // 0x59: bxGain at 6, rxGain at 7
ConfigPacket encodeMovingFilters(std::uint8_t movmean, std::uint8_t movmedian); // 0x71
// 0x7B: TxIcal at 8 and TxErrThres at 12; a threshold of 1.0 or more is sent as 0.9.
ConfigPacket encodeTxMonitoring(const MISCCFG &misc);
// 0x7F: the packet carries 0xFF in its ID byte; sending writes the addressed sensor's ID over it.
ConfigPacket encodeFrequencyMode(std::uint8_t freqMode);

// What the sensor does with a configuration command: the fields it sets in the addressed section.
// A receive list also becomes the section's correction.aFreq, as the sensor reports it back that way.
// Returns false, leaving set alone, for another code or a malformed packet.
bool applyConfigCommand(std::span<const std::uint8_t> packet, CTULConfig &set);

// ---- answers ------------------------------------------------------------------------------------

// The answer to a configuration read request, built from the section the sensor holds. Returns
// nothing for a code that is not a configuration answer.
std::optional<ConfigPacket> encodeConfigAnswer(ConfigAnswer code, const CTULConfig &set);

enum class AnswerDecode { Applied, NotConfigAnswer, Malformed };

// Takes a configuration answer into the current set. A malformed answer leaves set unchanged.
// 0x24 stores an averaging factor of 0 or less as 1.
AnswerDecode applyConfigAnswer(std::span<const std::uint8_t> packet, CTULConfig &set);

// ---- frames -------------------------------------------------------------------------------------

// The frame of a packet: 's', the packet with the sensor ID and the checksum filled in, 'e'.
std::vector<std::uint8_t> frameOf(const ConfigPacket &packet, std::uint8_t sensorId);

// The packet inside a frame, or nothing when the start byte, the length or the end byte is wrong.
std::optional<ConfigPacket> packetOf(std::span<const std::uint8_t> frame);

} // namespace tul
