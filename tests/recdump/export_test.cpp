// The export run with its outputs in memory: positions, time alignment, side files, and what happens
// when something fails.
#include "recdump/capture_export.h"

#include "common/io/text_file.h"
#include "recdump_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace tul {
namespace {

using test::CaptureBuilder;
using test::ggaSentence;

// Sensor clock times in these tests are in microseconds, so this is one second; 43200 * kSecond is
// 12:00:00.
constexpr uint64_t kSecond = 1000000;

// Splits only on CR LF, so a lone LF or CR stays inside a line. A trailing CR LF adds no empty
// last line, empty text gives no lines, and a final piece without a terminator is still kept.
std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

// The fields of a CSV row, blanks trimmed.
std::vector<std::string> fieldsOf(const std::string &row) {
  // Only leading blanks are removed. Because getline stops at the end of input, a row ending in a
  // comma yields no empty last field.
  std::vector<std::string> fields;
  std::istringstream in(row);
  for (std::string field; std::getline(in, field, ',');) {
    const size_t first = field.find_first_not_of(' ');
    fields.push_back(first == std::string::npos ? "" : field.substr(first));
  }
  return fields;
}

// Each test exports into a MemoryOutputFactory, so written files are looked up by their full path
// in outputs_.files() rather than read back from disk.
class ExportTest : public ::testing::Test {
protected:
  // Quiet mode keeps runs from emitting the notice about the missing parameters dialog that
  // RunsWithoutDialogs checks for.
  ExportTest() { options_.quiet = true; }

  // Writes the capture into the temporary folder first, then exports it; outputs are named after
  // the input, so "survey.cap" leads to "survey.csv" and its side files.
  ExportResult run(const CaptureBuilder &capture, const std::string &name = "survey.cap") {
    capture.writeTo(dir_.path(name));
    options_.inputPath = dir_.path(name).string();
    return runExport(options_, callbacks_, outputs_);
  }
  bool has(const std::string &name) const { return outputs_.files().count(dir_.path(name).string()) != 0; }
  std::string file(const std::string &name) const {
    const auto found = outputs_.files().find(dir_.path(name).string());
    // A missing file is a non-fatal failure, and the empty string returned keeps the calling test
    // running.
    EXPECT_NE(found, outputs_.files().end()) << name << " was not written";
    return found == outputs_.files().end() ? std::string() : found->second;
  }
  // Data rows of the main CSV (header left out).
  std::vector<std::vector<std::string>> rows(const std::string &name = "survey.csv") const {
    std::vector<std::vector<std::string>> result;
    const auto lines = linesOf(file(name));
    // Starts at 1 to skip the header line.
    for (size_t k = 1; k < lines.size(); ++k) {
      result.push_back(fieldsOf(lines[k]));
    }
    return result;
  }

