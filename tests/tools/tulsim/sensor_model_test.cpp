/*
 * Tests a simulated sensor link end to end. Each test builds command frames with `command` and
 * feeds them to a `SensorSimulator` through `Exchange`, which drains the output after every frame
 * so a test sees only the replies to that frame. Anything the simulator emits over time, such as
 * streamed records, GPS sentences and delayed replies, appears only after an explicit `tick` to an
 * absolute time in microseconds, followed by `takeOutput`. Between them the tests cover
 * addressing, acknowledgements, configuration sections, typed read replies, streaming, fault
 * injection, the stored state file, the ground response and GPS time stamps.
 */
#include "tools/tulsim/earth_response.h"
#include "tools/tulsim/sensor_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace tul {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a frame of 8 + payload bytes: code at offset 2, sensor ID at 3, spare at 4 and the
// payload from offset 7. `finishFrame` completes the rest. With the default one-byte payload the
// frame is 9 bytes long and carries its parameter at offset 7. ID 0 addresses every sensor on the
// link.
Bytes command(uint8_t id, uint8_t code, Bytes payload = {0}, uint8_t spare = 0) {
  // payload: frame offsets 7 … L (the first byte is the parameter of a short command)
  Bytes frame(8 + payload.size(), 0);
  frame[2] = code;
  frame[3] = id;
  frame[4] = spare;
  for (size_t k = 0; k < payload.size(); ++k) {
    frame[7 + k] = payload[k];
  }
  finishFrame(frame);
  return frame;
}

struct Exchange {
  explicit Exchange(SimulatorOptions o = {}) : sim(std::move(o)) {}
  // `now` defaults to 0, so frames sent without a time are received at the simulator's start.
  std::vector<OutFrame> send(const Bytes &frame, uint64_t now = 0) {
    sim.receive(frame, now);
    return sim.takeOutput();
  }
  SensorSimulator sim;
};

// With two sensors, ID 0 draws one acknowledgement from each, in ID order. Each echoes the command
// code in its first body byte and reports status 0. An ID above the sensor count draws nothing.
TEST(SensorModel, EveryCommandIsAcknowledgedByTheSensorsItAddresses) {
  SimulatorOptions o;
  o.sensors = 2;
  Exchange x(o);
  const auto all = x.send(command(0, 0x67, {1, 0}));
  ASSERT_EQ(all.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const FrameView f(all[k].bytes);
    EXPECT_EQ(f.type(), kTypeAcknowledge);
    EXPECT_EQ(f.id(), k + 1) << "in ID order";
    EXPECT_EQ(f.body()[0], 0x67);
    EXPECT_EQ(f.status(), 0);
  }
  EXPECT_EQ(x.send(command(2, 0x67)).size(), 1u);
  EXPECT_TRUE(x.send(command(3, 0x67)).empty()) << "no sensor 3 on the link";
}

// Code 0x00 is the marker: its parameter 0x80 comes back as the status and spare 18 comes back
// unchanged in the spare byte.
TEST(SensorModel, MarkersComeBackWithTheirCodeAndTag) {
  Exchange x;
  const auto out = x.send(command(1, 0x00, {0x80}, 18));
  ASSERT_EQ(out.size(), 1u);
  const FrameView f(out[0].bytes);
  EXPECT_EQ(f.type(), kTypeAcknowledge);
  EXPECT_EQ(f.body()[0], 0);
  EXPECT_EQ(f.status(), 0x80);
  EXPECT_EQ(f.spare(), 18);
}

// 0x25 selects the section (2 here), 0x17 writes the receive list and 0x1F reads it back. The
// reply body is 17 bytes: a leading byte, the 4-byte count, then 3 × 4 bytes of harmonics, so the
// third harmonic sits at 1 + 4 + 8.
TEST(SensorModel, ConfigurationWritesAreReadBackPerSection) {
  Exchange x;
  // A receive list of three harmonics written to the calibration section.
  Bytes list = {0, 0};
  appendU32(list, 3);
  for (uint32_t h : {5u, 50u, 500u}) {
    appendU32(list, h);
  }
  x.send(command(1, 0x25, {2}));
  x.send(command(1, 0x17, list));
  auto out = x.send(command(1, 0x1F));
  ASSERT_EQ(out.size(), 1u);
  FrameView reply(out[0].bytes);
  EXPECT_EQ(reply.type(), 0x25);
  ASSERT_EQ(reply.body().size(), 17u);
  EXPECT_EQ(readU32(reply.body().data() + 1), 3u) << "count at position 8";
  EXPECT_EQ(readU32(reply.body().data() + 5 + 8), 500u);

  // Switching back to section 0 shows that the write touched only section 2.
  x.send(command(1, 0x25, {0}));
  out = x.send(command(1, 0x1F));
  EXPECT_EQ(readU32(FrameView(out[0].bytes).body().data() + 1), 5u) << "the working section kept its default";

  // Base period and averaging come back at positions 8 and 10.
  Bytes basePeriod;
  appendU16(basePeriod, 25);
  appendU16(basePeriod, 5);
  // Padding brings the payload to 10 bytes: two 16-bit values followed by six zero bytes.
  basePeriod.resize(10, 0);
  x.send(command(1, 0x16, basePeriod));
  out = x.send(command(1, 0x1E));
  reply = FrameView(out[0].bytes);
  EXPECT_EQ(reply.type(), 0x24);
  EXPECT_EQ(readU16(reply.body().data() + 1), 25);
  EXPECT_EQ(readU16(reply.body().data() + 3), 5);
  // The test expects base period 25 and averaging 5 to give sensor 1 an output rate of 5.0.
  EXPECT_DOUBLE_EQ(x.sim.outputRate(1), 5.0);
}

