// The inversion run: its output against sample-by-sample calls of INV_NLAYER, blocks on several
// threads, stopping, the lines it skips, and the files it leaves alone when it fails.

#include "layerfit/inversion_run.h"

#include "common/io/number_format.h"
#include "layerfit/synthetic_survey.h"
#include "strata/strata.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tul::layerfit {
namespace {

// Checks runInversion against a reference output built by sampleBySampleOutput. That function
// rereads the synthetic survey, applies the same skipping and substitution rules, calls INV_NLAYER
// once per sample and formats the text the run must match byte for byte. surveyText builds the
// input, and withDataField edits single values to create small readings, NaN or a zero quadrature.
// Other tests cover splitting the file into blocks over several jobs, stopping, counting skipped
// and rejected lines, the one-layer header, failures that must keep an older output, a hard-linked
// output, and output naming.
constexpr int kLeadingColumns = 11; // of the synthetic files
// Six frequencies, so each line has 12 data columns after the leading ones.
const std::vector<int> kFrequencies = {450, 1530, 5010, 15030, 47010, 96030};

// Builds a survey with one model per data line, so surveyText(12) has a header followed by 12 data
// lines.
std::string surveyText(std::size_t lines) {
  SyntheticSurvey survey;
  survey.sensor.geometry = {1.66, 0.0, 0.0, 1.0, 1.0};
  survey.frequencies = kFrequencies;
  for (std::size_t i = 0; i < lines; ++i) {
    survey.models.push_back(threeLayerEarthAlongLine(i, lines, 1.0));
  }
  return syntheticEmCsv(survey);
}

// Splits on '\n' only, so a '\r' before it stays in the line. A trailing piece without a line end
// is kept, while a final line end adds no empty piece and a doubled one does.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

// Joins the first `count` fields with commas; count must not exceed fields.size().
std::string joined(const std::vector<std::string> &fields, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += (i == 0 ? "" : ",") + fields[i];
  }
  return text;
}

// Turns settings into parameters, normalising the list fields first; includeEmData is set on the
// result rather than through the settings.
InversionParameters parametersFrom(InversionSettings settings, bool includeEmData = false) {
  normaliseLists(settings);
  std::string error;
  std::optional<InversionParameters> p = makeInversionParameters(settings, error);
  EXPECT_TRUE(p.has_value()) << error;
  p->includeEmData = includeEmData;
  return *p;
}

