/*
 * Simulates the sensors on one link: bytes from the client are split into frames, each frame is
 * answered by every sensor it addresses, and the replies, EM data records and NMEA text frames
 * collect in an output list that takeOutput() hands over. Each sensor keeps live configuration
 * sections, which writes change and reads answer from, and stored sections, which a 0x24 store
 * copies into, a 0x77 reset restores and the state file keeps between runs. Replies pass through
 * emit(), where per-code drop and delay faults hold or discard them, and tick() later releases the
 * held ones. Streaming parameters always come from section 0 of the live configuration, whatever
 * section is selected.
 */
#include "tools/tulsim/sensor_model.h"

#include "common/io/number_format.h"
#include "common/io/text_file.h"
#include "common/io/whole_file.h"
#include "tools/tulsim/earth_response.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace tul {

namespace {

// Configuration write codes and the read requests that answer from them.
constexpr uint8_t kSystemParameters = 0x15;
constexpr uint8_t kBasePeriod = 0x16;
constexpr uint8_t kReceiveList = 0x17;
constexpr uint8_t kTransmitList = 0x18;
constexpr uint8_t kLabel = 0x42;
constexpr uint8_t kGains = 0x59;
constexpr uint8_t kFilters = 0x71;
constexpr uint8_t kMonitoring = 0x7B;
constexpr uint8_t kFrequencyMode = 0x7F;

constexpr int kMaxPairsPerFrame = 29; // 20 + 8 * 29 = 252: the most pairs a frame length can carry
constexpr uint16_t kSensorAuxPort = 1;
constexpr uint64_t kUsPerSecond = 1000000;

// Layout shared by the list writes and by harmonics(): two leading zero bytes, a u32 count at
// offset 2, then one u32 per value from offset 6.
std::vector<uint8_t> listPayload(const std::vector<uint32_t> &values) {
  std::vector<uint8_t> p = {0, 0};
  appendU32(p, static_cast<uint32_t>(values.size()));
  for (uint32_t v : values) {
    appendU32(p, v);
  }
  return p;
}

// Same layout as listPayload, with n copies of one float.
std::vector<uint8_t> floatListPayload(size_t n, float value) {
  std::vector<uint8_t> p = {0, 0};
  appendU32(p, static_cast<uint32_t>(n));
  for (size_t k = 0; k < n; ++k) {
    appendF32(p, value);
  }
  return p;
}

// For n = 5 this gives 9, 32, 116, 417, 1500; multiplied by the 30 Hz base period these are the
// transmitted frequencies.
std::vector<uint32_t> defaultHarmonics(int n) {
  // Log-spaced from 270 Hz to 45 kHz at a 30 Hz base period.
  std::vector<uint32_t> h;
  const double low = 9;
  const double high = 1500;
  for (int k = 0; k < n; ++k) {
    // A single frequency takes the low end, which avoids dividing by zero.
    const double t = n == 1 ? 0.0 : static_cast<double>(k) / (n - 1);
    auto value = static_cast<uint32_t>(std::lround(low * std::pow(high / low, t)));
    // Keeps the list strictly increasing: if rounding makes a value repeat or fall below the
    // previous one, it becomes the previous value plus one.
    if (!h.empty() && value <= h.back()) {
      value = h.back() + 1;
    }
    h.push_back(value);
  }
  return h;
}

std::vector<uint8_t> payloadOf(const FrameView &command) {
  // Frame offsets 7 … L: everything after the checksum up to the end byte.
  const auto bytes = command.bytes();
  // A frame shorter than 9 bytes has no payload byte between the checksum and the end byte.
  if (bytes.size() < 9) {
    return {};
  }
  return {bytes.begin() + 7, bytes.end() - 1};
}

uint16_t payloadU16(const std::vector<uint8_t> &p, size_t at, uint16_t fallback) {
  // Falls back when the payload is too short to hold two bytes at `at`, so a short write never
  // reads past its end.
  return p.size() >= at + 2 ? readU16(p.data() + at) : fallback;
}

// Reply body (frame offset 8 on) taken from a stored payload (frame offset 7 on), from position `from`
// of the payload.
std::vector<uint8_t> bodyFrom(const std::vector<uint8_t> &payload, size_t from) {
  return payload.size() > from
             ? std::vector<uint8_t>(payload.begin() + static_cast<std::ptrdiff_t>(from), payload.end())
             : std::vector<uint8_t>();
}

} // namespace

