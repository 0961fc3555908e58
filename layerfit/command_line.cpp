/*
 * Turns the layerfit argument list into a CommandLine or an error message, and builds the usage
 * text. parseCommandLine reads the arguments once and sorts them into plain words and options.
 * Options are matched against the kOptions table by long name after "--" or "/", or by letter
 * after "-". A help option then ends the parse, whatever else was given. Otherwise the first plain
 * word picks the command and the second is the input path, and a last pass checks each option
 * against that command and stores its value. The first problem found returns with result.error set
 * and no parsed line stored.
 */
#include "layerfit/command_line.h"

#include "common/io/number_format.h"

#include <array>
#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tul::layerfit {

namespace {

enum class Applies { Both, Invert, Conductivity };

struct OptionSpec {
  std::string_view name;
  char shortName;
  bool takesValue;
  Applies applies;
};

// Letters are 0 where an option has none. The count must match the entries, since missing
// initialisers would leave entries with an empty name and letter 0, which both lookups skip; a
// repeated name would only ever find its first entry.
constexpr std::array<OptionSpec, 15> kOptions = {{
    {"help", 'h', false, Applies::Both},
    {"quiet", 'q', false, Applies::Both},
    {"jobs", 'j', true, Applies::Invert},
    {"ini", 0, true, Applies::Both},
    {"layers", 0, true, Applies::Invert},
    {"resist", 0, true, Applies::Invert},
    {"thick", 0, true, Applies::Invert},
    {"height", 0, true, Applies::Both},
    {"separation", 0, true, Applies::Both},
    {"orientation", 0, true, Applies::Invert},
    {"reuse-seed", 0, true, Applies::Invert},
    {"include-em", 0, false, Applies::Invert},
    {"sensor", 0, true, Applies::Conductivity},
    {"config", 0, true, Applies::Conductivity},
    {"skip-ends", 0, false, Applies::Conductivity},
}};

// Returns the first entry with that name; the empty-name guard keeps "--=x", whose name is empty,
// from matching a blank entry.
const OptionSpec *findLong(std::string_view name) {
  for (const OptionSpec &declared : kOptions) {
    if (!declared.name.empty() && declared.name == name) {
      return &declared;
    }
  }
  return nullptr;
}

const OptionSpec *findShort(char name) {
  for (const OptionSpec &declared : kOptions) {
    if (declared.shortName != 0 && declared.shortName == name) {
      return &declared;
    }
  }
  return nullptr;
}

// Only decimal digits with an optional leading '-' that fill the whole text give a value: "12"
// gives 12, while "12x", " 12", "+12", "" and numbers beyond int give nothing.
std::optional<int> parseInteger(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

} // namespace

ParsedCommandLine parseCommandLine(std::span<const std::string> arguments) {
  ParsedCommandLine result;
  CommandLine line;
  std::vector<std::string> plain;
  std::vector<std::pair<const OptionSpec *, std::string>> given;
  bool optionsEnded = false;
  // Every error ends the parse at once, so only the first problem is reported.
  const auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    const OptionSpec *declared = nullptr;
    std::optional<std::string> value;
    std::string shownName;
    // Only the first "--" is dropped; after it every argument is plain, so "-- -x" makes "-x" a
    // plain word and a second "--" one too.
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && argument.size() > 2 && argument.starts_with("--")) {
      std::string_view name = std::string_view(argument).substr(2);
      const std::size_t equals = name.find('=');
      // "--jobs=4" gives the name jobs and the value 4; "--ini=" gives an empty value that still
      // counts as given, so the next argument is not taken.
      if (equals != std::string_view::npos) {
        value = std::string(name.substr(equals + 1));
        name = name.substr(0, equals);
      }
      declared = findLong(name);
      shownName = "--" + std::string(name);
      if (declared == nullptr) {
        return fail(format("unknown option %s", shownName));
      }
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '/' &&
               findLong(std::string_view(argument).substr(1)) != nullptr) {
      // A known name after '/' is an option; anything else starting with '/' is an absolute path.
      declared = findLong(std::string_view(argument).substr(1));
      // A value cannot be glued to this form: "/jobs=4" matches no name and is kept as a plain
      // word, while "/jobs" takes the next argument.
      shownName = argument;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
      // Letters cannot be grouped: "-j4" and "-j=4" both give 4, "-q" alone is accepted, "-qh" is
      // refused because q takes no value, and a lone "-" is plain.
      declared = findShort(argument[1]);
      shownName = argument.substr(0, 2);
      if (declared == nullptr) {
        return fail(format("unknown option %s", shownName));
      }
      if (argument.size() > 2) {
        if (!declared->takesValue) {
          return fail(format("option %s takes no value (in %s)", shownName, argument));
        }
        value = argument.substr(argument[2] == '=' ? 3 : 2);
      }
    } else {
      // Plain words keep their order; what they mean is decided only after all arguments are read.
      plain.push_back(argument);
      continue;
    }
    // The next argument is taken as the value even when it starts with '-': "--jobs -3" consumes
    // "-3" and fails later on the range.
    if (declared->takesValue && !value) {
      if (i + 1 >= arguments.size()) {
        return fail(format("option %s needs a value", shownName));
      }
      value = arguments[++i];
    } else if (!declared->takesValue && value) {
      return fail(format("option %s takes no value", shownName));
    }
    // Flags are stored with an empty value; repeats are all kept in order, so a later one
    // overwrites an earlier one in the last pass.
    given.emplace_back(declared, value.value_or(std::string()));
  }

  // Help wins over a missing or wrong command, but unknown options and missing values have already
  // failed above.
  for (const auto &[declared, value] : given) {
    if (declared->name == "help") {
      line.command = Command::Help;
      result.commandLine = line;
      return result;
    }
  }
  // Exactly two plain words are needed, the command and then the input path: "invert a.csv b.csv"
  // fails naming b.csv.
  if (plain.empty()) {
    return fail("no command given (invert or conductivity)");
  }
  if (plain[0] == "invert") {
    line.command = Command::Invert;
  } else if (plain[0] == "conductivity") {
    line.command = Command::Conductivity;
  } else {
    return fail(format("unknown command \"%s\" (invert or conductivity)", plain[0]));
  }
  if (plain.size() < 2) {
    return fail("no input file given");
  }
  if (plain.size() > 2) {
    return fail(format("one input file at a time (\"%s\" is one too many)", plain[2]));
  }
  line.inputPath = plain[1];

  for (const auto &option : given) {
    const OptionSpec *declared = option.first;
    const std::string &value = option.second;
    const std::string name(declared->name);
    // Options marked Both pass for either command, so --height or --ini go with conductivity too.
    if ((declared->applies == Applies::Invert && line.command != Command::Invert) ||
        (declared->applies == Applies::Conductivity && line.command != Command::Conductivity)) {
      return fail(format("option --%s applies to \"layerfit %s\" only", name,
                         declared->applies == Applies::Invert ? "invert" : "conductivity"));
    }
    // Both bounds are inclusive: integer(1, 256) accepts 1 and 256.
    const auto integer = [&](int low, int high) -> std::optional<int> {
      const std::optional<int> number = parseInteger(value);
      if (!number || *number < low || *number > high) {
        return std::nullopt;
      }
      return number;
    };
    if (name == "quiet") {
      line.quiet = true;
    } else if (name == "jobs") {
      const std::optional<int> jobs = integer(1, 256);
      if (!jobs) {
        return fail(format("--jobs takes a number of threads from 1 to 256 (not \"%s\")", value));
      }
      line.jobs = *jobs;
    } else if (name == "ini") {
      line.iniPath = value;
    } else if (name == "layers") {
      line.layers = integer(1, 100);
      if (!line.layers) {
        return fail(format("--layers takes a number of layers from 1 to 100 (not \"%s\")", value));
      }
    } else if (name == "resist") {
      line.resist = value;
    } else if (name == "thick") {
      line.thick = value;
    } else if (name == "height") {
      line.height = value;
    } else if (name == "separation") {
      line.separation = value;
    } else if (name == "orientation") {
      line.orientation = integer(0, 3);
      if (!line.orientation) {
        return fail(format("--orientation takes 0 (horizontal coplanar), 1 (vertical coplanar), 2 (central "
                           "loop) or 3 (axial loop) (not \"%s\")",
                           value));
      }
    } else if (name == "reuse-seed") {
      line.reuseSeed = integer(0, 1);
      if (!line.reuseSeed) {
        return fail(format("--reuse-seed takes 0 (start independent) or 1 (start from previous) (not \"%s\")",
                           value));
      }
    } else if (name == "include-em") {
      line.includeEm = true;
    } else if (name == "sensor") {
      line.sensor = value;
    } else if (name == "config") {
      // The parsed number is stored before the check; text that does not parse counts as 0, which
      // is no accepted code, so "abc" fails just as "4" does.
      line.configurationCode = parseInteger(value);
      const int code = line.configurationCode.value_or(0);
      if (code != 21 && code != 22 && code != 3 && code != 5) {
        return fail(format("--config takes 21 (horizontal coplanar), 22 (vertical coplanar), 3 (central "
                           "loop) or 5 (axial loop) (not \"%s\")",
                           value));
      }
    } else if (name == "skip-ends") {
      line.skipEnds = true;
    }
  }
  // Reached only when every option passed its check.
  result.commandLine = line;
  return result;
}

