// The layerfit program as users run it: survey files made from known earths with the forward model go
// in, the earths must come out again; bad input must give its message, a non-zero exit status and
// leave every file as it was; a stop must leave an output of whole lines.

#include "common/io/number_format.h"
#include "layerfit/synthetic_survey.h"
#include "tests/layerfit/child_process.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tul::layerfit {
namespace {

// The binary under test, found through the build folder given at compile time.
const std::string kProgram = std::string(TUL_BINARY_DIR) + "/bin/layerfit";
// Six frequencies in Hz; every synthetic survey here uses them, and the conductivity output has
// one column per frequency.
const std::vector<int> kFrequencies = {450, 1530, 5010, 15030, 47010, 96030};

class LayerfitProgramTest : public tul::testing::TestFolder {
protected:
  // Runs layerfit to its end and returns its exit status.
  int layerfit(const std::vector<std::string> &arguments, const std::vector<std::string> &environment = {}) {
    // Standard output and error go to files in the test folder; environment holds extra NAME=value
    // entries for this run only.
    tul::testing::ChildProcess child(kProgram, arguments, pathOf("stdout.txt"), pathOf("stderr.txt"),
                                     environment);
    EXPECT_TRUE(child.started());
    const int status = child.wait();
    // Kept so the checks after the run can search them.
    output_ = child.output();
    errors_ = child.errors();
    return status;
  }

  // A survey over the three-layer earth of threeLayerEarthAlongLine, horizontal coplanar coils 1.66 m
  // apart carried 1 m high.
  std::string writeLayeredSurvey(const std::string &name, std::size_t lines) {
    SyntheticSurvey survey;
    survey.sensor.geometry = {1.66, 0.0, 0.0, 1.0, 1.0};
    survey.frequencies = kFrequencies;
    for (std::size_t i = 0; i < lines; ++i) {
      // Each sample gets its own earth from its position i along a line of lines samples.
      survey.models.push_back(threeLayerEarthAlongLine(i, lines, 1.0));
    }
    const std::string path = pathOf(name);
    writeFile(path, syntheticEmCsv(survey));
    return path;
  }