// The output a file gives when every sample is handed to INV_NLAYER in turn, read field by field with
// the C library, as the run is documented. Runs on a thread of its own so the library's half-space
// record starts fresh.
std::string sampleBySampleOutput(const std::string &csv, const InversionParameters &p) {
  std::string out;
  std::thread([&] {
    const std::vector<std::string> lines = splitLines(csv);
    const std::vector<std::string> headerFields = tul::testing::commaFields(lines[0]);
    const auto n = static_cast<std::size_t>(p.layerCount);
    const std::size_t f = kFrequencies.size();
    // The header keeps the leading columns, plus all 12 data columns when includeEmData is set.
    out = joined(headerFields, p.includeEmData ? kLeadingColumns + 2 * f : kLeadingColumns);
    for (std::size_t i = 1; i <= n; ++i) {
      out += format(", ResLayer_%d", i);
    }
    for (std::size_t i = 1; i < n; ++i) {
      out += format(", ThiLayer_%d", i);
    }
    out += ",FitError(%)\r\n";

    const std::int32_t config = static_cast<std::int32_t>(p.configuration());
    const auto nfreq = static_cast<std::int32_t>(f);
    const auto nlay = static_cast<std::int32_t>(n);
    const std::int32_t logunit = -15;
    const std::array<double, 5> geom = p.geometry();
    const std::vector<double> freq(kFrequencies.begin(), kFrequencies.end());
    const std::vector<double> weights = p.modelWeights();
    const std::vector<double> dweight(2 * f, 1.0);
    // INV_NLAYER fits the model in place. Without reuseSeed each sample restarts from
    // startingModel; with it, the previous sample's fit seeds the next one.
    std::vector<double> model = p.startingModel();
    for (std::size_t l = 1; l < lines.size(); ++l) {
      std::string compact;
      // Blanks are removed before splitting, so the written leading fields carry none.
      for (char c : lines[l]) {
        if (c != ' ') {
          compact += c;
        }
      }
      std::vector<std::string> fields = tul::testing::commaFields(compact);
      // Padding to 23 fields makes missing values empty strings, which atof reads as 0. A short
      // line therefore counts as having a zero quadrature and is skipped.
      fields.resize(kLeadingColumns + 2 * f);
      std::vector<double> ip(f);
      std::vector<double> qd(f);
      bool skip = false;
      for (std::size_t i = 0; i < f; ++i) {
        ip[i] = std::atof(fields[kLeadingColumns + 2 * i].c_str());
        qd[i] = std::atof(fields[kLeadingColumns + 2 * i + 1].c_str());
        // The zero test comes before the substitution below, so a quadrature of 0.005 is not
        // skipped but becomes 0.1.
        skip = skip || qd[i] == 0.0;
      }
      if (skip) {
        continue;
      }
      if (!p.reuseSeed) {
        model = p.startingModel();
      }
      for (std::size_t i = 0; i < f; ++i) {
        for (double *v : {&ip[i], &qd[i]}) {
          // NaN and values smaller than 0.01 in magnitude, such as 0.005 or -0.005, are replaced
          // by 0.1 before the library call.
          if (std::isnan(*v) || std::fabs(*v) < 0.01) {
            *v = 0.1;
          }
        }
      }
      double fiterr = 0.0;
      std::int32_t status = 0;
      INV_NLAYER(&config, &nfreq, freq.data(), geom.data(), &nlay, model.data(), weights.data(), ip.data(),
                 qd.data(), dweight.data(), &fiterr, &status, &logunit);
      out += joined(fields, p.includeEmData ? kLeadingColumns + 2 * f : kLeadingColumns);
      for (std::size_t i = 0; i < n; ++i) {
        // The fitted resistivities are model[0..n-1], printed with three decimals.
        out += format(", %.3f", model[i]);
      }
      for (std::size_t i = 0; i + 1 < n; ++i) {
        // Thicknesses start at model[3n]; for three layers they are model[9] and model[10].
        out += format(", %.3f", model[3 * n + i]);
      }
      out += format(", %.2f\r\n", fiterr);
    }
  }).join();
  return out;
}

// `line` with data field `field` (0-based, counted behind the leading columns) replaced.
std::string withDataField(const std::string &line, std::size_t field, const std::string &value) {
  std::vector<std::string> fields = tul::testing::commaFields(line);
  fields[kLeadingColumns + field] = value;
  return joined(fields, fields.size());
}

// The text with data field `field` of data line `line` (the header being line 0) replaced.
std::string withDataField(const std::string &csv, std::size_t line, std::size_t field,
                          const std::string &value) {
  std::vector<std::string> lines = splitLines(csv);
  lines[line] = withDataField(lines[line], field, value);
  std::string text;
  for (const std::string &l : lines) {
    text += l + "\n";
  }
  return text;
}

class InversionRunTest : public tul::testing::TestFolder {
protected:
  // Defaults to one job and blocks of 256 lines, more than any file here has.
  RunReport run(const std::string &input, const InversionParameters &p, int jobs = 1, std::size_t block = 256,
                const ProgressCallback &progress = {}) {
    InversionRunSettings settings;
    settings.parameters = p;
    settings.jobs = jobs;
    settings.linesPerBlock = block;
    return runInversion(input, settings, progress);
  }
};

