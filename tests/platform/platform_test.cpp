/*
 * Exercises the platform layer: events and semaphores waited on through waitAny and waitFor, and a
 * MessageLoop whose posted, sent and timed messages run on the thread that runs or pumps it. A
 * SerialDevice is driven through a pseudo-terminal, so real terminal settings and reads are used.
 * Port naming is checked through PortName parsing and PortMap, whose default rule and explicit
 * entries also decide the numbers listSerialPorts gives devices found in a fake sysfs tree. The
 * clock tests set, read and format a millisecond time of day.
 */
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/ports.h"
#include "platform/pty.h"
#include "platform/serial_device.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace tul {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(Events, ManualStaysSetAutoIsTakenByOneWait) {
  Event manual(Event::Reset::Manual);
  Event automatic(Event::Reset::Auto);
  // waitAny returns the index of a set event in its list, or WaitTimeout; a timeout of 0 only
  // polls.
  EXPECT_EQ(waitAny({&manual, &automatic}, 0), WaitTimeout);
  manual.set();
  EXPECT_EQ(waitAny({&manual}, 0), 0);
  EXPECT_EQ(waitAny({&manual}, 0), 0) << "a manual-reset event stays set";
  manual.reset();
  EXPECT_FALSE(manual.isSet());

  automatic.set();
  automatic.set(); // setting a set event changes nothing
  // Index 1 is the automatic event; the manual one was reset just before.
  EXPECT_EQ(waitAny({&manual, &automatic}, 0), 1);
  EXPECT_EQ(waitAny({&manual, &automatic}, 0), WaitTimeout) << "an auto-reset event is consumed by one wait";
}

TEST(Events, SemaphoreCountsEveryRelease) {
  Semaphore semaphore(1);
  // The initial count of 1 plus two releases lets exactly three zero-time waits succeed.
  semaphore.release(2);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(waitFor(semaphore, 0)) << k;
  }
  EXPECT_FALSE(waitFor(semaphore, 0));
}

TEST(Events, AnotherThreadWakesAWaitAndTimeOutsAreKept) {
  Event stop(Event::Reset::Manual);
  Event data(Event::Reset::Auto);
  std::thread setter([&data] {
    std::this_thread::sleep_for(20ms);
    data.set();
  });
  // The setter fires after 20 ms, well inside the 10 s limit, so the wait returns index 1.
  EXPECT_EQ(waitAny({&stop, &data}, 10000), 1);
  setter.join();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitAny({&stop, &data}, 50), WaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(MessageLoop, PostedMessagesRunInOrderAndSendWaitsForItsMessage) {
  MessageLoop loop;
  std::vector<int> order;
  // Both posts are queued before the sender starts, so they run before its message.
  loop.post([&order] { order.push_back(1); });
  loop.post([&order] { order.push_back(2); });
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    // send holds the other thread until the loop has run the message and then reports true; the
    // quit posted after it ends run.
    sent = loop.send([&order] { order.push_back(3); });
    loop.post([&loop] { loop.quit(); });
  });
  loop.run();
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  bool ranAtOnce = false;
  EXPECT_TRUE(loop.send([&ranAtOnce] { ranAtOnce = true; })) << "a send from the loop thread runs at once";
  EXPECT_TRUE(ranAtOnce);
}

TEST(MessageLoop, ACancelledSendNeverRunsItsMessage) {
  MessageLoop loop;
  Event cancel(Event::Reset::Manual);
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  // Nothing runs the loop while the sender waits, so only the cancel event can release it.
  std::thread sender([&] { result = loop.send([&ran] { ran = true; }, &cancel) ? 1 : 0; });
  std::this_thread::sleep_for(20ms); // the loop thread is busy elsewhere; the sender waits
  cancel.set();
  sender.join();
  EXPECT_EQ(result, 0);
  // Pumping for 10 ms gives a message still in the queue its chance to run.
  loop.pumpFor(10);
  EXPECT_FALSE(ran) << "a withdrawn message must not run later";
}

TEST(MessageLoop, ShutdownReleasesAWaitingSender) {
  MessageLoop loop;
  std::atomic<int> result{-1};
  std::atomic<bool> ran{false};
  std::thread sender([&] { result = loop.send([&ran] { ran = true; }) ? 1 : 0; });
  std::this_thread::sleep_for(20ms); // the sender waits for a loop that never runs its message
  // shutdown makes the waiting send return false without running its message.
  loop.shutdown();
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(loop.send([] {})) << "after shutdown nothing more runs";
}

TEST(MessageLoop, TimersRepeatUntilKilledAndRestartOnSet) {
  MessageLoop loop;
  int ticks = 0;
  const int owner = 0;
  // Timers are keyed by owner address and id; this one fires every 5 ms until the third tick kills
  // it from its own callback and ends run.
  loop.setTimer(&owner, 1, 5, [&] {
    if (++ticks == 3) {
      loop.killTimer(&owner, 1);
      loop.quit();
    }
  });
  // Same owner, other id: a 100 s timer that stays set while the first one fires.
  loop.setTimer(&owner, 2, 100000, [] { FAIL() << "a far timer must not fire"; });
  loop.run();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(loop.timerRunning(&owner, 1));
  EXPECT_TRUE(loop.timerRunning(&owner, 2));
  loop.killTimer(&owner, 2);
}

