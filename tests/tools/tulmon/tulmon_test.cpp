// tulmon as a user runs it: against tulsim on a pseudo-terminal, and with bad arguments.
#include "platform/pty.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace tul {
namespace {

namespace fs = std::filesystem;

// TUL_BINARY_DIR is set at build time, and every program these tests run sits in its `bin` folder.
const std::string kBin = std::string(TUL_BINARY_DIR) + "/bin/";

// Runs a program to its end and returns its exit status and output lines.
int runToEnd(const std::vector<std::string> &args, std::vector<std::string> &lines, int timeoutMs = 30000) {
  ChildProcess child;
  std::string error;
  if (!child.start(args, &error)) {
    ADD_FAILURE() << error;
    return -1;
  }
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Reads lines until the child closes its output or the deadline passes. Each read waits at most
  // one second, so the deadline is checked at least that often.
  while (std::chrono::steady_clock::now() < deadline && child.readLine(line, 1000)) {
    lines.push_back(line);
  }
  int status = 0;
  // A child that does not end in time is stopped and counts as -1, so a hung program fails the
  // test instead of hanging it.
  if (!child.wait(timeoutMs, status)) {
    child.stop(1000);
    ADD_FAILURE() << "still running";
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Counts lines that contain `text` anywhere, not lines equal to it.
size_t countWith(const std::vector<std::string> &lines, const std::string &text) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&text](const std::string &l) {
    return l.find(text) != std::string::npos;
  }));
}

TEST(Tulmon, JsonLinesFromASimulatedSensorWithACapture) {
  ChildProcess simulator;
  std::string error;
  ASSERT_TRUE(
      simulator.start({kBin + "tulsim", "--baud", "921600", "--output-rate", "20", "--quiet"}, &error))
      << error;
  std::string device;
  // tulsim prints the path of its pseudo-terminal as its first line.
  ASSERT_TRUE(simulator.readLine(device, 10000));
  // The process id in the name keeps concurrent runs apart; the file is removed at the end.
  const fs::path capture = fs::temp_directory_path() / ("tulmon-" + std::to_string(::getpid()) + ".tul.cap");

  std::vector<std::string> lines;
  const int status =
      runToEnd({kBin + "tulmon", "--device", device, "--baud", "921600", "--command", "73", "--command",
                "75:1", "--start", "--seconds", "1.5", "--capture", capture.string(), "--json"},
               lines);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  for (const std::string &line : lines) {
    ASSERT_EQ(line.front(), '{') << line;
    ASSERT_EQ(line.back(), '}') << line;
  }
  EXPECT_EQ(countWith(lines, R"({"kind":"completed","code":99,"id":0})"), 1u);
  EXPECT_EQ(countWith(lines, R"({"kind":"completed","code":115,"id":0})"), 1u);
  // The codes match the command arguments read as hex: `73` completes as 115 (0x73), and `75:1` as
  // 117 (0x75) with id 1.
  EXPECT_EQ(countWith(lines, R"({"kind":"completed","code":117,"id":1})"), 1u);
  EXPECT_EQ(countWith(lines, R"({"kind":"completed","code":8,"id":0})"), 1u);
  EXPECT_EQ(countWith(lines, R"({"kind":"reply","type":115,"id":1,"status":0,"body":"44535056)"), 1u);
  EXPECT_EQ(countWith(lines, R"({"kind":"info","level":5,"text":"Sensor present"})"), 1u);
  // The final counters line must report this same number of records for id 1.
  const size_t records = countWith(lines, R"({"kind":"record","id":1,"status":0,"time_us":)");
  EXPECT_GE(records, 5u);
  const std::string &last = lines.back();
  EXPECT_EQ(last.rfind(R"({"kind":"counters","bytes_received":)", 0), 0u) << last;
  EXPECT_NE(last.find(R"("lost_records":0)"), std::string::npos) << last;
  EXPECT_NE(last.find(R"("records":{"1":)" + std::to_string(records) + "}"), std::string::npos) << last;
  EXPECT_GT(fs::file_size(capture), 0u);
  fs::remove(capture);
}

TEST(Tulmon, BadArgumentsAndAMissingDeviceFailWithTheirCodes) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Argument errors exit 2, a device that cannot be opened exits 1, and help exits 0. `--seconds
  // 0` keeps the missing-device case from running on.
  const Case cases[] = {
      {{"--bogus"}, 2},
      {{"--command", "1FF"}, 2},
      {{"--command", "73:x"}, 2},
      {{"--baud", "12345"}, 2},
      {{"--seconds"}, 2},
      {{"--port", "COMX"}, 2},
      {{"--device", "/nonexistent/tty", "--seconds", "0"}, 1},
      {{"--help"}, 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {kBin + "tulmon"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> lines;
    // The first argument identifies the failing case in the message.
    EXPECT_EQ(runToEnd(args, lines), c.status) << c.args.front();
  }
  std::vector<std::string> help;
  // Checks that the tulsim being run is one whose help lists `--vanish-after`.
  runToEnd({kBin + "tulsim", "--help"}, help);
  EXPECT_GT(countWith(help, "--vanish-after"), 0u);
}

} // namespace
} // namespace tul
