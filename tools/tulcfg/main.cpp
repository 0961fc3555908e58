// tulcfg: inspects and repairs sensor configuration files (*.tul) without a sensor attached.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/config/cal_params.h"
#include "common/config/config_rules.h"
#include "common/config/settings_dump.h"
#include "common/config/tul_archive.h"
#include "common/io/number_format.h"

namespace {

constexpr const char *kUsage =
    "usage: tulcfg COMMAND ARGUMENTS\n"
    "\n"
    "Inspects and repairs TUL sensor configuration files (*.tul) without a sensor attached.\n"
    "\n"
    "commands:\n"
    "  dump FILE.tul                 write the settings dump of both sets (working and calibration)\n"
    "                                to standard output, with CR LF line ends as in a .cfg.txt file\n"
    "  export FILE.tul OUT.txt       write the calibration parameters file of the working set\n"
    "  import IN.txt FILE.tul OUT.tul\n"
    "                                apply a calibration parameters file to the working set of\n"
    "                                FILE.tul and write the result to OUT.tul (may be FILE.tul)\n"
    "  check FILE.tul [OUT.tul]      read the file and list what reading repaired and what the\n"
    "                                sensor's editing rules would refuse; with OUT.tul, write the\n"
    "                                repaired configuration there\n"
    "  -h, --help                    show this text\n"
    "\n"
    "Files are only ever replaced whole: a failed run leaves existing files as they were.\n"
    "Exit status: 0 on success, 1 when a file cannot be read or written, 2 on a usage error.\n";

// Exit codes as the usage text lists them. Success returns a plain 0.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Writes the message to standard error and returns the failure code, so callers can `return
// fail(...)` in one step.
int fail(const std::string &message) {
  std::cerr << message << "\n";
  return kExitFailure;
}

// Prints the problem followed by the full usage text, and returns exit code 2.
int usageError(const std::string &problem) {
  std::cerr << "tulcfg: " << problem << "\n\n" << kUsage;
  return kExitUsage;
}

// Puts a CR before every LF. A CR already in front of an LF is not detected, so "\r\n" becomes
// "\r\r\n". The reserve allows for about one line end per 16 characters.
std::string crlf(const std::string &text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

// Prints both sets in the settings dump format. The flush and the stream check make a failed write
// to standard output, such as a closed pipe, return exit code 1.
int dump(const std::string &path) {
  tul::CTULWCCfg cfg;
  std::string message;
  if (!tul::readTulFile(path, cfg, message)) {
    return fail(message);
  }
  tul::SettingsDumpSource source;
  source.reason = tul::SettingsDumpReason::FromFile;
  source.filePath = path;
  std::cout << crlf(tul::settingsDumpText(cfg, source));
  std::cout.flush();
  return std::cout ? 0 : kExitFailure;
}

// Only the working set is exported. The calibration set is read but not used.
int exportParams(const std::string &path, const std::string &out) {
  tul::CTULWCCfg cfg;
  std::string message;
  if (!tul::readTulFile(path, cfg, message)) {
    return fail(message);
  }
  if (!tul::exportCalibrationParams(out, cfg.workingSet, message)) {
    return fail(message);
  }
  return 0;
}

// The import builds a separate configuration from the working set and the parameters file. `cfg`
// changes only after the import reports success, so a failed import writes nothing. `out` may name
// the input file, because the input has already been read completely.
int importParams(const std::string &params, const std::string &path, const std::string &out) {
  tul::CTULWCCfg cfg;
  std::string message;
  if (!tul::readTulFile(path, cfg, message)) {
    return fail(message);
  }
  tul::CTULConfig imported;
  const tul::CalParamsImport outcome = tul::importCalibrationParams(params, cfg.workingSet, imported);
  if (!outcome.ok) {
    return fail(outcome.message);
  }
  cfg.workingSet = imported;
  if (!tul::writeTulFile(out, cfg, message)) {
    return fail(message);
  }
  // `changed` from the import result decides which line is printed. The file is written in both
  // cases.
  std::cout << (outcome.changed ? "working set changed" : "working set unchanged") << "; written to " << out
            << "\n";
  return 0;
}

// Prints only when the five arrays of a correction table differ in length, listing each size.
void listTableSizes(const char *setName, const char *tableName, const tul::CORRECTION &table) {
  if (!table.sizesAgree()) {
    std::cout << tul::format("%s: %s table sizes differ (aFreq %u, aCoefIP %u, aCoefQ %u, aOffsetIP %u, "
                             "aOffsetQ %u)\n",
                             setName, tableName, table.aFreq.size(), table.aCoefIP.size(),
                             table.aCoefQ.size(), table.aOffsetIP.size(), table.aOffsetQ.size());
  }
}

// `readTulFile` fills the report with every value it had to repair while reading. The check itself
// changes nothing further. With `out`, the configuration written is exactly what reading produced,
// repairs included.
int check(const std::string &path, const std::string *out) {
  tul::CTULWCCfg cfg;
  tul::TulDecodeReport report;
  std::string message;
  if (!tul::readTulFile(path, cfg, message, &report)) {
    return fail(message);
  }
  std::cout << path << ": readable\n";
  if (report.repairs.empty()) {
    std::cout << "reading repaired nothing\n";
  }
  for (const tul::TulRepair &r : report.repairs) {
    std::cout << tul::format("%s: %s %lld repaired to %lld\n", r.set, r.field,
                             static_cast<long long>(r.before), static_cast<long long>(r.after));
  }
  // Bytes after the configuration are reported but do not make the file unreadable.
  if (report.trailingBytes > 0) {
    std::cout << tul::format("%u bytes after the configuration were ignored\n", report.trailingBytes);
  }
  // Both sets get the same checks, working set first: table sizes, then the problems reported by
  // `checkSet`.
  const std::pair<const char *, const tul::CTULConfig *> sets[] = {{"working set", &cfg.workingSet},
                                                                   {"calibration set", &cfg.calibrationSet}};
  for (const auto &[name, set] : sets) {
    listTableSizes(name, "correction", set->correction);
    listTableSizes(name, "calibration", set->calibration);
    for (const std::string &problem : tul::checkSet(*set)) {
      std::cout << name << ": " << problem << "\n";
    }
  }
  if (out != nullptr) {
    if (!tul::writeTulFile(*out, cfg, message)) {
      return fail(message);
    }
    std::cout << "repaired configuration written to " << *out << "\n";
  }
  return 0;
}

} // namespace

// Arguments are copied without the program name. "help" is accepted besides the two documented
// help flags.
int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    return usageError("no command given");
  }
  const std::string &command = args[0];
  const std::size_t operands = args.size() - 1;
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  // Each command needs its exact operand count. Only `check` takes an optional second operand.
  if (command == "dump" && operands == 1) {
    return dump(args[1]);
  }
  if (command == "export" && operands == 2) {
    return exportParams(args[1], args[2]);
  }
  if (command == "import" && operands == 3) {
    return importParams(args[1], args[2], args[3]);
  }
  if (command == "check" && (operands == 1 || operands == 2)) {
    // Passing `&args[2]` is valid because `args` outlives the call.
    return check(args[1], operands == 2 ? &args[2] : nullptr);
  }
  // A known command with the wrong operand count gets its own message, separate from an unknown
  // command.
  if (command == "dump" || command == "export" || command == "import" || command == "check") {
    return usageError("wrong number of arguments for " + command);
  }
  return usageError("unknown command " + command);
}
