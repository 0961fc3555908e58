/*
 * Keeps tables of declared long and one-character options, each pointing by index into one shared
 * table of optional values, and fills those values from option-file lines or command-line
 * arguments. Options must be declared before processing, because each line or argument is resolved
 * against the tables as they stand at that moment, and unknown names are only reported.
 * processText splits text into lines for processLine. processArguments hands each argument to
 * processLongArgument or processShortCluster, which return how many following arguments they used.
 * getValue looks the name up again and copies out its slot.
 */
#include "common/ini/options_reader.h"

#include "common/io/whole_file.h"

#include <iostream>
#include <new>

namespace tul {

namespace {

// Prefixes of the verbose-only unknown-name messages; the name follows directly, without a
// separator.
constexpr std::string_view kUnknownInFile = "Unknown option in resourcefile : ";
constexpr std::string_view kUnknownOnCommandLine = "Unknown command argument option : ";
// Stored for a flag when it is given; getFlag only checks that a value is present, so any stored
// value counts as set.
constexpr std::string_view kFlagValue = "true";

// Only blanks are trimmed: a tab ends the value in the files the sensor exports only by convention,
// and what follows it is kept for the caller.
std::string_view trimBlanks(std::string_view text) {
  // Empty or all-blank text gives an empty view, which callers treat as having no name.
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

bool usableInFiles(COptionsReader::OptionUse use) {
  return use != COptionsReader::OptionUse::kCommandLineOnly;
}

bool usableOnCommandLines(COptionsReader::OptionUse use) {
  return use != COptionsReader::OptionUse::kFileOnly;
}

} // namespace

COptionsReader::COptionsReader() : COptionsReader(std::cout) {
}

COptionsReader::COptionsReader(std::ostream &messages) : m_messages(messages) {
  try {
    // These are only initial capacities; a failed allocation is announced on the message stream
    // before std::bad_alloc is passed on.
    m_longOptions.reserve(10);
    m_shortOptions.reserve(10);
    m_values.reserve(20);
  } catch (const std::bad_alloc &) {
    m_messages << "OPTIONS ERROR : Failed allocating memory\nExiting.\n" << std::flush;
    throw;
  }
}

void COptionsReader::setOption(std::string_view longName, OptionUse use) {
  declare(longName, kNoShortName, false, use);
}

void COptionsReader::setOption(std::string_view longName, char shortName, OptionUse use) {
  declare(longName, shortName, false, use);
}

void COptionsReader::setOption(char shortName, OptionUse use) {
  declare({}, shortName, false, use);
}

void COptionsReader::setFlag(std::string_view longName, OptionUse use) {
  declare(longName, kNoShortName, true, use);
}

void COptionsReader::setFlag(std::string_view longName, char shortName, OptionUse use) {
  declare(longName, shortName, true, use);
}

void COptionsReader::setFlag(char shortName, OptionUse use) {
  declare({}, shortName, true, use);
}

void COptionsReader::declare(std::string_view longName, char shortName, bool isFlag, OptionUse use) {
  // With one-character options off, the character is dropped, so a call that gives only a
  // character declares nothing.
  if (shortName != kNoShortName && !m_shortOptionsEnabled) {
    if (m_verbose) {
      m_messages << "Ignoring the option character \"" << shortName
                 << "\" ( POSIX options are turned off )\n";
    }
    shortName = kNoShortName;
  }
  // A name that is already declared is not added again, so its first declaration (flag or value,
  // and its use) stays. When only one of the two names is new, only that name gets a fresh slot;
  // it does not share the slot of the earlier declaration.
  const bool addLong = !longName.empty() && findLong(longName) == nullptr;
  const bool addShort = shortName != kNoShortName && findShort(shortName) == nullptr;
  if (!addLong && !addShort) {
    return;
  }
  // The new slot's index is the table size before it is added: with 3 slots the index is 3. A long
  // name and a short name added together share this slot.
  const Declared declared{isFlag, use, m_values.size()};
  // Tracks which table was growing when an allocation failed, so the message names either the long
  // option or the character.
  bool addingLong = addLong;
  try {
    // The value slot comes first, so no declared option ever points past the value table.
    m_values.emplace_back();
    if (addLong) {
      m_longOptions.push_back(LongOption{std::string(longName), declared});
    }
    addingLong = false;
    if (addShort) {
      m_shortOptions.push_back(ShortOption{shortName, declared});
    }
  } catch (const std::bad_alloc &) {
    m_messages << "OPTIONS ERROR : Failed allocating extra memory \n";
    if (addingLong) {
      m_messages << "While adding the option : \"" << longName << "\"\n";
    } else {
      m_messages << "While adding the option: \"" << shortName << "\"\n";
    }
    m_messages << "Exiting.\n" << std::flush;
    throw;
  }
}

const COptionsReader::Declared *COptionsReader::findLong(std::string_view name) const {
  for (const LongOption &option : m_longOptions) {
    if (option.name == name) {
      return &option.declared;
    }
  }
  return nullptr;
}

const COptionsReader::Declared *COptionsReader::findShort(char name) const {
  for (const ShortOption &option : m_shortOptions) {
    if (option.name == name) {
      return &option.declared;
    }
  }
  return nullptr;
}

void COptionsReader::report(std::string_view prefix, std::string_view name) {
  if (m_verbose) {
    m_messages << prefix << name << '\n';
  }
}

bool COptionsReader::processFile(const std::string &path) {
  std::string text;
  if (!readWholeFile(path, kMaxSettingsFileBytes, text).ok) {
    return false;
  }
  processText(text);
  return true;
}

void COptionsReader::processText(std::string_view text) {
  for (;;) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return; // a last line without a line end is not taken
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Exports written on other installations end their lines with CR LF.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    processLine(line);
  }
}

void COptionsReader::processLine(std::string_view line) {
  if (line.empty() || line.front() == '#') {
    return;
  }
  // colon stays npos for lines under 3 characters or with ':' first or last. The search skips the
  // last two characters, so "ab:c" (size 4, searched "ab") has no colon and names a flag. The
  // front check keeps colon at least 1, so colon - 1 below is valid.
  std::size_t colon = std::string_view::npos;
  if (line.size() >= 3 && line.front() != ':' && line.back() != ':') {
    colon = line.substr(0, line.size() - 2).find(':');
  }

  if (colon == std::string_view::npos) {
    std::string_view name = trimBlanks(line);
    if (name.empty()) {
      return;
    }
    // One character is looked up as a short name, anything longer as a long name.
    const Declared *declared = name.size() == 1 ? findShort(name.front()) : findLong(name);
    if (declared != nullptr && declared->isFlag && usableInFiles(declared->use)) {
      // Only declared flags usable in files are set here; a value option named without a value is
      // reported as unknown.
      m_values[declared->valueIndex] = std::string(kFlagValue);
    } else {
      report(kUnknownInFile, name);
    }
    return;
  }

  // The character in front of the ':' is the blank of "option : value" and not part of the name.
  std::string_view name = trimBlanks(line.substr(0, colon - 1));
  // For "gfact : 1.25" (colon at 6) the name is "gfact" and the value "1.25"; the value may be
  // empty.
  std::string_view value = trimBlanks(line.substr(colon + 1));
  const Declared *declared = nullptr;
  if (name.size() == 1) {
    declared = findShort(name.front());
  } else if (!name.empty()) {
    declared = findLong(name);
  }
  // A flag given with a value, or an option limited to command lines, is reported as unknown and
  // changes no value.
  if (declared != nullptr && !declared->isFlag && usableInFiles(declared->use)) {
    m_values[declared->valueIndex] = std::string(value);
  } else {
    report(kUnknownInFile, name);
  }
}

void COptionsReader::processCommandLine(int argc, const char *const *argv) {
  std::vector<std::string> arguments;
  // Index 0 is the program name; a null argv or null entries add no arguments.
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    if (argv[i] != nullptr) {
      arguments.emplace_back(argv[i]);
    }
  }
  processArguments(arguments);
}

