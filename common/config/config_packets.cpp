/*
 * Builds and reads configuration packets. Byte 0 holds the total length, byte 1 the command or
 * answer code, multi-byte fields are little-endian, and floats travel as their raw bits. Encoders
 * fill zeroed packets of fixed or capped length. applyConfigCommand and applyConfigAnswer read
 * through PacketView, which limits reads to both the length byte and the bytes held. They write
 * only the fields a packet carries, and a rejected packet leaves the set as it was. frameOf and
 * packetOf add and strip the start and end bytes around a packet.
 */
#include "common/config/config_packets.h"

#include <algorithm>
#include <cstring>

#include "common/frame/frame.h"

namespace tul {

namespace {

// The shortest packet accepted, and the length from which frameOf fills in the sensor id.
constexpr std::size_t kHeaderLength = 7;
// Lists keep their count at byte 8 and their values from byte 12, four bytes each.
constexpr std::size_t kListStart = 12;
// The largest packet a one-byte length can describe.
constexpr std::size_t kMaxPacketLength = kFrameMaxLength;

// Zero-filled, so unwritten fields and label tails go out as zeros. The length byte keeps only the
// low 8 bits of length.
ConfigPacket blankPacket(std::uint8_t code, std::size_t length) {
  ConfigPacket packet(length, 0);
  packet[0] = static_cast<std::uint8_t>(length);
  packet[1] = code;
  return packet;
}

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void put16(ConfigPacket &p, std::size_t at, std::uint16_t value) {
  p[at] = static_cast<std::uint8_t>(value);
  p[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(ConfigPacket &p, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    p[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// memcpy copies the float's bits without breaking aliasing rules.
void putFloat(ConfigPacket &p, std::size_t at, float value) {
  std::uint32_t raw = 0;
  std::memcpy(&raw, &value, sizeof raw);
  put32(p, at, raw);
}

// The readable part of a received packet: no further than its length byte says, nor than it holds.
class PacketView {
public:
  // Sees only the first min(size, byte 0) bytes; a 40-byte buffer whose length byte is 16 gives 16
  // readable bytes. An empty span stays empty.
  explicit PacketView(std::span<const std::uint8_t> packet)
      : bytes_(packet.first(packet.empty() ? 0 : std::min<std::size_t>(packet.size(), packet[0]))) {}

  std::size_t size() const { return bytes_.size(); }
  // holds(16, 32), for example, needs at least 48 readable bytes.
  bool holds(std::size_t at, std::size_t n) const { return at + n <= bytes_.size(); }
  // With fewer than 2 bytes the code reads as 0, which falls to the default cases.
  std::uint8_t code() const { return bytes_.size() > 1 ? bytes_[1] : 0; }
  // The accessors do no bounds checks; callers must check holds first.
  std::uint8_t u8(std::size_t at) const { return bytes_[at]; }
  std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  std::uint32_t u32(std::size_t at) const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value |= static_cast<std::uint32_t>(bytes_[at + i]) << (8 * i);
    }
    return value;
  }
  float f32(std::size_t at) const {
    const std::uint32_t raw = u32(at);
    float value = 0.0f;
    std::memcpy(&value, &raw, sizeof value);
    return value;
  }
  // Stops at a NUL, at the end of the view or at maxLength characters, whichever comes first.
  std::string text(std::size_t at, std::size_t maxLength) const {
    std::string out;
    for (std::size_t i = at; i < bytes_.size() && out.size() < maxLength && bytes_[i] != 0; ++i) {
      out += static_cast<char>(bytes_[i]);
    }
    return out;
  }

  // A counted list at 8 with its values from 12; false when the count reaches beyond the packet.
  template <typename T>
  bool list(std::vector<T> &values) const {
    if (!holds(8, 4)) {
      return false;
    }
    // The count is widened to 64 bits, so n*4 cannot wrap for a count near 2^32. A count of 3
    // needs 24 bytes.
    const std::uint64_t n = u32(8);
    if (kListStart + n * 4 > bytes_.size()) {
      return false;
    }
    values.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint32_t raw = u32(kListStart + 4 * i);
      // The raw bits are copied into T, so int32 and float lists share this reader.
      std::memcpy(&values[i], &raw, 4);
    }
    return true;
  }

private:
  std::span<const std::uint8_t> bytes_;
};

template <typename T>
ConfigPacket listPacket(std::uint8_t code, std::span<const T> values) {
  // A one-byte length holds at most 60 values; longer lists are cut so the length stays true.
  const std::size_t n = std::min(values.size(), (kMaxPacketLength - kListStart) / 4);
  ConfigPacket packet = blankPacket(code, kListStart + 4 * n);
  put32(packet, 8, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, &values[i], 4);
    put32(packet, kListStart + 4 * i, raw);
  }
  return packet;
}

// Model at 7, fs at 8, nfs at 12 and eight floats from 16, for 48 bytes. readSystem reads the same
// offsets.
ConfigPacket systemPacket(std::uint8_t code, const SYSTEMCFG &sys) {
  ConfigPacket packet = blankPacket(code, 48);
  packet[7] = static_cast<std::uint8_t>(sys.TULtype);
  put32(packet, 8, static_cast<std::uint32_t>(sys.fs));
  put32(packet, 12, static_cast<std::uint32_t>(sys.nfs));
  std::size_t at = 16;
  for (float value : {sys.LH, sys.rcoil, sys.rfet, sys.rbatt, sys.v, sys.imax, sys.gfact, sys.pwln}) {
    putFloat(packet, at, value);
    at += 4;
  }
  return packet;
}

// Bytes 16..47 cover every earlier offset as well. On failure sys is untouched, and callers pass a
// copy.
bool readSystem(const PacketView &in, SYSTEMCFG &sys) {
  if (!in.holds(16, 32)) {
    return false;
  }
  sys.TULtype = static_cast<char>(in.u8(7));
  sys.fs = static_cast<std::int32_t>(in.u32(8));
  sys.nfs = static_cast<std::int32_t>(in.u32(12));
  float *fields[] = {&sys.LH, &sys.rcoil, &sys.rfet, &sys.rbatt, &sys.v, &sys.imax, &sys.gfact, &sys.pwln};
  std::size_t at = 16;
  for (float *field : fields) {
    *field = in.f32(at);
    at += 4;
  }
  return true;
}

// Maps a command or an answer code to the same column. Callers only pass the four correction
// codes, so the null result is never dereferenced.
std::vector<float> *correctionColumn(CORRECTION &table, std::uint8_t code) {
  switch (code) {
  case kCmdCorrectionCoefIP:
  case kAnsCorrectionCoefIP:
    return &table.aCoefIP;
  case kCmdCorrectionCoefQ:
  case kAnsCorrectionCoefQ:
    return &table.aCoefQ;
  case kCmdCorrectionOffsetIP:
  case kAnsCorrectionOffsetIP:
    return &table.aOffsetIP;
  case kCmdCorrectionOffsetQ:
  case kAnsCorrectionOffsetQ:
    return &table.aOffsetQ;
  default:
    return nullptr;
  }
}

} // namespace

ConfigPacket encodeSystemParameters(const SYSTEMCFG &sys) {
  return systemPacket(kCmdSystemParameters, sys);
}

// Both values are cut to 16 bits at offsets 6 and 8, which applyConfigCommand reads back.
ConfigPacket encodeBasePeriod(std::int32_t baseperiod, std::int32_t baseperiodaver) {
  ConfigPacket packet = blankPacket(kCmdBasePeriod, 16);
  put16(packet, 6, static_cast<std::uint16_t>(baseperiod));
  put16(packet, 8, static_cast<std::uint16_t>(baseperiodaver));
  return packet;
}

ConfigPacket encodeFrequencyList(ConfigCommand code, std::span<const std::int32_t> harmonics) {
  return listPacket(code, harmonics);
}

// Sends exactly rows values. Three values with rows 5 give those three and two 0.0; extra values
// are dropped, and listPacket may cut further.
ConfigPacket encodeCorrectionValues(ConfigCommand code, std::span<const float> values, std::size_t rows) {
  std::vector<float> sent(values.begin(),
                          values.begin() + static_cast<std::ptrdiff_t>(std::min(rows, values.size())));
  sent.resize(rows, 0.0f);
  return listPacket(code, std::span<const float>(sent));
}

// At most kMaxLabelLength characters from byte 6; the answer form uses byte 7 and 27 bytes.
ConfigPacket encodeLabel(const std::string &label) {
  ConfigPacket packet = blankPacket(kCmdLabel, 26);
  const std::size_t n = std::min(label.size(), kMaxLabelLength);
  std::copy_n(label.begin(), n, packet.begin() + 6);
  return packet;
}

ConfigPacket encodeGains(std::int32_t bxGain, std::int32_t rxGain) {
  ConfigPacket packet = blankPacket(kCmdGains, 8);
  packet[6] = static_cast<std::uint8_t>(bxGain);
  packet[7] = static_cast<std::uint8_t>(rxGain);
  return packet;
}

ConfigPacket encodeMovingFilters(std::uint8_t movmean, std::uint8_t movmedian) {
  ConfigPacket packet = blankPacket(kCmdMovingFilters, 10);
  put16(packet, 6, movmean);
  put16(packet, 8, movmedian);
  return packet;
}

ConfigPacket encodeTxMonitoring(const MISCCFG &misc) {
  ConfigPacket packet = blankPacket(kCmdTxMonitoring, 16);
  putFloat(packet, 8, misc.TxIcal);
  // A threshold of 1.0 or more is sent as 0.9.
  putFloat(packet, 12, misc.TxErrThres >= 1.0f ? 0.9f : misc.TxErrThres);
  return packet;
}

ConfigPacket encodeFrequencyMode(std::uint8_t freqMode) {
  ConfigPacket packet = blankPacket(kCmdFrequencyMode, 8);
  packet[2] = 0xFF;
  put16(packet, 6, freqMode);
  return packet;
}

// Returns false for short packets, unknown codes or missing fields.
bool applyConfigCommand(std::span<const std::uint8_t> packet, CTULConfig &set) {
  const PacketView in(packet);
  if (in.size() < kHeaderLength) {
    return false;
  }
  const std::uint8_t code = in.code();
  switch (code) {
  case kCmdSystemParameters: {
    // Decodes into a copy, so a short packet cannot leave half the fields changed.
    SYSTEMCFG sys = set.sSystemcfg;
    if (!readSystem(in, sys)) {
      return false;
    }
    set.sSystemcfg = sys;
    return true;
  }
  case kCmdBasePeriod:
    if (!in.holds(6, 4)) {
      return false;
    }
    set.baseperiod = in.u16(6);
    set.baseperiodaver = in.u16(8);
    return true;
  case kCmdReceiveFrequencies:
  case kCmdTransmitFrequencies: {
    std::vector<std::int32_t> list;
    if (!in.list(list)) {
      return false;
    }
    // A receive list also becomes the correction table's frequencies; a transmit list sets only
    // TxFreqArray.
    if (code == kCmdReceiveFrequencies) {
      set.correction.aFreq = list;
      set.RxFreqArray = std::move(list);
    } else {
      set.TxFreqArray = std::move(list);
    }
    return true;
  }
  case kCmdCorrectionCoefIP:
  case kCmdCorrectionCoefQ:
  case kCmdCorrectionOffsetIP:
  case kCmdCorrectionOffsetQ: {
    std::vector<float> values;
    if (!in.list(values)) {
      return false;
    }
    *correctionColumn(set.correction, code) = std::move(values);
    return true;
  }
  case kCmdLabel:
    // No length check is needed: text stops at the end of the view, giving an empty label for a
    // 7-byte packet.
    set.label = in.text(6, kMaxLabelLength);
    return true;
  case kCmdGains:
    if (!in.holds(6, 2)) {
      return false;
    }
    set.bxGain = in.u8(6);
    set.rxGain = in.u8(7);
    return true;
  case kCmdMovingFilters:
    if (!in.holds(6, 4)) {
      return false;
    }
    // 16-bit values above 255 are clamped, not wrapped: 300 gives 255.
    set.movmean = static_cast<std::uint8_t>(std::min<std::uint16_t>(in.u16(6), 255));
    set.movmedian = static_cast<std::uint8_t>(std::min<std::uint16_t>(in.u16(8), 255));
    return true;
  case kCmdTxMonitoring:
    if (!in.holds(8, 8)) {
      return false;
    }
    set.sMisccfg.TxIcal = in.f32(8);
    set.sMisccfg.TxErrThres = in.f32(12);
    return true;
  case kCmdFrequencyMode:
    if (!in.holds(6, 2)) {
      return false;
    }
    set.freqMode = static_cast<std::uint8_t>(std::min<std::uint16_t>(in.u16(6), 255));
    return true;
  default:
    return false;
  }
}

// Codes outside the switch give nullopt.
std::optional<ConfigPacket> encodeConfigAnswer(ConfigAnswer code, const CTULConfig &set) {
  switch (code) {
  case kAnsSystemParameters:
    return systemPacket(code, set.sSystemcfg);
  case kAnsBasePeriod: {
    ConfigPacket packet = blankPacket(code, 18);
    put16(packet, 8, static_cast<std::uint16_t>(set.baseperiod));
    put16(packet, 10, static_cast<std::uint16_t>(set.baseperiodaver));
    put16(packet, 14, static_cast<std::uint16_t>(set.spareInt1));
    put16(packet, 16, static_cast<std::uint16_t>(set.spareInt2));
    return packet;
  }
  case kAnsReceiveFrequencies:
    return listPacket(code, std::span<const std::int32_t>(set.RxFreqArray));
  case kAnsTransmitFrequencies:
    return listPacket(code, std::span<const std::int32_t>(set.TxFreqArray));
  case kAnsCorrectionCoefIP:
  case kAnsCorrectionCoefQ:
  case kAnsCorrectionOffsetIP:
  case kAnsCorrectionOffsetQ: {
    // correctionColumn needs a mutable table, so a copy is used and set stays const.
    CORRECTION table = set.correction;
    return listPacket(code, std::span<const float>(*correctionColumn(table, code)));
  }
  case kAnsLabel: {
    ConfigPacket packet = blankPacket(code, 27);
    std::copy_n(set.label.begin(), std::min(set.label.size(), kMaxLabelLength), packet.begin() + 7);
    return packet;
  }
  case kAnsGains: {
    ConfigPacket packet = blankPacket(code, 10);
    packet[8] = static_cast<std::uint8_t>(set.bxGain);
    packet[9] = static_cast<std::uint8_t>(set.rxGain);
    return packet;
  }
  case kAnsMovingFilters: {
    ConfigPacket packet = blankPacket(code, 12);
    // movmean at 8 and movmedian at 10, the offsets applyConfigAnswer reads.
    packet[8] = set.movmean;
    packet[10] = set.movmedian;
    return packet;
  }
  case kAnsTxMonitoring: {
    ConfigPacket packet = blankPacket(code, 16);
    putFloat(packet, 8, set.sMisccfg.TxIcal);
    putFloat(packet, 12, set.sMisccfg.TxErrThres);
    return packet;
  }
  case kAnsFrequencyMode:
  case kAnsOperationMode: {
    ConfigPacket packet = blankPacket(code, 9);
    packet[8] = code == kAnsFrequencyMode ? set.freqMode : set.OMMode;
    return packet;
  }
  }
  return std::nullopt;
}

// The first switch separates packets that are not configuration answers from answers that are too
// short or lack fields.
AnswerDecode applyConfigAnswer(std::span<const std::uint8_t> packet, CTULConfig &set) {
  const PacketView in(packet);
  const std::uint8_t code = in.code();
  switch (code) {
  case kAnsSystemParameters:
  case kAnsBasePeriod:
  case kAnsReceiveFrequencies:
  case kAnsTransmitFrequencies:
  case kAnsLabel:
  case kAnsCorrectionCoefIP:
  case kAnsCorrectionCoefQ:
  case kAnsCorrectionOffsetIP:
  case kAnsCorrectionOffsetQ:
  case kAnsGains:
  case kAnsMovingFilters:
  case kAnsTxMonitoring:
  case kAnsFrequencyMode:
  case kAnsOperationMode:
    break;
  default:
    return AnswerDecode::NotConfigAnswer;
  }
  if (in.size() < kHeaderLength) {
    return AnswerDecode::Malformed;
  }
  switch (code) {
  case kAnsSystemParameters: {
    SYSTEMCFG sys = set.sSystemcfg;
    if (!readSystem(in, sys)) {
      return AnswerDecode::Malformed;
    }
    set.sSystemcfg = sys;
    break;
  }
  case kAnsBasePeriod: {
    if (!in.holds(8, 10)) {
      return AnswerDecode::Malformed;
    }
    // Read as signed 16-bit: 0, or any value from 0x8000 upward, stores 1 instead.
    const auto average = static_cast<std::int16_t>(in.u16(10));
    set.baseperiod = in.u16(8);
    set.baseperiodaver = average <= 0 ? 1 : average;
    set.spareInt1 = in.u16(14);
    set.spareInt2 = in.u16(16);
    break;
  }
  case kAnsReceiveFrequencies:
  case kAnsTransmitFrequencies: {
    std::vector<std::int32_t> list;
    if (!in.list(list)) {
      return AnswerDecode::Malformed;
    }
    if (code == kAnsReceiveFrequencies) {
      set.correction.aFreq = list;
      set.RxFreqArray = std::move(list);
    } else {
      set.TxFreqArray = std::move(list);
    }
    break;
  }
  case kAnsCorrectionCoefIP:
  case kAnsCorrectionCoefQ:
  case kAnsCorrectionOffsetIP:
  case kAnsCorrectionOffsetQ: {
    std::vector<float> values;
    if (!in.list(values)) {
      return AnswerDecode::Malformed;
    }
    *correctionColumn(set.correction, code) = std::move(values);
    break;
  }
  case kAnsLabel:
    set.label = in.text(7, kMaxLabelLength);
    break;
  case kAnsGains:
    if (!in.holds(8, 2)) {
      return AnswerDecode::Malformed;
    }
    set.bxGain = in.u8(8);
    set.rxGain = in.u8(9);
    break;
  case kAnsMovingFilters:
    // Bytes 8..10 hold both filter values.
    if (!in.holds(8, 3)) {
      return AnswerDecode::Malformed;
    }
    set.movmean = in.u8(8);
    set.movmedian = in.u8(10);
    break;
  case kAnsTxMonitoring:
    if (!in.holds(8, 8)) {
      return AnswerDecode::Malformed;
    }
    set.sMisccfg.TxIcal = in.f32(8);
    set.sMisccfg.TxErrThres = in.f32(12);
    break;
  case kAnsFrequencyMode:
  case kAnsOperationMode:
    if (!in.holds(8, 1)) {
      return AnswerDecode::Malformed;
    }
    (code == kAnsFrequencyMode ? set.freqMode : set.OMMode) = in.u8(8);
    break;
  default:
    break;
  }
  return AnswerDecode::Applied;
}

// Wraps the packet between start and end bytes. Only a packet of header length gets the sensor id
// at frame byte 3 (packet byte 2) and finishFrame; shorter ones are wrapped as they are.
std::vector<std::uint8_t> frameOf(const ConfigPacket &packet, std::uint8_t sensorId) {
  std::vector<std::uint8_t> frame;
  frame.reserve(packet.size() + 2);
  frame.push_back(kFrameStart);
  frame.insert(frame.end(), packet.begin(), packet.end());
  frame.push_back(kFrameEnd);
  if (packet.size() >= kHeaderLength) {
    frame[3] = sensorId;
    finishFrame(frame);
  }
  return frame;
}

std::optional<ConfigPacket> packetOf(std::span<const std::uint8_t> frame) {
  if (frame.size() < kHeaderLength + 2 || frame[0] != kFrameStart) {
    return std::nullopt;
  }
  const std::size_t length = frame[1];
  // The frame must be exactly length + 2 bytes with the end byte last; length 16 needs an 18-byte
  // frame ending at index 17.
  if (length < kHeaderLength || frame.size() != length + 2 || frame[length + 1] != kFrameEnd) {
    return std::nullopt;
  }
  return ConfigPacket(frame.begin() + 1, frame.begin() + 1 + static_cast<std::ptrdiff_t>(length));
}

} // namespace tul