  std::string output_;
  std::string errors_;
};

TEST_F(LayerfitProgramTest, InvertFindsTheLayeredEarthsAgain) {
  constexpr std::size_t kLines = 40;
  const std::string input = writeLayeredSurvey("Line3.csv", kLines);
  const std::string before = readFile(input);
  const std::string ini = pathOf("layerfit.ini");
  // Starts derived from the data, each sample from the previous one's result.
  writeFile(ini, "[TULINVERT]\r\nIniResist=-1,-1,-1\r\nIniThick=-1,-1\r\nReuseSeed=1\r\n");

  ASSERT_EQ(layerfit({"invert", input, "--ini", ini}), 0) << errors_;
  // Progress goes to standard error and must reach 100 percent.
  EXPECT_NE(errors_.find(" 100%"), std::string::npos) << errors_;
  EXPECT_EQ(readFile(input), before);
  // The settings file is written back normalised, and the -1 entries survive it.
  EXPECT_NE(readFile(ini).find("IniResist=-1.0, -1.0, -1.0, \r\n"), std::string::npos);

  bool complete = false;
  // The output name is the input name lowercased with .inv.csv in place of .csv; complete reports
  // whether the text ends with a CRLF.
  const std::vector<std::string> lines = crlfLines(readFile(pathOf("line3.inv.csv")), &complete);
  EXPECT_TRUE(complete);
  // One header line and one line per sample.
  ASSERT_EQ(lines.size(), kLines + 1);
  EXPECT_EQ(lines[0],
            "Line,Sample,X,Y,Mark,Status,GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn, ResLayer_1, "
            "ResLayer_2, ResLayer_3, ThiLayer_1, ThiLayer_2,FitError(%)");
  for (std::size_t i = 0; i < kLines; ++i) {
    const std::vector<std::string> fields = tul::testing::commaFields(lines[i + 1]);
    // 17 fields: 11 leading columns, three resistivities, two thicknesses and the fit error.
    ASSERT_EQ(fields.size(), 17U) << lines[i + 1];
    EXPECT_EQ(std::stoul(fields[1]), i);
    const std::vector<double> truth = threeLayerEarthAlongLine(i, kLines, 1.0);
    const double found[] = {std::stod(fields[11]), std::stod(fields[12]), std::stod(fields[13]),
                            std::stod(fields[14]), std::stod(fields[15])};
    // In the model vector the three resistivities come first and the two thicknesses sit at 9 and
    // 10.
    const double expected[] = {truth[0], truth[1], truth[2], truth[9], truth[10]};
    for (int k = 0; k < 5; ++k) {
      // Each value must come back within 3 percent of the earth that made the data.
      EXPECT_NEAR(found[k], expected[k], 0.03 * expected[k]) << "sample " << i << ", value " << k;
    }
    EXPECT_LT(std::stod(fields[16]), 0.5) << "fit error of sample " << i;
  }
}

TEST_F(LayerfitProgramTest, ConductivityOfAHalfSpaceIsFoundAtEveryFrequency) {
  const double sigma = 0.05; // S/m
  SyntheticSurvey survey;
  survey.sensor.geometry = {1.66, 0.0, 0.0, 1.0, 1.0};
  survey.frequencies = kFrequencies;
  // Five samples of one uniform earth whose resistivity is 1/σ = 20 ohm m.
  survey.models.assign(5, {1.0 / sigma, 1.0, 0.0, 1.0});
  const std::string input = pathOf("halfspace.csv");
  writeFile(input, syntheticEmCsv(survey));

  // --quiet must leave standard error empty when nothing goes wrong.
  ASSERT_EQ(layerfit({"conductivity", input, "--sensor", "TUL2", "--quiet"}), 0) << errors_;
  EXPECT_EQ(errors_, "");
  bool complete = true;
  const std::vector<std::string> lines = crlfLines(readFile(pathOf("halfspace.EC.csv")), &complete);
  EXPECT_FALSE(complete); // the last line has no line end
  ASSERT_EQ(lines.size(), 6U);
  const std::vector<std::string> header = tul::testing::commaFields(lines[0]);
  // 36 columns: conductivities at 23 to 28, the total at 29, susceptibilities at 30 to 35.
  ASSERT_EQ(header.size(), 11U + 12U + 13U);
  EXPECT_EQ(header[23], "EC450Hz[mS/m]");
  EXPECT_EQ(header[29], "TotalEC[mS/m]");
  EXPECT_EQ(header[35], "MSusc96030Hz[1/1000]");
  for (std::size_t l = 1; l < lines.size(); ++l) {
    const std::vector<std::string> fields = tul::testing::commaFields(lines[l]);
    ASSERT_EQ(fields.size(), header.size());
    for (std::size_t i = 0; i <= kFrequencies.size(); ++i) { // every frequency, then the total
      // σ = 0.05 S/m is 50 mS/m; the allowed error 10σ = 0.5 mS/m is 1 percent.
      EXPECT_NEAR(std::stod(fields[23 + i]), 1000.0 * sigma, 10.0 * sigma) << header[23 + i];
    }
    for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
      // Susceptibility must come out within 0.01 of zero at each frequency.
      EXPECT_NEAR(std::stod(fields[30 + i]), 0.0, 0.01) << header[30 + i];
    }
  }
}