  test::TempFolder dir_;
  MemoryOutputFactory outputs_;
  ExportOptions options_;
  ExportCallbacks callbacks_;
};

// Column numbers of a GPS row.
enum { kLine, kSample, kX, kY, kMark, kStatus, kQuality, kAltitude, kMs, kHhmmss, kPowerLine, kFirstValue };

// The fixes report 12:00:00 and 12:00:01, and the EM records sit at 11:59:59.5, 12:00:00.5 and
// 12:00:01.5. Only the middle record falls between two fixes. The sentences arrive 0.2 s after
// their GPS times, and positions follow the GPS times, not the arrival times.
CaptureBuilder twoFixSurvey(uint64_t base = 43200 * kSecond) {
  CaptureBuilder c;
  c.baseFrequency(30).frequencies({1, 3});
  c.em(base - kSecond / 2, {1, 2, 3, 4}); // before the first fix
  c.sentence(base + kSecond / 5, 1, ggaSentence("120000.00", 48.15, 11.58, 1, 100.0));
  c.em(base + kSecond / 2, {1, 2, 3, 4});
  c.sentence(base + kSecond + kSecond / 5, 1, ggaSentence("120001.00", 48.1501, 11.5802, 2, 101.0));
  c.em(base + kSecond + kSecond / 2, {1, 2, 3, 4}); // after the last fix
  return c;
}

// The one record at 12:00:00.5 lies halfway between the fixes, so each interpolated value is the
// mean: altitude (100 + 101) / 2 = 100.50.
TEST_F(ExportTest, RecordsGetInterpolatedUtmPositionsInTheZoneOfTheFirstFix) {
  const ExportResult result = run(twoFixSurvey());
  ASSERT_EQ(result.code, 0);
  const auto r = rows();
  ASSERT_EQ(r.size(), 1u) << "records outside the fixes are left out without /A";
  EXPECT_EQ(r[0][kX], "691898.06") << "zone 32 adopted from the first fix";
  EXPECT_EQ(r[0][kY], "5336197.38");
  EXPECT_EQ(r[0][kQuality], "1") << "the smaller quality of the two fixes";
  EXPECT_EQ(r[0][kAltitude], "100.50");
  EXPECT_EQ(result.storage.recordsWithoutPosition, 2u);
  EXPECT_EQ(result.storage.fixes, 2u);
}

// The records before the first fix and after the last are now written with zeroed position,
// quality and altitude.
TEST_F(ExportTest, ExportAllWritesRecordsWithoutPositionToo) {
  options_.exportAll = true;
  ASSERT_EQ(run(twoFixSurvey()).code, 0);
  const auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  for (const size_t k : {0u, 2u}) {
    EXPECT_EQ(r[k][kX], "0.00");
    EXPECT_EQ(r[k][kY], "0.00");
    EXPECT_EQ(r[k][kQuality], "0");
    EXPECT_EQ(r[k][kAltitude], "0.00");
  }
  EXPECT_EQ(r[2][kMs], "43201500.000") << "waiting at the end of the input: written without position";
}

// Fixes at 23:59:59.5, 00:00:00.5 and 00:00:01.5. The record at day - 0.25 s is a quarter of the
// way from the first fix: 40 + 0.25 * 0.0001 = 40.000025. The one at day + 0.25 s is three
// quarters of the way: 40.000075. The one at day + 1 s is halfway between the last two: 40.00015.
TEST_F(ExportTest, PositionsContinueAcrossMidnightWithoutAFixAtExactlyMidnight) {
  // The sensor clock runs on past 24:00; the receiver reports every second at .5.
  const uint64_t day = 86400 * kSecond;
  CaptureBuilder c;
  c.sentence(day - kSecond / 2 + 100000, 1, ggaSentence("235959.50", 40.0, -75.0));
  c.em(day - kSecond / 4, {1, 2});
  c.sentence(day + kSecond / 2 + 100000, 1, ggaSentence("000000.50", 40.0001, -75.0001));
  c.em(day + kSecond / 4, {1, 2});
  c.sentence(day + 3 * kSecond / 2 + 100000, 1, ggaSentence("000001.50", 40.0002, -75.0002));
  c.em(day + kSecond, {1, 2});
  // This record lies past the last fix, so it is left out, leaving three rows.
  c.em(day + 2 * kSecond, {1, 2});
  options_.degreesOutput = true;
  ASSERT_EQ(run(c).code, 0);
  const auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0][kX], "40.00002500");
  EXPECT_EQ(r[1][kX], "40.00007500");
  EXPECT_EQ(r[1][kMs], "250.000") << "times past a day are brought back into the day";
  EXPECT_EQ(r[1][kHhmmss], "000000.2500");
  EXPECT_EQ(r[2][kX], "40.00015000");
  EXPECT_EQ(r[2][kY], "-75.00015000");
}