TEST(MessageLoop, PumpForRunsMessagesFromInsideAMessage) {
  MessageLoop loop;
  bool inner = false;
  bool innerRanFirst = false;
  loop.post([&] {
    loop.post([&] { inner = true; });
    // A nested pump inside a running message runs messages posted meanwhile.
    loop.pumpFor(20);
    innerRanFirst = inner;
  });
  loop.pumpFor(50);
  EXPECT_TRUE(innerRanFirst);
}

// A pseudo-terminal whose slave side a SerialDevice opens: the real termios and poll paths.
class PtyDevice : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pty.open(false, &error)) << error;
  }
  PseudoTerminal pty;
};

TEST_F(PtyDevice, OpensRawAtEveryLinkRateAndRefusesOthers) {
  SerialDevice device;
  for (int baud : {9600, 115200, 230400, 460800, 921600}) {
    ASSERT_TRUE(device.open(pty.slavePath(), baud)) << baud << ": " << device.error();
    device.close();
  }
  // A rate outside the list is refused, as are a non-terminal and a missing path, and the error
  // names the path.
  EXPECT_FALSE(device.open(pty.slavePath(), 123456));
  EXPECT_FALSE(device.open("/dev/null", 115200)) << "not a terminal";
  EXPECT_FALSE(device.open("/nonexistent/tty", 115200));
  EXPECT_NE(device.error().find("/nonexistent/tty"), std::string::npos) << device.error();
}

TEST_F(PtyDevice, ASecondOpenIsRefusedWhileTheFirstHoldsIt) {
  SerialDevice first;
  SerialDevice second;
  ASSERT_TRUE(first.open(pty.slavePath(), 115200));
  // The slave held by one SerialDevice is refused to another with an "in use" error until the
  // first closes.
  EXPECT_FALSE(second.open(pty.slavePath(), 115200));
  EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
  first.close();
  EXPECT_TRUE(second.open(pty.slavePath(), 115200)) << second.error();
}

