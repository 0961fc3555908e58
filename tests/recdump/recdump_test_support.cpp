/*
 * Test helpers for recdump: CaptureBuilder appends encoded frames to one byte buffer in call
 * order, and writeTo saves that buffer as a capture file. Free functions build GGA sentences,
 * value sets and NMEA log text. TempFolder gives each test an empty directory. runRecdump forks
 * the built program, sends its output to two files, then reads those files back and deletes them.
 */
#include "recdump_test_support.h"

#include "common/io/number_format.h"
#include "common/io/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tul::test {

CaptureBuilder &CaptureBuilder::frame(const std::vector<uint8_t> &bytes) {
  // An empty vector is a non-fatal test failure, but the builder is still returned, so a chain
  // carries on and adds nothing.
  EXPECT_FALSE(bytes.empty()) << "a frame that could not be built";
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

CaptureBuilder &CaptureBuilder::raw(std::string_view bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

CaptureBuilder &CaptureBuilder::em(uint64_t timeUs, std::vector<float> values, float powerLine,
                                   uint8_t status) {
  EmData data;
  data.timeUs = timeUs;
  data.powerLine = powerLine;
  data.count = static_cast<int16_t>(values.size());
  data.values = std::move(values);
  return frame(makeEmDataFrame(1, status, data));
}

CaptureBuilder &CaptureBuilder::frequencies(std::initializer_list<uint32_t> harmonics) {
  const std::vector<uint32_t> list(harmonics);
  return frame(makeFrequencyListFrame(1, list));
}

CaptureBuilder &CaptureBuilder::auxText(uint64_t timeUs, uint16_t port, std::string_view text, size_t piece) {
  // Each piece is its own frame with the same time and port: 250 characters with piece 100 give
  // frames of 100, 100 and 50. Empty text adds no frame.
  for (size_t at = 0; at < text.size(); at += piece) {
    frame(makeAuxTextFrame(1, timeUs, port, text.substr(at, piece)));
  }
  return *this;
}

void CaptureBuilder::writeTo(const std::filesystem::path &path) const {
  std::string error;
  // ASSERT_TRUE inside a void function ends only writeTo on failure and puts the error text in the
  // message.
  ASSERT_TRUE(writeFileAtomically(
      path.string(), std::string_view(reinterpret_cast<const char *>(bytes_.data()), bytes_.size()), false,
      &error))
      << error;
}

std::vector<float> tenFrequencyValues(float seed) {
  // Twenty values, two per frequency. With seed 2 they start 2, -2, 6, -4: even slots grow by the
  // seed and odd slots by minus half of it.
  std::vector<float> values(20);
  for (size_t k = 0; k < values.size(); ++k) {
    values[k] = seed * static_cast<float>(k + 1) * (k % 2 == 0 ? 1.0f : -0.5f);
  }
  return values;
}

std::string ggaSentence(const std::string &hhmmss, double latitude, double longitude, int quality,
                        double altitude) {
  // Turns decimal degrees into NMEA degrees and minutes: 48.5 becomes 4830.0000, and longitude
  // -7.25 becomes 00715.0000. The sign goes into the hemisphere letter instead.
  auto nmeaAngle = [](double degrees, int width) {
    const double magnitude = std::fabs(degrees);
    const double whole = std::floor(magnitude);
    return format(width == 2 ? "%02.0f%07.4f" : "%03.0f%07.4f", whole, (magnitude - whole) * 60.0);
  };
  std::string body =
      format("GPGGA,%s,%s,%c,%s,%c,%d,08,1.0,%.1f,M,-33.0,M,,", hhmmss, nmeaAngle(latitude, 2),
             latitude < 0 ? 'S' : 'N', nmeaAngle(longitude, 3), longitude < 0 ? 'W' : 'E', quality, altitude);
  // The checksum is the XOR of every character between the dollar sign and the asterisk, which is
  // exactly the body, printed as two upper-case hex digits.
  uint8_t sum = 0;
  for (const char c : body) {
    sum ^= static_cast<uint8_t>(c);
  }
  return "$" + body + format("*%02X", sum);
}

std::string readFile(const std::filesystem::path &path) {
  std::string text;
  std::string error;
  EXPECT_TRUE(readWholeFile(path.string(), text, &error)) << error;
  return text;
}

std::string nmeaLog(const std::string &name) {
  const std::string text = readFile(std::filesystem::path(TUL_SOURCE_DIR) / "tests/data/nmea" / name);
  std::string sentences;
  std::istringstream in(text);
  // getline strips only the LF, so it is added back; blank lines and lines starting with '#' are
  // dropped.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') {
      sentences += line + "\n"; // the line's own CR, if it had one, stays
    }
  }
  return sentences;
}

TempFolder::TempFolder() {
  // The process id, a per-process counter and the test name keep folders apart across parallel
  // test processes and repeated constructions; outside a running test the name part is x.
  static std::atomic<int> counter{0};
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  path_ = std::filesystem::temp_directory_path() /
          ("tul_recdump_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
           (info != nullptr ? std::string(info->name()) : std::string("x")));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempFolder::names() const {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator has no defined order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

ProcessResult runRecdump(const std::filesystem::path &workingDirectory,
                         const std::vector<std::string> &arguments) {
  ProcessResult result;
  const std::string program = std::string(TUL_BINARY_DIR) + "/bin/recdump";
  const std::filesystem::path outPath = workingDirectory / ".recdump.stdout";
  const std::filesystem::path errPath = workingDirectory / ".recdump.stderr";
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char *> pointers;
  // execv needs mutable char pointers; these point into argv's strings, which live until exec, and
  // the list ends with the required null.
  for (std::string &a : argv) {
    pointers.push_back(a.data());
  }
  pointers.push_back(nullptr);

  const pid_t child = ::fork();
  // In the child, stdout and stderr go to the two files and stdin reads /dev/null. Both files are
  // opened before chdir. Any failed step, or execv returning, exits with 127, which the parent
  // then reports as the exit code.
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::chdir(workingDirectory.c_str()) != 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::dup2(in, 0) < 0) {
      ::_exit(127);
    }
    ::execv(program.c_str(), pointers.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal is reported as 128 plus the signal number, as shells do.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}

} // namespace tul::test