TEST_F(InversionRunTest, OneJobWritesWhatSampleBySampleLibraryCallsGive) {
  // Small readings stand in as 0.1, "nan" as well, and a zero quadrature value skips its line.
  std::string csv = surveyText(12);
  // The data fields run Ip450, Qd450, Ip1530, Qd1530, Ip5010, Qd5010, … So these three edits touch
  // Ip at 450 Hz, Ip at 1530 Hz and Qd at 5010 Hz.
  csv = withDataField(csv, 3, 0, "0.005");
  csv = withDataField(csv, 5, 2, "nan");
  csv = withDataField(csv, 7, 5, "0.00000e+000");
  // The rebuilt text already ends with a line end, so this leaves an empty last line that is read
  // and skipped. Together with the zero-quadrature line, that gives 13 read, 11 written and 2
  // skipped.
  csv += "\n";
  const std::string input = pathOf("Survey.CSV");
  writeFile(input, csv);

  struct Case {
    const char *what;
    InversionSettings settings;
    bool includeEmData;
  };
  InversionSettings derived;
  derived.IniResist = "-1,-1,-1";
  derived.IniThick = "-1,-1";
  InversionSettings reused;
  reused.nLayers = 2;
  reused.IniResist = "20,5";
  reused.IniThick = "1.5";
  reused.ReuseSeed = 1;
  InversionSettings vertical;
  vertical.nLayers = 1;
  vertical.TULOrientation = 1;
  vertical.SenHeight = "0.5";
  for (const Case &c : {Case{"data-derived start", derived, false}, Case{"start from previous", reused, true},
                        Case{"vertical coplanar half-space", vertical, false}}) {
    SCOPED_TRACE(c.what);
    const InversionParameters p = parametersFrom(c.settings, c.includeEmData);
    const RunReport report = run(input, p);
    ASSERT_EQ(report.outcome, RunOutcome::Completed) << report.message;
    // The input name Survey.CSV is lower-cased and its .csv replaced.
    EXPECT_EQ(report.outputPath, pathOf("survey.inv.csv"));
    EXPECT_EQ(readFile(report.outputPath), sampleBySampleOutput(csv, p));
    EXPECT_EQ(report.linesRead, 13U);
    EXPECT_EQ(report.linesWritten, 11U);
    EXPECT_EQ(report.linesSkipped, 2U);
    EXPECT_GT(report.libraryTime.count(), 0);
  }
}

TEST_F(InversionRunTest, BlocksStartAfreshAndAreWrittenInInputOrderWhateverTheNumberOfJobs) {
  InversionSettings settings;
  settings.IniResist = "-1,-1,-1";
  settings.IniThick = "-1,-1";
  settings.ReuseSeed = 1;
  const InversionParameters p = parametersFrom(settings);
  const std::string csv = surveyText(23);
  const std::string input = pathOf("line.csv");
  writeFile(input, csv);

  // With reuseSeed, a one-job run carries each fit into the next sample across the whole file.
  ASSERT_EQ(run(input, p, 1).outcome, RunOutcome::Completed);
  const std::vector<std::string> oneJob = crlfLines(readFile(pathOf("line.inv.csv")));
  ASSERT_EQ(run(input, p, 2, 5).outcome, RunOutcome::Completed);
  const std::string twoJobsText = readFile(pathOf("line.inv.csv"));
  const std::vector<std::string> twoJobs = crlfLines(twoJobsText);
  ASSERT_EQ(run(input, p, 3, 5).outcome, RunOutcome::Completed);
  // Three jobs must write exactly the bytes that two jobs wrote, since the output follows input
  // order, not finishing order.
  EXPECT_EQ(readFile(pathOf("line.inv.csv")), twoJobsText);

  // 24 lines are the header plus one output line for each of the 23 data lines.
  ASSERT_EQ(twoJobs.size(), 24U);
  // The first block starts as a one-job run does.
  for (std::size_t i = 0; i <= 5; ++i) {
    EXPECT_EQ(twoJobs[i], oneJob[i]) << "line " << i;
  }
  // A later block gives what a one-job run of its lines alone gives.
  const std::vector<std::string> lines = splitLines(csv);
  std::string blockOnly = lines[0] + "\n";
  for (std::size_t i = 11; i <= 15; ++i) {
    blockOnly += lines[i] + "\n";
  }
  writeFile(pathOf("block.csv"), blockOnly);
  ASSERT_EQ(run(pathOf("block.csv"), p, 1).outcome, RunOutcome::Completed);
  const std::vector<std::string> alone = crlfLines(readFile(pathOf("block.inv.csv")));
  for (std::size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(twoJobs[10 + i], alone[i]) << "line " << 10 + i;
  }
}

