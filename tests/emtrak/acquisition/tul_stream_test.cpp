// CTulStream over a real pseudo-terminal, with the test playing the sensor on the master side.
#include "emtrak/acquisition/tul_stream.h"
#include "platform/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <unistd.h>

namespace tul {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Drives CTulStream through a pseudo-terminal, with the test acting as the sensor on the master
// side. SetUp opens the pty, links the stream to the slave side and starts streaming. Each test
// then writes sensor bytes with sensorWrites while pumpUntil runs the message loop until the
// stream's queue or the Owner's recorded notifications show the expected effect. Commands the
// stream sends are read back from the master by sensorReadsCommand, which gathers raw bytes in a
// buffer and lets FrameFinder cut out whole frames. The tests cover records arriving through
// garbage and split writes, a command round trip, a lost and reopened link, a port reset, and a
// stop that must not block.
struct Owner final : StreamOwner {
  void onRecordsQueued(const RecordsQueued &) override { ++recordsQueued; }
  void onReplyDelivered(const ReplyDelivered &m) override { delivered.push_back(m); }
  void onCommandCompleted(const CommandCompleted &m) override { completed.push_back(m.code()); }
  void onInformationMessage(const InformationMessage &m) override { infos.push_back(m.text); }
  void onLinkLost(const LinkLost &) override { ++linksLost; }
  int recordsQueued = 0;
  int linksLost = 0;
  std::vector<ReplyDelivered> delivered;
  std::vector<uint8_t> completed;
  std::vector<std::string> infos;
};

// Builds one data frame for sensor `id` with four fixed values; `time` goes into timeUs and comes
// back unchanged as the record's time, which the tests compare against.
Bytes emFrame(uint8_t id, uint64_t time) {
  EmData d;
  d.timeUs = time;
  d.values = {1.5f, -2.5f, 3.5f, 4.5f};
  d.count = 4;
  return makeEmDataFrame(id, 0, d);
}

class StreamOverPty : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pty.open(false, &error)) << error;
    // Links the stream to the slave side at 921600 baud with `owner` receiving its notifications,
    // so every test starts with an open, streaming link.
    ASSERT_TRUE(stream.openLink(&owner, PortName::fromPath(pty.slavePath()), 921600, 1, nullptr))
        << stream.lastError();
    ASSERT_TRUE(stream.startStreaming());
  }
  // Runs the loop until the condition holds; generous, so a loaded machine does not fail the test.
  bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked before each slice, so a condition that already holds returns true
    // without pumping at all.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      // Short 5 ms slices let the condition be rechecked often; if it never holds, the loop
      // returns false once timeoutMs has passed.
      loop.pumpFor(5);
    }
    return true;
  }
  // Writes all of `bytes` into the master, continuing after partial writes; when write returns 0
  // or less, it waits up to 10 ms for the master to become writable before trying again, so a full
  // pty buffer only delays it.
  void sensorWrites(const Bytes &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(pty.masterFd(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{pty.masterFd(), POLLOUT, 0};
        ::poll(&p, 1, 10);
      }
    }
  }
  // The next command frame the stream wrote to the sensor.
  Bytes sensorReadsCommand() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Bytes frame;
    while (std::chrono::steady_clock::now() < deadline) {
      // Bytes already buffered are searched before reading more, so a frame that arrived together
      // with an earlier one is not waited on.
      if (finder.next(commands, frame)) {
        return frame;
      }
      pollfd p{pty.masterFd(), POLLIN, 0};
      if (::poll(&p, 1, 10) == 1) {
        uint8_t chunk[256];
        const ssize_t n = ::read(pty.masterFd(), chunk, sizeof chunk);
        if (n > 0) {
          commands.write(chunk, static_cast<size_t>(n));
        }
      }
    }
    // An empty frame means the 10 s deadline passed without a whole command frame.
    return {};
  }

  PseudoTerminal pty;
  MessageLoop loop;
  Owner owner;
  // Declared after loop and owner, so the stream is built once both exist and is destroyed before
  // them and before the pty.
  CTulStream stream{loop};
  // Keeps bytes read from the master across calls, so a command split over several reads is found
  // once its rest arrives.
  CGBuffer commands{1024};
  FrameFinder finder;
};