// Fixes at 23:59:58 and 23:59:59 must be treated as coming before 00:00:00. The record at 0.3 s
// then falls 30 % of the way from 00:00:00 (40.0002) to 00:00:01 (40.0003), giving 40.00023; the
// one at 0.6 s gives 40.00026.
TEST_F(ExportTest, EveningFixesAlignWithRecordsThatStartAfterMidnight) {
  // The sensor clock was set after midnight; the fixes before the first record are from 23:59.
  CaptureBuilder c;
  c.sentence(0, 1, ggaSentence("235958.00", 40.0, -75.0));
  c.sentence(0, 1, ggaSentence("235959.00", 40.0001, -75.0));
  c.em(300000, {1, 2});
  c.sentence(400000, 1, ggaSentence("000000.00", 40.0002, -75.0));
  c.em(600000, {1, 2});
  c.sentence(1200000, 1, ggaSentence("000001.00", 40.0003, -75.0));
  c.em(1200000, {1, 2});
  options_.degreesOutput = true;
  ASSERT_EQ(run(c).code, 0);
  const auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][kX], "40.00023000");
  EXPECT_EQ(r[1][kX], "40.00026000");
  EXPECT_EQ(r[0][kMs], "300.000");
}

// The offset taken from the first fix is 10.2 s, so the record 0.5 s after it maps to 43200.5 s
// (43200500 ms), halfway between the fixes (X 40.00005). The test expects quality 9 on such rows.
TEST_F(ExportTest, SensorNotSyncedToGpsTakesTheClockOffsetOfTheFirstFix) {
  // Each sentence arrives 10.2 s (sensor clock) after the GPS time it reports.
  const uint64_t late = 10200000;
  CaptureBuilder c;
  c.sentence(43200 * kSecond + late, 1, ggaSentence("120000.00", 40.0, -75.0));
  c.em(43200 * kSecond + late + kSecond / 2, {1, 2});
  c.sentence(43201 * kSecond + late, 1, ggaSentence("120001.00", 40.0001, -75.0));
  c.em(43201 * kSecond + late + kSecond / 2, {1, 2});
  options_.degreesOutput = true;
  options_.notSyncedToGps = true;
  const ExportResult result = run(c);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(result.storage.fixes, 2u);
  const auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][kMs], "43200500.000");
  EXPECT_EQ(r[0][kX], "40.00005000");
  EXPECT_EQ(r[0][kQuality], "9");
}

TEST_F(ExportTest, ATimeOfMinusOneMillisecondIsTheLastMillisecondOfTheDay) {
  // The argument is in microseconds: -1000 µs is -1 ms, which wraps to 86400000 - 1 ms.
  EXPECT_EQ(exportMilliseconds(-1000.0), 86399999.0);
  std::string text;
  appendHhmmss(text, 86399999.0);
  EXPECT_EQ(text, "235959.9990");

  // Through a run: the clock offset of 3 s takes a record at 2.999 s to -1 ms.
  CaptureBuilder c;
  // The only fix reports 00:00:00 and arrives at 3 s, so the offset is 3 s.
  c.sentence(3 * kSecond, 1, ggaSentence("000000.00", 40.0, -75.0));
  c.em(2999000, {1, 2});
  options_.notSyncedToGps = true;
  // With a single fix nothing can be interpolated, so exportAll is needed for the row to appear at
  // all.
  options_.exportAll = true;
  ASSERT_EQ(run(c).code, 0);
  const auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][kMs], "86399999.000");
  EXPECT_EQ(r[0][kHhmmss], "235959.9990");
}

