/*
 * Exercises the serial port class against a pseudo-terminal. Bytes written to the master end are
 * read by the port, which is opened on the slave path, cut into stamped blocks and signalled to a
 * recording owner. Writer nodes queued on the port come out at the master end. Each fixture test
 * opens the pty in SetUp, then opens the port and starts monitoring. It drains blocks with
 * takeReceivedBlock and hands each one back with returnFreeBlock. The last two tests check the
 * port map that turns COM names and settings lines into device paths.
 */
#include "common/serial/comm_port.h"
#include "common/serial/port_info.h"
#include "common/serial/port_settings.h"
#include "platform/pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tul {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what the port tells its owner, from whichever thread it comes.
class RecordingOwner final : public CommPortOwner {
public:
  // The tag is the value given to initCommPort, so the tests expect 7 here.
  void onPortDataReceived(const PortDataReceived &m) override {
    lastTag = m.tag;
    data.set();
  }
  void onModemStatusChanged(const ModemStatusChanged &m) override {
    std::lock_guard lock(mutex);
    // Only whether the report carries line states is kept; the pty test expects the first report
    // to carry none.
    modemReports.push_back(m.lines.has_value());
  }
  void onPortDeviceGone(const PortDeviceGone &) override {
    ++goneReports;
    gone.set();
  }
  // Counted so the writer test can check how many of its nodes produced this report.
  void onWriterNodeWritten(const WriterNodeWritten &) override { ++written; }
  void onPortDebugText(const std::string &text) override {
    std::lock_guard lock(mutex);
    debug.push_back(text);
  }

  // data is created with Reset::Auto and waited on again and again by takeBytes; gone uses
  // Reset::Manual and is waited on once after the single report.
  Event data{Event::Reset::Auto};
  Event gone{Event::Reset::Manual};
  std::atomic<int> lastTag{-1};
  std::atomic<int> goneReports{0};
  std::atomic<int> written{0};
  // Guards modemReports and debug, which are appended from the port's threads and read by the test
  // thread.
  std::mutex mutex;
  std::vector<bool> modemReports;
  std::vector<std::string> debug;
};

class FixedClock final : public TimeSource {
public:
  // A fixed stamp lets each block's timeStamp be compared with one exact value.
  uint64_t timeStamp() const override { return 4242; }
};

class CommPortOverPty : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    // An ASSERT in SetUp ends the test before any port call when no pty can be made.
    ASSERT_TRUE(pty.open(false, &error)) << error;
  }
  bool open(unsigned mode = kModeHandToOwner) {
    // The 7 passed here comes back as the tag of each data report. Baud and the arguments after
    // the tag are the same in every test; only the mode varies.
    return port.initCommPort(&owner, pty.slavePath(), 921600, mode, 7, 0, false, &clock);
  }
  // Everything the master side receives within the time-out, until `expected` bytes are there.
  std::vector<uint8_t> readMaster(size_t expected, int timeoutMs = 5000) {
    // Polls in 20 ms steps so the deadline is checked often. On time-out it may return fewer bytes
    // than expected, and one read may bring more than expected.
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
      pollfd p{pty.masterFd(), POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) {
        uint8_t chunk[4096];
        const ssize_t n = ::read(pty.masterFd(), chunk, sizeof chunk);
        if (n > 0) {
          got.insert(got.end(), chunk, chunk + n);
        }
      }
    }
    return got;
  }
  // Takes blocks until `expected` bytes have arrived (or the time-out), giving every block back.
  std::vector<uint8_t> takeBytes(size_t expected, std::vector<uint64_t> *stamps = nullptr) {
    // The 50 ms wait only paces the loop. Blocks are drained whether or not the event fired, so a
    // missed signal costs at most 50 ms.
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
      waitFor(owner.data, 50);
      while (BlockPtr block = port.takeReceivedBlock()) {
        // Each block holds a zero byte at data[count], one past its payload.
        EXPECT_EQ(block->data[block->count], 0) << "a zero byte follows the data";
        got.insert(got.end(), block->bytes().begin(), block->bytes().end());
        if (stamps != nullptr) {
          stamps->push_back(block->timeStamp);
        }
        // Handing every block back returns it to the port while the 256 KiB transfer is still
        // running.
        port.returnFreeBlock(std::move(block));
      }
    }
    return got;
  }

  // The port is declared last, so it is destroyed first, while the pty, owner and clock it was
  // given still exist.
  PseudoTerminal pty;
  RecordingOwner owner;
  FixedClock clock;
  CCommPort port;
};

