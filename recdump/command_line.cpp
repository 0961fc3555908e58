/*
 * Turns the program's argument list into a RecdumpCommandLine, one argument at a time: each
 * argument is either a switch, looked up in a fixed table of names and kinds, or a value for the
 * last switch seen. Every invalid argument adds a line to the error text and sets the
 * invalid-parameter code, but parsing goes on to the end. The numbers in values are read
 * leniently, so a bad number never fails parsing. The remaining functions only build log and help
 * text and do not touch the parsed options.
 */
#include "recdump/command_line.h"

#include "common/io/number_format.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace tul {
namespace {

// Flag switches take no value; Path, Float and Integer switches take the argument or arguments
// that follow them.
enum class SwitchKind { Flag, Path, Float, Integer };

struct SwitchSpec {
  const char *name;
  SwitchKind kind;
};

// Names are stored lower-case and without the leading '/' or '-'. The lookup compares them against
// the lower-cased argument, so "/LX", "-lx" and "/Lx" all match the same entry.
constexpr std::array kSwitches = {
    SwitchSpec{"h", SwitchKind::Flag},      SwitchSpec{"?", SwitchKind::Flag},
    SwitchSpec{"dbg", SwitchKind::Flag},    SwitchSpec{"q", SwitchKind::Flag},
    SwitchSpec{"g", SwitchKind::Flag},      SwitchSpec{"r", SwitchKind::Flag},
    SwitchSpec{"d", SwitchKind::Flag},      SwitchSpec{"a", SwitchKind::Flag},
    SwitchSpec{"i", SwitchKind::Path},      SwitchSpec{"o", SwitchKind::Path},
    SwitchSpec{"p", SwitchKind::Flag},      SwitchSpec{"b", SwitchKind::Flag},
    SwitchSpec{"lx", SwitchKind::Float},    SwitchSpec{"ly", SwitchKind::Float},
    SwitchSpec{"ls", SwitchKind::Float},    SwitchSpec{"ll", SwitchKind::Float},
    SwitchSpec{"lh", SwitchKind::Integer},  SwitchSpec{"lc", SwitchKind::Integer},
    SwitchSpec{"lb", SwitchKind::Integer},  SwitchSpec{"ln", SwitchKind::Integer},
    SwitchSpec{"aux", SwitchKind::Integer}, SwitchSpec{"ns", SwitchKind::Flag},
};

// Linear search over the table, returning null for any unknown name, including the empty name that
// current holds before the first switch.
const SwitchSpec *findSwitch(std::string_view name) {
  for (const SwitchSpec &s : kSwitches) {
    if (name == s.name) {
      return &s;
    }
  }
  return nullptr;
}

std::string lowerCased(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  return text;
}

// atof: the longest number at the start (after blanks); 0 when there is none. Non-finite values are 0.
double readFloat(std::string_view text) {
  text = skipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) {
    return 0.0;
  }
  return negative ? -value : value;
}