TEST_F(ExportTest, MoreThan1000RecordsWaitingForAFixAreWrittenWithoutPosition) {
  CaptureBuilder c;
  // Fix A is at 0.5 s. The 1001 records from 1.000 s to 2.000 s have no later fix yet, so they
  // pile up waiting.
  c.sentence(0, 1, ggaSentence("000000.50", 40.0, -75.0)); // fix A only: records wait for B
  for (uint64_t k = 0; k < 1001; ++k) {
    c.em(kSecond + k * 1000, {1, 2});
  }
  // Fixes B (2 s) and C (3 s) come only after the waiting records. The record at 2.5 s is halfway
  // between them: 40.00015.
  c.sentence(3 * kSecond, 1, ggaSentence("000002.00", 40.0001, -75.0));
  c.sentence(4 * kSecond, 1, ggaSentence("000003.00", 40.0002, -75.0));
  c.em(2500000, {1, 2});
  options_.exportAll = true;
  options_.degreesOutput = true;
  ASSERT_EQ(run(c).code, 0);
  const auto r = rows();
  ASSERT_EQ(r.size(), 1002u);
  // Row 1000 is the 1001st waiting record, which has to be written without position.
  EXPECT_EQ(r[1000][kQuality], "0");
  EXPECT_EQ(r[1001][kX], "40.00015000") << "the window starts over with the fixes that came next";
}

TEST_F(ExportTest, MarkersAndRadarRecordsInAGpsSurvey) {
  // The fix at 12:00:02 added below places the survey's last record, at 12:00:01.5, between two
  // fixes, so it now gets a row.
  CaptureBuilder c = twoFixSurvey();
  const float radar[] = {1.5f, -250.0f, 0.001f};
  // The marker follows the record at 12:00:01.5, so that row keeps mark 0; 10003 then shows up as
  // 3 on the next EM row and on the radar row.
  c.marker(10003);
  // At 12:00:01.6 the radar record is 60 % of the way from the fix at 101 m to the one at 102 m,
  // giving altitude 101.60. Quality is the smaller of 2 and 1.
  c.frame(makeRadarFrame(1, 3, 43201 * kSecond + 600000, 7.5f, radar));
  c.em(43201 * kSecond + 700000, {1, 2, 3, 4});
  c.sentence(43202 * kSecond + kSecond / 5, 1, ggaSentence("120002.00", 48.1502, 11.5804, 1, 102.0));
  c.em(43202 * kSecond + kSecond / 2, {1, 2, 3, 4});
  ASSERT_EQ(run(c).code, 0);
  const auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1][kMark], "0");
  EXPECT_EQ(r[2][kMark], "3") << "marker numbers modulo 10000";
  EXPECT_EQ(file("survey_gpr.csv"),
            "Line,Sample,X,Y,Mark,Status,GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn, 1, 2, 3\r\n"
            " 0,   3,   691914.01,  5336210.15,   3,3,1,  101.60, 43201600.000,120001.6000,    7.5,"
            "         1.5,        -250,       0.001\r\n");
}

TEST_F(ExportTest, NmeaSentencesGoToTheGpsFileAndOnlyGoodGgaToPositions) {
  CaptureBuilder c;
  // Of the seven AUX lines, the over-long one is dropped before it reaches the GPS file. The other
  // six are written there, after an empty first line. Of these six, one fails its checksum, two
  // are refused as GGA (empty fields and latitude 95), and the last two become fixes whichever
  // line ending they use.
  std::string sentences = "$GPZDA,120000.00,07,09,2018,00,00*63\r\n";
  sentences += std::string(10000, 'x') + "\r\n"; // too long: discarded whole
  sentences += "$GPGGA,120000.00,4000.0000,N,07500.0000,W,1,08,1.0,100.0,M,,M,,*00\r\n"; // wrong checksum
  sentences += "$GPGGA,120000.00,,,,,1,08,1.0,100.0,M,,M,,\r\n";                         // fields missing
  sentences += "$GPGGA,120000.00,9500.0000,N,07500.0000,W,1,08,1.0,100.0,M,,M,,\r\n";    // latitude 95
  sentences += ggaSentence("120000.00", 40.0, -75.0) + "\n";                             // LF only
  sentences += ggaSentence("120001.00", 40.0001, -75.0) + "\r";                          // CR only
  c.auxText(5 * kSecond, 4, sentences);
  // Both records need positions: the first lies between the fixes, and the second falls exactly on
  // the 12:00:01 fix.
  c.em(43200 * kSecond + kSecond / 2, {1, 2});
  c.em(43201 * kSecond, {1, 2});
  const ExportResult result = run(c);
  ASSERT_EQ(result.code, 0);
  const auto gps = linesOf(file("survey_gps.csv"));
  ASSERT_EQ(gps.size(), 7u);
  EXPECT_EQ(gps[0], "");
  // Each sentence is stamped with its AUX record time in milliseconds (5 s gives 5000), not with
  // the time inside the sentence.
  EXPECT_EQ(gps[1], "      5000, $GPZDA,120000.00,07,09,2018,00,00*63");
  EXPECT_EQ(gps[6], "      5000, " + ggaSentence("120001.00", 40.0001, -75.0));
  EXPECT_EQ(result.storage.badChecksums, 1u);
  EXPECT_EQ(result.storage.refusedGga, 2u);
  EXPECT_EQ(result.storage.fixes, 2u);
  EXPECT_EQ(rows().size(), 2u);
  bool warned = false;
  for (const auto &w : result.warnings) {
    warned = warned || w == "1 AUX lines longer than 254 characters discarded";
  }
  EXPECT_TRUE(warned);
}