TEST_F(CommPortOverPty, WritingWhileClosedQueuesNothing) {
  // Before open, writerAddNewNode returns 0; after open, the writer test sees 1 for each queued
  // node.
  EXPECT_EQ(port.writerAddNewNode(WriterNode{WriterNodeType::SingleByte, 'x', {}, nullptr, 0, false}), 0);
  ASSERT_TRUE(open());
  EXPECT_TRUE(open()) << "opening an open port reports success";
  // The expression is false as soon as the second start is refused.
  EXPECT_FALSE(port.startMonitoring() && port.startMonitoring()) << "monitoring cannot start twice";
  port.breakDownCommPort();
  EXPECT_FALSE(port.isConnected());
  EXPECT_EQ(port.writerAddNewNode(WriterNode{WriterNodeType::SingleByte, 'x', {}, nullptr, 0, false}), 0);
  EXPECT_FALSE(port.startMonitoring()) << "a closed port is not monitored";
}

TEST_F(CommPortOverPty, EveryReceivedByteArrivesInOrderAndInTheCaptureFile) {
  // The process ID keeps concurrent runs from sharing one capture file.
  const fs::path capture = fs::temp_directory_path() / ("tul-capture-" + std::to_string(::getpid()) + ".cap");
  ASSERT_TRUE(open());
  ASSERT_TRUE(port.captureToFile(capture.string(), true));
  ASSERT_TRUE(port.startMonitoring());

  // 256 KiB of every byte value, written as fast as the pty takes it: more than the kernel buffers,
  // so the reader must keep up or take more blocks, never drop.
  std::vector<uint8_t> sent(256 * 1024);
  for (size_t k = 0; k < sent.size(); ++k) {
    // k*7 spreads the byte values over each 256 bytes, and k/251 shifts the pattern as k grows.
    // Lost, repeated or reordered bytes therefore change what is compared. For example, k=1 gives
    // 7, and k=251 gives 1758, stored as 222.
    sent[k] = static_cast<uint8_t>(k * 7 + k / 251);
  }
  std::thread writer([&] {
    size_t done = 0;
    while (done < sent.size()) {
      // Writes at most 4096 bytes at a time. A failed or zero write waits up to 10 ms for the
      // master to accept more before trying again.
      const ssize_t n =
          ::write(pty.masterFd(), sent.data() + done, std::min<size_t>(4096, sent.size() - done));
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{pty.masterFd(), POLLOUT, 0};
        ::poll(&p, 1, 10);
      }
    }
  });
  std::vector<uint64_t> stamps;
  // Runs on this thread while the writer thread fills the pty, so reading and writing overlap.
  const std::vector<uint8_t> got = takeBytes(sent.size(), &stamps);
  writer.join();
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(owner.lastTag, 7);
  for (uint64_t s : stamps) {
    ASSERT_EQ(s, 4242u) << "blocks are stamped by the given time source";
  }

  // Called with an empty path and false, it returns false; the capture file is read back only
  // after this call.
  EXPECT_FALSE(port.captureToFile({}, false));
  std::ifstream in(capture, std::ios::binary);
  const std::vector<uint8_t> captured((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(captured == sent) << "the capture holds every received byte, unchanged";
  fs::remove(capture);
}

TEST_F(CommPortOverPty, WriterNodesRunInOrderAndTypeFiveDropsWhatFollows) {
  ASSERT_TRUE(open());
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'B', 'C', 'x'});
  // Queued before the writer runs, so the drop node sees what is behind it.
  EXPECT_EQ(port.writerAddNewNode(WriterNode{WriterNodeType::SingleByte, 'A', {}, nullptr, 0, false}), 1);
  // The shared buffer holds B, C and x, but the count of 2 sends only B and C.
  EXPECT_EQ(port.writerAddNewNode(WriterNode{WriterNodeType::SharedBuffer, 0, {}, shared, 2, false}), 1);
  EXPECT_EQ(port.writerAddNewNode(WriterNode{WriterNodeType::OwnedBuffer, 0, {'D', 'E'}, nullptr, 2, true}),
            1);
  // Z and Y, queued behind this node, are the two packets named in the debug text checked below.
  EXPECT_EQ(port.writerAddNewNode(WriterNode{WriterNodeType::DropQueued, 0, {}, nullptr, 0, false}), 1);
  EXPECT_EQ(port.writerAddNewNode(WriterNode{WriterNodeType::SingleByte, 'Z', {}, nullptr, 0, false}), 1);
  EXPECT_EQ(port.writerAddNewNode(WriterNode{WriterNodeType::OwnedBuffer, 0, {'Y'}, nullptr, 1, true}), 1);
  ASSERT_TRUE(port.startMonitoring());
  ASSERT_TRUE(waitFor(port.writerReachedPoint(), 5000));
  EXPECT_EQ(readMaster(5, 2000), (std::vector<uint8_t>{'A', 'B', 'C', 'D', 'E'}));
  EXPECT_EQ(readMaster(1, 100).size(), 0u) << "nodes behind the drop node are not written";
  // One written report arrives; of the nodes that were written, only the D, E node was queued with
  // true as its last field.
  EXPECT_EQ(owner.written, 1);
  {
    std::lock_guard lock(owner.mutex);
    EXPECT_EQ(owner.debug, (std::vector<std::string>{"2 packets ignored.\n"}));
  }
  // A ReachedPoint node queued after the writer finished still makes writerReachedPoint signal
  // again.
  EXPECT_EQ(port.writerAddNewNode(WriterNode{WriterNodeType::ReachedPoint, 0, {}, nullptr, 0, false}), 1);
  EXPECT_TRUE(waitFor(port.writerReachedPoint(), 5000));
}

