/*
 * Tests for readEmtrakSettings, readSensorLabel and sensorLinkBaudOrder against real files in a
 * per-test folder from TestFolder, which supplies pathOf, readFile, writeFile and folder_. The
 * fresh-file test opens with write-back so that defaults added while reading are written out when
 * the CIniEx goes out of scope; the later tests read existing files without write-back and check
 * that their values take precedence over the defaults. The last test drives sensorLinkBaudOrder
 * alone from a table.
 */
#include "common/ini/emtrak_settings.h"

#include "common/ini/ini_ex.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace tul {
namespace {

class EmtrakSettingsTest : public testing::TestFolder {};

TEST_F(EmtrakSettingsTest, FreshInstallationGetsEveryWrittenKey) {
  const std::string path = pathOf("emtrak.ini");
  {
    CIniEx ini;
    // Write-back plus createIfMissing makes an empty file that readEmtrakSettings fills; the file
    // is written only when ini is destroyed at the closing brace, which is why readFile comes
    // after the block.
    ASSERT_TRUE(ini.open(path, /*writeBack=*/true, /*createIfMissing=*/true, /*caseInsensitive=*/true));
    const EmtrakSettings settings = readEmtrakSettings(ini);
    EXPECT_EQ(settings.port, 1);
    EXPECT_EQ(settings.baud, 115200);
    EXPECT_FALSE(settings.showAUXgraph) << "written as 0, so the read default 1 does not apply";
    EXPECT_EQ(settings.lowerAUXLim, 30000);
    EXPECT_EQ(settings.upperAUXLim, 110000);
    EXPECT_EQ(settings.label1, "ID01");
    EXPECT_EQ(settings.PCGPSport, 0);
    EXPECT_EQ(settings.PCGPSbaud, 9600);
    EXPECT_EQ(settings.DSPport, 1);
    EXPECT_FALSE(settings.logerrors);
    EXPECT_EQ(settings.addFirmwareCnt, 0);
    EXPECT_TRUE(settings.addFirmware.empty());
    EXPECT_EQ(settings.surveyName, "");
  }
  // Expected text after the write: one blank line between sections, CR LF line ends, keys in the
  // order they were added. DSPport, logerrors and SurveyName are read with defaults but do not
  // appear, so reading does not add every key it looks up.
  EXPECT_EQ(readFile(path), "[COMM]\r\n"
                            "PORT=1\r\n"
                            "BAUD=115200\r\n"
                            "\r\n"
                            "[MISC]\r\n"
                            "UsePGIS=0\r\n"
                            "UseLogger=0\r\n"
                            "showAUXgraph=0\r\n"
                            "LowerAUXLim=30000\r\n"
                            "UpperAUXLim=110000\r\n"
                            "AddFirmwareCnt=0\r\n"
                            "AddFirmware1=\r\n"
                            "RunOnStartup=\r\n"
                            "SyncMonitoring=0\r\n"
                            "Label1=ID01\r\n"
                            "\r\n"
                            "[GPS]\r\n"
                            "UseDualGPS=0\r\n"
                            "PCGPSport=0\r\n"
                            "PCGPSbaud=9600\r\n"
                            "PCGPSuse=0\r\n");

  // A complete file is read as it is and not rewritten.
  CIniEx again;
  // Opened without write-back or creation; isModified staying false shows that reading a complete
  // file adds no keys.
  ASSERT_TRUE(again.open(path, false, false, true));
  readEmtrakSettings(again);
  EXPECT_FALSE(again.isModified());
}

TEST_F(EmtrakSettingsTest, ValuesOfAnExistingFileWin) {
  const std::string path = pathOf("emtrak.ini");
  // Lower-case "[comm]" and "port" only match COMM and PORT because the file is opened
  // case-insensitively below.
  writeFile(path, "[comm]\n"
                  "port=3\n"
                  "BAUD=460800 ;fast link\n"
                  "[MISC]\n"
                  "showAUXgraph=1\n"
                  "AddFirmwareCnt=2\n"
                  "AddFirmware1=DSPV5.123456A.1\n"
                  "AddFirmware2=DSPV6.010203.2\n"
                  "Label1=North\n"
                  "Label2=South\n"
                  "SurveyName=  LINE7\t\n"
                  "logerrors=1\n"
                  "[GPS]\n"
                  "PCGPSport=5\n"
                  "DSPport=2\n");
  CIniEx ini;
  ASSERT_TRUE(ini.open(path, false, false, /*caseInsensitive=*/true));
  const EmtrakSettings settings = readEmtrakSettings(ini);
  EXPECT_EQ(settings.port, 3);
  EXPECT_EQ(settings.baud, 460800);
  EXPECT_TRUE(settings.showAUXgraph);
  EXPECT_EQ(settings.addFirmware, (std::vector<std::string>{"DSPV5.123456A.1", "DSPV6.010203.2"}));
  EXPECT_EQ(settings.label1, "North");
  EXPECT_EQ(readSensorLabel(ini, 2), "South");
  // Label3 is absent, so readSensorLabel falls back to "ID" plus the two-digit sensor number.
  EXPECT_EQ(readSensorLabel(ini, 3), "ID03");
  // The blanks and the tab around LINE7 are trimmed for the survey name.
  EXPECT_EQ(settings.surveyName, "LINE7");
  EXPECT_TRUE(settings.logerrors);
  EXPECT_EQ(settings.PCGPSport, 5);
  EXPECT_EQ(settings.DSPport, 2);
  // 460800 swaps places with the first rate of the base order {115200, 921600, 460800, 230400}, so
  // 115200 moves to index 2.
  EXPECT_EQ(sensorLinkBaudOrder(settings.baud), (std::array<int, 4>{460800, 921600, 115200, 230400}));
  // getValue cuts the ";fast link" comment but keeps the blank in front of it; the stored text is
  // unchanged because existing keys are left as they were read.
  EXPECT_EQ(ini.getValue("COMM", "BAUD"), "460800 ") << "existing keys are not rewritten";
}

TEST_F(EmtrakSettingsTest, WildFirmwareCountDoesNotRunAway) {
  const std::string path = pathOf("emtrak.ini");
  // A count far beyond the keys present; default open flags, so nothing is written back.
  writeFile(path, "[MISC]\nAddFirmwareCnt=2000000000\nAddFirmware1=DSPV5.1.1\n");
  CIniEx ini;
  ASSERT_TRUE(ini.open(path));
  const EmtrakSettings settings = readEmtrakSettings(ini);
  EXPECT_EQ(settings.addFirmwareCnt, 2000000000);
  // Total keys over all sections is the bound the firmware list must respect; here two keys, so at
  // most two entries.
  std::size_t keysInFile = 0;
  for (const CKSection &section : ini.sections()) {
    keysInFile += section.keys.size();
  }
  ASSERT_EQ(settings.addFirmware.size(), keysInFile) << "no more entries than the file has keys";
  EXPECT_EQ(settings.addFirmware.front(), "DSPV5.1.1");
}

TEST(SensorLinkBaudOrder, ConfiguredRateSwapsWithTheFirst) {
  // Each pair is a configured rate and the order expected back; 9600 is not one of the four rates
  // and leaves the base order untouched.
  const std::vector<std::pair<int, std::array<int, 4>>> cases = {
      {115200, {115200, 921600, 460800, 230400}}, {921600, {921600, 115200, 460800, 230400}},
      {460800, {460800, 921600, 115200, 230400}}, {230400, {230400, 921600, 460800, 115200}},
      {9600, {115200, 921600, 460800, 230400}},
  };
  for (const auto &[baud, order] : cases) {
    EXPECT_EQ(sensorLinkBaudOrder(baud), order) << baud;
  }
}

} // namespace
} // namespace tul