void COptionsReader::processArguments(const std::vector<std::string> &arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    // The following argument is passed down so that a value option can take it as its value.
    const std::string *next = i + 1 < arguments.size() ? &arguments[i + 1] : nullptr;
    std::string_view text(argument);
    // "--" alone gives an empty name, which no declaration holds, so it is reported as unknown.
    if (text.size() >= 2 && text[0] == '-' && text[1] == '-') {
      // Adding the consumed count skips the argument that was taken as a value.
      i += processLongArgument(text.substr(2), next);
    } else if (text.size() >= 2 && text[0] == '-') {
      // With one-character options off, "-name" goes through the long-name path.
      i += m_shortOptionsEnabled ? processShortCluster(text.substr(1), next)
                                 : processLongArgument(text.substr(1), next);
    } else {
      // "-" alone is a plain argument too (by convention standard input or output).
      m_plainArguments.push_back(argument);
      report(kUnknownOnCommandLine, argument);
    }
  }
}

std::size_t COptionsReader::processLongArgument(std::string_view name, const std::string *next) {
  // Cut at the first '=': option names never hold one, values (file names) may.
  std::size_t equals = name.find('=');
  // "--out=a=b.txt" gives out the value "a=b.txt"; a flag written with '=' is reported as unknown.
  if (equals != std::string_view::npos) {
    std::string_view optionName = name.substr(0, equals);
    const Declared *declared = findLong(optionName);
    if (declared != nullptr && !declared->isFlag && usableOnCommandLines(declared->use)) {
      m_values[declared->valueIndex] = std::string(name.substr(equals + 1));
    } else {
      report(kUnknownOnCommandLine, optionName);
    }
    return 0;
  }
  const Declared *declared = findLong(name);
  if (declared == nullptr || !usableOnCommandLines(declared->use)) {
    report(kUnknownOnCommandLine, name);
    return 0;
  }
  if (declared->isFlag) {
    m_values[declared->valueIndex] = std::string(kFlagValue);
    return 0;
  }
  // Given as the last argument, a value option keeps its earlier value and nothing is consumed.
  if (next == nullptr) {
    return 0;
  }
  m_values[declared->valueIndex] = *next;
  return 1;
}

