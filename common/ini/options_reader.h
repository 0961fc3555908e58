// Declared options read from option files and from command lines.
//
// Option files are the sensor's calibration and configuration exports, one "option : value" per line.
// The caller declares the options it understands, processes a file and/or a command line, and asks
// for the values:
//
//   tul::COptionsReader reader;                  // messages go to std::cout, only while verbose
//   reader.setOption("gfact");                   // value option, in files and on command lines
//   reader.setOption("ini", 'i');                // long and one-character name share one value
//   reader.setFlag("auto", 'a');                 // flag: its value becomes "true" when given
//   bool ok = reader.processFile(path);          // false: unreadable, and nothing was set
//   std::optional<std::string> v = reader.getValue("gfact");   // nullopt when not given
//
// Option file lines (a line ends at LF; CR LF is accepted as well):
// - a line starting with '#' is a comment; a '#' elsewhere is ordinary text;
// - the last line is only taken when it ends with a line end;
// - a line shorter than 3 characters, or starting or ending with ':', names a flag (blanks around it
//   trimmed); one character names a one-character flag;
// - otherwise the line is cut at the first ':' among its characters up to the third-last one: the
//   value is what follows it, the name what precedes it less the one character just before the ':'
//   (the files always write "option : value"), both with blanks trimmed (tabs kept). So
//   "gfact :1.25\t# geometry" gives gfact the value "1.25\t# geometry", and "gfact:1.25" names the
//   option "gfac". A line without such a ':' names a flag;
// - empty lines are skipped; any other name that is not declared for files is unknown: reported as
//   "Unknown option in resourcefile : NAME" while verbose, ignored otherwise.
//
// Command lines (the arguments after the program name, in order):
// - "--name=value" gives a declared value option its value (cut at the first '=');
// - "--name" sets a flag to "true", or gives a value option the next argument (consumed);
// - "-abc" is a cluster of one-character options: flags are set; a value option takes the rest of the
//   argument (leading blanks and '=' skipped) or, when nothing follows, the next argument. While
//   one-character options are disabled, "-name" is read as "--name";
// - any other argument is kept in plainArguments(). Unknown names, unknown characters and plain
//   arguments are reported as "Unknown command argument option : X" while verbose.
// A value option given without a value (last argument) stays as it was. Later values replace
// earlier ones, so a command line processed after a file overrides it.
//
// Each message is one line. When the tables of declared options cannot grow, the messages
// "OPTIONS ERROR : Failed allocating extra memory " ... "Exiting." are written (verbose or not) and
// std::bad_alloc is passed on to end the program unless a caller handles it.
//
// A plain single-threaded class.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tul {

class COptionsReader {
public:
  // Where an option may be given.
  enum class OptionUse { kFileAndCommandLine, kCommandLineOnly, kFileOnly };

  COptionsReader();
  // Messages go to the given stream, which must outlive the reader.
  explicit COptionsReader(std::ostream &messages);

  // Declares a value option. A name declared twice keeps its first declaration.
  void setOption(std::string_view longName, OptionUse use = OptionUse::kFileAndCommandLine);
  void setOption(std::string_view longName, char shortName, OptionUse use = OptionUse::kFileAndCommandLine);
  void setOption(char shortName, OptionUse use = OptionUse::kFileAndCommandLine);
  // Declares a flag: given, its value is "true".
  void setFlag(std::string_view longName, OptionUse use = OptionUse::kFileAndCommandLine);
  void setFlag(std::string_view longName, char shortName, OptionUse use = OptionUse::kFileAndCommandLine);
  void setFlag(char shortName, OptionUse use = OptionUse::kFileAndCommandLine);

  // Reports unknown options while on. Off by default.
  void setVerbose(bool verbose) { m_verbose = verbose; }
  // On by default. Turned off, one-character names are not declared ("Ignoring the option
  // character ..." is reported) and "-name" on a command line is a long name.
  void setShortOptionsEnabled(bool enabled) { m_shortOptionsEnabled = enabled; }

  // Reads and processes an option file. Returns false, setting nothing, when the file is missing,
  // not a regular file, unreadable or larger than any option file (kMaxSettingsFileBytes).
  bool processFile(const std::string &path);
  // Processes the text of an option file.
  void processText(std::string_view text);
  // Processes a command line; argv[0] is the program name and is skipped.
  void processCommandLine(int argc, const char *const *argv);
  // Processes command-line arguments (without the program name).
  void processArguments(const std::vector<std::string> &arguments);

  // The value of a declared option, "true" for a flag that was given; nullopt when not given.
  std::optional<std::string> getValue(std::string_view longName) const;
  std::optional<std::string> getValue(char shortName) const;
  bool getFlag(std::string_view longName) const { return getValue(longName).has_value(); }
  bool getFlag(char shortName) const { return getValue(shortName).has_value(); }

  // Command-line arguments that are not options, in order.
  const std::vector<std::string> &plainArguments() const { return m_plainArguments; }

private:
  struct Declared {
    bool isFlag = false;
    OptionUse use = OptionUse::kFileAndCommandLine;
    std::size_t valueIndex = 0;
  };
  struct LongOption {
    std::string name;
    Declared declared;
  };
  struct ShortOption {
    char name = 0;
    Declared declared;
  };

  static constexpr char kNoShortName = '\0';
  void declare(std::string_view longName, char shortName, bool isFlag, OptionUse use);
  const Declared *findLong(std::string_view name) const;
  const Declared *findShort(char name) const;
  void processLine(std::string_view line);
  // Handles "--name", "--name=value" (or "-name" with one-character options off); returns the number
  // of following arguments consumed.
  std::size_t processLongArgument(std::string_view name, const std::string *next);
  std::size_t processShortCluster(std::string_view cluster, const std::string *next);
  void report(std::string_view prefix, std::string_view name);

  std::ostream &m_messages;
  bool m_verbose = false;
  bool m_shortOptionsEnabled = true;
  std::vector<LongOption> m_longOptions;
  std::vector<ShortOption> m_shortOptions;
  std::vector<std::optional<std::string>> m_values;
  std::vector<std::string> m_plainArguments;
};

} // namespace tul