TEST(SensorModel, TypedAnswersToReadRequests) {
  SimulatorOptions o;
  o.sensors = 3;
  Exchange x(o);
  // Pairs of request code and expected reply type. Sensor 2 of 3 is addressed, so each reply must
  // also carry ID 2.
  const std::pair<uint8_t, uint8_t> table[] = {{0x1D, 0x23}, {0x20, 0x26}, {0x43, 0x40}, {0x12, 0x21},
                                               {0x32, 0x29}, {0x33, 0x33}, {0x36, 0x36}, {0x44, 0x44},
                                               {0x5A, 0x5A}, {0x65, 0x65}, {0x72, 0x72}, {0x73, 0x73},
                                               {0x75, 0x75}, {0x79, 0x79}, {0x7C, 0x7C}, {0x80, 0x80}};
  for (const auto &[request, answer] : table) {
    const auto out = x.send(command(2, request));
    ASSERT_EQ(out.size(), 1u) << std::hex << int(request);
    EXPECT_EQ(FrameView(out[0].bytes).type(), answer) << std::hex << int(request);
    EXPECT_EQ(FrameView(out[0].bytes).id(), 2);
  }
  const auto presence = x.send(command(1, 0x63));
  EXPECT_EQ(FrameView(presence[0].bytes).body()[0], 3) << "the array size is the sensor count";
  const auto firmware = x.send(command(1, 0x73));
  const auto body = FrameView(firmware[0].bytes).body();
  EXPECT_NE(std::string(body.begin(), body.end()).find("DSPV6"), std::string::npos);
}

// With 10 frequencies each record is expected to carry 20 values. A one-second tick is expected to
// yield 10 records and, with a one-second NMEA interval, two AUX text frames.
TEST(SensorModel, StreamsAtTheConfiguredRateUntilStopped) {
  SimulatorOptions o;
  o.frequencies = 10;
  o.nmeaIntervalS = 1;
  Exchange x(o);
  x.send(command(0, 0x08));
  EXPECT_TRUE(x.sim.streaming());
  x.sim.tick(1'000'000); // one second at 30 / 3 = 10 records per second
  size_t records = 0;
  size_t aux = 0;
  for (const OutFrame &f : x.sim.takeOutput()) {
    if (f.record) {
      EmData data;
      ASSERT_EQ(decodeEmData(FrameView(f.bytes), data), EmDecodeError::None);
      EXPECT_EQ(data.values.size(), 20u);
      ++records;
    } else if (FrameView(f.bytes).type() == kTypeAuxText) {
      ++aux;
    }
  }
  EXPECT_EQ(records, 10u);
  EXPECT_EQ(aux, 2u) << "a GGA and an RMC sentence";
  // Stop (0x09) goes to every sensor. After it, three more seconds of ticks produce no output at
  // all.
  x.send(command(0, 0x09, {0}, 1));
  EXPECT_FALSE(x.sim.streaming());
  x.sim.tick(3'000'000);
  EXPECT_TRUE(x.sim.takeOutput().empty());
}

