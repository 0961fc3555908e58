/*
 * Tests for COptionsReader, which collects option values and flags declared by long name, one
 * character or both, each limited to files, to command lines or allowed in both. Text and files
 * are read as lines of the form "name : value" or a bare flag name; command lines as long, short
 * and clustered arguments, with the rest kept as plain arguments. Values are read back through
 * getValue and getFlag, a later source overriding an earlier one, and unknown input is reported to
 * the message stream only while verbose.
 */
#include "common/ini/options_reader.h"

#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tul {
namespace {

using Use = COptionsReader::OptionUse;
using Expected = std::map<std::string, std::optional<std::string>>;

// The options of a calibration import plus one of each kind, as a caller would declare them.
void declareFileOptions(COptionsReader &reader) {
  reader.setOption("gfact");
  reader.setOption("baseperiod");
  reader.setOption('g');
  reader.setFlag("auto");
  reader.setFlag('v');
  reader.setFlag("ab");
  // cmdonly is refused in files and fileonly on command lines, as the case tables below show.
  reader.setOption("cmdonly", Use::kCommandLineOnly);
  reader.setOption("fileonly", Use::kFileOnly);
}

// One-letter names go to the char overload, so "g" and "v" are looked up by their one-character
// declarations.
std::optional<std::string> valueOf(const COptionsReader &reader, const std::string &name) {
  return name.size() == 1 ? reader.getValue(name[0]) : reader.getValue(name);
}

struct FileCase {
  std::string text;
  Expected values;
  std::string messages;
};

TEST(OptionsReaderFile, LineRules) {
  const std::string unknown = "Unknown option in resourcefile : ";
  // Each case is the text, the value expected per option (nullopt for unset) and the exact
  // messages. The separator needs a blank before the colon; values are trimmed and keep a trailing
  // "#" comment; a CR is dropped; the last duplicate wins; a line starting with '#' is skipped; a
  // last line without a line end is not read; a flag stands alone on its line and becomes "true".
  const std::vector<FileCase> cases = {
      {"gfact : 1.25\n", {{"gfact", "1.25"}}, ""},
      {"gfact :1.25\t# geometry\n", {{"gfact", "1.25\t# geometry"}}, ""},
      {"gfact:1.25\n", {{"gfact", std::nullopt}}, unknown + "gfac\n"},
      {"  gfact   :   2.5  \n", {{"gfact", "2.5"}}, ""},
      {"gfact : 1 : 2\n", {{"gfact", "1 : 2"}}, ""},
      {"gfact : 1.25\r\n", {{"gfact", "1.25"}}, ""},
      {"gfact : 1\ngfact : 2\n", {{"gfact", "2"}}, ""},
      {"#gfact : 9\n", {{"gfact", std::nullopt}}, ""},
      {"gfact : 1.25", {{"gfact", std::nullopt}}, ""},
      {"baseperiod : 30\ngfact : 1.5", {{"baseperiod", "30"}, {"gfact", std::nullopt}}, ""},
      {"g : 7\n", {{"g", "7"}}, ""},
      {"auto\n", {{"auto", "true"}}, ""},
      {"  auto \n", {{"auto", "true"}}, ""},
      {"v\n", {{"v", "true"}}, ""},
      {"ab\n", {{"ab", "true"}}, ""},
      {"auto:\n", {{"auto", std::nullopt}}, unknown + "auto:\n"},
      {":auto\n", {{"auto", std::nullopt}}, unknown + ":auto\n"},
      {"ab:c\n", {{"ab", std::nullopt}}, unknown + "ab:c\n"},
      {"auto : 1\n", {{"auto", std::nullopt}}, unknown + "auto\n"},
      {"gfact\n", {{"gfact", std::nullopt}}, unknown + "gfact\n"},
      {"cmdonly : 1\n", {{"cmdonly", std::nullopt}}, unknown + "cmdonly\n"},
      {"fileonly : 1\n", {{"fileonly", "1"}}, ""},
      {"x : 1\nzz\n", {}, unknown + "x\n" + unknown + "zz\n"},
      {"\n   \n\r\n", {}, ""},
  };
  for (const FileCase &c : cases) {
    std::ostringstream messages;
    COptionsReader reader(messages);
    // Verbose so that every refused line appears in messages and can be compared.
    reader.setVerbose(true);
    declareFileOptions(reader);
    reader.processText(c.text);
    for (const auto &[name, value] : c.values) {
      EXPECT_EQ(valueOf(reader, name), value) << "text: " << c.text << " option: " << name;
    }
    EXPECT_EQ(messages.str(), c.messages) << "text: " << c.text;
  }
}

class OptionsReaderFileAccess : public testing::TestFolder {};

TEST_F(OptionsReaderFileAccess, ReadsAFileAndRefusesWhatIsNoOptionFile) {
  const std::string path = pathOf("sensor.cal.txt");
  writeFile(path, "#NOTE\n# - Option format is 'option : param1,param2,etc...'\n#END OF NOTE\n"
                  "baseperiod : 30\t# 25 or 30\r\n"
                  "gfact : 1.000000\t# geometry(scaling) factor\r\n");
  COptionsReader reader;
  declareFileOptions(reader);
  // The NOTE lines begin with '#' and are skipped; CR LF lines still yield values that keep their
  // tab-separated comments.
  ASSERT_TRUE(reader.processFile(path));
  EXPECT_EQ(reader.getValue("baseperiod"), "30\t# 25 or 30");
  EXPECT_EQ(reader.getValue("gfact"), "1.000000\t# geometry(scaling) factor");

  std::filesystem::create_directory(folder_ / "folder.txt");
  const std::string huge = pathOf("huge.txt");
  writeFile(huge, "gfact : 2\n");
  // Grown to 300 MiB without writing data, so processFile must refuse it by size.
  std::filesystem::resize_file(huge, 300u << 20);
  for (const std::string &bad : {pathOf("missing.txt"), pathOf("folder.txt"), huge}) {
    COptionsReader untouched;
    declareFileOptions(untouched);
    // A failed processFile sets nothing.
    EXPECT_FALSE(untouched.processFile(bad)) << bad;
    EXPECT_EQ(untouched.getValue("gfact"), std::nullopt) << bad;
  }
}

void declareCommandLineOptions(COptionsReader &reader) {
  reader.setOption("ini", 'i');
  reader.setOption("offset", 'o');
  reader.setFlag("auto", 'a');
  reader.setFlag("ponly", 'p');
  reader.setFlag("header", 'h', Use::kCommandLineOnly);
  reader.setOption("fileonly", Use::kFileOnly);
}

struct CommandLineCase {
  std::vector<std::string> arguments;
  Expected values;
  std::vector<std::string> plain;
  std::string messages;
};

TEST(OptionsReaderCommandLine, LongShortClustersAndPlainArguments) {
  const std::string unknown = "Unknown command argument option : ";
  // Cases: "--name=value" splits at the first '='; an option takes the next argument even if it
  // starts with a dash; "-ix.ini" and "-i= x.ini" attach the value; a cluster sets each flag and
  // its last letter may be an option taking the next argument; an unknown letter is reported and
  // the rest of the cluster still counts; an option with nothing after it stays unset; "-" is
  // plain; "--" is an unknown empty name; plain arguments are also reported while verbose.
  const std::vector<CommandLineCase> cases = {
      {{"--ini=other.ini"}, {{"ini", "other.ini"}, {"i", "other.ini"}}, {}, ""},
      {{"--ini", "other.ini"}, {{"ini", "other.ini"}}, {}, ""},
      {{"--ini=a=b.ini"}, {{"ini", "a=b.ini"}}, {}, ""},
      {{"--ini="}, {{"ini", ""}}, {}, ""},
      {{"-i", "x.ini"}, {{"ini", "x.ini"}}, {}, ""},
      {{"-ix.ini"}, {{"ini", "x.ini"}}, {}, ""},
      {{"-i= x.ini"}, {{"ini", "x.ini"}}, {}, ""},
      {{"-i=", "x.ini"}, {{"ini", "x.ini"}}, {}, ""},
      {{"-ap"}, {{"auto", "true"}, {"ponly", "true"}, {"ini", std::nullopt}}, {}, ""},
      {{"-pi", "x.ini", "survey.csv"},
       {{"ponly", "true"}, {"ini", "x.ini"}},
       {"survey.csv"},
       unknown + "survey.csv\n"},
      {{"-pzi", "x"}, {{"ponly", "true"}, {"ini", "x"}}, {}, unknown + "z\n"},
      {{"--auto", "--header", "-o", "-a"}, {{"auto", "true"}, {"header", "true"}, {"offset", "-a"}}, {}, ""},
      {{"--zzz"}, {}, {}, unknown + "zzz\n"},
      {{"--auto=1"}, {{"auto", std::nullopt}}, {}, unknown + "auto\n"},
      {{"--fileonly", "v"}, {{"fileonly", std::nullopt}}, {"v"}, unknown + "fileonly\n" + unknown + "v\n"},
      {{"--ini"}, {{"ini", std::nullopt}}, {}, ""},
      {{"-o"}, {{"offset", std::nullopt}}, {}, ""},
      {{"-", "--"}, {}, {"-"}, unknown + "-\n" + unknown + "\n"},
      {{"--ini", "a", "--ini=b"}, {{"ini", "b"}}, {}, ""},
  };
  for (const CommandLineCase &c : cases) {
    std::ostringstream messages;
    COptionsReader reader(messages);
    reader.setVerbose(true);
    declareCommandLineOptions(reader);
    reader.processArguments(c.arguments);
    // Brackets show each argument, including empty ones and blanks, in failure messages.
    std::string shown;
    for (const std::string &argument : c.arguments) {
      shown += "[" + argument + "]";
    }
    for (const auto &[name, value] : c.values) {
      EXPECT_EQ(valueOf(reader, name), value) << shown << " option: " << name;
    }
    EXPECT_EQ(reader.plainArguments(), c.plain) << shown;
    EXPECT_EQ(messages.str(), c.messages) << shown;
  }
}

TEST(OptionsReaderCommandLine, ProgramNameIsSkippedAndMessagesOnlyWhileVerbose) {
  std::ostringstream messages;
  COptionsReader reader(messages);
  declareCommandLineOptions(reader);
  const char *argv[] = {"merger", "-a", "--bogus", "plain", "-q"};
  // argc counts the program name, which is skipped; "-q" and "--bogus" are dropped, not kept as
  // plain.
  reader.processCommandLine(5, argv);
  reader.processText("bogus : 1\nzz\n");
  EXPECT_TRUE(reader.getFlag("auto"));
  EXPECT_EQ(reader.plainArguments(), std::vector<std::string>{"plain"});
  // Not verbose, so neither the command line nor the text produces messages despite the unknown
  // entries.
  EXPECT_EQ(messages.str(), "");
}

TEST(OptionsReaderCommandLine, CommandLineAfterFileOverridesIt) {
  COptionsReader reader;
  declareCommandLineOptions(reader);
  reader.processText("offset : from-file\nini : settings.ini\n");
  // Processing the command line after the text makes its offset win; ini keeps the value from the
  // text.
  reader.processArguments({"-o", "from-command-line"});
  EXPECT_EQ(reader.getValue("offset"), "from-command-line");
  EXPECT_EQ(reader.getValue("ini"), "settings.ini");
}

TEST(OptionsReaderCommandLine, WithoutOneCharacterOptionsDashNamesAreLong) {
  std::ostringstream messages;
  COptionsReader reader(messages);
  reader.setVerbose(true);
  // With one-character options off, "-ini" and "-auto" are read as long names; "-i" is refused
  // with its own message, so "y" after it is left as a plain argument.
  reader.setShortOptionsEnabled(false);
  reader.setOption("ini", 'i');
  reader.setFlag("auto");
  reader.processArguments({"-ini", "x.ini", "-auto", "-i", "y"});
  EXPECT_EQ(reader.getValue("ini"), "x.ini");
  EXPECT_TRUE(reader.getFlag("auto"));
  EXPECT_EQ(reader.getValue('i'), std::nullopt);
  EXPECT_EQ(reader.plainArguments(), std::vector<std::string>{"y"});
  EXPECT_EQ(messages.str(), "Ignoring the option character \"i\" ( POSIX options are turned off )\n"
                            "Unknown command argument option : i\n"
                            "Unknown command argument option : y\n");
}

} // namespace
} // namespace tul