// The default settings path is put into the middle of the text, after "default " on the --ini
// line; both raw strings keep their line breaks and indentation as written.
std::string usageText(const std::string &defaultIniPath) {
  std::string text = R"(usage: layerfit invert INPUT.csv [options]
       layerfit conductivity INPUT.csv [options]

Processes every sample of an EM data file: a CSV file whose first line names the columns and whose
data columns come in in-phase/quadrature pairs per frequency (Ip_1530Hz,Qd_1530Hz,...).

  invert        inverts each sample into a layered earth and writes INPUT.inv.csv: the leading
                columns, the resistivity of each layer (ohm m), the thickness of each layer but the
                last (m) and the fit error (%).
  conductivity  computes the apparent conductivity (mS/m) and magnetic susceptibility (parts per
                thousand SI) per frequency and a total conductivity, and writes INPUT.EC.csv.

The output goes beside the input with its file name in lower case ("Survey.CSV" gives
"survey.inv.csv"). It replaces an earlier output only when the run ends: a run that fails leaves
the earlier file as it was. Lines whose quadrature value is 0 (no reading) give no output line.
Ctrl-C stops after the lines in progress and keeps an output of every line computed so far.

Options of invert (defaults from the settings file, section TULINVERT):
  --ini PATH          settings file (conductivity keeps no settings and only accepts it); default )";
  text += defaultIniPath;
  text += R"(
                      (created with the defaults when missing; lists are normalised and written
                      back; the options below change this run only and are not stored)
  --layers N          number of layers (nLayers)
  --resist LIST       starting resistivities, top layer first, ohm m (IniResist), e.g. "20,5,50";
                      a negative value asks for a start derived from the data
  --thick LIST        starting thicknesses of all layers but the last, m (IniThick)
  --height M          sensor height above ground, m (SenHeight)
  --separation M      coil separation, or loop radius, m (CoilSeparation)
  --orientation K     0 horizontal coplanar, 1 vertical coplanar, 2 central loop, 3 axial loop
                      (TULOrientation)
  --reuse-seed 0|1    1: each sample starts from the previous sample's result (ReuseSeed)
  --include-em        carry the input's in-phase/quadrature columns into the output
  -j, --jobs N        threads (default 1). With 1, every sample's half-space fits start where the
                      previous sample's ended, as in a run without threads. With 2 or more, the
                      lines are cut into blocks of 256 that run side by side and are written in
                      input order; each block starts from the library's initial half-space
                      (10 ohm m) and, with --reuse-seed 1, from the starting model, so the first
                      lines of each block may come out different from a --jobs 1 run. Any two runs
                      with 2 or more jobs give the same output.

Options of conductivity:
  --sensor NAME       TUL2 (default), TUL3 or TUL5: selects the sensor's preset
  --config CODE       21 horizontal coplanar (height 1.0, separation 1.66), 22 vertical coplanar
                      (1.0, 1.66), 3 loop with central receiver (0.2, radius 0.2), 5 loop with
                      axial receiver (0.5, radius 2.0); sets the preset's height and separation
  --height M          sensor height above ground, m (after the preset)
  --separation M      coil separation or loop radius, m (after the preset)
  --skip-ends         leave the lowest and the highest frequency out of the total conductivity

Common options:
  -q, --quiet         no progress or summary on standard error (errors are still shown)
  -h, --help          this text

Progress goes to standard error as the share of the input read. Exit status: 0 done, 1 failed
(the message says why), 2 wrong command line, 130 stopped by Ctrl-C or a termination signal.
)";
  return text;
}

} // namespace tul::layerfit