// The frame is "*D10", then 512 little-endian 16-bit counts (256 down channels of scale, 256 up
// channels of twice that), then the two bytes, then ten floats 0.0, 0.5, ... 4.5. That is 1070
// bytes in all.
std::string spectrumFrameBytes(uint16_t scale) {
  std::string frame = "*D10";
  for (int k = 0; k < 512; ++k) {
    const uint16_t count = static_cast<uint16_t>(k < 256 ? scale : 2 * scale);
    frame += static_cast<char>(count & 0xFF);
    frame += static_cast<char>(count >> 8);
  }
  frame += '\x05'; // stdwn
  frame += '\x06'; // stup
  std::vector<uint8_t> floats;
  for (int k = 0; k < 10; ++k) {
    appendF32(floats, 0.5f * static_cast<float>(k));
  }
  frame.append(floats.begin(), floats.end());
  return frame;
}

// Cuts data into AUX records of the spectrometer's port, each with its sequence byte.
void addSpectrometerRecords(CaptureBuilder &c, double timeUs, const std::string &data, uint8_t &sequence,
                            bool skipOne = false) {
  // 100-byte pieces with a wrapping 8-bit sequence number. With skipOne, the piece at offset 300
  // is never sent but its number is still used, which leaves a gap in the sequence.
  for (size_t at = 0; at < data.size(); at += 100) {
    if (skipOne && at == 300) {
      ++sequence; // a lost record
      continue;
    }
    c.frame(makeAuxRecordFrame(timeUs, 2, static_cast<char>(sequence++) + data.substr(at, 100)));
  }
}

