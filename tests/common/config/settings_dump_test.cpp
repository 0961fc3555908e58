/*
 * Tests the text dump of a configuration written after a calibration step or a file read.
 * settingsDumpBlock renders one CTULConfig under a heading built from a SettingsDumpSource
 * (reason, sensor ID, per-sensor firmware strings, file path). settingsDumpText renders the
 * working and calibration sets of a CTULWCCfg one after the other. writeSettingsDump saves text
 * with CRLF line ends. kWorkingBody is the expected body for the working set of dumpedPair, with
 * %FW% standing where each test puts its firmware line.
 */
#include "common/config/settings_dump.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/io/text_file.h"

namespace tul {
namespace {

// Values are chosen so each dump line is told apart. The calibration set gets only a label and a
// frequency mode, so its block shows the defaults.
CTULWCCfg dumpedPair() {
  CTULWCCfg cfg;
  CTULConfig &w = cfg.workingSet;
  w.label = "North";
  w.RxFreqArray = {1, 3};
  w.TxFreqArray = {1, 3, 5};
  w.correction.aFreq = {1, 3};
  w.correction.aCoefIP = {1.5f, 0.000125f};
  w.correction.aCoefQ = {2.0f};
  w.baseperiodaver = 10;
  w.baseperiodcal = 25;
  w.OMMode = 2;
  w.freqModeCal = 1;
  w.movmedian = 3;
  w.movmean = 5;
  w.sSystemcfg = SYSTEMCFG{'H', 192000, 4, 150.5f, 0.5f, 0.05f, 0.25f, 12.0f, 8.0f, 1.25f, 1.0f};
  w.sMisccfg = MISCCFG{0.98f, 0.05f};
  w.rxGain = 2;
  w.bxGain = 10;
  w.calibration.aFreq = {1, 3, 5};
  w.calibration.aOffsetQ = {-1.0f, 1234567.0f};
  cfg.calibrationSet.label = "Calib";
  cfg.calibrationSet.freqMode = 1;
  return cfg;
}

// Frequencies are printed in Hz. The default base period 30 turns 1 and 3 into 30 and 90, while
// the calibration table uses baseperiodcal 25, giving 25, 75 and 125. Floats keep six significant
// digits, TxErrThres 0.05 prints as 5% and TULtype 'H' prints as TULH.
const char *const kWorkingBody = " Firmware: %FW%"
                                 "\n----corrections"
                                 "\n RxFreqArray: 30, 90, "
                                 "\n TxFreqArray: 30, 90, 150, "
                                 "\n correction.aFreq: 30, 90, "
                                 "\n correction.aCoefIP: 1.5, 0.000125, "
                                 "\n correction.aCoefQ: 2, "
                                 "\n correction.aOffsetIP: "
                                 "\n correction.aOffsetQ: "
                                 "\n----"
                                 "\n baseperiod=30"
                                 "\n baseperiodaver=10"
                                 "\n baseperiodcal=25 "
                                 "\n OMMode=2  ( trigEpos )"
                                 "\n freqModeCal=1  (0=combined,1=stepped)"
                                 "\n freqMode=0 (0=combined)"
                                 "\n movmedian=3"
                                 "\n movmean=5"
                                 "\n----system parameters"
                                 "\n sSystemcfg.fs=192000"
                                 "\n sSystemcfg.nfs=4"
                                 "\n sSystemcfg.LH=150.5"
                                 "\n sSystemcfg.rcoil=0.5"
                                 "\n sSystemcfg.rfet=0.05"
                                 "\n sSystemcfg.rbatt=0.25"
                                 "\n sSystemcfg.v=12"
                                 "\n sSystemcfg.imax=8"
                                 "\n sSystemcfg.gfact=1.25 (geometry)"
                                 "\n sSystemcfg.pwln=1 (PowerLn Conversion)"
                                 "\n sSystemcfg.TULtype=TULH"
                                 "\n----sMisccfg"
                                 "\n sMisccfg.TxIcal=0.98"
                                 "\n sMisccfg.TxErrThres=5%"
                                 "\n Rx,Bx Gains=2,10"
                                 "\n----partial calibration section"
                                 "\n baseperiodcal=25 "
                                 "\n calibration.aFreq: 25, 75, 125, "
                                 "\n calibration.aCoefIP: "
                                 "\n calibration.aCoefQ: "
                                 "\n calibration.aOffsetIP: "
                                 "\n calibration.aOffsetQ: -1, 1.23457e+006, "
                                 "\n-------END OF BLOCK-------\n";

// Replaces the single %FW% placeholder. The body must contain it, since find would otherwise
// return npos.
std::string withFirmware(std::string body, const std::string &firmware) {
  body.replace(body.find("%FW%"), 4, firmware);
  return body;
}

// Sensor 2 gets the second firmware entry, and the label "North" names the section.
TEST(SettingsDump, WorkingSetBlockAfterACalibrationStep) {
  const SettingsDumpSource source{
      SettingsDumpReason::AfterCalFreeAirCal, 2, {"ID01:DSPV6.1", "ID02:DSPV6.2"}, ""};
  // The expected text opens with "\n...\n", then the heading and the reason line.
  const std::string block = settingsDumpBlock(dumpedPair().workingSet, true, source);
  EXPECT_EQ(block, "\n...\nSettings for North section of sensor ID02\nAfter Cal-FreeAir Cal.\n" +
                       withFirmware(kWorkingBody, "ID02:DSPV6.2"));
}

// Each reason has its own line. An empty label is shown as NONE.
TEST(SettingsDump, ReasonLines) {
  const std::pair<SettingsDumpReason, const char *> reasons[] = {
      {SettingsDumpReason::AfterQCoilCal, "After QCoil Cal.\n"},
      {SettingsDumpReason::AfterCalFerriteCal, "After Cal-Ferrite Cal.\n"},
      {SettingsDumpReason::AfterCalFreeAirCal, "After Cal-FreeAir Cal.\n"},
      {SettingsDumpReason::AfterWrkFerriteCal, "After Wrk-Ferrite Cal.\n"},
      {SettingsDumpReason::AfterWrkFreeAirCal, "After Wrk-FreeAir Cal.\n"},
      {SettingsDumpReason::AfterAdjustCal, "After Adjust Cal.\n"},
  };
  for (const auto &[reason, line] : reasons) {
    const std::string block = settingsDumpBlock(CTULConfig{}, false, {reason, 1, {"ID01:x"}, ""});
    // rfind with position 0 only matches at the start, so this checks that the block begins with
    // the expected lines.
    EXPECT_EQ(block.rfind(std::string("\n...\nSettings for NONE section of sensor ID01\n") + line +
                              " Firmware: ID01:x",
                          0),
              0u)
        << line;
  }
}

TEST(SettingsDump, SensorUnavailableEndsTheBlock) {
  // Only two firmware entries exist and neither belongs to sensor 3, so the block stops after the
  // reason line with "Sensor Unavailable".
  const SettingsDumpSource source{SettingsDumpReason::AfterQCoilCal, 3, {"ID01:DSPV6.1", "ID13:DSPV6.2"}, ""};
  EXPECT_EQ(settingsDumpBlock(CTULConfig{}, true, source),
            "\n...\nSettings for NONE section of sensor ID03\nAfter QCoil Cal.\nSensor Unavailable\n");
}

TEST(SettingsDump, DumpOfAFileHasBothBlocks) {
  // A file dump names the path instead of a sensor and uses "File Read Info" as the firmware line.
  const SettingsDumpSource source{SettingsDumpReason::FromFile, 0, {}, "/data/north.tul"};
  const std::string text = settingsDumpText(dumpedPair(), source);
  const std::string working = "\n...\nSettings for North from file:/data/north.tul\nReadings from file\n" +
                              withFirmware(kWorkingBody, "File Read Info");
  // The working block comes first, byte for byte as in the calibration-step dump.
  ASSERT_EQ(text.substr(0, working.size()), working);
  const std::string calibration = text.substr(working.size());
  EXPECT_EQ(
      calibration.rfind("\n...\nSettings for Calib from file:/data/north.tul\nReadings from file\n Firmware: "
                        "File Read Info\n----corrections",
                        0),
      0u);
  // The calibration set's stepped frequency mode gets the longer explanation. It has no partial
  // calibration section and ends with default gains of 1,1.
  EXPECT_NE(calibration.find("\n freqMode=1 (0=combined,1=stepped)"), std::string::npos);
  EXPECT_EQ(calibration.find("partial calibration"), std::string::npos);
  EXPECT_TRUE(calibration.ends_with("\n Rx,Bx Gains=1,1\n-------END OF BLOCK-------\n"));
}

TEST(SettingsDump, FileIsWrittenWithCrLf) {
  // The process ID keeps concurrent test runs from sharing a folder.
  const std::string dir = ::testing::TempDir() + "settings_dump_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/1_test.cfg.txt";
  std::string message;
  ASSERT_TRUE(writeSettingsDump(path, "\n...\nA\n", message)) << message;
  std::string contents;
  ASSERT_TRUE(readWholeFile(path, contents, nullptr));
  // Every "\n" is written as "\r\n".
  EXPECT_EQ(contents, "\r\n...\r\nA\r\n");
  // A missing parent folder makes the write fail, and the message names the full path.
  EXPECT_FALSE(writeSettingsDump(dir + "/missing/x.cfg.txt", "x", message));
  EXPECT_EQ(message, "Unable to create calibration file.\n" + dir + "/missing/x.cfg.txt");
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tul
