// tulsim: plays one or more sensors on a pseudo-terminal it creates (printing the device path) or on
// a serial device, for the suite's programs, their tests and demonstrations.
#include "common/io/number_format.h"
#include "platform/pty.h"
#include "platform/serial_device.h"
#include "tools/tulsim/sensor_model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Holds the number of the signal that arrived, or 0; the main loop checks it on every pass and
// ends when it is nonzero.
volatile std::sig_atomic_t gStopSignal = 0; // NOLINT: set by the signal handler of this program only

// Only stores the signal number. It is installed with sigaction and no SA_RESTART, so a poll that
// is waiting returns with EINTR, the loop goes round again and sees the flag at once.
void onSignal(int signal) {
  gStopSignal = signal;
}

const char *const kUsage = R"(usage: tulsim [options]

Plays TUL sensors on a serial link. By default it creates a pseudo-terminal and prints the path of
the device a client should open (first line of standard output); --device plays on a real port.

Link:
  --device PATH         play on this serial device instead of a pseudo-terminal
  --link PATH           also make PATH a symbolic link to the pseudo-terminal
  --baud B              line rate; output is paced to B/10 bytes per second (default 115200)
Sensors:
  --sensors N           sensors on the link, IDs 1..N (default 1)
  --frequencies N       frequencies of the default configuration, 1..29 (default 5)
  --output-rate HZ      records per second per sensor (default: base period / averaging of the
                        configuration, 10 per second)
  --nmea-interval S     seconds between GGA/RMC sentences on AUX port 1 of sensor 1 (default 1; 0: none)
  --walk-speed M        metres per second along the simulated walk (default 1)
  --gps-synced          sensor clocks start on GPS time of day (UTC), as after a GPS synchronisation;
                        without it they count from power-on, as a sensor does before synchronisation
  --state FILE          keep the stored configurations in FILE (read at start, written on store)
  --seconds S           end after S seconds (default: until interrupted or "quit")
Faults:
  --drop CODE[:N]       drop the next N replies to command CODE (hex; N default 1, 0 = all)
  --delay CODE:MS[:N]   send replies to CODE MS milliseconds late (the next N; default all)
  --garbage BPS         inject about BPS garbage bytes per second between frames
  --corrupt-end N       give every Nth frame a wrong end byte
  --vanish-after N      close the device after N frames and end
  --power-on-at S       send a power-on notice (0x01) S seconds after start (may be repeated)
  --seed N              seed of the garbage generator (default 1)
Other:
  --quiet               no statistics on standard error at the end
  --help                this text

While running, lines on standard input control it:
  power-on [ID [STATUS]]   power-on (status 0) or status notice from a sensor (ID 0: all)
  drop CODE [N]            drop the next N replies to CODE
  delay CODE MS [N]        delay replies to CODE
  vanish                   close the device now and end
  quit                     end
Exit status: 0 on a normal end, 1 when the device cannot be opened or fails, 2 on a usage error.
)";

// Filled by parseOptions and moved into Simulation. sim is handed to the sensor model, while drops
// and delays are applied to it once, when the simulation is built.
struct Options {
  std::string device;
  std::string link;
  int baud = 115200;
  tul::SimulatorOptions sim;
  double seconds = 0;
  // Pairs of command code and count, where a count of -1 means every reply (entered as 0 on the
  // command line).
  std::vector<std::pair<uint8_t, int>> drops;
  struct Delay {
    uint8_t code;
    uint32_t ms;
    // -1 when no count is given: every reply to the code is delayed.
    int count;
  };
  std::vector<Delay> delays;
  double garbagePerSecond = 0;
  // A value of 0, the default, turns this fault off; the same holds for vanishAfter.
  uint64_t corruptEvery = 0;
  uint64_t vanishAfter = 0;
  std::vector<double> powerOnAt;
  uint32_t seed = 1;
  bool quiet = false;
};

// Exit status 2 is the usage-error status given in the help text.
[[noreturn]] void usageError(const std::string &message) {
  std::fprintf(stderr, "tulsim: %s\n(tulsim --help lists the options)\n", message.c_str());
  std::exit(2);
}

