// The simulated sensors on one link: what each answers to each command, its configuration per
// section, its streaming of EM data frames and AUX NMEA sentences, and the faults asked of it.
//
// Pure: bytes in (receive), time passing (tick), frames out (takeOutput). The program around it owns
// the device, the pacing and the byte-level faults.
//
// The model answers as the frame and reply tables describe, and where they leave the answer open it
// answers as plainly as it can:
//  - every command not named below is acknowledged with a 0x20 frame whose body byte is its code and
//    whose status is 0; a command to ID 0 is answered by every sensor in ID order, one to an ID above
//    the sensor count by none;
//  - a marker request (0x00) is answered by a 0x20 frame with code byte 0, the marker code in the
//    status byte and the tag in byte 4;
//  - read requests get their typed answers (0x1D→0x23, 0x1E→0x24, 0x1F→0x25, 0x20→0x26, 0x43→0x40,
//    0x12→0x21, 0x32→0x29, and 0x33 … 0x36, 0x44, 0x5A, 0x63, 0x65, 0x72, 0x73, 0x75, 0x79, 0x7A, 0x7C,
//    0x80, 0x82, 0x87 with their own code), laid out from the stored configuration writes;
//  - 0x77 (reset DSP) stops streaming, reloads the stored configuration and answers with a power-on
//    notice (0x01, status 0) instead of an acknowledgement;
//  - 0x70 (time series) is acknowledged without data packets.
#pragma once

#include "common/frame/frame.h"
#include "common/io/gbuffer.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tul {

struct SimulatorOptions {
  int sensors = 1;              // IDs 1 … sensors
  int frequencies = 5;          // receive/transmit frequencies of the default configuration (1 … 29)
  double outputRate = 0;        // records per second per sensor; 0: as the configuration gives
  double nmeaIntervalS = 1.0;   // seconds between NMEA bursts of sensor 1 on AUX port 1; 0: none
  double walkSpeed = 1.0;       // metres per second along the walk
  double coilSeparation = 1.66; // metres, as a TUL2
  std::string stateFile;        // stored configurations; empty: nothing is kept between runs
  // The UTC date and time of day at simulator clock 0, for the GPS sentences (the program sets it from
  // the system clock; tests set it to make runs repeatable).
  uint64_t utcOfDayAtStartUs = 0;
  int utcYear = 2026, utcMonth = 1, utcDay = 1;
  // Sensors start with their clocks on GPS time of day, as after a GPS synchronisation, instead of
  // counting from power-on.
  bool gpsSynced = false;
};

// Faults on request.
struct ReplyFault {
  int remaining = 1; // replies left to drop (or delay); -1: every one
  uint32_t delayMs = 0;
};

struct SimulatorStats {
  uint64_t commandsReceived = 0;
  uint64_t repliesSent = 0;
  uint64_t repliesDropped = 0;
  std::array<uint64_t, 256> recordsPerSensor{};
  uint64_t auxFrames = 0;
};

struct OutFrame {
  std::vector<uint8_t> bytes;
  bool record = false; // an EM data frame
  uint8_t id = 0;
};

class SensorSimulator {
public:
  explicit SensorSimulator(SimulatorOptions options);

  // Bytes from the client (commands); nowUs is the simulator's clock.
  void receive(std::span<const uint8_t> bytes, uint64_t nowUs);
  // Streams records, NMEA and delayed replies that are due.
  void tick(uint64_t nowUs);
  // The clock value at which tick() has something to do next.
  uint64_t nextDueUs() const;
  // Frames produced since the last call, in order.
  std::vector<OutFrame> takeOutput();

  void dropReplies(uint8_t code, int count) { drops_[code] = ReplyFault{count, 0}; }
  void delayReplies(uint8_t code, uint32_t ms, int count = -1) { delays_[code] = ReplyFault{count, ms}; }
  // A power-on (status 0) or status notice from a sensor (ID 0: every sensor).
  void sendPowerNotice(uint8_t id, uint8_t status, uint64_t nowUs);

  bool streaming() const { return streaming_; }
  double outputRate(int id) const;
  int valuesPerRecord(int id) const;
  const SimulatorStats &stats() const { return stats_; }
  std::string stateError() const { return stateError_; }

  // Configuration payload (frame offsets 7 … L of the last write) of a sensor, section and code.
  std::optional<std::vector<uint8_t>> configuration(int id, int section, uint8_t code) const;

private:
  using Section = std::map<uint8_t, std::vector<uint8_t>>; // write code → payload
  struct Sensor {
    uint8_t id = 0;
    int selectedSection = 0;
    std::map<int, Section> live;   // what the sensor runs with
    std::map<int, Section> stored; // what survives a reset (and, with a state file, a restart)
    uint64_t nextRecordUs = 0;
    uint64_t clockOffsetUs = 0; // sensor time = simulator clock + offset
    uint16_t stepWord = 0;
    int stepIndex = 0;
  };
  struct Pending {
    uint64_t dueUs;
    OutFrame frame;
  };

  void handleCommand(const FrameView &command, uint64_t nowUs);
  void answer(Sensor &sensor, const FrameView &command, uint64_t nowUs);
  void emit(uint8_t forCode, OutFrame frame, uint64_t nowUs);
  void acknowledge(Sensor &sensor, const FrameView &command, uint64_t nowUs, uint8_t status = 0);
  void streamRecord(Sensor &sensor, uint64_t nowUs);
  void sendNmea(uint64_t nowUs);
  void startStreaming(uint64_t nowUs);
  void saveState();
  void loadState();
  const Section &section(const Sensor &sensor, int which) const;
  std::vector<uint32_t> harmonics(const Sensor &sensor, uint8_t code) const;
  int basePeriod(const Sensor &sensor) const;

  SimulatorOptions options_;
  std::vector<Sensor> sensors_;
  CGBuffer input_;
  FrameFinder finder_;
  std::vector<OutFrame> output_;
  std::deque<Pending> pending_;
  std::map<uint8_t, ReplyFault> drops_;
  std::map<uint8_t, ReplyFault> delays_;
  bool streaming_ = false;
  uint64_t nextNmeaUs_ = 0;
  SimulatorStats stats_;
  std::string stateError_;
};

// The configuration writes a sensor starts with, before any store: code → payload.
std::map<uint8_t, std::vector<uint8_t>> defaultConfiguration(int frequencies);

// NMEA sentence with its checksum and line end: "$" + body + "*hh\r\n".
std::string nmeaSentence(const std::string &body);

} // namespace tul
