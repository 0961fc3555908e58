// tulmon: a link monitor for field diagnosis and scripts. It opens the sensor link through the same
// stream as the acquisition program, asks who is there, sends the commands it is given, and prints
// every record, reply, completion and information message, as readable lines or as JSON lines.
#include "common/ini/ini_ex.h"
#include "common/io/number_format.h"
#include "common/serial/port_settings.h"
#include "emtrak/acquisition/tul_stream.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/ports.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

const char *const kUsage = R"(usage: tulmon [--port N | --device PATH] [options]

Opens the TUL sensor link, sends the presence query (0x63 to all sensors), then each --command in
order, and prints what the link delivers until --seconds have passed.

  --port N            COM port number or a device path (default 1); a number is looked up in the
                      [PORTS] section of the settings file (COM1=/dev/ttyUSB0), else COMn is
                      /dev/ttyS<n-1>
  --device PATH       the serial device to open (a pseudo-terminal of tulsim, /dev/ttyUSB0 ...)
  --ini FILE          settings file with the [PORTS] section (default:
                      $XDG_CONFIG_HOME/Halvorn/Emtrak.ini, or ~/.config/Halvorn/Emtrak.ini)
  --baud B            line rate: 9600 ... 921600 (default 115200)
  --sensors N         sensors expected on the link, 1..32 (default 1)
  --command HEX[:ID]  send a short command (length 7) with code HEX to sensor ID (default 0 = all);
                      may be given several times, sent in order, one at a time
  --start             send start transmitting (0x08) to all sensors after the commands
  --seconds S         end after S seconds (default 5)
  --capture FILE      write every received byte, unchanged, to FILE (replaced if it exists)
  --json              one JSON object per line (kinds: record, reply, completed, info, counters)
  --help              this text

The last line gives the stream's counters. Exit status: 0 when the run ended as asked, 1 when the
link or the capture file cannot be opened, 2 on a usage error, 3 when the device vanished.
)";

// Written only by `onInterrupt`. The main loop reads it from a 100 ms timer, so an interrupt ends
// the run within about a tenth of a second.
volatile std::sig_atomic_t gInterrupted = 0; // NOLINT: set by this program's signal handler only

void onInterrupt(int) {
  gInterrupted = 1;
}

// ID 0 sends the command to every sensor.
struct Command {
  uint8_t code = 0;
  uint8_t id = 0;
};

// Defaults match the usage text: COM1, 115200 baud, one sensor, five seconds.
struct Options {
  tul::PortName port = tul::PortName::fromNumber(1);
  int baud = 115200;
  int sensors = 1;
  std::vector<Command> commands;
  bool start = false;
  double seconds = 5;
  std::string capture;
  std::string ini;
  bool json = false;
};

// Exits at once with status 2. Parsing therefore never returns with a bad option.
[[noreturn]] void usageError(const std::string &message) {
  std::fprintf(stderr, "tulmon: %s\n(tulmon --help lists the options)\n", message.c_str());
  std::exit(2);
}

// Accepts only text that `strtol` consumes completely, so "12x" and "" fail. Out-of-range values
// fail through `errno`. A leading sign or leading spaces still pass, so callers check the range
// themselves.
std::optional<long> toInteger(const std::string &text, int base) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, base);
  if (text.empty() || end != text.c_str() + text.size() || errno != 0) {
    return std::nullopt;
  }
  return v;
}