TEST_F(InversionRunTest, AStopKeepsEveryLineComputedBeforeItAndNothingElse) {
  const InversionParameters p = parametersFrom(InversionSettings{});
  const std::string input = pathOf("line.csv");
  writeFile(input, surveyText(23));
  for (int jobs : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << jobs << " jobs");
    ASSERT_EQ(run(input, p, jobs, 4).outcome, RunOutcome::Completed);
    const std::string complete = readFile(pathOf("line.inv.csv"));
    int progressCalls = 0;
    const RunReport report = run(input, p, jobs, 4, [&](const RunProgress &progress) {
      ++progressCalls;
      // Progress comes once per handled line, and returning false after the seventh line asks the
      // run to stop.
      return progress.linesHandled < 7;
    });
    ASSERT_EQ(report.outcome, RunOutcome::Stopped);
    bool endsWithLineEnd = false;
    const std::string stopped = readFile(pathOf("line.inv.csv"));
    const std::vector<std::string> lines = crlfLines(stopped, &endsWithLineEnd);
    EXPECT_TRUE(endsWithLineEnd);
    // The stopped output must be a prefix of the complete one and must end on a line end, so no
    // half line is left.
    EXPECT_EQ(complete.substr(0, stopped.size()), stopped);
    EXPECT_EQ(lines.size() - 1, report.linesWritten);
    if (jobs == 1) {
      EXPECT_EQ(report.linesWritten, 7U);
      EXPECT_EQ(progressCalls, 7);
    } else {
      // With two jobs, lines from blocks already under way may still be written, so only a lower
      // bound holds.
      EXPECT_GE(report.linesWritten, 7U);
    }
  }
}

TEST_F(InversionRunTest, LinesWithoutReadingsOrNumbersAreCountedAndSkipped) {
  const std::vector<std::string> lines = splitLines(surveyText(3));
  std::string csv = lines[0] + "\r\n";
  csv += lines[1] + "\r\n";                            // line 2: a sample
  csv += withDataField(lines[2], 3, "0") + "\r\n";     // line 3: a zero quadrature value
  csv += "\r\n";                                       // line 4: empty
  csv += withDataField(lines[2], 4, "1.2.3") + "\r\n"; // line 5: not a number
  csv += "1,5,500000.00\r\n";                          // line 6: too few numbers
  csv += std::string(1100000, '7') + "\n";             // line 7: far too long
  csv += lines[3];                                     // line 8: a sample without a line end
  const std::string input = pathOf("mixed.csv");
  writeFile(input, csv);
  int samples = 0;
  InversionRunSettings settings;
  settings.parameters = parametersFrom(InversionSettings{});
  const RunReport report = runInversion(input, settings, {}, [&](const InvertedSample &sample) {
    ++samples;
    EXPECT_EQ(sample.resistivities.size(), 3U);
    EXPECT_EQ(sample.thicknesses.size(), 2U);
  });
  ASSERT_EQ(report.outcome, RunOutcome::Completed) << report.message;
  EXPECT_EQ(report.linesRead, 7U);
  EXPECT_EQ(report.linesWritten, 2U);
  EXPECT_EQ(report.linesSkipped, 3U);
  EXPECT_EQ(report.linesRejected, 2U);
  EXPECT_EQ(samples, 2);
  ASSERT_EQ(report.warnings.size(), 2U);
  EXPECT_NE(report.warnings[0].find("line 5:"), std::string::npos) << report.warnings[0];
  EXPECT_NE(report.warnings[1].find("line 7 "), std::string::npos) << report.warnings[1];
  bool complete = false;
  EXPECT_EQ(crlfLines(readFile(pathOf("mixed.inv.csv")), &complete).size(), 3U);
  EXPECT_TRUE(complete);
}

TEST_F(InversionRunTest, OneLayerHasOneResistivityColumnAndNoThickness) {
  InversionSettings settings;
  settings.nLayers = 1;
  const std::string input = pathOf("one.csv");
  writeFile(input, surveyText(1));
  ASSERT_EQ(run(input, parametersFrom(settings)).outcome, RunOutcome::Completed);
  const std::vector<std::string> lines = crlfLines(readFile(pathOf("one.inv.csv")));
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0],
            "Line,Sample,X,Y,Mark,Status,GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn, ResLayer_1,"
            "FitError(%)");
  // 11 leading fields, one resistivity and the fit error.
  EXPECT_EQ(tul::testing::commaFields(lines[1]).size(), 13U);
}