TEST_F(StreamOverPty, RecordsArriveInTheQueueThroughGarbageAndSplitWrites) {
  // The process id in the name keeps test processes that run at the same time from sharing one
  // capture file.
  const fs::path capture = fs::temp_directory_path() / ("tul-stream-" + std::to_string(::getpid()) + ".cap");
  ASSERT_TRUE(stream.captureToFile(capture.string(), true));
  Bytes sent;
  for (uint64_t k = 0; k < 200; ++k) {
    const Bytes frame = emFrame(k % 2 == 0 ? 1 : 2, k * 100000);
    sent.insert(sent.end(), frame.begin(), frame.end());
    // Garbage follows frames 0, 17, …, 187, which makes twelve six-byte runs. The stream has to
    // skip these runs (bytesSkipped > 0) without losing any frame around them.
    if (k % 17 == 0) {
      const Bytes garbage = {'s', 0x30, 0x01, 0xFF, 'e', 'x'};
      sent.insert(sent.end(), garbage.begin(), garbage.end());
    }
  }
  // Odd write sizes, so frames are split across reads.
  for (size_t at = 0; at < sent.size(); at += 37) {
    sensorWrites(Bytes(sent.begin() + static_cast<std::ptrdiff_t>(at),
                       sent.begin() + static_cast<std::ptrdiff_t>(std::min(at + 37, sent.size()))));
  }
  std::vector<EmDataRecord> records;
  ASSERT_TRUE(pumpUntil([&] {
    stream.takeRecords(records);
    return records.size() >= 200;
  }));
  EXPECT_GT(owner.recordsQueued, 0);
  for (size_t k = 0; k < records.size(); ++k) {
    ASSERT_EQ(records[k].time, static_cast<double>(k * 100000)) << "in arrival order, none lost";
    // Even k comes from sensor 1 and odd k from sensor 2, and each sensor counts its own sequence.
    // For example, k = 5 is sensor 2's third record, with sequence 2.
    ASSERT_EQ(records[k].sequence, k / 2);
  }
  const StreamCounters c = stream.counters();
  // Every byte written counts as received, both the 200 frames and the 72 garbage bytes.
  EXPECT_EQ(c.bytesReceived, sent.size());
  EXPECT_EQ(c.recordsPerSensor[1], 100u);
  EXPECT_EQ(c.recordsPerSensor[2], 100u);
  EXPECT_EQ(c.lostRecords, 0u);
  EXPECT_GT(c.bytesSkipped, 0u);

  // Capture is stopped before the file is read back; in this form the call returns false.
  EXPECT_FALSE(stream.captureToFile({}, false));
  std::ifstream in(capture, std::ios::binary);
  const Bytes captured((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(captured == sent) << "the capture holds the received bytes unchanged";
  fs::remove(capture);
}

TEST_F(StreamOverPty, ACommandIsWrittenAnsweredAndCompleted) {
  // Both commands are accepted at once; the stream itself decides when each one goes out on the
  // wire.
  ASSERT_EQ(stream.sendShortCommand(1, 7, 0x73), 1);
  ASSERT_EQ(stream.sendShortCommand(1, 7, 0x75), 1);
  const Bytes first = sensorReadsCommand();
  ASSERT_EQ(first.size(), 9u);
  // Byte 2 of the frame carries the code passed as the third argument of sendShortCommand.
  EXPECT_EQ(first[2], 0x73);
  EXPECT_EQ(FrameView(first).checksum(), frameChecksum(first.data()));
  // The reply carries the same code as the first command. It must both complete that command and
  // reach the owner as a delivered reply.
  sensorWrites(makeFrame(0x73, 1, 0, Bytes{'D', 'S', 'P', 'V', '6'}));
  ASSERT_TRUE(pumpUntil([&] { return owner.completed.size() == 1; }));
  EXPECT_EQ(owner.completed[0], 0x73);
  ASSERT_EQ(owner.delivered.size(), 1u);
  EXPECT_EQ(owner.delivered[0].kind, 0x73);
  // Read only after the reply has been pumped; an empty result would mean the stream never sent
  // the queued second command.
  const Bytes second = sensorReadsCommand();
  ASSERT_FALSE(second.empty()) << "the second command follows the first one's acknowledgement";
  EXPECT_EQ(second[2], 0x75);
}

TEST_F(StreamOverPty, AVanishedDeviceIsReportedOnceAndTheLinkReopens) {
  sensorWrites(emFrame(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return stream.queuedRecords() == 1; }));
  // Closing the master makes the slave device vanish under the open stream.
  pty.close();
  ASSERT_TRUE(pumpUntil([&] { return owner.linksLost == 1; }));
  // Pumping for a further 100 ms gives a repeated loss report the chance to show up before the
  // count is checked again.
  loop.pumpFor(100);
  EXPECT_EQ(owner.linksLost, 1);
  EXPECT_FALSE(stream.isStreaming());
  EXPECT_FALSE(stream.isOpen());
  ASSERT_FALSE(owner.infos.empty());
  EXPECT_NE(owner.infos.back().find("Lost the TUL serial port"), std::string::npos) << owner.infos.back();

  std::string error;
  ASSERT_TRUE(pty.open(false, &error)) << error;
  ASSERT_TRUE(stream.openLink(&owner, PortName::fromPath(pty.slavePath()), 921600, 1, nullptr));
  ASSERT_TRUE(stream.startStreaming());
  sensorWrites(emFrame(1, 2));
  std::vector<EmDataRecord> records;
  ASSERT_TRUE(pumpUntil([&] {
    stream.takeRecords(records);
    return records.size() == 2;
  }));
  // Both records come from sensor 1. The second still has sequence 0 because reopening and
  // restarting the stream resets the counters.
  EXPECT_EQ(records[1].sequence, 0u) << "counters start again with the new streaming";
}

TEST_F(StreamOverPty, AResetPortEmptiesTheQueueAndKeepsStreaming) {
  stream.sendShortCommand(1, 7, 0x73);
  stream.sendShortCommand(1, 7, 0x75);
  ASSERT_EQ(sensorReadsCommand()[2], 0x73);
  sensorWrites({'s', 40, 0x14, 1}); // a partial frame the reset cuts off
  // Gives the stream time to read the partial frame before the reset, so the reset has buffered
  // bytes to drop.
  loop.pumpFor(20);
  ASSERT_TRUE(stream.resetPort(PortName::fromPath(pty.slavePath()), 460800));
  // Both commands are gone after the reset: the one sent and still awaiting a reply, and the one
  // still queued.
  EXPECT_EQ(stream.commandLink().queued(), 0u);
  EXPECT_EQ(stream.commandLink().inFlight(), nullptr);
  EXPECT_EQ(stream.lastInformation().text, "....Resetting " + pty.slavePath() + " to 460800 Baud...");
  sensorWrites(emFrame(1, 5));
  std::vector<EmDataRecord> records;
  ASSERT_TRUE(pumpUntil([&] {
    stream.takeRecords(records);
    return records.size() == 1;
  }));
  // The record carries this frame's time of 5, which shows the cut-off partial bytes were not
  // joined to it.
  EXPECT_EQ(records[0].time, 5.0);
  // A path that cannot be opened makes the reset fail.
  EXPECT_FALSE(stream.resetPort(PortName::fromPath("/nonexistent/tty"), 460800));
  EXPECT_FALSE(stream.isStreaming()) << "a port that cannot be reopened ends the streaming";
}

TEST_F(StreamOverPty, StoppingNeverWaitsForAnOwnerThatIsNotRunningItsLoop) {
  // Many replies arrive while the owner's loop is not running: the receive thread waits in a send.
  Bytes replies;
  // Fifty replies with no command outstanding, each of which the receive thread has to hand on
  // toward the owner.
  for (int k = 0; k < 50; ++k) {
    const Bytes r = makeFrame(0x11, 1, 0, Bytes{1, 2, 3});
    replies.insert(replies.end(), r.begin(), r.end());
  }
  sensorWrites(replies);
  // Leaves the receive thread time to read the replies and block while the loop is not being
  // pumped.
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  stream.stopStreaming();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(stream.isStreaming());
}

} // namespace
} // namespace tul