TEST_F(CommPortOverPty, AVanishedDeviceIsReportedOnceAndThePortReopens) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(port.startMonitoring());
  // Closing the pty takes the slave device away under the open port.
  pty.close();
  ASSERT_TRUE(waitFor(owner.gone, 5000));
  // The reader now only waits for its stop: no spin, no second report.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(owner.goneReports, 1);
  {
    std::lock_guard lock(owner.mutex);
    ASSERT_FALSE(owner.modemReports.empty());
    EXPECT_FALSE(owner.modemReports.front()) << "a pseudo-terminal reports no modem lines, not an error";
  }
  // Tearing down still returns true after the device vanished; the same port object is then
  // reopened on a fresh pty.
  EXPECT_TRUE(port.breakDownCommPort());
  EXPECT_FALSE(port.isConnected());

  std::string error;
  ASSERT_TRUE(pty.open(false, &error)) << error;
  ASSERT_TRUE(open()) << port.error();
  ASSERT_TRUE(port.startMonitoring());
  const uint8_t byte = 0x55;
  ASSERT_EQ(::write(pty.masterFd(), &byte, 1), 1);
  EXPECT_EQ(takeBytes(1), std::vector<uint8_t>{0x55});
}

TEST_F(CommPortOverPty, WithoutModeOneBlocksAreNotHandedOn) {
  const fs::path capture =
      fs::temp_directory_path() / ("tul-capture-only-" + std::to_string(::getpid()) + ".cap");
  // kModeCaptureAll without kModeHandToOwner: received bytes reach the capture file, and blocks
  // are not handed on.
  ASSERT_TRUE(open(kModeCaptureAll));
  ASSERT_TRUE(port.captureToFile(capture.string(), true));
  ASSERT_TRUE(port.startMonitoring());
  const std::string text = "$GPGGA,1\r\n";
  ASSERT_EQ(::write(pty.masterFd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Up to 500 waits of 5 ms, about 2.5 s, for the capture to reach the text's size.
  for (int k = 0; k < 500 && fs::file_size(capture) < text.size(); ++k) {
    std::this_thread::sleep_for(5ms);
  }
  port.breakDownCommPort();
  EXPECT_EQ(fs::file_size(capture), text.size());
  // No block was handed on, so none is waiting to be taken.
  EXPECT_EQ(port.takeReceivedBlock(), nullptr);
  fs::remove(capture);
}

TEST(PortInfo, ChooserLinesCarryTheNumbersThatOpenTheDevices) {
  PortMap map;
  ASSERT_TRUE(map.addEntry("COM10", "/dev/tul-test-link"));
  // This directory is never created, so only the map entry is listed.
  const fs::path empty = fs::temp_directory_path() / ("tul-no-sysfs-" + std::to_string(::getpid()));
  const CPortInfo info(map, empty.string());
  ASSERT_EQ(info.count(), 1u);
  // The number is taken from the COM name: COM10 gives 10.
  EXPECT_EQ(info.portNumber(0), 10);
  EXPECT_EQ(info.devicePath(0), "/dev/tul-test-link");
  EXPECT_EQ(info.chooserLines(), (std::vector<std::string>{"COM10 - (/dev/tul-test-link)"}));
}

TEST(PortSettings, ThePortsSectionMapsNumbersToDevices) {
  const fs::path file = fs::temp_directory_path() / ("tul-ports-" + std::to_string(::getpid()) + ".ini");
  std::ofstream(file) << "[COMM]\r\nPORT=1\r\n[PORTS]\r\nCOM1=/dev/ttyUSB0 ;adapter\r\nCOMX=/dev/ttyUSB1\r\n"
                         "COM3=ttyACM0\r\nCOM12=/dev/rfcomm0\r\n";
  CIniEx ini;
  ASSERT_TRUE(ini.open(file.string()));
  std::vector<std::string> ignored;
  const PortMap map = readPortMap(ini, &ignored);
  EXPECT_EQ(map.devicePath(PortName::fromNumber(1)), "/dev/ttyUSB0");
  EXPECT_EQ(map.devicePath(PortName::fromNumber(12)), "/dev/rfcomm0");
  // With its entry ignored, COM3 falls back to /dev/ttyS2, one below its number.
  EXPECT_EQ(map.devicePath(PortName::fromNumber(3)), "/dev/ttyS2") << "an entry without a path is ignored";
  // Ignored entries come back as key=value text in file order. COMX has no number, and ttyACM0
  // lacks the leading /dev/ of the accepted entries.
  EXPECT_EQ(ignored, (std::vector<std::string>{"COMX=/dev/ttyUSB1", "COM3=ttyACM0"}));
  fs::remove(file);
}

} // namespace
} // namespace tul