TEST_F(ExportTest, SpectrometerFramesWithTheirSumsAndGaps) {
  CaptureBuilder c;
  c.em(1000, {1, 2});
  uint8_t sequence = 250;
  // The leading "junk" must be skipped until "*D10" is found. The sequence numbers start at 250 so
  // that they wrap past 255 partway through.
  addSpectrometerRecords(c, 2000000, "junk" + spectrumFrameBytes(3), sequence);
  addSpectrometerRecords(c, 3000000, spectrumFrameBytes(7), sequence, true); // a gap: discarded
  addSpectrometerRecords(c, 4000000, spectrumFrameBytes(1), sequence);
  options_.auxType = AuxDataType::Spectrometer;
  const ExportResult result = run(c);
  ASSERT_EQ(result.code, 0);
  const auto lines = linesOf(file("survey_aux.csv"));
  ASSERT_EQ(lines.size(), 3u);
  auto startsWith = [](const std::string &text, const std::string &start) {
    return text.rfind(start, 0) == 0;
  };
  // The header ends with a comma, just as each data row does.
  EXPECT_TRUE(startsWith(lines[0], "mstime, stdwn, stup,TC,Th,U,K,Cosm,coef1,coef2,coef3,coef4,"))
      << lines[0];
  EXPECT_NE(lines[0].find(",coef10,dch1,"), std::string::npos);
  EXPECT_NE(lines[0].find(",dch256,uch1,"), std::string::npos);
  EXPECT_TRUE(lines[0].ends_with(",uch255,uch256,"));
  // Sums: 256 down channels of 3; windows of 35, 18 and 18 channels; 256 up channels of 6.
  EXPECT_TRUE(startsWith(lines[1], "      2000, 5,6,768,105,54,54,1536,0.000000,0.500000,1.000000,1.500000,"
                                   "2.000000,2.500000,3.000000,3.500000,4.000000,4.500000,3,3,3,"))
      << lines[1].substr(0, 120);
  EXPECT_TRUE(lines[1].ends_with(",6,6,"));
  EXPECT_NE(lines[1].find(",3,6,"), std::string::npos) << "the last down channel, then the first up channel";
  // There are 530 fields: mstime, the two bytes, five sums, ten coefficients and 512 channels.
  // Each field is followed by a comma.
  EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ','), 2 + 5 + 10 + 512 + 1);
  // With scale 1 the sums are a third of the first frame's: 256, 35, 18, 18 and 512.
  EXPECT_TRUE(startsWith(lines[2], "      4000, 5,6,256,35,18,18,512,")) << "the frame after the gap";
  EXPECT_EQ(result.warnings.back(), "1 gaps in the spectrometer data (partial frames discarded)");
}

TEST_F(ExportTest, TextAndBinaryAuxDevices) {
  CaptureBuilder c;
  c.em(1000, {1, 2});
  // "MAG 48124" is cut across two records. The finished line keeps the time of the record where it
  // started (7000 ms).
  c.auxText(7000000, 3, "MAG 48123.5\r\nMAG 48124");
  c.auxText(8000000, 3, ".0\r\n");
  ASSERT_EQ(run(c).code, 0);
  EXPECT_EQ(file("survey_aux.csv"), "      7000, MAG 48123.5\r\n      7000, MAG 48124.0\r\n");

  test::TempFolder other;
  MemoryOutputFactory outputs;
  // In binary mode the AUX bytes, including CR, LF and NUL, are copied unchanged into the side
  // file, which is named after the input b.cap.
  options_.auxType = AuxDataType::Binary;
  CaptureBuilder binary;
  binary.em(1000, {1, 2});
  binary.auxText(7000000, 3, std::string("\x01\x02\r\n\0", 5));
  binary.writeTo(other.path("b.cap"));
  options_.inputPath = other.path("b.cap").string();
  ASSERT_EQ(runExport(options_, callbacks_, outputs).code, 0);
  EXPECT_EQ(outputs.files().at(other.path("b_aux.csv").string()), std::string("\x01\x02\r\n\0", 5));
}

TEST_F(ExportTest, FailuresLeaveNothingBehind) {
  const CaptureBuilder c = twoFixSurvey();
  // Refusing the main CSV must stop the run before any file is kept.
  outputs_.refuse(dir_.path("survey.csv").string());
  EXPECT_EQ(run(c).code, kExportCannotCreateOutput);
  EXPECT_TRUE(outputs_.files().empty());

  MemoryOutputFactory sideRefused;
  sideRefused.refuse(dir_.path("survey_gps.csv").string());
  // Reuses survey.cap, which the run above already wrote into the folder.
  options_.inputPath = dir_.path("survey.cap").string();
  // This time only a side file is refused. The main CSV would open, but it must still not be kept.
  EXPECT_EQ(runExport(options_, callbacks_, sideRefused).code, kExportCannotCreateOutput);
  EXPECT_TRUE(sideRefused.files().empty()) << "the main CSV is not committed either";

  MemoryOutputFactory cancelled;
  // The callback always asks to stop, so this run must end as cancelled with no outputs.
  callbacks_.cancelRequested = [] { return true; };
  CaptureBuilder longer = twoFixSurvey();
  for (int k = 0; k < 200; ++k) {
    longer.em(43210 * kSecond, {1, 2, 3, 4});
  }
  longer.writeTo(dir_.path("long.cap"));
  options_.inputPath = dir_.path("long.cap").string();
  EXPECT_EQ(runExport(options_, callbacks_, cancelled).code, kExportCancelled);
  EXPECT_TRUE(cancelled.files().empty());
}