TEST_F(InversionRunTest, ARunThatFailsBeforeItsLoopLeavesTheOldOutputAsItWas) {
  struct Case {
    const char *what;
    const char *input; // file name; nullptr: none
    std::string contents;
    std::string message;
  };
  const std::string valid = surveyText(2);
  const Case cases[] = {
      {"missing input", nullptr, "", "Error opening file " + pathOf("survey.csv") + "!"},
      {"survey comment line first", "survey.csv", "; survey\nLine,Ip_1Hz,Qd_1Hz\n",
       "Header missing or no freqs! Exiting."},
      {"empty input", "survey.csv", "", "Header missing or no freqs! Exiting."},
      {"mismatched header", "survey.csv", "Line,Ip_1Hz,Qd_1Hz,Ip_2Hz\n1,2,3,4\n",
       "Header mismatch! Exiting."},
      {"header without frequencies", "survey.csv", "Line,Sample,QSum\n1,2,3\n",
       "Header missing or no freqs! Exiting."},
  };
  const std::string output = pathOf("survey.inv.csv");
  const InversionParameters p = parametersFrom(InversionSettings{});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The input is removed for each case, so the missing-input case really has no file.
    std::filesystem::remove(pathOf("survey.csv"));
    if (c.input != nullptr) {
      writeFile(pathOf(c.input), c.contents);
    }
    writeFile(output, "earlier results\r\n");
    const RunReport report = run(pathOf("survey.csv"), p);
    EXPECT_EQ(report.outcome, RunOutcome::Failed);
    EXPECT_EQ(report.message, c.message);
    EXPECT_EQ(readFile(output), "earlier results\r\n");
    if (c.input != nullptr) {
      EXPECT_EQ(readFile(pathOf(c.input)), c.contents);
    }
  }
  // A folder is no input; a read-only output is not replaced.
  std::filesystem::create_directory(pathOf("folder.csv"));
  // A folder that carries the input's name is reported as an input that cannot be opened.
  EXPECT_EQ(run(pathOf("folder.csv"), p).message, "Error opening file " + pathOf("folder.csv") + "!");
  writeFile(pathOf("survey.csv"), valid);
  ::chmod(output.c_str(), 0444);
  const RunReport readOnly = run(pathOf("survey.csv"), p);
  EXPECT_EQ(readOnly.message, "Error creating output file " + output + "!");
  EXPECT_EQ(readFile(output), "earlier results\r\n");
  // Nothing else was left behind in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder_)) {
    ++entries;
  }
  // The three entries are survey.csv, the read-only survey.inv.csv and folder.csv, so the failed
  // runs left no other files behind.
  EXPECT_EQ(entries, 3U);
}

TEST_F(InversionRunTest, AnOutputThatIsTheInputUnderAnotherNameIsRefused) {
  const std::string input = pathOf("survey.csv");
  const std::string csv = surveyText(2);
  writeFile(input, csv);
  // The output name is a hard link to the input, so writing it would overwrite the input.
  std::filesystem::create_hard_link(input, pathOf("survey.inv.csv"));
  const RunReport report = run(input, parametersFrom(InversionSettings{}));
  EXPECT_EQ(report.outcome, RunOutcome::Failed);
  EXPECT_EQ(report.message, "Error creating output file " + pathOf("survey.inv.csv") + "!");
  EXPECT_EQ(readFile(input), csv);
}

TEST(OutputNaming, LowerCasesTheFileNameAndReplacesEveryCsv) {
  struct Case {
    const char *input;
    std::string_view suffix;
    const char *output;
  };
  const Case cases[] = {
      {"Survey.CSV", kInversionSuffix, "survey.inv.csv"},
      {"survey.txt", kInversionSuffix, "survey.txt.inv.csv"},
      {"/Data/Field.Day/A.csv.Csv", kInversionSuffix, "/Data/Field.Day/a.inv.csv.inv.csv"},
      {"/Data/Run.CSV/line7", kConductivitySuffix, "/Data/Run.CSV/line7.EC.csv"},
      {"Survey.CSV", kConductivitySuffix, "survey.EC.csv"},
  };
  // Only the file name is lower-cased, and each .csv in it, in any case, becomes the suffix. Other
  // names get the suffix appended, and a .CSV in a folder name is left alone.
  for (const Case &c : cases) {
    EXPECT_EQ(outputPathFor(c.input, c.suffix), c.output) << c.input;
  }
}

} // namespace
} // namespace tul::layerfit