std::size_t COptionsReader::processShortCluster(std::string_view cluster, const std::string *next) {
  // Characters are handled in order until a value option ends the cluster; characters after it are
  // never looked up.
  for (std::size_t j = 0; j < cluster.size(); ++j) {
    const Declared *declared = findShort(cluster[j]);
    if (declared == nullptr || !usableOnCommandLines(declared->use)) {
      report(kUnknownOnCommandLine, cluster.substr(j, 1));
      continue;
    }
    if (declared->isFlag) {
      m_values[declared->valueIndex] = std::string(kFlagValue);
      continue;
    }
    std::string_view rest = cluster.substr(j + 1);
    // Blanks and '=' between the character and its value are skipped. With o a value option,
    // "-o=out.txt" and "-oout.txt" both give "out.txt". With v a flag, "-vo" sets v and gives o
    // the next argument.
    std::size_t start = rest.find_first_not_of(" =");
    if (start != std::string_view::npos) {
      m_values[declared->valueIndex] = std::string(rest.substr(start));
      return 0;
    }
    if (next == nullptr) {
      return 0;
    }
    m_values[declared->valueIndex] = *next;
    return 1;
  }
  // A cluster of only flags and unknown characters consumes nothing.
  return 0;
}

std::optional<std::string> COptionsReader::getValue(std::string_view longName) const {
  const Declared *declared = findLong(longName);
  // The slot is copied out; a declared option that was never given has an empty slot and also
  // gives nullopt.
  return declared == nullptr ? std::nullopt : m_values[declared->valueIndex];
}

std::optional<std::string> COptionsReader::getValue(char shortName) const {
  const Declared *declared = findShort(shortName);
  return declared == nullptr ? std::nullopt : m_values[declared->valueIndex];
}

} // namespace tul