TEST_F(ExportTest, RunsWithoutDialogs) {
  std::vector<std::string> notices;
  callbacks_.notice = [&](const std::string &text) { notices.push_back(text); };
  options_.quiet = false;

  // No input and no way to ask for one.
  EXPECT_EQ(runExport(options_, callbacks_, outputs_).code, kExportCancelled);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "no file dialog in this program: give the input with /I path");

  // Not quiet and no parameters dialog: exported with the command-line values, and said so.
  notices.clear();
  EXPECT_EQ(run(twoFixSurvey()).code, 0);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("no parameters dialog"), std::string::npos);

  // Front ends that have the dialogs: the file dialog names the input, the parameters dialog edits or
  // cancels.
  MemoryOutputFactory withDialogs;
  options_.inputPath.clear();
  callbacks_.chooseInput = [this] { return dir_.path("survey.cap").string(); };
  // Returning 0 accepts the edited options. exportAll gives a header plus three rows, the four
  // lines checked below.
  callbacks_.parametersDialog = [](ExportOptions &o) {
    o.exportAll = true;
    return 0;
  };
  EXPECT_EQ(runExport(options_, callbacks_, withDialogs).code, 0);
  EXPECT_EQ(linesOf(withDialogs.files().at(dir_.path("survey.csv").string())).size(), 4u);

  MemoryOutputFactory cancelledDialog;
  // Any other return, here 80, cancels the run before anything is written.
  callbacks_.parametersDialog = [](ExportOptions &) { return 80; };
  EXPECT_EQ(runExport(options_, callbacks_, cancelledDialog).code, kExportCancelled);
  EXPECT_TRUE(cancelledDialog.files().empty());
}

TEST_F(ExportTest, ASurveyIsNotRepositionedOntoItself) {
  // The input already has the form of a survey CSV. Its output name would be line.csv itself, so
  // the run must refuse rather than overwrite it.
  const std::string survey = "Line,Sample\n1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n";
  ASSERT_TRUE(writeFileAtomically(dir_.path("line.csv").string(), survey, false, nullptr));
  options_.inputPath = dir_.path("line.csv").string();
  EXPECT_EQ(runExport(options_, callbacks_, outputs_).code, kExportCannotCreateOutput);
  EXPECT_TRUE(outputs_.files().empty());
}

TEST_F(ExportTest, SurveyCsvRows) {
  SurveyCsvRow row;
  ASSERT_TRUE(parseSurveyCsvRow(
      " 3,   0,45296789.000, 1.0000000e+000,-2.0000000e+000,3,4,5,6,7,8,9,10,11,12,13,14,15,"
      "16,17,18,19,20,1,0.0123",
      row));
  // The first three fields are line, sample and time. The 20 values start at the fourth field
  // (values[0] is 1.0), and status and last take the two fields after them.
  EXPECT_EQ(row.line, 3);
  EXPECT_EQ(row.time, 45296789.0);
  EXPECT_EQ(row.values[1], -2.0f);
  EXPECT_EQ(row.values[19], 20.0f);
  EXPECT_EQ(row.status, 1);
  EXPECT_EQ(row.last, 0.0123);
  EXPECT_FALSE(parseSurveyCsvRow("3,0,1,2,3", row)) << "too few numbers";
  EXPECT_FALSE(parseSurveyCsvRow(";EndData", row));
  EXPECT_FALSE(parseSurveyCsvRow("3.5,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,1,0", row))
      << "a line number must be whole";
}

} // namespace
} // namespace tul