std::map<uint8_t, std::vector<uint8_t>> defaultConfiguration(int frequencies) {
  // The clamp bounds the list sizes, so every default list fits in one frame's 29 pairs.
  frequencies = std::clamp(frequencies, 1, kMaxPairsPerFrame);
  std::map<uint8_t, std::vector<uint8_t>> c;
  {
    std::vector<uint8_t> p = {0, '3'};
    appendU32(p, 192000); // fs
    appendU32(p, 0);      // nfs
    for (float v :
         {0.0012f, 1.6f, 0.05f, 0.1f, 12.0f, 4.0f, 1.0f, 1.0f}) { // LH rcoil rfet rbatt v imax gfact pwln
      appendF32(p, v);
    }
    c[kSystemParameters] = p;
  }
  {
    std::vector<uint8_t> p;
    appendU16(p, 30); // baseperiod
    appendU16(p, 3);  // baseperiodaver
    // Pads the base-period payload with zeros to 10 bytes.
    p.resize(10, 0);
    c[kBasePeriod] = p;
  }
  const std::vector<uint32_t> h = defaultHarmonics(frequencies);
  c[kReceiveList] = listPayload(h);
  c[kTransmitList] = listPayload(h);
  // The four per-frequency float tables get one entry per harmonic; reads 0x33 … 0x36 answer from
  // them.
  c[0x27] = floatListPayload(h.size(), 1.0f);
  c[0x28] = floatListPayload(h.size(), 1.0f);
  c[0x29] = floatListPayload(h.size(), 0.0f);
  c[0x30] = floatListPayload(h.size(), 0.0f);
  {
    std::vector<uint8_t> p(20, 0);
    const std::string label = "TULSIM";
    // The label is copied into a zero-filled 20-byte field, so the bytes after it stay zero.
    std::copy(label.begin(), label.end(), p.begin());
    c[kLabel] = p;
  }
  c[kGains] = {1, 1};
  c[kFilters] = {1, 0, 1, 0};
  {
    std::vector<uint8_t> p = {0, 0};
    appendF32(p, 1.0f);
    appendF32(p, 0.5f);
    c[kMonitoring] = p;
  }
  c[kFrequencyMode] = {0, 0};
  return c;
}

std::string nmeaSentence(const std::string &body) {
  // The checksum is the XOR of every body byte; the '$' and '*' are not part of it.
  uint8_t sum = 0;
  for (char ch : body) {
    sum ^= static_cast<uint8_t>(ch);
  }
  return format("$%s*%02X\r\n", body, sum);
}

SensorSimulator::SensorSimulator(SimulatorOptions options) : options_(std::move(options)), input_(4096) {
  // Sensor IDs run from 1 to at most 32; out-of-range counts are clamped, not rejected.
  options_.sensors = std::clamp(options_.sensors, 1, 32);
  const auto defaults = defaultConfiguration(options_.frequencies);
  for (int id = 1; id <= options_.sensors; ++id) {
    Sensor s;
    s.id = static_cast<uint8_t>(id);
    s.stored[0] = defaults;
    s.stored[2] = defaults; // the calibration section starts as a copy of the working one
    if (options_.gpsSynced) {
      // With GPS sync, sensor time starts at the UTC time of day instead of at zero.
      s.clockOffsetUs = options_.utcOfDayAtStartUs;
    }
    sensors_.push_back(std::move(s));
  }
  // loadState() replaces stored defaults line by line, so codes missing from the file keep their
  // defaults; the live copy is made only afterwards, so loaded values take effect at once.
  loadState();
  for (Sensor &s : sensors_) {
    s.live = s.stored;
  }
}

const SensorSimulator::Section &SensorSimulator::section(const Sensor &sensor, int which) const {
  // A section that was never written reads as empty, not as an error.
  static const Section kEmpty; // NOLINT: an immutable empty answer
  const auto it = sensor.live.find(which);
  return it != sensor.live.end() ? it->second : kEmpty;
}

