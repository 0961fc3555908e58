/*
 * Tests for the recdump command-line parser, its help and return-code texts, and the helpers that
 * name the export files. parseRecdumpCommandLine takes the arguments without the program name and
 * returns a code, the parsed options, the error text and a help flag. Switches start with '/' or
 * '-' in any case, and value switches take the next argument. Each invalid token adds its own line
 * to the error text and sets code 10. The naming tests turn an input or output path into the
 * export CSV, its side files and the debug listing, and classify inputs by their extension.
 */
#include "recdump/command_line.h"
#include "recdump/output_naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tul {
namespace {

using Args = std::vector<std::string>;

TEST(RecdumpCommandLine, SwitchesAndValues) {
  {
    // /LX consumes "5" as its value, and giving any line parameter sets lineParametersGiven; the
    // third block below has none and leaves it false.
    const auto c = parseRecdumpCommandLine({"/LX", "5", "/Q"});
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.options.grid.startX, 5.0);
    EXPECT_TRUE(c.options.quiet);
    EXPECT_TRUE(c.options.lineParametersGiven);
  }
  {
    // Switches in either form and any case; negative numbers and absolute paths are values.
    const auto c =
        parseRecdumpCommandLine({"-lc", "2", "/lb", "0", "/LS", "2.5", "/LL", "100", "/LN", "-3", "/LY",
                                 "-250.5", "/I", "/Data/Survey-D-1.CAP", "-o", "/tmp/Out.csv", "/R"});
    EXPECT_EQ(c.code, 0) << c.errorText;
    EXPECT_EQ(c.options.grid.corner, 2);
    EXPECT_EQ(c.options.grid.bidirectional, 0);
    // 3 is the unset value here, outside the 0 and 1 that the help text lists for /LH.
    EXPECT_EQ(c.options.grid.horizontal, 3) << "not given: unset";
    EXPECT_EQ(c.options.grid.lineSpacing, 2.5);
    EXPECT_EQ(c.options.grid.lineLength, 100.0);
    EXPECT_EQ(c.options.grid.startY, -250.5);
    // "-3" follows a value switch, so it is read as a number rather than as a switch.
    EXPECT_EQ(c.options.lineNumberOffset, -3);
    EXPECT_EQ(c.options.inputPath, "/Data/Survey-D-1.CAP") << "paths keep their case";
    EXPECT_EQ(c.options.outputPath, "/tmp/Out.csv");
    EXPECT_FALSE(c.options.gpsSurvey);
  }
  {
    // /AUX 1 selects the spectrometer, while /AUX 4 is rejected in the invalid cases below; /R and
    // then /G leave a GPS survey.
    const auto c = parseRecdumpCommandLine({"/D", "/A", "/B", "/P", "/DBG", "/NS", "/AUX", "1", "/R", "/G"});
    EXPECT_EQ(c.code, 0);
    EXPECT_TRUE(c.options.degreesOutput && c.options.exportAll && c.options.removeBackground &&
                c.options.showProgress && c.options.debugListing && c.options.notSyncedToGps);
    EXPECT_EQ(c.options.auxType, AuxDataType::Spectrometer);
    EXPECT_TRUE(c.options.gpsSurvey) << "the last of /R and /G wins";
    EXPECT_FALSE(c.options.lineParametersGiven);
    EXPECT_FALSE(c.options.quiet);
    // Progress is wanted here because /P is given and /Q is absent.
    EXPECT_TRUE(c.options.progressWanted());
  }
}