// Accepts a number only when strtod uses up the whole text, reports no range error and gives a
// finite value. So "12x", "" and "1e400" (ERANGE) are rejected, and "nan" and "inf" fail the
// isfinite test.
std::optional<double> toNumber(const std::string &text) {
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// Reads hex, so "2a" gives 42 and strtoul also accepts a leading 0x. Anything above 255, such as
// "100", is rejected, and so is trailing text.
std::optional<uint8_t> toCode(const std::string &text) {
  char *end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || end != text.c_str() + text.size() || v > 255) {
    return std::nullopt;
  }
  return static_cast<uint8_t>(v);
}

// Keeps empty parts and always returns at least one. "a::b" gives {"a", "", "b"} and "" gives
// {""}. The last part uses npos minus start as its length, which substr clamps to the end of the
// text.
std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) {
      return parts;
    }
    start = at + 1;
  }
}

// Never returns out of range: a bad value ends the program through usageError.
double number(const std::string &option, const std::string &value, double low, double high) {
  const auto v = toNumber(value);
  if (!v || *v < low || *v > high) {
    usageError(tul::format("%s needs a number from %g to %g, not \"%s\"", option, low, high, value));
  }
  return *v;
}

// Options are handled from left to right. A repeated scalar option keeps its last value, while
// --drop, --delay and --power-on-at collect every occurrence.
Options parseOptions(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value and moves i past it, so the loop does not
    // read it again as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usageError(arg + " needs a value");
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--device") {
      o.device = value();
    } else if (arg == "--link") {
      o.link = value();
    } else if (arg == "--baud") {
      // The cast truncates, so --baud 9600.7 plays at 9600.
      o.baud = static_cast<int>(number(arg, value(), 1200, 4000000));
    } else if (arg == "--sensors") {
      o.sim.sensors = static_cast<int>(number(arg, value(), 1, 32));
    } else if (arg == "--frequencies") {
      o.sim.frequencies = static_cast<int>(number(arg, value(), 1, 29));
    } else if (arg == "--output-rate") {
      o.sim.outputRate = number(arg, value(), 0.01, 10000);
    } else if (arg == "--nmea-interval") {
      o.sim.nmeaIntervalS = number(arg, value(), 0, 3600);
    } else if (arg == "--gps-synced") {
      o.sim.gpsSynced = true;
    } else if (arg == "--walk-speed") {
      o.sim.walkSpeed = number(arg, value(), 0, 100);
    } else if (arg == "--state") {
      o.sim.stateFile = value();
    } else if (arg == "--seconds") {
      o.seconds = number(arg, value(), 0, 1e9);
    } else if (arg == "--drop") {
      const auto parts = split(value(), ':');
      const auto code = toCode(parts[0]);
      if (!code || parts.size() > 2) {
        usageError("--drop needs CODE[:N] with CODE in hex");
      }
      // Without ":N" one reply is dropped. N = 0 is stored as -1, meaning all, so "--drop 2a:0"
      // becomes (0x2A, -1).
      const int n = parts.size() == 2 ? static_cast<int>(number(arg, parts[1], 0, 1e6)) : 1;
      o.drops.emplace_back(*code, n == 0 ? -1 : n);
    } else if (arg == "--delay") {
      const auto parts = split(value(), ':');
      const auto code = parts.empty() ? std::nullopt : toCode(parts[0]);
      if (!code || parts.size() < 2 || parts.size() > 3) {
        usageError("--delay needs CODE:MS[:N] with CODE in hex");
      }
      const auto ms = static_cast<uint32_t>(number(arg, parts[1], 0, 3.6e6));
      // Unlike --drop, an explicit N here must be at least 1; leaving N out gives -1, meaning
      // every reply.
      const int n = parts.size() == 3 ? static_cast<int>(number(arg, parts[2], 1, 1e6)) : -1;
      o.delays.push_back({*code, ms, n});
    } else if (arg == "--garbage") {
      o.garbagePerSecond = number(arg, value(), 0, 1e6);
    } else if (arg == "--corrupt-end") {
      o.corruptEvery = static_cast<uint64_t>(number(arg, value(), 1, 1e12));
    } else if (arg == "--vanish-after") {
      o.vanishAfter = static_cast<uint64_t>(number(arg, value(), 1, 1e12));
    } else if (arg == "--power-on-at") {
      o.powerOnAt.push_back(number(arg, value(), 0, 1e9));
    } else if (arg == "--seed") {
      o.seed = static_cast<uint32_t>(number(arg, value(), 0, 4294967295.0));
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else {
      usageError("unknown option " + arg);
    }
  }
  // The GPS receiver's clock: UTC now, at the simulator's clock zero (a few microseconds later).
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  // Whole microseconds since the Unix epoch; both the time of day and the date below come from
  // this one reading.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
  const std::time_t seconds = static_cast<std::time_t>(us / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Microseconds since UTC midnight; for example, 12:00:00.5 UTC gives 43,200,500,000.
  o.sim.utcOfDayAtStartUs = static_cast<uint64_t>(us % 86'400'000'000LL);
  // struct tm counts years from 1900 and months from 0, hence the offsets.
  o.sim.utcYear = utc.tm_year + 1900;
  o.sim.utcMonth = utc.tm_mon + 1;
  o.sim.utcDay = utc.tm_mday;
  return o;
}

// Owns the link (a pseudo-terminal or a serial device), the sensor model and a queue of bytes
// still to be sent. Each pass of loop ticks the model, moves its frames into the queue with the
// byte-level faults, writes what the line rate allows, then polls the link and standard input.
class Simulation {
public:
  // o_ must be declared before sim_, random_ and start_, since they are built from it. start_ is
  // clock zero for nowUs and for every time handed to the model.
  explicit Simulation(Options options)
      : o_(std::move(options)), sim_(o_.sim), random_(o_.seed), start_(std::chrono::steady_clock::now()) {
    for (const auto &[code, n] : o_.drops) {
      sim_.dropReplies(code, n);
    }
    for (const auto &d : o_.delays) {
      sim_.delayReplies(d.code, d.ms, d.count);
    }
  }

  // Returns 1 when the link cannot be opened or linked; otherwise it returns loop's status. The
  // device is always closed, and statistics are printed, after the loop.
  int run() {
    std::string error;
    if (o_.device.empty()) {
      if (!pty_.open(true, &error)) {
        std::fprintf(stderr, "tulsim: %s\n", error.c_str());
        return 1;
      }
      fd_ = pty_.masterFd();
      path_ = pty_.slavePath();
      if (!o_.link.empty()) {
        std::error_code ec;
        // Only an existing symbolic link is replaced. Any other file at that path makes
        // create_symlink fail, and the program ends with status 1.
        if (std::filesystem::is_symlink(o_.link, ec)) {
          std::filesystem::remove(o_.link, ec);
        }
        std::filesystem::create_symlink(path_, o_.link, ec);
        if (ec) {
          std::fprintf(stderr, "tulsim: cannot link %s: %s\n", o_.link.c_str(), ec.message().c_str());
          return 1;
        }
      }
    } else {
      if (!device_.open(o_.device, o_.baud)) {
        std::fprintf(stderr, "tulsim: %s\n", device_.error().c_str());
        return 1;
      }
      fd_ = device_.fd();
      path_ = o_.device;
    }
    // The device path is the first line on standard output. It is flushed at once because stdout
    // may be a fully buffered pipe that a client is waiting to read.
    std::printf("%s\n", path_.c_str());
    std::fflush(stdout);
    const std::string loadError = sim_.stateError();
    if (!loadError.empty()) {
      std::fprintf(stderr, "tulsim: %s (the sensors start with their default configuration)\n",
                   loadError.c_str());
    }
    const int status = loop();
    // Reported only when the error text changed during the run, which is when storing the
    // configuration failed after a clean load or failed differently.
    if (sim_.stateError() != loadError) {
      std::fprintf(stderr, "tulsim: stored configuration: %s\n", sim_.stateError().c_str());
    }
    closeDevice();
    if (!o_.quiet) {
      printStats();
    }
    return status;
  }

private:
  // Uses the steady clock, so changes to the wall clock do not disturb pacing or the model's
  // timing.
  uint64_t nowUs() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
            .count());
  }

  void closeDevice() {
    if (!o_.link.empty()) {
      std::error_code ec;
      if (std::filesystem::is_symlink(o_.link, ec)) {
        std::filesystem::remove(o_.link, ec);
      }
    }
    pty_.close();
    device_.close();
    fd_ = -1;
  }

  // recordsWritten_ is indexed by sensor ID, which runs from 1 to the sensor count.
  void printStats() const {
    const tul::SimulatorStats &s = sim_.stats();
    std::string text = tul::format(
        "tulsim: %u commands, %u replies (%u dropped), %u AUX frames, records written:", s.commandsReceived,
        s.repliesSent, s.repliesDropped, s.auxFrames);
    for (int id = 1; id <= o_.sim.sensors; ++id) {
      tul::appendFormat(text, " %d:%u", id, recordsWritten_[static_cast<size_t>(id)]);
    }
    tul::appendFormat(text,
                      ", records lost at the line rate: %u, garbage bytes: %u, frames with a bad end: %u\n",
                      recordsOverrun_, garbageBytes_, corrupted_);
    std::fputs(text.c_str(), stderr);
  }

  // Moves the model's frames into the byte queue, with the byte-level faults.
  void queueOutput(uint64_t now) {
    // Bytes per second at ten bits per byte (start, eight data and stop bits): at 115200 baud a
    // record is skipped once more than 11520 bytes are waiting. Replies and AUX frames are still
    // queued.
    const double lineRate = o_.baud / 10.0;
    for (tul::OutFrame &frame : sim_.takeOutput()) {
      if (frame.record && static_cast<double>(bytes_.size()) > lineRate) {
        ++recordsOverrun_; // a second's worth waits already: the sensor's output would overrun too
        continue;
      }
      if (o_.garbagePerSecond > 0) {
        // Garbage accrues with elapsed time and the fraction is carried over. At 100 B/s, 25 ms
        // since the last frame adds 2.5, so two bytes go out and 0.5 waits. Because it is emitted
        // only just before a frame, it always falls between frames.
        garbageBudget_ += o_.garbagePerSecond * static_cast<double>(now - lastGarbageUs_) / 1e6;
        lastGarbageUs_ = now;
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_int_distribution<int> runLength(1, 16);
        while (garbageBudget_ >= 1) {
          const int n = std::min(runLength(random_), static_cast<int>(garbageBudget_));
          for (int k = 0; k < n; ++k) {
            // The first byte of a run is the letter 's' when a draw falls below 32, about one run
            // in eight; every other byte is uniform.
            bytes_.push_back(static_cast<uint8_t>(k == 0 && byte(random_) < 32 ? 's' : byte(random_)));
          }
          garbageBudget_ -= n;
          garbageBytes_ += static_cast<uint64_t>(n);
        }
      }
      ++framesWritten_;
      // framesWritten_ counts every frame, so with N = 3 frames 3, 6, 9 and so on get the bad end
      // byte. A corrupted record is not counted as written for its sensor.
      if (o_.corruptEvery > 0 && framesWritten_ % o_.corruptEvery == 0) {
        frame.bytes.back() = 'x';
        ++corrupted_;
      } else if (frame.record) {
        ++recordsWritten_[frame.id];
      }
      bytes_.insert(bytes_.end(), frame.bytes.begin(), frame.bytes.end());
      // Returning here means any further frames taken from the model in this call are never
      // queued; the loop ends once the bytes already queued have been sent.
      if (o_.vanishAfter > 0 && framesWritten_ >= o_.vanishAfter) {
        vanishPending_ = true;
        return;
      }
    }
  }

  // Writes what the pacing allows; false when the device failed. The line is a clock that runs at
  // the byte rate: bytes go out while it is not ahead of real time. A late wake-up (a busy machine)
  // may send up to 50 ms of line time at once, so the average rate is kept; a longer stall is not
  // made up, as a real line idles then.
  bool writePaced(uint64_t now) {
    // Microseconds per byte at ten bits per byte, for example about 86.8 at 115200 baud.
    const double usPerByte = 1e7 / o_.baud;
    const double burstUs = 50000;
    // Limits how far the line clock may lag real time, so after a long stall at most 50 ms of line
    // time goes out in one burst.
    lineFreeUs_ = std::max(lineFreeUs_, static_cast<double>(now) - burstUs);
    while (!bytes_.empty() && lineFreeUs_ <= static_cast<double>(now)) {
      // The bytes the line could have sent since lineFreeUs_, plus one. At 115200 baud with the
      // line clock 10 ms behind, that is 115 + 1 = 116.
      const auto allowed = static_cast<size_t>((static_cast<double>(now) - lineFreeUs_) / usPerByte) + 1;
      const size_t count = std::min(bytes_.size(), allowed);
      std::vector<uint8_t> chunk(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
      const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0) {
        // A full device or an interrupted write keeps the bytes queued for the next pass instead
        // of ending the simulation.
        if (errno == EAGAIN || errno == EINTR) {
          return true;
        }
        std::fprintf(stderr, "tulsim: write to %s failed: %s\n", path_.c_str(), std::strerror(errno));
        return false;
      }
      bytes_.erase(bytes_.begin(), bytes_.begin() + n);
      // The line clock advances only by the bytes actually written. A short write ends this call,
      // since the device will take no more for now.
      lineFreeUs_ += static_cast<double>(n) * usPerByte;
      if (static_cast<size_t>(n) < chunk.size()) {
        return true;
      }
    }
    return true;
  }

  // Splits on spaces and drops the empty words left by repeated spaces. arg(k, fallback) uses the
  // fallback when word k is missing or not a number, so "power-on" alone is (0, 0), "drop 2a"
  // drops one reply and "delay 2a 500" delays all of them. Codes are hex and other numbers
  // decimal.
  void control(const std::string &line) {
    std::vector<std::string> words;
    for (const std::string &w : split(line, ' ')) {
      if (!w.empty()) {
        words.push_back(w);
      }
    }
    if (words.empty()) {
      return;
    }
    const auto arg = [&words](size_t k, double fallback) {
      return k < words.size() ? toNumber(words[k]).value_or(fallback) : fallback;
    };
    if (words[0] == "power-on") {
      sim_.sendPowerNotice(static_cast<uint8_t>(arg(1, 0)), static_cast<uint8_t>(arg(2, 0)), nowUs());
    } else if (words[0] == "drop" && words.size() >= 2 && toCode(words[1])) {
      sim_.dropReplies(*toCode(words[1]), static_cast<int>(arg(2, 1)));
    } else if (words[0] == "delay" && words.size() >= 3 && toCode(words[1])) {
      sim_.delayReplies(*toCode(words[1]), static_cast<uint32_t>(arg(2, 0)), static_cast<int>(arg(3, -1)));
    } else if (words[0] == "vanish") {
      vanishPending_ = true;
    } else if (words[0] == "quit") {
      quit_ = true;
    } else {
      std::fprintf(stderr, "tulsim: unknown control line \"%s\"\n", line.c_str());
    }
  }

  void readControl() {
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      // End of input or a hard read error clears stdinOpen_, after which poll is given -1 for
      // standard input and ignores it.
      stdinOpen_ = n < 0 && (errno == EINTR || errno == EAGAIN);
      return;
    }
    // Text is kept until its newline arrives, so a line split across reads is still handled whole;
    // a trailing carriage return is removed.
    controlText_.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = controlText_.find('\n')) != std::string::npos) {
      std::string line = controlText_.substr(0, end);
      controlText_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      control(line);
    }
    // More than 4096 bytes without a newline are thrown away, so the buffer cannot grow without
    // limit.
    if (controlText_.size() > 4096) {
      controlText_.clear();
    }
  }

  int loop() {
    // Sorted so that nextPowerOn can step through the times in order; several times that fall due
    // together are all sent in one pass.
    std::sort(o_.powerOnAt.begin(), o_.powerOnAt.end());
    size_t nextPowerOn = 0;
    // --seconds 0, the default, means no end time.
    const uint64_t endUs = o_.seconds > 0 ? static_cast<uint64_t>(o_.seconds * 1e6) : UINT64_MAX;
    lastGarbageUs_ = nowUs();
    std::vector<uint8_t> input(4096);
    // Each pass works in order: due power notices, model tick, queueing, paced writing, then the
    // vanish check, which waits until the queue is empty so that queued bytes still reach the
    // client.
    while (gStopSignal == 0 && !quit_) {
      uint64_t now = nowUs();
      if (now >= endUs) {
        break;
      }
      while (nextPowerOn < o_.powerOnAt.size() &&
             now >= static_cast<uint64_t>(o_.powerOnAt[nextPowerOn] * 1e6)) {
        sim_.sendPowerNotice(0, 0, now);
        ++nextPowerOn;
      }
      sim_.tick(now);
      queueOutput(now);
      if (!writePaced(now)) {
        return 1;
      }
      if (vanishPending_ && bytes_.empty()) {
        if (!o_.quiet) {
          std::fprintf(stderr, "tulsim: closing %s after %llu frames\n", path_.c_str(),
                       static_cast<unsigned long long>(framesWritten_));
        }
        return 0;
      }
      // Sleep until the model or the pacing has something to do, at most 50 ms.
      uint64_t wakeUs = std::min({sim_.nextDueUs(), endUs, now + 50000});
      if (nextPowerOn < o_.powerOnAt.size()) {
        wakeUs = std::min(wakeUs, static_cast<uint64_t>(o_.powerOnAt[nextPowerOn] * 1e6));
      }
      if (!bytes_.empty()) {
        // Wake when the line has room again, in steps of at least 2 ms so writes are not tiny.
        wakeUs = std::min(wakeUs, std::max(now + 2000, static_cast<uint64_t>(std::max(0.0, lineFreeUs_))));
      }
      // Rounds up to whole milliseconds so poll does not wake before wakeUs; for example, 2500 µs
      // gives a 3 ms timeout.
      const int timeoutMs = wakeUs > now ? static_cast<int>((wakeUs - now + 999) / 1000) : 0;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeoutMs);
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        std::fprintf(stderr, "tulsim: poll failed: %s\n", std::strerror(errno));
        return 1;
      }
      // Bytes from the client are given to the model with a fresh timestamp, because the poll may
      // have waited since now was read.
      if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t n = ::read(fd_, input.data(), input.size());
        if (n > 0) {
          sim_.receive({input.data(), static_cast<size_t>(n)}, nowUs());
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          std::fprintf(stderr, "tulsim: %s has gone\n", path_.c_str());
          return 1;
        }
      } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && !o_.device.empty()) {
        std::fprintf(stderr, "tulsim: %s has gone\n", path_.c_str());
        return 1;
      }
      // POLLHUP is also handled here so that readControl sees end of input and stops polling
      // standard input.
      if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
        readControl();
      }
    }
    return 0;
  }

  Options o_;
  tul::SensorSimulator sim_;
  tul::PseudoTerminal pty_;
  tul::SerialDevice device_;
  int fd_ = -1;
  std::string path_;
  std::deque<uint8_t> bytes_;
  std::mt19937 random_;
  std::chrono::steady_clock::time_point start_;
  double lineFreeUs_ = 0; // when the line has sent what was written so far
  // The fractional garbage bytes not yet emitted.
  double garbageBudget_ = 0;
  uint64_t lastGarbageUs_ = 0;
  uint64_t framesWritten_ = 0;
  uint64_t garbageBytes_ = 0;
  uint64_t corrupted_ = 0;
  uint64_t recordsOverrun_ = 0;
  // Indexed directly by the sensor ID of a frame; 256 entries cover every uint8_t ID.
  std::array<uint64_t, 256> recordsWritten_{};
  bool vanishPending_ = false;
  bool quit_ = false;
  bool stdinOpen_ = true;
  std::string controlText_;
};

} // namespace

// Options are parsed before the handlers are installed, so a usage error or --help exits with no
// simulation set up. SIGPIPE is ignored, so a write to a link that has gone fails with an error
// that writePaced reports instead of killing the process.
int main(int argc, char **argv) {
  Options options = parseOptions(argc, argv);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  Simulation simulation(std::move(options));
  return simulation.run();
}