// Options are read left to right, so a later --port or --device replaces an earlier one. Several
// --command options accumulate in order.
Options parseOptions(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the following argument and advances `i` past it. At the end of the list it exits with
    // a usage error.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usageError(arg + " needs a value");
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--port") {
      const std::string v = value();
      const auto port = tul::PortName::parse(v);
      if (!port) {
        usageError("--port needs a COM number or a device path, not \"" + v + "\"");
      }
      o.port = *port;
    } else if (arg == "--device") {
      const std::string v = value();
      if (v.empty()) {
        usageError("--device needs a path");
      }
      o.port = tul::PortName::fromPath(v);
    } else if (arg == "--baud") {
      const auto b = toInteger(value(), 10);
      if (!b || !tul::isSupportedBaudRate(static_cast<int>(*b))) {
        usageError("--baud needs one of 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600");
      }
      o.baud = static_cast<int>(*b);
    } else if (arg == "--sensors") {
      const auto n = toInteger(value(), 10);
      if (!n || *n < 1 || *n > 32) {
        usageError("--sensors needs a number from 1 to 32");
      }
      o.sensors = static_cast<int>(*n);
    } else if (arg == "--command") {
      const std::string v = value();
      // "1F:2" gives code 0x1F for sensor 2. Without a colon the ID is 0, meaning all sensors.
      // Because the code is parsed in base 16, "0x1F" is accepted too.
      const size_t colon = v.find(':');
      const auto code = toInteger(v.substr(0, colon), 16);
      const auto id =
          colon == std::string::npos ? std::optional<long>(0) : toInteger(v.substr(colon + 1), 10);
      if (!code || *code < 0 || *code > 255 || !id || *id < 0 || *id > 255) {
        usageError("--command needs HEX[:ID], a code 00..FF and a sensor ID 0..255, not \"" + v + "\"");
      }
      o.commands.push_back({static_cast<uint8_t>(*code), static_cast<uint8_t>(*id)});
    } else if (arg == "--start") {
      o.start = true;
    } else if (arg == "--seconds") {
      const std::string v = value();
      char *end = nullptr;
      const double s = std::strtod(v.c_str(), &end);
      // `!(s >= 0 && s <= 1e7)` also rejects NaN, since every comparison with NaN is false.
      if (v.empty() || end != v.c_str() + v.size() || !(s >= 0 && s <= 1e7)) {
        usageError("--seconds needs a number of seconds");
      }
      o.seconds = s;
    } else if (arg == "--capture") {
      o.capture = value();
      if (o.capture.empty()) {
        usageError("--capture needs a file name");
      }
    } else if (arg == "--ini") {
      o.ini = value();
    } else if (arg == "--json") {
      o.json = true;
    } else {
      usageError("unknown option " + arg);
    }
  }
  return o;
}

// The settings file whose [PORTS] section names the devices of COM numbers.
std::string settingsFile(const Options &o) {
  // An explicit --ini wins. XDG_CONFIG_HOME is used only when it is an absolute path, otherwise
  // HOME. With neither set the result is empty and no file is read.
  if (!o.ini.empty()) {
    return o.ini;
  }
  const char *config = std::getenv("XDG_CONFIG_HOME");
  const char *home = std::getenv("HOME");
  if (config != nullptr && config[0] == '/') {
    return std::string(config) + "/Halvorn/Emtrak.ini";
  }
  return home != nullptr ? std::string(home) + "/.config/Halvorn/Emtrak.ini" : std::string();
}

// The [PORTS] map matters only when the port was given as a COM number. With a device path it is
// not read and an empty map is returned. Malformed entries are reported on standard error and left
// out of the map.
tul::PortMap portMap(const Options &o) {
  tul::CIniEx ini;
  const std::string path = settingsFile(o);
  if (o.port.path.empty() && !path.empty() && ini.open(path)) {
    std::vector<std::string> ignored;
    tul::PortMap map = tul::readPortMap(ini, &ignored);
    for (const std::string &entry : ignored) {
      std::fprintf(stderr, "tulmon: %s: [PORTS] entry \"%s\" ignored (COM<n>=/dev/...)\n", path.c_str(),
                   entry.c_str());
    }
    return map;
  }
  // A missing default settings file is silent. Only a file named with --ini that cannot be read is
  // reported, and only when a COM number needs it.
  if (!o.ini.empty() && o.port.path.empty()) {
    std::fprintf(stderr, "tulmon: cannot read %s: %s\n", o.ini.c_str(), ini.lastError().c_str());
  }
  return {};
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c >= 0x7F) {
        tul::appendFormat(out, "\\u%04x", c);
      } else {
        out.push_back(ch);
      }
    }
  }
  out += "\"";
  return out;
}

// Two lowercase hex digits per byte with no separator. An empty span gives "".
std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    tul::appendFormat(out, "%02x", b);
  }
  return out;
}

// Replaces CR and LF with spaces, so a message takes exactly one output line.
std::string oneLine(std::string text) {
  for (char &ch : text) {
    if (ch == '\n' || ch == '\r') {
      ch = ' ';
    }
  }
  return text;
}

// Levels 0 to 5 map to names, and anything else prints as "?".
const char *levelName(int level) {
  static const char *const kNames[] = {"Clear", "Info", "Warning", "Error", "Debug", "Please Wait"};
  return level >= 0 && level <= 5 ? kNames[level] : "?";
}

// Receives the stream's callbacks on the message loop and prints each event as it arrives.
// `records_` and `line_` are reused between calls. The main program calls `printRecords` once more
// after the loop so that records still queued are not lost. A link loss sets a flag and stops the
// loop, and the exit status is taken from that flag.
class Monitor final : public tul::StreamOwner {
public:
  Monitor(tul::MessageLoop &loop, tul::CTulStream &stream, bool json)
      : loop_(loop), stream_(stream), json_(json) {}