// `dropReplies(0x44, 1)` swallows only the next reply to 0x44. `delayReplies(0x73, 250, 1)` holds
// one 0x73 reply: sent at 1000 µs, it is still missing at 1000 + 249 000 µs and appears at 1000 +
// 250 000 µs.
TEST(SensorModel, FaultsDropAndDelayReplies) {
  Exchange x;
  x.sim.dropReplies(0x44, 1);
  x.sim.delayReplies(0x73, 250, 1);
  EXPECT_TRUE(x.send(command(1, 0x44)).empty());
  EXPECT_EQ(x.send(command(1, 0x44)).size(), 1u) << "only the first reply is dropped";
  EXPECT_TRUE(x.send(command(1, 0x73), 1000).empty());
  x.sim.tick(1000 + 249'000);
  EXPECT_TRUE(x.sim.takeOutput().empty());
  x.sim.tick(1000 + 250'000);
  EXPECT_EQ(x.sim.takeOutput().size(), 1u);
  EXPECT_EQ(x.sim.stats().repliesDropped, 1u);
}

TEST(SensorModel, StoredConfigurationSurvivesAResetAndARestart) {
  // The file name includes the process ID, and the file is removed before and after the test, so
  // earlier runs cannot leak stored state into it.
  const std::string state =
      (std::filesystem::temp_directory_path() / ("tulsim-state-" + std::to_string(::getpid()))).string();
  std::filesystem::remove(state);
  SimulatorOptions o;
  o.stateFile = state;
  Bytes label(20, 0);
  label[0] = 'A';
  label[1] = 'B';
  {
    Exchange x(o);
    x.send(command(1, 0x42, label));
    // 0x24 stores label "AB", so the later write of "Z" lives only in working memory. The reset
    // (0x77) must answer with a power notice and bring back the stored "A". The inner scope
    // destroys the first simulator before a second one opens the same state file.
    x.send(command(1, 0x24, {0}));
    Bytes other(20, 0);
    other[0] = 'Z';
    x.send(command(1, 0x42, other)); // not stored
    const auto reset = x.send(command(1, 0x77));
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(FrameView(reset[0].bytes).type(), kTypePowerNotice) << "a reset answers with a power-on notice";
    const auto read = x.send(command(1, 0x43));
    EXPECT_EQ(FrameView(read[0].bytes).body()[0], 'A') << "the reset went back to the stored label";
    EXPECT_TRUE(x.sim.stateError().empty()) << x.sim.stateError();
  }
  Exchange restarted(o);
  EXPECT_EQ(restarted.sim.configuration(1, 0, 0x42), label);
  std::filesystem::remove(state);
}

TEST(SensorModel, ChangingGroundAlongTheWalk) {
  // Frequency is the first argument, as the 3000 against 30000 comparison shows. At the third
  // argument 20 the quadrature must exceed that at 40, and it must stay positive.
  const EarthResponse over = earthResponse(3000, 1.0, 20.0);
  const EarthResponse beside = earthResponse(3000, 1.0, 40.0);
  EXPECT_GT(over.quadrature, beside.quadrature) << "the buried pipe shows";
  EXPECT_GT(earthResponse(30000, 1.0, 40.0).quadrature, beside.quadrature) << "Q grows with frequency";
  EXPECT_GT(beside.quadrature, 0.0f);
}

// A GPS-synced sensor stamps its AUX frames with the same time of day the receiver writes into its
// sentences, so an exporter can pair fixes with records; an unsynced one counts from power-on.
TEST(SensorModel, GpsTimeAgreesWithASyncedSensorClock) {
  // Runs once with a GPS-synced sensor and once without. The receiver's sentences follow UTC in
  // both runs, but the AUX time stamp does so only when synced.
  for (bool synced : {true, false}) {
    SimulatorOptions o;
    o.nmeaIntervalS = 1;
    o.gpsSynced = synced;
    // 23 h 59 min 58.25 s is 86 398.25 s. The tick at 2 s reaches 86 400.25 s, which the receiver
    // writes as 000000.25.
    o.utcOfDayAtStartUs = (23ULL * 3600 + 59 * 60 + 58) * 1'000'000 + 250'000; // 23:59:58.25
    Exchange x(o);
    x.send(command(0, 0x08), 0);
    std::vector<OutFrame> frames;
    for (uint64_t t : {0ULL, 1'000'000ULL, 2'000'000ULL}) { // the third second crosses midnight
      x.sim.tick(t);
      for (OutFrame &f : x.sim.takeOutput()) {
        frames.push_back(std::move(f));
      }
    }
    std::vector<std::pair<uint64_t, std::string>> gga;
    for (const OutFrame &f : frames) {
      const FrameView view(f.bytes);
      if (view.type() == kTypeAuxText) {
        const auto body = view.body();
        // The first 8 body bytes come before the sentence text. `readTime40` reads the time stamp
        // from the start of the body, and `substr(7, 9)` takes the time field after "$GPGGA,".
        const std::string text(body.begin() + 8, body.end());
        if (text.rfind("$GPGGA,", 0) == 0) {
          gga.emplace_back(readTime40(body.data()), text.substr(7, 9));
        }
      }
    }
    ASSERT_GE(gga.size(), 3u);
    EXPECT_EQ(gga[0].second, "235958.25");
    EXPECT_EQ(gga[2].second, "000000.25") << "the receiver's day ends at midnight";
    EXPECT_EQ(gga[0].first, synced ? o.utcOfDayAtStartUs : 0u);
  }
}

TEST(SensorModel, NmeaSentencesCarryTheirChecksum) {
  // The checksum is the XOR of the characters between '$' and '*': G 0x47 ^ P 0x50 ^ G ^ G ^ A
  // 0x41 ^ ',' 0x2C ^ '1' 0x31 gives 0x4B.
  EXPECT_EQ(nmeaSentence("GPGGA,1"), "$GPGGA,1*4B\r\n");
}

} // namespace
} // namespace tul