// atol: the longest integer at the start (after blanks), limited to the 32-bit range.
int32_t readInteger(std::string_view text) {
  text = skipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      break;
    }
    // Capping at 2^40 after each digit keeps value * 10 inside uint64 however many digits follow.
    // Any capped value is already outside the int32 range, so the clamp below gives the same
    // result. "99999999999" gives 2147483647, "-3000000000" gives -2147483648, and "7x" gives 7.
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), uint64_t{1} << 40);
  }
  const int64_t signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return static_cast<int32_t>(std::clamp<int64_t>(signedValue, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// "-5" and "-.5" qualify; "-" alone and "-x" do not.
bool looksNumeric(std::string_view argument) {
  return argument.size() >= 2 && argument[0] == '-' &&
         (std::isdigit(static_cast<unsigned char>(argument[1])) || argument[1] == '.');
}

} // namespace

RecdumpCommandLine parseRecdumpCommandLine(const std::vector<std::string> &arguments) {
  RecdumpCommandLine result;
  ExportOptions &o = result.options;
  // current stays set while values follow, so "/I a b" sets inputPath to a and then overwrites it
  // with b.
  std::string current; // the last switch seen, lower-case; empty before the first
  auto invalid = [&result](const std::string &argument) {
    result.code = kExportInvalidParameter;
    result.errorText += format("..ERROR(%u): Invalid parameter ", static_cast<int>(kExportInvalidParameter)) +
                        lowerCased(argument) + "\n";
  };

  for (const std::string &argument : arguments) {
    const std::string lower = lowerCased(argument);
    // An empty argument is never a switch, so it is treated as a value.
    bool isSwitch = !argument.empty() && (argument[0] == '/' || argument[0] == '-');
    // Only unknown names are reclassified. "/data/x.cap" and "-250" become values, while "-foo"
    // stays a switch and is reported as invalid.
    if (isSwitch && findSwitch(std::string_view(lower).substr(1)) == nullptr &&
        (argument[0] == '/' || looksNumeric(argument))) {
      isSwitch = false;
    }
    if (isSwitch) {
      const std::string name = lower.substr(1);
      // current takes even an unknown name, so every value after an unknown switch is reported as
      // invalid too.
      current = name;
      const SwitchSpec *declared = findSwitch(name);
      if (declared == nullptr) {
        invalid(argument);
        continue;
      }
      if (name == "h" || name == "?") {
        result.help = true;
      } else if (name == "dbg") {
        o.debugListing = true;
      } else if (name == "q") {
        o.quiet = true;
      } else if (name == "g") {
        o.gpsSurvey = true;
      } else if (name == "r") {
        o.gpsSurvey = false;
      } else if (name == "d") {
        o.degreesOutput = true;
      } else if (name == "a") {
        o.exportAll = true;
      } else if (name == "p") {
        o.showProgress = true;
      } else if (name == "b") {
        o.removeBackground = true;
      } else if (name == "ns") {
        o.notSyncedToGps = true;
      } else if (name == "i") {
        o.inputPath.clear();
      } else if (name == "o") {
        o.outputPath.clear();
      } else if (name == "lx") {
        o.grid.startX = 0.0;
      } else if (name == "ly") {
        o.grid.startY = 0.0;
      } else if (name == "ls") {
        o.grid.lineSpacing = 0.0;
      } else if (name == "ll") {
        o.grid.lineLength = 0.0;
      } else if (name == "lh") {
        o.grid.horizontal = 3;
      } else if (name == "lc") {
        o.grid.corner = 4;
      } else if (name == "lb") {
        o.grid.bidirectional = 3;
      } else if (name == "ln") {
        o.lineNumberOffset = 0;
      } else if (name == "aux") {
        o.auxType = AuxDataType::Text;
      }
      continue;
    }

    // A value: it belongs to the last switch seen, if that one takes a value.
    const SwitchSpec *declared = findSwitch(current);
    // A value before any switch, or after a flag, is an invalid parameter.
    if (declared == nullptr || declared->kind == SwitchKind::Flag) {
      invalid(argument);
      continue;
    }
    if (current == "i") {
      o.inputPath = argument;
    } else if (current == "o") {
      o.outputPath = argument;
    } else if (current == "aux") {
      // Non-numeric text reads as 0 and is accepted. "/AUX 7" is reported as invalid and leaves
      // auxType at the Text the switch itself set.
      const int32_t type = readInteger(argument);
      if (type < 0 || type > 3) {
        invalid(argument);
      } else {
        o.auxType = static_cast<AuxDataType>(type);
      }
    } else {
      // Set by any value of these switches, even one that reads as 0.
      o.lineParametersGiven = true;
      if (current == "lx") {
        o.grid.startX = readFloat(argument);
      } else if (current == "ly") {
        o.grid.startY = readFloat(argument);
      } else if (current == "ls") {
        o.grid.lineSpacing = readFloat(argument);
      } else if (current == "ll") {
        o.grid.lineLength = readFloat(argument);
      } else if (current == "lh") {
        o.grid.horizontal = readInteger(argument);
      } else if (current == "lc") {
        o.grid.corner = readInteger(argument);
      } else if (current == "lb") {
        o.grid.bidirectional = readInteger(argument);
      } else if (current == "ln") {
        o.lineNumberOffset = readInteger(argument);
      }
    }
  }
  return result;
}

std::string recdumpHelpText() {
  static constexpr const char *kPieces[] = {
      " /H      ..to diplay help (this message)",
      " /DBG    ..file output debugging info",
      " /Q      ..run in quiet mode - do not show line parameters dialog",
      " /G      ..GPS survey",
      " /D      ..output GPS data in degrees of latitude and longitude(default UTM WGS84)",
      " /R      ..Dead Reckoning survey",
      " /A         ..export all non-positionable data as well(default=No)",
      " /I path    ..input-file",
      " /O path    ..output-file",
      " /P path    ..show progress (default for non-quiet)",
      " /LX float    ..X coord. of start point - For dead reckoning survey(default=0.0)",
      " /LY float    ..Y coord. of start point - For dead reckoning survey(default=0.0)",
      " /LS float    ..line spacing",
      " /LL float    ..line length",
      " /LH 0,1  =  N,Y ..horizotal survey direction(default 1)",
      " /LC 0,1,2,3  =  NW,NE,SW,SE ..Survey start corner (default 0)",
      " /LB 0,1  =  N,Y ..survey bidirectional(default 1)",
      "\n\nRETURN CODES\n",
      "    0     Success",
      "  10     Invalid parameter",
      "  20     Input file not found",
      "  40     Not enough space available",
      "  80     User canceled",
      "100     Error creating output file",
      "200     Help exit",
  };
  // Each piece is appended after a '\n', so the title is followed by four line breaks and the text
  // ends without a final one.
  std::string text = "RECDUMP COMMAND LINE PARAMETERS HELP\n\n\n";
  for (const char *piece : kPieces) {
    text += '\n';
    text += piece;
  }
  return text;
}

std::string recdumpReturnCodeText(int code) {
  const char *text = nullptr;
  // Every code not listed here, including 0 and the invalid-parameter code, gives empty text.
  switch (code) {
  case kExportInputNotFound:
    text = "Inputfile not found";
    break;
  case kExportNotEnoughSpace:
    text = "Not enough space";
    break;
  case kExportCancelled:
    text = "User cancelled";
    break;
  case kExportCannotCreateOutput:
    text = "Cannotcreate outputfile";
    break;
  case kExportHelp:
    text = "Called help";
    break;
  default:
    return {};
  }
  return format("..ERROR(%u): %s\n", code, text);
}

std::string recdumpCommandLineText(const std::vector<std::string> &argv) {
  std::string text;
  for (const std::string &argument : argv) {
    if (!text.empty()) {
      text += ' ';
    }
    // Only blanks and tabs force quotes; other characters, quotes included, are copied as they
    // are, and an empty argument becomes "".
    if (argument.empty() || argument.find_first_of(" \t") != std::string::npos) {
      text += '"' + argument + '"';
    } else {
      text += argument;
    }
  }
  return text;
}

} // namespace tul
