// The conductivity run: its file layout against direct calls of the conductivity library, the sensor
// presets, and the files it leaves alone when the library refuses the sensor.

#include "layerfit/conductivity_run.h"

#include "common/io/number_format.h"
#include "tests/support/test_folder.h"
#include "trc/trc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tul::layerfit {
namespace {

// Checks runConductivity end to end in a temporary folder. The output file must match text built
// here from direct PrepareTRC and ProcessTRC calls, scaled and formatted the same way. A run the
// library refuses must leave an earlier output untouched. A stop requested by the progress
// callback must keep the lines already written. A separate test checks that sensor names and
// configuration codes select the expected preset rows.
class ConductivityRunTest : public tul::testing::TestFolder {};

TEST_F(ConductivityRunTest, WritesTheLibrarysResultsInThousandthsWithLineEndsInFront) {
  const std::string input = pathOf("Line7.csv");
  writeFile(input, "Line,Sample,Ip_1000Hz,Qd_1000Hz,Ip_5000Hz,Qd_5000Hz,QSum\r\n"
                   "1, 1, 1.20000e+001, 3.40000e+001, 5.60000e+001, 1.50000e+002, 1.84e+002\r\n"
                   "1, 2, 0.005, 3.0e+001, 4.0e+001, 0.008, 30\r\n"
                   "1, 3, 1.0, 0.00000e+000, 2.0, 3.0, 3.0\r\n");
  ConductivityRunSettings settings; // the TUL2 preset
  int samples = 0;
  const RunReport report = runConductivity(input, settings, {}, [&](const ConductivitySample &sample) {
    ++samples;
    EXPECT_EQ(sample.conductivity.size(), 2U);
  });
  ASSERT_EQ(report.outcome, RunOutcome::Completed) << report.message;
  // The file name is lower-cased and its .csv replaced, so Line7.csv gives line7.EC.csv.
  EXPECT_EQ(report.outputPath, pathOf("line7.EC.csv"));
  EXPECT_EQ(report.linesWritten, 2U);
  // The third data line has a zero quadrature value at 1000 Hz, and it is the one skipped.
  EXPECT_EQ(report.linesSkipped, 1U);
  EXPECT_EQ(samples, 2);

  // The same numbers straight from the library, small readings passed as they are.
  std::vector<float> frequencies = {1000.0F, 5000.0F};
  // Uses the default preset's code 21, height 1.0 and separation 1.66, which the presets test
  // below also checks, for the two frequencies. A return of 1 means the library accepted them.
  ASSERT_EQ(PrepareTRC(21, 1.0F, 1.66F, 1.66F, 2, frequencies.data(), "", 0), 1);
  std::string expected = "Line,Sample,Ip_1000Hz,Qd_1000Hz,Ip_5000Hz,Qd_5000Hz,EC1000Hz[mS/m],EC5000Hz[mS/m],"
                         "TotalEC[mS/m],MSusc1000Hz[1/1000],MSusc5000Hz[1/1000]";
  // Each row is an input line with its blanks removed and its sum column dropped, paired with its
  // four readings. The zero-quadrature line is left out.
  const std::vector<std::pair<std::string, std::vector<float>>> rows = {
      {"1,1,1.20000e+001,3.40000e+001,5.60000e+001,1.50000e+002", {12.0F, 34.0F, 56.0F, 150.0F}},
      {"1,2,0.005,3.0e+001,4.0e+001,0.008", {0.005F, 30.0F, 40.0F, 0.008F}},
  };
  for (const auto &[prefix, values] : rows) {
    // The readings alternate in-phase and quadrature per frequency, so indices 0 and 2 are
    // in-phase and 1 and 3 are quadrature.
    std::vector<float> inPhase = {values[0], values[2]};
    std::vector<float> quadrature = {values[1], values[3]};
    std::vector<float> conductivity(2);
    std::vector<float> susceptibility(2);
    const float total =
        ProcessTRC(2, inPhase.data(), quadrature.data(), conductivity.data(), susceptibility.data());
    // Line ends go before each row, not after it, so the expected file has no line end after its
    // last row.
    expected += "\r\n" + prefix;
    for (float v : conductivity) {
      // Results are multiplied by 1000 and printed with a space for the sign in 12.5e form; for
      // example, 0.0345 gives " 3.45000e+01".
      expected += format(",% 12.5e", 1000.0 * static_cast<double>(v));
    }
    expected += format(",% 12.5e", 1000.0 * static_cast<double>(total));
    for (float v : susceptibility) {
      expected += format(",% 12.5e", 1000.0 * static_cast<double>(v));
    }
  }
  EXPECT_EQ(readFile(report.outputPath), expected);
}

TEST_F(ConductivityRunTest, ARefusedSensorLeavesTheOldOutputAsItWas) {
  const std::string input = pathOf("line.csv");
  writeFile(input, "Line,Ip_1000Hz,Qd_1000Hz\n1,2,3\n");
  writeFile(pathOf("line.EC.csv"), "earlier results");
  ConductivityRunSettings settings;
  // A negative height makes the library refuse the sensor, so the run fails before it replaces the
  // existing output.
  settings.height = -1.0F;
  const RunReport report = runConductivity(input, settings, {});
  EXPECT_EQ(report.outcome, RunOutcome::Failed);
  EXPECT_EQ(report.message, "Error opening file!");
  EXPECT_EQ(readFile(pathOf("line.EC.csv")), "earlier results");
}

TEST_F(ConductivityRunTest, AStopKeepsTheLinesDone) {
  const std::string input = pathOf("line.csv");
  std::string csv = "Line,Ip_1000Hz,Qd_1000Hz";
  for (int i = 0; i < 30; ++i) {
    csv += format("\n%d,%d,%d", i, 2 + i, 30 + i);
  }
  writeFile(input, csv);
  const RunReport report =
      runConductivity(input, {}, [](const RunProgress &progress) { return progress.linesHandled < 12; });
  EXPECT_EQ(report.outcome, RunOutcome::Stopped);
  const std::vector<std::string> lines = crlfLines(readFile(pathOf("line.EC.csv")));
  ASSERT_EQ(lines.size(), 13U);
  // The last kept line is i = 11, whose fields are 11, 13 and 41.
  EXPECT_EQ(lines.back().substr(0, 8), "11,13,41");
}

TEST(ConductivityPresets, SensorsAndCodesSelectTheDialogsRows) {
  struct Case {
    const char *sensor;
    int code;
    float height;
    float separation;
  };
  for (const Case &c :
       {Case{"TUL2", 21, 1.0F, 1.66F}, Case{"tul3", 3, 0.2F, 0.2F}, Case{"TUL5", 5, 0.5F, 2.0F}}) {
    // Name lookup ignores case, as the lower-case entry shows.
    const std::optional<SensorModel> sensor = sensorModelNamed(c.sensor);
    ASSERT_TRUE(sensor.has_value()) << c.sensor;
    const ConductivityPreset preset = conductivityPreset(presetIndexFor(*sensor));
    EXPECT_EQ(preset.configurationCode, c.code);
    EXPECT_EQ(preset.height, c.height);
    EXPECT_EQ(preset.separation, c.separation);
  }
  EXPECT_FALSE(sensorModelNamed("TUL4").has_value());
  // Code 22 has no sensor name in this table but still selects row 1, whose separation is 1.66;
  // code 4 selects no row at all.
  EXPECT_EQ(presetIndexForCode(22), 1);
  EXPECT_EQ(conductivityPreset(1).separation, 1.66F);
  EXPECT_FALSE(presetIndexForCode(4).has_value());
}

} // namespace
} // namespace tul::layerfit