TEST_F(PtyDevice, RawBytesPassBothWaysAndModemStatusIsAbsent) {
  SerialDevice device;
  ASSERT_TRUE(device.open(pty.slavePath(), 921600));
  EXPECT_FALSE(device.modemStatus().has_value()) << "a pseudo-terminal has no modem lines";

  // Bytes a cooked terminal would change: CR, NL, ^C, ^S, DEL, 0xFF.
  const std::vector<uint8_t> bytes = {'\r', '\n', 3, 0x13, 0x7F, 0xFF, 0};
  // Written on the master side, the bytes must reach the device unchanged, the trailing 0
  // included.
  ASSERT_EQ(::write(pty.masterFd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::vector<uint8_t> got(16);
  size_t n = 0;
  // read reports the byte count through n; poll up to 200 times at 1 ms until something arrives.
  for (int tries = 0; tries < 200 && n == 0; ++tries) {
    ASSERT_NE(device.read(got, n), SerialDevice::ReadResult::Failed);
    std::this_thread::sleep_for(1ms);
  }
  got.resize(n);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(device.write(bytes), static_cast<long>(bytes.size()));
  std::vector<uint8_t> back(16);
  ssize_t m = -1;
  for (int tries = 0; tries < 200 && m <= 0; ++tries) {
    m = ::read(pty.masterFd(), back.data(), back.size());
    std::this_thread::sleep_for(1ms);
  }
  // A read that never succeeded leaves m at -1 or 0, which resizes to empty and fails the
  // comparison.
  back.resize(static_cast<size_t>(std::max<ssize_t>(m, 0)));
  EXPECT_EQ(back, bytes);
}

TEST_F(PtyDevice, AClosedOtherSideReadsAsGone) {
  SerialDevice device;
  ASSERT_TRUE(device.open(pty.slavePath(), 115200));
  // Closing the master while the device is open makes the next read report Gone rather than
  // Failed.
  pty.close();
  std::vector<uint8_t> buffer(16);
  size_t n = 0;
  EXPECT_EQ(device.read(buffer, n), SerialDevice::ReadResult::Gone);
}

TEST(Ports, NamesAndTheComNumberMap) {
  struct Case {
    const char *text;
    std::optional<PortName> port;
  };
  // A number alone or after COM in either case gives a numbered port and an absolute path gives a
  // path port; zero, negatives, COM alone, bare device names and empty text are refused.
  const Case cases[] = {
      {"3", PortName::fromNumber(3)},
      {"COM10", PortName::fromNumber(10)},
      {"com2", PortName::fromNumber(2)},
      {"/dev/ttyUSB0", PortName::fromPath("/dev/ttyUSB0")},
      {"COMX", std::nullopt},
      {"0", std::nullopt},
      {"COM", std::nullopt},
      {"ttyUSB0", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PortName::parse(c.text), c.port) << c.text;
  }

  PortMap map;
  EXPECT_TRUE(map.addEntry("COM1", "/dev/ttyUSB0"));
  EXPECT_FALSE(map.addEntry("COMX", "/dev/ttyUSB1"));
  EXPECT_FALSE(map.addEntry("COM2", "ttyUSB1")) << "a device must be an absolute path";
  EXPECT_EQ(map.devicePath(PortName::fromNumber(1)), "/dev/ttyUSB0");
  // COM3 has no entry, so the default rule applies: COMn maps to /dev/ttyS with n - 1.
  EXPECT_EQ(map.devicePath(PortName::fromNumber(3)), "/dev/ttyS2");
  // A path port passes through unchanged.
  EXPECT_EQ(map.devicePath(PortName::fromPath("/dev/rfcomm0")), "/dev/rfcomm0");
}

// A sysfs tty class folder made by the test: what the listing sees on a machine with a USB adapter,
// an ACM modem-class device, a Bluetooth port, one real and one absent legacy UART, and a console.
class FakeSysfs : public ::testing::Test {
protected:
  void SetUp() override {
    // The folder name carries the process id so that test processes running at once do not share
    // it.
    root = fs::temp_directory_path() / ("tul-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path devices = root / "devices";
    const fs::path usb = devices / "usb1" / "1-1";
    fs::create_directories(usb / "1-1:1.0" / "ttyUSB0");
    write(usb / "manufacturer", "FTDI\n");
    write(usb / "product", "FT232R USB UART\n");
    fs::create_directories(devices / "acm" / "1-2:1.0");
    write(devices / "acm" / "product", "GPS Receiver\n");
    fs::create_directories(devices / "serial8250" / "uart0");
    const fs::path cls = root / "class";
    // Each class entry links device to a device folder; the ttyUSB0 link ends two folders below
    // the USB folder holding manufacturer and product.
    addTty(cls, "ttyUSB0", usb / "1-1:1.0" / "ttyUSB0", "");
    addTty(cls, "ttyACM0", devices / "acm" / "1-2:1.0", "");
    addTty(cls, "ttyS0", devices / "serial8250" / "uart0", "4");
    // The type file holds 4 for ttyS0 and 0 for ttyS1; only ttyS0 is listed.
    addTty(cls, "ttyS1", devices / "serial8250" / "uart0", "0");
    // rfcomm0 and tty0 get no device link; rfcomm0 is still listed and tty0 is not.
    addTty(cls, "rfcomm0", {}, "");
    addTty(cls, "tty0", {}, "");
  }
  void TearDown() override { fs::remove_all(root); }
  static void write(const fs::path &p, const std::string &text) { std::ofstream(p) << text; }
  static void addTty(const fs::path &cls, const std::string &name, const fs::path &device,
                     const std::string &type) {
    fs::create_directories(cls / name);
    if (!device.empty()) {
      fs::create_directory_symlink(device, cls / name / "device");
    }
    if (!type.empty()) {
      write(cls / name / "type", type + "\n");
    }
  }
  fs::path root;
};

TEST_F(FakeSysfs, ListsPresentPortsMappedFirstAndUnmappedAfter) {
  PortMap map;
  map.map(10, "/dev/ttyACM0");
  const std::vector<PortEntry> ports = listSerialPorts(map, (root / "class").string(), "/dev");
  // Four of the six entries: ttyS1 and tty0 are left out.
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0].number, 1);
  EXPECT_EQ(ports[0].device, "/dev/ttyS0") << "a legacy UART keeps the number of the default rule";
  EXPECT_EQ(ports[1].number, 10);
  EXPECT_EQ(ports[1].device, "/dev/ttyACM0");
  // The description comes from product and manufacturer files in folders above the link target,
  // joined by a space, without the newline.
  EXPECT_EQ(ports[1].description, "GPS Receiver");
  // Unmapped devices are numbered after the highest mapped one, in the order of their names.
  EXPECT_EQ(ports[2].number, 11);
  EXPECT_EQ(ports[2].device, "/dev/rfcomm0");
  EXPECT_EQ(ports[3].number, 12);
  EXPECT_EQ(ports[3].device, "/dev/ttyUSB0");
  EXPECT_EQ(ports[3].description, "FTDI FT232R USB UART");
}

TEST(Clock, TimeOfDayIsSettableAndFormatted) {
  HighResClock clock;
  // Twelve hours plus 990 ms.
  clock.setMsOfDay(12 * 3600 * 1000 + 990);
  const uint64_t t = clock.msOfDay();
  EXPECT_GE(t, 12u * 3600 * 1000 + 990);
  // The clock runs on from the set time; 5 s leaves room for a slow run.
  EXPECT_LT(t, 12u * 3600 * 1000 + 990 + 5000);
  EXPECT_EQ(HighResClock::formatMsOfDay(12 * 3600 * 1000 + 990), "12:00:00.990");
  // One millisecond before midnight.
  clock.setMsOfDay(24 * 3600 * 1000 - 1);
  EXPECT_LT(clock.msOfDay(), 24u * 3600 * 1000) << "the time of day wraps at midnight";
}

} // namespace
} // namespace tul