TEST(RecdumpCommandLine, ValueSwitchesResetToTheirDefaultsWhenGiven) {
  // A value switch followed by another switch, or by nothing, resets its value to the unset
  // default: horizontal 3, corner 4, bidirectional 3, startX 0 and an empty input path.
  const auto c = parseRecdumpCommandLine(
      {"/LH", "1", "/LC", "3", "/LB", "1", "/LX", "7", "/I", "a.cap", "/LH", "/LC", "/LB", "/LX", "/I"});
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.options.grid.horizontal, 3);
  EXPECT_EQ(c.options.grid.corner, 4);
  EXPECT_EQ(c.options.grid.bidirectional, 3);
  EXPECT_EQ(c.options.grid.startX, 0.0);
  EXPECT_EQ(c.options.inputPath, "");
  // Values are read as atof and atol read them.
  const auto n = parseRecdumpCommandLine({"/LX", "12.5m", "/LY", "abc", "/LN", "  42x", "/LL", "1e2"});
  EXPECT_EQ(n.options.grid.startX, 12.5);
  EXPECT_EQ(n.options.grid.startY, 0.0);
  EXPECT_EQ(n.options.lineNumberOffset, 42);
  EXPECT_EQ(n.options.grid.lineLength, 100.0);
}

// Each bad token gives its own lowercased line ("/X" is logged as "/x", "Extra" as "extra"), and
// parsing goes on after an error, so one run can report several errors.
TEST(RecdumpCommandLine, InvalidParametersGiveCode10AndTheirLogLines) {
  const struct {
    Args arguments;
    std::string errorText;
  } cases[] = {
      {{"/X"}, "..ERROR(10): Invalid parameter /x\n"},
      {{"-Zap"}, "..ERROR(10): Invalid parameter -zap\n"},
      {{"/Q", "Extra"}, "..ERROR(10): Invalid parameter extra\n"},
      {{"survey.cap"}, "..ERROR(10): Invalid parameter survey.cap\n"},
      {{"/AUX", "4"}, "..ERROR(10): Invalid parameter 4\n"},
      {{"-x", "1", "/LX", "1"}, "..ERROR(10): Invalid parameter -x\n..ERROR(10): Invalid parameter 1\n"},
  };
  for (const auto &c : cases) {
    const auto parsed = parseRecdumpCommandLine(c.arguments);
    EXPECT_EQ(parsed.code, 10) << c.arguments[0];
    EXPECT_EQ(parsed.errorText, c.errorText);
  }
  // Both "/?" and "-H" set the help flag.
  EXPECT_TRUE(parseRecdumpCommandLine({"/?"}).help);
  EXPECT_TRUE(parseRecdumpCommandLine({"-H"}).help);
}

TEST(RecdumpCommandLine, HelpTextAndReturnCodeTexts) {
  // The help text is compared character for character, so any change to its wording must be made
  // in both places.
  const std::string expected =
      "RECDUMP COMMAND LINE PARAMETERS HELP\n\n\n"
      "\n /H      ..to diplay help (this message)"
      "\n /DBG    ..file output debugging info"
      "\n /Q      ..run in quiet mode - do not show line parameters dialog"
      "\n /G      ..GPS survey"
      "\n /D      ..output GPS data in degrees of latitude and longitude(default UTM WGS84)"
      "\n /R      ..Dead Reckoning survey"
      "\n /A         ..export all non-positionable data as well(default=No)"
      "\n /I path    ..input-file"
      "\n /O path    ..output-file"
      "\n /P path    ..show progress (default for non-quiet)"
      "\n /LX float    ..X coord. of start point - For dead reckoning survey(default=0.0)"
      "\n /LY float    ..Y coord. of start point - For dead reckoning survey(default=0.0)"
      "\n /LS float    ..line spacing"
      "\n /LL float    ..line length"
      "\n /LH 0,1  =  N,Y ..horizotal survey direction(default 1)"
      "\n /LC 0,1,2,3  =  NW,NE,SW,SE ..Survey start corner (default 0)"
      "\n /LB 0,1  =  N,Y ..survey bidirectional(default 1)"
      "\n\n\nRETURN CODES\n"
      "\n    0     Success"
      "\n  10     Invalid parameter"
      "\n  20     Input file not found"
      "\n  40     Not enough space available"
      "\n  80     User canceled"
      "\n100     Error creating output file"
      "\n200     Help exit";
  EXPECT_EQ(recdumpHelpText(), expected);
  EXPECT_EQ(recdumpReturnCodeText(20), "..ERROR(20): Inputfile not found\n");
  EXPECT_EQ(recdumpReturnCodeText(40), "..ERROR(40): Not enough space\n");
  EXPECT_EQ(recdumpReturnCodeText(80), "..ERROR(80): User cancelled\n");
  EXPECT_EQ(recdumpReturnCodeText(100), "..ERROR(100): Cannotcreate outputfile\n");
  EXPECT_EQ(recdumpReturnCodeText(200), "..ERROR(200): Called help\n");
  // Code 0 has no text.
  EXPECT_EQ(recdumpReturnCodeText(0), "");
  // Arguments that hold a space, and empty arguments, are quoted; all arguments are joined by
  // single spaces.
  EXPECT_EQ(recdumpCommandLineText({"recdump", "/I", "my survey.cap", ""}),
            "recdump /I \"my survey.cap\" \"\"");
}