  void onRecordsQueued(const tul::RecordsQueued &) override { printRecords(); }

  // Takes every queued record in one batch. Time is kept in microseconds: JSON prints it whole as
  // `time_us`, and the text form divides by 1e6 to give seconds.
  void printRecords() {
    records_.clear();
    stream_.takeRecords(records_);
    for (const tul::EmDataRecord &r : records_) {
      line_.clear();
      if (json_) {
        tul::appendFormat(
            line_,
            R"({"kind":"record","id":%u,"status":%u,"time_us":%.0f,"powerline":%.9g,"word":%u,"values":[)",
            r.id(), r.status(), r.time, r.powerLine, r.word);
        for (size_t k = 0; k < r.values.size(); ++k) {
          tul::appendFormat(line_, k == 0 ? "%.9g" : ",%.9g", r.values[k]);
        }
        line_ += "]}\n";
      } else {
        tul::appendFormat(line_,
                          "record    id=%u status=%u time=%.6f s powerline=%.1f word=0x%04X values=", r.id(),
                          r.status(), r.time / 1e6, r.powerLine, r.word);
        for (size_t k = 0; k < r.values.size(); ++k) {
          tul::appendFormat(line_, k == 0 ? "%.6g" : " %.6g", r.values[k]);
        }
        line_ += "\n";
      }
      std::fputs(line_.c_str(), stdout);
    }
  }

  void onReplyDelivered(const tul::ReplyDelivered &m) override {
    printReply(m.kind, m.id(), m.status(), m.body());
  }

  // The text form prints the sentence quoted through `jsonString`. JSON output instead rebuilds
  // the AUX body: a 5-byte time stamp, a 2-byte port, a length byte, then the text. It is then
  // printed as an ordinary reply with its body in hex.
  void onAuxRecord(const tul::AuxRecordReceived &m) override {
    if (!json_) {
      std::printf("reply     type=0xA5 id=%u status=%u port=%u time=%.6f s text=%s\n", m.record.id(),
                  m.record.header[6], m.record.port, static_cast<double>(m.record.timeUs) / 1e6,
                  jsonString(m.record.text).c_str());
      return;
    }
    // Printed as the AUX record the owner receives: time stamp, port, text length, text.
    std::vector<uint8_t> body;
    tul::appendTime40(body, m.record.timeUs);
    tul::appendU16(body, m.record.port);
    body.push_back(static_cast<uint8_t>(m.record.text.size()));
    body.insert(body.end(), m.record.text.begin(), m.record.text.end());
    printReply(tul::kTypeAuxRecord, m.record.id(), m.record.header[6], body);
  }

  void printReply(uint8_t type, uint8_t id, uint8_t status, std::span<const uint8_t> body) {
    if (json_) {
      std::printf("{\"kind\":\"reply\",\"type\":%u,\"id\":%u,\"status\":%u,\"body\":\"%s\"}\n", type, id,
                  status, hex(body).c_str());
    } else {
      std::printf("reply     type=0x%02X id=%u status=%u body=%s\n", type, id, status, hex(body).c_str());
    }
  }

  void onCommandCompleted(const tul::CommandCompleted &m) override {
    if (json_) {
      std::printf("{\"kind\":\"completed\",\"code\":%u,\"id\":%u}\n", m.code(), m.id());
    } else {
      std::printf("completed code=0x%02X id=%u\n", m.code(), m.id());
    }
  }

  // An empty clear message is skipped, so only clears that carry text are printed.
  void onInformationMessage(const tul::InformationMessage &m) override {
    if (m.level == tul::kInfoClear && m.text.empty()) {
      return;
    }
    if (json_) {
      std::printf("{\"kind\":\"info\",\"level\":%d,\"text\":%s}\n", m.level, jsonString(m.text).c_str());
    } else {
      std::printf("info      [%s] %s\n", levelName(m.level), oneLine(m.text).c_str());
    }
  }

  // Only a notice the stream did not accept is reported, as a warning that pending commands were
  // ended.
  void onPowerNotice(const tul::PowerNoticeReceived &m) override {
    if (!m.accepted) {
      onInformationMessage({tul::kInfoWarning, 0, "A sensor status notice ended the pending commands", 0});
    }
  }

  // Quitting the loop ends the run early. `main` turns the flag into exit status 3.
  void onLinkLost(const tul::LinkLost &) override {
    linkLost_ = true;
    loop_.quit();
  }