std::optional<std::vector<uint8_t>> SensorSimulator::configuration(int id, int which, uint8_t code) const {
  // IDs are 1-based; sensors_[id - 1] holds sensor id.
  if (id < 1 || id > static_cast<int>(sensors_.size())) {
    return std::nullopt;
  }
  const Section &s = section(sensors_[static_cast<size_t>(id - 1)], which);
  const auto it = s.find(code);
  if (it == s.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::vector<uint32_t> SensorSimulator::harmonics(const Sensor &sensor, uint8_t code) const {
  const Section &s = section(sensor, 0);
  const auto it = s.find(code);
  std::vector<uint32_t> h;
  if (it == s.end() || it->second.size() < 6) {
    return h;
  }
  const std::vector<uint8_t> &p = it->second;
  // The count field is trusted only as far as the payload holds values: a 14-byte payload that
  // claims 5 entries yields the 2 that fit.
  const size_t n = std::min<size_t>(readU32(p.data() + 2), (p.size() - 6) / 4);
  for (size_t k = 0; k < n; ++k) {
    h.push_back(readU32(p.data() + 6 + 4 * k));
  }
  return h;
}

int SensorSimulator::basePeriod(const Sensor &sensor) const {
  const Section &s = section(sensor, 0);
  const auto it = s.find(kBasePeriod);
  const int bp = it != s.end() ? payloadU16(it->second, 0, 30) : 30;
  // A stored base period of 0 falls back to 30, which keeps outputRate() from dividing by zero.
  return bp > 0 ? bp : 30;
}

double SensorSimulator::outputRate(int id) const {
  // A positive rate from the options overrides the configuration for every sensor.
  if (options_.outputRate > 0) {
    return options_.outputRate;
  }
  const Sensor &sensor = sensors_.at(static_cast<size_t>(id - 1));
  const Section &s = section(sensor, 0);
  const auto bp = s.find(kBasePeriod);
  // The averaging count is read as signed, so a value of 0x8000 or more, like zero, is treated as
  // 1.
  int aver = bp != s.end() ? static_cast<int16_t>(payloadU16(bp->second, 2, 1)) : 1;
  aver = aver <= 0 ? 1 : aver;
  // With the defaults: 30 / 3 = 10 records per second; in frequency mode 1 with 5 receive
  // frequencies, one frequency per record, this drops to 2 per second.
  double rate = static_cast<double>(basePeriod(sensor)) / aver;
  const auto mode = s.find(kFrequencyMode);
  if (mode != s.end() && payloadU16(mode->second, 0, 0) == 1) {
    rate /= std::max<size_t>(1, harmonics(sensor, kReceiveList).size());
  }
  return rate;
}

int SensorSimulator::valuesPerRecord(int id) const {
  const Sensor &sensor = sensors_.at(static_cast<size_t>(id - 1));
  // Each pair is an in-phase and a quadrature value; at most 29 pairs, so a record carries at most
  // 58 values.
  const size_t pairs = std::min<size_t>(harmonics(sensor, kReceiveList).size(), kMaxPairsPerFrame);
  return static_cast<int>(2 * pairs);
}

void SensorSimulator::receive(std::span<const uint8_t> bytes, uint64_t nowUs) {
  while (!bytes.empty()) {
    // Writes only what the buffer has room for, one byte short of capacity, then drains complete
    // frames before writing the rest.
    const size_t n = std::min(bytes.size(), input_.capacity() - input_.unread() - 1);
    // A full buffer in which no frame can be found is emptied so that reading can go on.
    if (n == 0 || !input_.write(bytes.data(), n)) {
      input_.clear(); // a client that floods us without frames: start over
      continue;
    }
    bytes = bytes.subspan(n);
    std::vector<uint8_t> frame;
    while (finder_.next(input_, frame)) {
      // Commands run in the order their frames complete, each with the same nowUs.
      handleCommand(FrameView(frame), nowUs);
    }
  }
}

void SensorSimulator::emit(uint8_t forCode, OutFrame frame, uint64_t nowUs) {
  // A drop takes precedence over a delay for the same code. A remaining count of 0 disables the
  // fault, and -1 is never decremented, so it lasts until replaced.
  if (auto drop = drops_.find(forCode); drop != drops_.end() && drop->second.remaining != 0) {
    if (drop->second.remaining > 0) {
      --drop->second.remaining;
    }
    ++stats_.repliesDropped;
    return;
  }
  if (auto delay = delays_.find(forCode); delay != delays_.end() && delay->second.remaining != 0) {
    if (delay->second.remaining > 0) {
      --delay->second.remaining;
    }
    // Delayed replies are counted as sent when tick() releases them, not here.
    pending_.push_back({nowUs + delay->second.delayMs * 1000ULL, std::move(frame)});
    return;
  }
  ++stats_.repliesSent;
  output_.push_back(std::move(frame));
}

void SensorSimulator::acknowledge(Sensor &sensor, const FrameView &command, uint64_t nowUs, uint8_t status) {
  const uint8_t code = command.type();
  const uint8_t body[1] = {code};
  emit(code,
       OutFrame{makeFrame(kTypeAcknowledge, sensor.id, status, body, command.spare()), false, sensor.id},
       nowUs);
}

void SensorSimulator::handleCommand(const FrameView &command, uint64_t nowUs) {
  ++stats_.commandsReceived;
  const uint8_t id = command.id();
  for (Sensor &sensor : sensors_) {
    // ID 0 is a broadcast: each sensor answers, in ID order; an ID above the sensor count matches
    // none.
    if (id == 0 || id == sensor.id) {
      answer(sensor, command, nowUs);
    }
  }
  // Link-wide effects once per command, after every sensor answered.
  switch (command.type()) {
  case 0x08:
    // A second start while streaming keeps the current schedule instead of restarting it.
    if (!streaming_) {
      startStreaming(nowUs);
    }
    break;
  case 0x09:
  case 0x77:
    // A stop or reset sent to one sensor ends streaming only when it is the link's only sensor,
    // because streaming_ is shared by every sensor.
    if (id == 0 || sensors_.size() == 1) {
      streaming_ = false;
    }
    break;
  case 0x24:
    // Runs after the sensors have handled the 0x24, so the file holds the sections just stored.
    saveState();
    break;
  default:
    break;
  }
}

void SensorSimulator::startStreaming(uint64_t nowUs) {
  streaming_ = true;
  for (Sensor &sensor : sensors_) {
    const double rate = outputRate(sensor.id);
    // The first record falls one period after the start: at 10 records per second, 100 000 µs
    // later.
    sensor.nextRecordUs = nowUs + static_cast<uint64_t>(static_cast<double>(kUsPerSecond) / rate);
    sensor.stepIndex = 0;
  }
  if (options_.nmeaIntervalS > 0) {
    // The first NMEA burst is due at once.
    nextNmeaUs_ = nowUs;
  }
}

void SensorSimulator::answer(Sensor &sensor, const FrameView &command, uint64_t nowUs) {
  const uint8_t code = command.type();
  const std::vector<uint8_t> payload = payloadOf(command);
  // Read replies come from the selected section; the streaming helpers use section 0 instead.
  const Section &live = section(sensor, sensor.selectedSection);
  auto reply = [&](uint8_t type, const std::vector<uint8_t> &body) {
    emit(code, OutFrame{makeFrame(type, sensor.id, 0, body), false, sensor.id}, nowUs);
  };
  auto stored = [&](uint8_t writeCode) -> std::vector<uint8_t> {
    const auto it = live.find(writeCode);
    return it != live.end() ? it->second : std::vector<uint8_t>();
  };

  switch (code) {
  case 0x00: { // marker: code 0, the marker code in the status byte, the tag in byte 4
    const uint8_t body[1] = {0};
    emit(code,
         OutFrame{makeFrame(kTypeAcknowledge, sensor.id, command.status(), body, command.spare()), false,
                  sensor.id},
         nowUs);
    return;
  }
  case 0x12: { // sensor time
    std::vector<uint8_t> body;
    // Sensor time wraps at 40 bits, the width of the time field.
    appendTime40(body, (nowUs + sensor.clockOffsetUs) & 0xFF'FFFF'FFFFULL);
    reply(0x21, body);
    return;
  }
  case 0x14: { // set sensor time: seconds since midnight at offset 9
    if (payload.size() >= 6) {
      const uint64_t secondsOfDay = readU32(payload.data() + 2);
      // Unsigned arithmetic wraps, so nowUs + clockOffsetUs equals secondsOfDay microseconds at
      // this moment even when nowUs is the larger value.
      sensor.clockOffsetUs = secondsOfDay * kUsPerSecond - nowUs;
    }
    acknowledge(sensor, command, nowUs);
    return;
  }
  case 0x1D:
    reply(0x23, bodyFrom(stored(kSystemParameters), 1));
    return;
  case 0x1E: {
    const std::vector<uint8_t> p = stored(kBasePeriod);
    // Little-endian base period at body bytes 1–2 and averaging count at 3–4; the other bytes stay
    // zero.
    std::vector<uint8_t> body(11, 0);
    const uint16_t bp = payloadU16(p, 0, 30);
    const uint16_t aver = payloadU16(p, 2, 1);
    body[1] = static_cast<uint8_t>(bp & 0xFF);
    body[2] = static_cast<uint8_t>(bp >> 8);
    body[3] = static_cast<uint8_t>(aver & 0xFF);
    body[4] = static_cast<uint8_t>(aver >> 8);
    reply(0x24, body);
    return;
  }
  case 0x1F:
    reply(0x25, bodyFrom(stored(kReceiveList), 1));
    return;
  case 0x20:
    reply(0x26, bodyFrom(stored(kTransmitList), 1));
    return;
  case 0x25: // select the section following commands address
    sensor.selectedSection = command.status();
    acknowledge(sensor, command, nowUs);
    return;
  case 0x24: { // store: the addressed section becomes what survives a reset
    // Frames shorter than 7 bytes store section 0. Storing a section that was never written stores
    // an empty one.
    const int which = command.length() >= 7 ? command.status() : 0;
    sensor.stored[which] = section(sensor, which);
    acknowledge(sensor, command, nowUs);
    return;
  }
  case 0x32:
    reply(0x29, {});
    return;
  case 0x33:
  case 0x34:
  case 0x35:
  case 0x36: {
    static constexpr uint8_t kTableWrite[4] = {0x27, 0x28, 0x29, 0x30};
    // Reads 0x33 … 0x36 answer from the float tables written with 0x27, 0x28, 0x29 and 0x30, in
    // that order.
    reply(code, bodyFrom(stored(kTableWrite[code - 0x33]), 1));
    return;
  }
  case 0x43: {
    std::vector<uint8_t> label = stored(kLabel);
    // Pads or truncates to 20 bytes and forces the last one to zero, so the reply always ends in a
    // zero byte.
    label.resize(20, 0);
    label[19] = 0;
    reply(0x40, label);
    return;
  }
  case 0x44: { // router port mapping: routers 1 and 2 mapped
    std::vector<uint8_t> body = {0};
    appendU16(body, 0);
    appendU16(body, 4);
    appendU16(body, 4);
    reply(0x44, body);
    return;
  }
  case 0x5A: {
    const std::vector<uint8_t> g = stored(kGains);
    reply(0x5A, {0, g.size() > 0 ? g[0] : uint8_t{1}, g.size() > 1 ? g[1] : uint8_t{1}});
    return;
  }
  case 0x63: // presence: the array size is the number of sensors on the link
    reply(0x63, {static_cast<uint8_t>(sensors_.size())});
    return;
  case 0x65:
    reply(0x65, {0, 0, command.status()});
    return;
  case 0x72: {
    const std::vector<uint8_t> f = stored(kFilters);
    reply(0x72, {0, f.size() > 0 ? f[0] : uint8_t{1}, 0, f.size() > 2 ? f[2] : uint8_t{1}, 0});
    return;
  }
  case 0x73: {
    const std::string firmware = "DSPV6-SIM 1.0";
    reply(0x73, std::vector<uint8_t>(firmware.begin(), firmware.end()));
    return;
  }
  case 0x75: { // battery: 87 %, 12.4 V, drawing 350 mA (reported negative), status 0
    std::vector<uint8_t> body = {0};
    appendU16(body, 87);
    appendU16(body, 12400);
    appendU16(body, static_cast<uint16_t>(-350));
    appendU16(body, 0);
    reply(0x75, body);
    return;
  }
  case 0x77: // reset DSP: back to the stored configuration, then a power-on notice
    // Live sections, including any writes made since the last store, are replaced; the selection
    // goes back to section 0.
    sensor.live = sensor.stored;
    sensor.selectedSection = 0;
    // Passes through emit() with code 0x77, so drop and delay faults set for 0x77 apply to the
    // power notice.
    emit(code, OutFrame{makeFrame(kTypePowerNotice, sensor.id, 0, {}), false, sensor.id}, nowUs);
    return;
  case 0x79:
  case 0x7A: { // transmitter currents per transmit frequency: predicted, measured
    const std::vector<uint32_t> h = harmonics(sensor, kTransmitList);
    std::vector<uint8_t> body = {0};
    appendU32(body, static_cast<uint32_t>(h.size()));
    for (uint32_t harmonic : h) {
      // Falls off with frequency: a harmonic of 200 gives 0.6, with 0.588 as the measured value.
      const float predicted = 1.2f / (1.0f + static_cast<float>(harmonic) / 200.0f);
      appendF32(body, code == 0x79 ? predicted : predicted * 0.98f);
    }
    reply(code, body);
    return;
  }
  case 0x7C:
    reply(0x7C, bodyFrom(stored(kMonitoring), 1));
    return;
  case 0x80: {
    const std::vector<uint8_t> m = stored(kFrequencyMode);
    reply(0x80, {0, m.empty() ? uint8_t{0} : m[0]});
    return;
  }
  case 0x82:
    reply(0x82, {});
    return;
  case 0x87:
    reply(0x87, {0, 0});
    return;
  default:
    break;
  }
  // Configuration writes land in the selected section; every other command is only acknowledged.
  switch (code) {
  case kSystemParameters:
  case kBasePeriod:
  case kReceiveList:
  case kTransmitList:
  case 0x27:
  case 0x28:
  case 0x29:
  case 0x30:
  case kLabel:
  case kGains:
  case kFilters:
  case kMonitoring:
  case kFrequencyMode:
    // A write changes only the live section; it survives a reset or restart only after a 0x24
    // store of that section.
    sensor.live[sensor.selectedSection][code] = payload;
    break;
  default:
    break;
  }
  acknowledge(sensor, command, nowUs);
}

void SensorSimulator::sendPowerNotice(uint8_t id, uint8_t status, uint64_t nowUs) {
  for (Sensor &sensor : sensors_) {
    if (id == 0 || id == sensor.id) {
      // Bypasses emit(), so reply faults and statistics do not apply to these notices.
      output_.push_back(OutFrame{makeFrame(kTypePowerNotice, sensor.id, status, {}), false, sensor.id});
    }
  }
  (void)nowUs;
}

void SensorSimulator::streamRecord(Sensor &sensor, uint64_t nowUs) {
  const std::vector<uint32_t> h = harmonics(sensor, kReceiveList);
  const Section &s = section(sensor, 0);
  const auto mode = s.find(kFrequencyMode);
  const bool stepped = mode != s.end() && payloadU16(mode->second, 0, 0) == 1 && !h.empty();
  // Position along the walk from the simulator clock; each sensor is placed 0.5 m further than the
  // one before it.
  const double metres = static_cast<double>(nowUs) / kUsPerSecond * options_.walkSpeed +
                        (sensor.id - 1) * 0.5; // sensors side by side on the carrier
  const int bp = basePeriod(sensor);

  EmData data;
  // The record is stamped with its scheduled time, not the tick time, so records delivered late in
  // one tick keep their spacing.
  data.timeUs = (sensor.nextRecordUs + sensor.clockOffsetUs) & 0xFF'FFFF'FFFFULL;
  // Rounded to one decimal: values range from 32.0 to 48.0 as the position changes.
  data.powerLine = static_cast<float>(std::round((40.0 + 8.0 * std::sin(metres / 13.0)) * 10.0) / 10.0);
  auto addPair = [&](uint32_t harmonic) {
    const EarthResponse r =
        earthResponse(static_cast<double>(harmonic) * bp, options_.coilSeparation, metres);
    data.values.push_back(r.inPhase);
    data.values.push_back(r.quadrature);
  };
  // In stepped mode each record carries one pair, cycling through the receive list; after the last
  // frequency the index returns to 0 and the step word advances, so with 5 frequencies the word
  // rises every fifth record.
  if (stepped) {
    data.word = sensor.stepWord;
    addPair(h[static_cast<size_t>(sensor.stepIndex) % h.size()]);
    if (++sensor.stepIndex >= static_cast<int>(h.size())) {
      sensor.stepIndex = 0;
      ++sensor.stepWord;
    }
  } else {
    for (size_t k = 0; k < h.size() && k < static_cast<size_t>(kMaxPairsPerFrame); ++k) {
      addPair(h[k]);
    }
  }
  data.count = static_cast<int16_t>(data.values.size());
  ++stats_.recordsPerSensor[sensor.id];
  output_.push_back(OutFrame{makeEmDataFrame(sensor.id, 0, data), true, sensor.id});
  (void)nowUs;
}

void SensorSimulator::sendNmea(uint64_t nowUs) {
  // Sensor 1 carries the GPS; it walks north from 59°54.000'N 10°45.000'E.
  const double metres = static_cast<double>(nowUs) / kUsPerSecond * options_.walkSpeed;
  // One arc minute of latitude is taken as 1852 m.
  const double latMinutes = 54.0 + metres / 1852.0;
  // The receiver's time comes from the simulator's own clock, so it agrees with a GPS-synced sensor.
  constexpr uint64_t kUsPerDay = 86'400ULL * kUsPerSecond;
  // The day's microseconds become centiseconds: 1 h 2 min 3.45 s gives 372 345, formatted as
  // "010203.45".
  const uint64_t centiseconds = (options_.utcOfDayAtStartUs + nowUs) % kUsPerDay / 10'000;
  const std::string hhmmss =
      format("%02u%02u%02u.%02u", static_cast<unsigned>(centiseconds / 360'000),
             static_cast<unsigned>(centiseconds / 6000 % 60), static_cast<unsigned>(centiseconds / 100 % 60),
             static_cast<unsigned>(centiseconds % 100));
  const std::string lat = format("59%07.4f", latMinutes);
  const std::string sentences[2] = {
      nmeaSentence(format("GPGGA,%s,%s,N,01045.0000,E,1,09,0.9,112.0,M,39.0,M,,", hhmmss, lat)),
      nmeaSentence(format("GPRMC,%s,A,%s,N,01045.0000,E,%.1f,0.0,%02d%02d%02d,,,A", hhmmss, lat,
                          options_.walkSpeed * 1.943844, options_.utcDay, options_.utcMonth,
                          options_.utcYear % 100)),
  };
  // Both sentences go out as AUX text frames of the first sensor, stamped with its clock.
  const Sensor &sensor = sensors_.front();
  for (const std::string &s : sentences) {
    output_.push_back(OutFrame{
        makeAuxTextFrame(sensor.id, (nowUs + sensor.clockOffsetUs) & 0xFF'FFFF'FFFFULL, kSensorAuxPort, s),
        false, sensor.id});
    ++stats_.auxFrames;
  }
}

void SensorSimulator::tick(uint64_t nowUs) {
  // Releases held replies from the front of the queue while they are due; the first one not yet
  // due stops the release.
  while (!pending_.empty() && pending_.front().dueUs <= nowUs) {
    ++stats_.repliesSent;
    output_.push_back(std::move(pending_.front().frame));
    pending_.pop_front();
  }
  if (!streaming_) {
    return;
  }
  // Records of all sensors in time order, so two sensors interleave as on a shared line.
  for (;;) {
    Sensor *next = nullptr;
    for (Sensor &s : sensors_) {
      // Picks the earliest due record among all sensors; on equal times the sensor listed first
      // wins.
      if (s.nextRecordUs <= nowUs && (next == nullptr || s.nextRecordUs < next->nextRecordUs)) {
        next = &s;
      }
    }
    if (next == nullptr) {
      break;
    }
    streamRecord(*next, nowUs);
    const double period = static_cast<double>(kUsPerSecond) / outputRate(next->id);
    // Advances by at least 1 µs so the loop always ends, whatever the rate.
    next->nextRecordUs += static_cast<uint64_t>(std::max(1.0, period));
  }
  if (options_.nmeaIntervalS > 0 && nextNmeaUs_ <= nowUs) {
    sendNmea(nowUs);
    // A late tick sends one burst, not one per missed interval, and schedules the next from now.
    nextNmeaUs_ = nowUs + static_cast<uint64_t>(options_.nmeaIntervalS * kUsPerSecond);
  }
}

uint64_t SensorSimulator::nextDueUs() const {
  // UINT64_MAX means nothing is scheduled: no held replies and no streaming.
  uint64_t due = UINT64_MAX;
  for (const Pending &p : pending_) {
    due = std::min(due, p.dueUs);
  }
  if (streaming_) {
    for (const Sensor &s : sensors_) {
      due = std::min(due, s.nextRecordUs);
    }
    if (options_.nmeaIntervalS > 0) {
      due = std::min(due, nextNmeaUs_);
    }
  }
  return due;
}

std::vector<OutFrame> SensorSimulator::takeOutput() {
  std::vector<OutFrame> out;
  // The swap leaves output_ empty for the frames that follow.
  out.swap(output_);
  return out;
}

// State file: one line per stored configuration write, "ID SECTION CODE HEX", as plain text so a user
// can read what the simulated sensors keep.
void SensorSimulator::saveState() {
  if (options_.stateFile.empty()) {
    return;
  }
  std::string text = "# tulsim stored sensor configurations: id section code payload\n";
  for (const Sensor &sensor : sensors_) {
    // Sections and codes are written in map order, so the same configuration always gives the same
    // file.
    for (const auto &[which, sec] : sensor.stored) {
      for (const auto &[code, payload] : sec) {
        appendFormat(text, "%u %d %02X ", sensor.id, which, code);
        for (uint8_t b : payload) {
          appendFormat(text, "%02X", b);
        }
        text += "\n";
      }
    }
  }
  std::string error;
  if (!writeFileAtomically(options_.stateFile, text, false, &error)) {
    // A write error is only recorded; the run continues, and stateError() reports the most recent
    // one.
    stateError_ = error;
  }
}

void SensorSimulator::loadState() {
  if (options_.stateFile.empty()) {
    return;
  }
  // A state file is a few kilobytes; anything larger is not one and is not read.
  constexpr size_t kMaxStateBytes = 1 << 20;
  std::string text;
  const FileOutcome read = readWholeFile(options_.stateFile, kMaxStateBytes, text);
  if (!read.ok) {
    // A missing file is the normal first run and sets no error.
    if (read.errorNumber != ENOENT) {
      stateError_ = read.message;
    }
    return; // no state yet (or none we can use): the defaults stand
  }
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    int id = 0;
    int which = 0;
    std::string codeText;
    std::string hex;
    fields >> id >> which >> codeText >> hex;
    unsigned code = 0;
    // A line is used only if the sensor exists, the section fits in 0 … 255, the code parses as
    // hex below 256, and the payload is an even number of hex digits, at most 255 bytes.
    bool ok = id >= 1 && id <= static_cast<int>(sensors_.size()) && which >= 0 && which < 256 &&
              std::sscanf(codeText.c_str(), "%x", &code) == 1 && code < 256 && hex.size() % 2 == 0 &&
              hex.size() <= 2 * 255;
    std::vector<uint8_t> payload;
    for (size_t k = 0; ok && k < hex.size(); k += 2) {
      unsigned byte = 0;
      ok = std::sscanf(hex.substr(k, 2).c_str(), "%2x", &byte) == 1;
      payload.push_back(static_cast<uint8_t>(byte));
    }
    if (!ok) {
      // A bad line is skipped and reported; the lines around it still load, and the last bad
      // line's message is the one kept.
      stateError_ = format("%s line %d: not a stored configuration", options_.stateFile, lineNumber);
      continue;
    }
    // Replaces the default for that code; a later line for the same ID, section and code wins.
    sensors_[static_cast<size_t>(id - 1)].stored[which][static_cast<uint8_t>(code)] = payload;
  }
}

} // namespace tul