// An output that is given takes the place of the input path. The last "-d-" in the file name
// (never in a folder name) becomes "-xg-" for GPS or "-xr-" for dead reckoning. The file name is
// lowercased, folders keep their case, and ".csv" is appended; x.GBF keeps its lowercased
// extension in front of it.
TEST(RecdumpNaming, OutputAndSideFiles) {
  const struct {
    std::string input, output;
    bool deadReckoning;
    std::string expected;
  } outputs[] = {
      {"survey-d-1.CAP", "", false, "survey-xg-1.csv"},
      {"survey-d-1.CAP", "", true, "survey-xr-1.csv"},
      {"/Data/Run-D-2/Survey-D-1.CAP", "", false, "/Data/Run-D-2/survey-xg-1.csv"},
      {"/data/x.GBF", "", false, "/data/x.gbf.csv"},
      {"/data/x.cap", "/Out/Result", false, "/Out/result.csv"},
      {"/data/x.cap", "/out/R-d-1.CSV", true, "/out/r-xr-1.csv"},
      {"/data/line-d-3.csv", "", true, "/data/line-xr-3.csv"},
  };
  for (const auto &c : outputs) {
    EXPECT_EQ(exportOutputPath(c.input, c.output, c.deadReckoning), c.expected) << c.input << " " << c.output;
  }
  // A trailing "_tul" in the file stem is dropped before the suffix is added, but one in a folder
  // name stays; a dot in a folder does not count as an extension.
  EXPECT_EQ(exportSideFilePath("/d/run_tul.csv", "_gps"), "/d/run_gps.csv");
  EXPECT_EQ(exportSideFilePath("/d/run.csv", "_aux"), "/d/run_aux.csv");
  EXPECT_EQ(exportSideFilePath("/d.x/run", "_gpr"), "/d.x/run_gpr");
  EXPECT_EQ(exportSideFilePath("/Dir_tul/run.csv", "_gps"), "/Dir_tul/run_gps.csv");
  // The extension is replaced by "_InH.txt", and the stem keeps its case.
  EXPECT_EQ(debugListingPath("/d/Survey.CAP"), "/d/Survey_InH.txt");
  EXPECT_EQ(debugListingPath("x.gbf"), "x_InH.txt");

  // Only the final extension counts, in any case: .gbf and .cap are captures, .csv is a survey
  // CSV, and a bare "cap" has no extension at all.
  EXPECT_EQ(exportInputKind("/a/B.GBF"), ExportInputKind::Capture);
  EXPECT_EQ(exportInputKind("b.Cap"), ExportInputKind::Capture);
  EXPECT_EQ(exportInputKind("c.CSV"), ExportInputKind::SurveyCsv);
  EXPECT_EQ(exportInputKind("d.cap.txt"), ExportInputKind::Other);
  EXPECT_EQ(exportInputKind("cap"), ExportInputKind::Other);
}

} // namespace
} // namespace tul