  // Sensors with no records are left out. JSON keys the counts by sensor ID as a string, and the
  // text form prints " none" when no sensor had any.
  void printCounters() {
    const tul::StreamCounters c = stream_.counters();
    std::string text;
    if (json_) {
      tul::appendFormat(
          text,
          R"({"kind":"counters","bytes_received":%u,"bytes_skipped":%u,"sync_losses":%u,"bad_frames":%u,"lost_records":%u,"records":{)",
          c.bytesReceived, c.bytesSkipped, c.syncLosses, c.badFrames, c.lostRecords);
    } else {
      tul::appendFormat(text,
                        "counters  bytes_received=%u bytes_skipped=%u sync_losses=%u bad_frames=%u "
                        "lost_records=%u records:",
                        c.bytesReceived, c.bytesSkipped, c.syncLosses, c.badFrames, c.lostRecords);
    }
    bool first = true;
    for (size_t id = 0; id < c.recordsPerSensor.size(); ++id) {
      if (c.recordsPerSensor[id] == 0) {
        continue;
      }
      if (json_) {
        tul::appendFormat(text, first ? "\"%u\":%u" : ",\"%u\":%u", id, c.recordsPerSensor[id]);
      } else {
        tul::appendFormat(text, " %u=%u", id, c.recordsPerSensor[id]);
      }
      first = false;
    }
    if (json_) {
      text += "}}";
    } else if (first) {
      text += " none";
    }
    std::printf("%s\n", text.c_str());
  }

  bool linkLost() const { return linkLost_; }

private:
  tul::MessageLoop &loop_;
  tul::CTulStream &stream_;
  bool json_;
  bool linkLost_ = false;
  std::vector<tul::EmDataRecord> records_;
  std::string line_;
};

} // namespace

int main(int argc, char **argv) {
  const Options o = parseOptions(argc, argv);
  // The handler only sets a flag. SIGINT and SIGTERM both end the run through the timer instead of
  // killing the process, so the counters still get printed.
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  tul::MessageLoop loop;
  tul::HighResClock clock;
  tul::CTulStream stream(loop);
  Monitor monitor(loop, stream, o.json);

  // The [PORTS] map is passed along so that a COM number can be resolved to a device. The error
  // message names the port the same way it was given.
  if (!stream.openLink(&monitor, o.port, o.baud, o.sensors, &clock, portMap(o))) {
    const std::string what =
        o.port.path.empty()
            ? tul::format("Cannot open TUL serial port COM%d at %d BAUD", o.port.number, o.baud)
            : tul::format("Cannot open TUL serial port %s at %d BAUD", o.port.path, o.baud);
    std::fprintf(stderr, "tulmon: %s (%s)\n", what.c_str(), stream.lastError().c_str());
    return 1;
  }
  // Capture starts before streaming does, so the capture file can hold every received byte from
  // the first one.
  if (!o.capture.empty() && !stream.captureToFile(o.capture, true)) {
    std::fprintf(stderr, "tulmon: cannot write the capture file %s (%s)\n", o.capture.c_str(),
                 stream.lastError().c_str());
    return 1;
  }
  if (!stream.startStreaming()) {
    std::fprintf(stderr, "tulmon: cannot start the link on %s (%s)\n", stream.devicePath().c_str(),
                 stream.lastError().c_str());
    return 1;
  }
  // The presence query (0x63 to all) always goes first, then the user's commands in order, then
  // start transmitting if --start was given.
  stream.sendShortCommand(0, 7, 0x63);
  for (const Command &c : o.commands) {
    stream.sendShortCommand(c.id, 7, c.code);
  }
  if (o.start) {
    stream.sendShortCommand(0, 7, 0x08);
  }

  // Ends after the run time, or early on an interrupt (checked a few times a second).
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.seconds * 1000));
  const int tag = 0;
  // The address of `tag` together with ID 1 names this timer for the later `killTimer`. It checks
  // for an interrupt or the deadline every 100 ms.
  loop.setTimer(&tag, 1, 100, [&loop, deadline] {
    if (gInterrupted != 0 || std::chrono::steady_clock::now() >= deadline) {
      loop.quit();
    }
  });
  loop.pumpFor(0);
  // With --seconds 0, or when the link is already lost, the loop is not run at all.
  if (o.seconds > 0 && !monitor.linkLost()) {
    loop.run();
  }
  // Teardown order matters: records still queued are printed before the counters, so the last line
  // stays the counters. Capture stops before the link does.
  loop.killTimer(&tag, 1);
  monitor.printRecords();
  monitor.printCounters();
  stream.captureToFile({}, false);
  stream.stopStreaming();
  std::fflush(stdout);
  return monitor.linkLost() ? 3 : 0;
}