TEST_F(LayerfitProgramTest, BadInputGivesItsMessageAndLeavesEveryFileAsItWas) {
  struct Case {
    const char *what;
    std::vector<std::string> arguments;
    const char *contents; // of input.csv; nullptr: no such file
    int status;
    std::string message;
  };
  const std::string input = pathOf("input.csv");
  const std::string ini = pathOf("settings.ini");
  // Status 2 marks a command line layerfit cannot use (unknown or misplaced option, --jobs 0,
  // unknown sensor, no input); status 1 marks input or settings that fail once read, such as a
  // leading comment line that leaves no header.
  const std::vector<Case> cases = {
      {"missing input", {"invert", input, "--ini", ini}, nullptr, 1, "Error opening file " + input + "!"},
      {"survey comment line first",
       {"invert", input, "--ini", ini},
       "; survey of 12 May\nLine,Ip_1Hz,Qd_1Hz\n1,2,3\n",
       1,
       "Header missing or no freqs! Exiting."},
      {"header mismatch",
       {"conductivity", input},
       "Line,Ip_1Hz,Qd_1Hz,Ip_5Hz\n1,2,3,4\n",
       1,
       "Header mismatch! Exiting."},
      {"header without frequencies",
       {"conductivity", input},
       "Line,Sample,QSum\n1,2,3\n",
       1,
       "Header missing or no freqs! Exiting."},
      {"unknown option",
       {"invert", input, "--layer", "3"},
       "Line,Ip_1Hz,Qd_1Hz\n1,2,3\n",
       2,
       "unknown option --layer"},
      {"option of the other run",
       {"conductivity", input, "--jobs", "2"},
       "Line,Ip_1Hz,Qd_1Hz\n1,2,3\n",
       2,
       "applies to \"layerfit invert\" only"},
      {"no threads", {"invert", input, "--jobs", "0"}, "Line,Ip_1Hz,Qd_1Hz\n1,2,3\n", 2, "--jobs takes"},
      {"unknown sensor",
       {"conductivity", input, "--sensor", "TUL4"},
       "Line,Ip_1Hz,Qd_1Hz\n1,2,3\n",
       2,
       "--sensor takes"},
      {"unusable setting",
       {"invert", input, "--ini", ini, "--separation", "0"},
       "Line,Ip_1Hz,Qd_1Hz\n1,2,3\n",
       1,
       "CoilSeparation"},
      {"no input named", {"invert"}, nullptr, 2, "no input file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without input.csv and writes it only when contents is set.
    std::filesystem::remove(input);
    if (c.contents != nullptr) {
      writeFile(input, c.contents);
    }
    // Earlier outputs of both kinds of run are planted so each case can show that neither is
    // replaced or removed.
    writeFile(pathOf("input.inv.csv"), "earlier inversion");
    writeFile(pathOf("input.EC.csv"), "earlier conductivities");
    EXPECT_EQ(layerfit(c.arguments), c.status);
    EXPECT_NE(errors_.find(c.message), std::string::npos) << errors_;
    EXPECT_EQ(readFile(pathOf("input.inv.csv")), "earlier inversion");
    EXPECT_EQ(readFile(pathOf("input.EC.csv")), "earlier conductivities");
    // The input itself must be left byte for byte.
    if (c.contents != nullptr) {
      EXPECT_EQ(readFile(input), c.contents);
    }
  }
}

TEST_F(LayerfitProgramTest, UnusableLinesAreReportedAndSkipped) {
  const std::string input = pathOf("messy.csv");
  writeFile(input, "Line,Sample,Ip_1000Hz,Qd_1000Hz,Ip_5000Hz,Qd_5000Hz,QSum\r\n"
                   "1,1,12.0,34.0,56.0,150.0,184\r\n"
                   "\r\n"
                   "1,2,12.0,34.0\r\n"
                   "1,3,12.0,thirty,56.0,150.0,184\r\n"
                   "1,4,12.0,34.0,56.0,150.0"); // no line end
  ASSERT_EQ(layerfit({"conductivity", input}), 0) << errors_;
  EXPECT_NE(errors_.find("warning: line 5: the quadrature value of 1000 Hz is not a number"),
            std::string::npos)
      << errors_;
  // Five data lines counting the empty one; only the first and the last are usable.
  EXPECT_NE(errors_.find("2 of 5 data lines written"), std::string::npos) << errors_;
  const std::vector<std::string> lines = crlfLines(readFile(pathOf("messy.EC.csv")));
  // The header plus the two usable lines, in input order.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1].substr(0, 4), "1,1,");
  EXPECT_EQ(lines[2].substr(0, 4), "1,4,");
}

TEST_F(LayerfitProgramTest, AnInterruptedRunKeepsAnOutputOfWholeLines) {
  // 3000 samples, so the run is still going when it is stopped.
  const std::string input = writeLayeredSurvey("long.csv", 3000);
  const std::string ini = pathOf("layerfit.ini");
  // Once single-threaded and once with two jobs, since order and whole lines must hold for both.
  for (const char *jobs : {"1", "2"}) {
    SCOPED_TRACE(::testing::Message() << jobs << " jobs");
    std::filesystem::remove(pathOf("long.inv.csv"));
    tul::testing::ChildProcess child(kProgram, {"invert", input, "--ini", ini, "--jobs", jobs},
                                     pathOf("stdout.txt"), pathOf("stderr.txt"));
    ASSERT_TRUE(child.started());
    // The first percentage appears after 10 lines; then the run is well under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Wait for the first percentage on standard error, at most 120 seconds.
    while (child.errors().find('%') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child.signal(SIGINT);
    // 130 is 128 plus the signal number of SIGINT, the usual status of a run ended by that signal.
    EXPECT_EQ(child.wait(), 130) << child.errors();
    EXPECT_NE(child.errors().find("Stopped: "), std::string::npos) << child.errors();

    bool complete = false;
    const std::vector<std::string> lines = crlfLines(readFile(pathOf("long.inv.csv")), &complete);
    EXPECT_TRUE(complete);
    // At least the header and the 10 lines done before the first percentage, but fewer than the
    // whole survey.
    ASSERT_GE(lines.size(), 11U);
    EXPECT_LT(lines.size(), 3001U);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> fields = tul::testing::commaFields(lines[i]);
      ASSERT_EQ(fields.size(), 17U) << lines[i];
      // Even with two jobs results are written in sample order with no gaps, so each sample number
      // matches its line position.
      EXPECT_EQ(std::stoul(fields[1]), i - 1); // in input order, none missing
    }
  }
}

TEST_F(LayerfitProgramTest, SettingsLiveInTheUsersConfigurationFolderByDefault) {
  const std::string input = writeLayeredSurvey("short.csv", 2);
  const std::string config = pathOf("config");
  // XDG_CONFIG_HOME points the default settings file into the test folder; --layers 2 applies to
  // this run.
  ASSERT_EQ(layerfit({"invert", input, "-q", "--layers", "2"}, {"XDG_CONFIG_HOME=" + config}), 0) << errors_;
  const std::string ini = readFile(config + "/Halvorn/layerfit.ini");
  EXPECT_NE(ini.find("[TULINVERT]\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("nLayers=3\r\n"), std::string::npos) << ini; // options change the run only
  // The new file is filled from the defaults, so IniResist holds the three entries nLayers 3
  // needs.
  EXPECT_NE(ini.find("IniResist=10.0, 10.0, 10.0, \r\n"), std::string::npos) << ini;
  const std::string header = crlfLines(readFile(pathOf("short.inv.csv")))[0];
  // The output header follows --layers 2: two resistivities and one thickness.
  EXPECT_TRUE(header.ends_with("PowerLn, ResLayer_1, ResLayer_2, ThiLayer_1,FitError(%)")) << header;
}

TEST_F(LayerfitProgramTest, HelpSaysHowJobsChangeResults) {
  // The help text must name the settings path it would use, built from XDG_CONFIG_HOME.
  ASSERT_EQ(layerfit({"--help"}, {"XDG_CONFIG_HOME=/settings/here"}), 0);
  EXPECT_NE(output_.find("--jobs N"), std::string::npos);
  EXPECT_NE(output_.find("initial half-space"), std::string::npos);
  EXPECT_NE(output_.find("/settings/here/Halvorn/layerfit.ini"), std::string::npos);
  EXPECT_NE(output_.find("--skip-ends"), std::string::npos);
}

} // namespace
} // namespace tul::layerfit
