// The simulator as its own process on a pseudo-terminal, and the acquisition stream as its client in
// this process: what a field session does, from the presence query to streamed records.
#include "emtrak/acquisition/tul_stream.h"
#include "platform/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <poll.h>
#include <unistd.h>

namespace tul {
namespace {

using namespace std::chrono_literals;

// Records every callback in the order it arrives, so tests can count and order them afterwards.
struct Owner final : StreamOwner {
  void onReplyDelivered(const ReplyDelivered &m) override { delivered.push_back(m.kind); }
  void onCommandCompleted(const CommandCompleted &m) override { completed.push_back(m.code()); }
  void onStatusText(const StatusTextChanged &m) override { statusTexts.push_back(m.text); }
  void onInformationMessage(const InformationMessage &m) override { infos.push_back(m.text); }
  void onAuxRecord(const AuxRecordReceived &m) override { aux.push_back(m.record.text); }
  void onLinkLost(const LinkLost &) override { ++linksLost; }
  void onSetupRestartRequested(const SetupRestartRequested &) override { ++setupRestarts; }
  int setupRestarts = 0;
  std::vector<uint8_t> delivered;
  std::vector<uint8_t> completed;
  std::vector<std::string> statusTexts;
  std::vector<std::string> infos;
  std::vector<std::string> aux;
  int linksLost = 0;
};

// `stream` is declared after `loop` and `owner`. It is therefore built after them and destroyed
// before them, so neither is gone while the stream can still use it.
class LinkWithSimulator : public ::testing::Test {
protected:
  void startSimulator(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(TUL_BINARY_DIR) + "/bin/tulsim");
    std::string error;
    ASSERT_TRUE(simulator.start(args, &error)) << error;
    ASSERT_TRUE(simulator.readLine(devicePath, 10000)) << "tulsim printed no device path";
    // `rfind(x, 0) == 0` requires the printed line to start with "/dev/".
    ASSERT_EQ(devicePath.rfind("/dev/", 0), 0u) << devicePath;
  }
  void openStream() {
    // The baud rate must match the `--baud` given to the simulator.
    ASSERT_TRUE(stream.openLink(&owner, PortName::fromPath(devicePath), 921600, 1, nullptr))
        << stream.lastError();
    ASSERT_TRUE(stream.startStreaming());
  }
  // `done` is checked before each 10 ms pump, so a condition that is already true returns at once.
  // Callbacks run only inside `pumpFor`, so the owner's vectors change only there.
  bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      loop.pumpFor(10);
    }
    return true;
  }
  size_t count(const std::vector<std::string> &texts, const std::string &text) const {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }

  ChildProcess simulator;
  std::string devicePath;
  MessageLoop loop;
  Owner owner;
  CTulStream stream{loop};
};

TEST_F(LinkWithSimulator, RecordsStreamAndADroppedReplyIsRecoveredByTheResend) {
  startSimulator(
      {"--baud", "921600", "--output-rate", "50", "--frequencies", "10", "--drop", "44:1", "--quiet"});
  openStream();
  stream.sendShortCommand(0, 7, 0x63);
  stream.sendShortCommand(1, 7, 0x44);
  stream.sendShortCommand(0, 7, 0x08);
  std::vector<EmDataRecord> records;
  ASSERT_TRUE(pumpUntil([&] {
    stream.takeRecords(records);
    return owner.completed.size() == 3 && records.size() >= 25;
  })) << "completions "
      << owner.completed.size() << ", records " << records.size();

  EXPECT_EQ(owner.completed, (std::vector<uint8_t>{0x63, 0x44, 0x08}));
  EXPECT_TRUE(stream.sensorPresent());
  // The first 0x44 was never answered: a time-out, the one resend, then the answer.
  EXPECT_EQ(count(owner.statusTexts, "1:Wait ACK(44h)"), 2u);
  EXPECT_GE(count(owner.statusTexts, "Timeout"), 1u);
  EXPECT_EQ(std::count(owner.delivered.begin(), owner.delivered.end(), 0x44), 1);
  EXPECT_EQ(count(owner.infos, "Response from TUL was not received.  Check the connection!"), 0u);

  for (size_t k = 0; k < records.size(); ++k) {
    ASSERT_EQ(records[k].id(), 1);
    ASSERT_EQ(records[k].sequence, k);
    // Twenty values for `--frequencies 10`, two per frequency.
    ASSERT_EQ(records[k].values.size(), 20u);
    if (k > 0) {
      // At `--output-rate 50`, records are 1/50 s = 20000 µs apart.
      EXPECT_NEAR(records[k].time - records[k - 1].time, 20000.0, 1.0) << "50 records a second, none lost";
    }
  }
  const StreamCounters c = stream.counters();
  EXPECT_EQ(c.lostRecords, 0u);
  EXPECT_EQ(c.badFrames, 0u);
  EXPECT_EQ(c.bytesSkipped, 0u);
  // The simulator's default NMEA output reaches the owner as AUX records.
  EXPECT_FALSE(owner.aux.empty()) << "NMEA through the AUX port";
  stream.stopStreaming();
}

