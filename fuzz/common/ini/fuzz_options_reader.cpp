// Option files and command lines of arbitrary bytes. The first byte picks verbose output and
// one-character options; the rest is split in two: option file text, then command-line arguments
// separated by NUL bytes. The file is read both from memory and from disk, which must agree.
#include "common/ini/options_reader.h"
#include "common/io/whole_file.h"
#include "fuzz/common/ini/fuzz_scratch_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Names the broken property before aborting, so a crash report says what went wrong.
void require(bool condition, const char *property) {
  if (!condition) {
    (void)std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

using Use = tul::COptionsReader::OptionUse;

// Both readers get the same declarations, so the in-memory and the on-disk run differ only in
// where the text comes from; the set mixes long-only, letter-only, paired, flag, file-only and
// command-line-only entries.
void declare(tul::COptionsReader &reader) {
  reader.setOption("gfact");
  reader.setOption("baseperiod");
  reader.setOption("ini", 'i');
  reader.setOption("offset", 'o');
  reader.setOption('g');
  reader.setFlag("auto", 'a');
  reader.setFlag('v');
  reader.setFlag("ab");
  reader.setOption("fileonly", 'f', Use::kFileOnly);
  reader.setFlag("cmdonly", 'c', Use::kCommandLineOnly);
}

// The three lists must follow the declarations above: every long name, every letter, and the
// long-named flags, which are the ones checked for the value "true".
const char *const kLongNames[] = {"gfact", "baseperiod", "ini",      "offset",
                                  "auto",  "ab",         "fileonly", "cmdonly"};
const char kShortNames[] = {'i', 'o', 'g', 'a', 'v', 'f', 'c'};
const char *const kFlagNames[] = {"auto", "ab", "cmdonly"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const tul::fuzzing::ScratchFolder scratch;
  if (size == 0) {
    return 0;
  }
  // Bit 0 turns verbose output on and a clear bit 1 enables letters; a first byte of 2 gives quiet
  // output with letters off.
  const bool verbose = (data[0] & 1) != 0;
  const bool shortOptions = (data[0] & 2) == 0;
  const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  // An odd leftover byte goes to the command line: with 5 bytes after the first, the text gets 2
  // and the arguments 3.
  const std::string_view text = rest.substr(0, rest.size() / 2);
  const std::string_view commandLine = rest.substr(rest.size() / 2);

  std::vector<std::string> arguments;
  // Running while start reaches size makes one argument more than there are NUL bytes: a, NUL, b
  // gives "a" and "b"; a, NUL gives "a" and an empty argument; no bytes give one empty argument.
  for (std::size_t start = 0; start <= commandLine.size();) {
    std::size_t end = std::min(commandLine.find('\0', start), commandLine.size());
    arguments.emplace_back(commandLine.substr(start, end - start));
    start = end + 1;
  }

  std::ostringstream messages;
  tul::COptionsReader reader(messages);
  reader.setVerbose(verbose);
  reader.setShortOptionsEnabled(shortOptions);
  declare(reader);
  reader.processText(text);

  const std::string path = scratch.file("options.txt");
  require(tul::replaceFileContents(path, text).ok, "tul::replaceFileContents(path, text).ok");
  std::ostringstream fileMessages;
  tul::COptionsReader fromFile(fileMessages);
  fromFile.setVerbose(verbose);
  fromFile.setShortOptionsEnabled(shortOptions);
  declare(fromFile);
  require(fromFile.processFile(path), "fromFile.processFile(path)");
  for (const char *name : kLongNames) {
    require(reader.getValue(name) == fromFile.getValue(name),
            "reader.getValue(name) == fromFile.getValue(name)");
  }
  require(messages.str() == fileMessages.str(), "messages.str() == fileMessages.str()");

  // Arguments go only to the in-memory reader and only after the comparison, so they cannot make
  // the two readers differ.
  reader.processArguments(arguments);
  for (const char *name : kFlagNames) {
    const auto value = reader.getValue(name);
    require(!value || *value == "true", "!value || *value == \"true\"");
  }
  // Letter lookups are only exercised; their results are not checked.
  for (char name : kShortNames) {
    (void)reader.getValue(name);
  }
  for (const std::string &plain : reader.plainArguments()) {
    require(std::find(arguments.begin(), arguments.end(), plain) != arguments.end(),
            "std::find(arguments.begin(), arguments.end(), plain) != arguments.end()");
  }
  // Without verbose output neither the text nor the arguments may write any message.
  require(verbose || messages.str().empty(), "verbose || messages.str().empty()");
  return 0;
}