TEST_F(LinkWithSimulator, GarbageAndBadEndBytesCostOnlyTheDamagedFrames) {
  startSimulator({"--baud", "921600", "--output-rate", "100", "--garbage", "2000", "--corrupt-end", "7",
                  "--nmea-interval", "0", "--quiet"});
  openStream();
  stream.sendShortCommand(0, 7, 0x08);
  std::vector<EmDataRecord> records;
  ASSERT_TRUE(pumpUntil([&] {
    stream.takeRecords(records);
    return records.size() >= 60;
  }));
  const StreamCounters c = stream.counters();
  EXPECT_GT(c.bytesSkipped, 0u);
  EXPECT_GT(c.badFrames, 0u);
  // The counter stays 0 even though frames are lost here, so gaps are measured from the timestamps
  // below.
  EXPECT_EQ(c.lostRecords, 0u);
  // Every seventh frame has a bad end and is lost. A garbage 's' whose length happens to point at a
  // real frame's end byte can swallow that frame too (the link carries no checksum that the receiver
  // checks), so the test asks for whole periods between records and few of them missing.
  size_t missing = 0;
  for (size_t k = 1; k < records.size(); ++k) {
    // At `--output-rate 100` one period is 10000 µs. A gap of 30000 µs is 3 periods and counts 2
    // missing records.
    const double periods = (records[k].time - records[k - 1].time) / 10000.0;
    ASSERT_NEAR(periods, std::round(periods), 1e-6) << "at " << k;
    // At least one period between neighbours rules out repeated or backward timestamps.
    ASSERT_GE(periods, 1.0);
    missing += static_cast<size_t>(std::round(periods)) - 1;
  }
  // With every seventh frame damaged, about one in seven is expected missing, plus the occasional
  // swallowed frame.
  EXPECT_LT(missing, records.size() / 4);
}

TEST_F(LinkWithSimulator, APowerOnWithNothingPendingRestartsTheSetUp) {
  // The power-on arrives 0.2 s in, while no command is pending.
  startSimulator({"--power-on-at", "0.2", "--nmea-interval", "0", "--quiet"});
  openStream();
  ASSERT_TRUE(pumpUntil([&] { return owner.setupRestarts > 0; }));
  EXPECT_EQ(owner.setupRestarts, 1);
  EXPECT_EQ(count(owner.infos, "Sensor 01: Power ON "), 1u);
}

TEST_F(LinkWithSimulator, ASimulatorThatVanishesIsReportedOnce) {
  startSimulator({"--baud", "921600", "--output-rate", "100", "--vanish-after", "40", "--nmea-interval", "0",
                  "--quiet"});
  openStream();
  stream.sendShortCommand(0, 7, 0x08);
  ASSERT_TRUE(pumpUntil([&] { return owner.linksLost > 0; }));
  // Pumps a while longer so that a second report, if any, would have time to show up.
  loop.pumpFor(200);
  EXPECT_EQ(owner.linksLost, 1);
  EXPECT_FALSE(stream.isStreaming());
  // Records received before the loss stay queued, since this test never takes them.
  EXPECT_GT(stream.queuedRecords(), 0u);
  int status = 0;
  EXPECT_TRUE(simulator.wait(10000, status));
}

// The test holds the master end and gives the simulator the slave path. The simulator prints that
// path back instead of opening a pseudo-terminal of its own.
TEST(SimulatorOnADevice, AnswersOnTheSerialDeviceItIsGiven) {
  // The test holds the other end of a pseudo-terminal, as a client on a real port would.
  PseudoTerminal pty;
  std::string error;
  ASSERT_TRUE(pty.open(false, &error)) << error;
  ChildProcess simulator;
  ASSERT_TRUE(simulator.start(
      {std::string(TUL_BINARY_DIR) + "/bin/tulsim", "--device", pty.slavePath(), "--sensors", "2", "--quiet"},
      &error))
      << error;
  std::string printed;
  ASSERT_TRUE(simulator.readLine(printed, 10000));
  EXPECT_EQ(printed, pty.slavePath());
  // The presence query is written as raw bytes; with `--sensors 2` each sensor answers in its own
  // frame.
  const std::vector<uint8_t> presence = makeShortCommand(0, 7, 0x63);
  ASSERT_EQ(::write(pty.masterFd(), presence.data(), presence.size()), static_cast<ssize_t>(presence.size()));
  CGBuffer received(1024);
  FrameFinder finder;
  std::vector<uint8_t> frame;
  std::vector<uint8_t> ids;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The 20 ms poll keeps the deadline checked. Bytes of an unfinished frame wait in `received`
  // until `finder` sees a whole frame.
  while (ids.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pty.masterFd(), POLLIN, 0};
    if (::poll(&p, 1, 20) == 1) {
      uint8_t chunk[256];
      const ssize_t n = ::read(pty.masterFd(), chunk, sizeof chunk);
      if (n > 0) {
        received.write(chunk, static_cast<size_t>(n));
      }
    }
    while (finder.next(received, frame)) {
      EXPECT_EQ(FrameView(frame).type(), 0x63);
      EXPECT_EQ(FrameView(frame).body()[0], 2) << "the array size";
      ids.push_back(FrameView(frame).id());
    }
  }
  // Both sensors answer, id 1 before id 2.
  EXPECT_EQ(ids, (std::vector<uint8_t>{1, 2}));
}

} // namespace
} // namespace tul
