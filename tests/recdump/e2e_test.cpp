// The recdump program run as a process on captures written with the frame writer, with its files
// compared byte for byte where their format is fixed.
#include "recdump_test_support.h"

#include "common/gps/gps.h"
#include "common/io/number_format.h"
#include "common/io/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

namespace tul::test {
namespace {

namespace fs = std::filesystem;

// Capture times are in microseconds. For example, 43199500000 is 43199.5 s, which the export shows
// as 43199500.000 ms and 115959.5000.
constexpr uint64_t kSecond = 1000000;
// Every log line begins with this path, the way the program was invoked.
const std::string kProgram = std::string(TUL_BINARY_DIR) + "/bin/recdump";

// Counts CRLF pairs, so a final line without CRLF is not counted. Export rows end with CRLF, and
// the side files start each entry with one.
size_t countLines(const std::string &text) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) {
    ++n;
  }
  return n;
}

// Base 30 Hz with frequencies 1 and 3 gives the 30 Hz and 90 Hz columns. Two GGA fixes one second
// apart (120000 and 120001) surround three records; the records at 43199.5 s and 43201.5 s lie
// outside them. The second sentence is recorded at 43201.2 s, after the record it helps to
// position.
CaptureBuilder smallGpsSurvey() {
  CaptureBuilder c;
  c.baseFrequency(30).frequencies({1, 3});
  c.em(43199500000, {1.5f, -2.0f, 3.0f, 4.0f});
  c.sentence(43200200000, 1, ggaSentence("120000.00", 40.0, -75.0, 1, 100.0));
  c.em(43200250000, {1.5f, -2.0f, 3.0f, 4.0f}, 50.0f, 2);
  c.em(43200500000, {1.5f, -2.0f, 3.0f, 4.0f});
  c.sentence(43201200000, 1, ggaSentence("120001.00", 40.0001, -75.0002, 1, 101.0));
  c.em(43201000000, {1.5f, -2.0f, 3.0f, 4.0f});
  c.em(43201500000, {1.5f, -2.0f, 3.0f, 4.0f});
  return c;
}

TEST(RecdumpProgram, GpsSurveyInDegreesByteForByte) {
  TempFolder dir;
  smallGpsSurvey().writeTo(dir.path("survey-d-1.CAP"));
  const ProcessResult all =
      runRecdump(dir.path(), {"/Q", "/D", "/A", "/I", dir.path("survey-d-1.CAP").string()});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, "");
  EXPECT_EQ(all.err, "");
  const std::string header =
      "Line,Sample,Lat,Lon,Mark,Status,GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn,"
      "Ip_30Hz,Qd_30Hz,Ip_90Hz,Qd_90Hz,QSum\r\n";
  // Shared by all rows; QSum 2 is the sum of the two quadrature values, -2 + 4.
  const std::string values = ", 1.50000e+000,-2.00000e+000, 3.00000e+000, 4.00000e+000, 2.00000e+000\r\n";
  // Sample 0 comes before the first fix: it has a zero position and GPSStat 0, and appears only
  // with /A.
  const std::string before =
      " 0,   0,   0.00000000,   0.00000000,   0,0,0,    0.00, 43199500.000,115959.5000,   50.0";
  // Positions are interpolated by record time between the GGA times. At 43200.25 s, a quarter of
  // the way, lat is 40 + 0.25 × 0.0001 = 40.000025 and the altitude is 100.25. Status 2 comes from
  // the record, GPSStat 1 from the GGA quality.
  const std::string positioned =
      " 0,   1,  40.00002500, -75.00005000,   0,2,1,  100.25, 43200250.000,120000.2500,   50.0" + values +
      " 0,   2,  40.00005000, -75.00010000,   0,0,1,  100.50, 43200500.000,120000.5000,   50.0" + values +
      " 0,   3,  40.00010000, -75.00020000,   0,0,1,  101.00, 43201000.000,120001.0000,   50.0" + values;
  const std::string after =
      " 0,   4,   0.00000000,   0.00000000,   0,0,0,    0.00, 43201500.000,120001.5000,   50.0";
  EXPECT_EQ(readFile(dir.path("survey-xg-1.csv")), header + before + values + positioned + after + values);
  // Each sentence is preceded by CRLF and by its capture time in ms, right-aligned in 10
  // characters.
  EXPECT_EQ(readFile(dir.path("survey-xg-1_gps.csv")),
            "\r\n  43200200, " + ggaSentence("120000.00", 40.0, -75.0, 1, 100.0) + "\r\n  43201200, " +
                ggaSentence("120001.00", 40.0001, -75.0002, 1, 101.0));

  // Without /A only the positioned records; the same file is replaced, nothing else appears.
  const ProcessResult positionedOnly =
      runRecdump(dir.path(), {"/q", "/d", "/i", dir.path("survey-d-1.CAP").string()});
  ASSERT_EQ(positionedOnly.exitCode, 0);
  EXPECT_EQ(readFile(dir.path("survey-xg-1.csv")), header + positioned);
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"survey-d-1.CAP", "survey-xg-1.csv", "survey-xg-1_gps.csv"}));
}

TEST(RecdumpProgram, DeadReckoningSurveyWithLinesAndMarkersByteForByte) {
  TempFolder dir;
  CaptureBuilder c;
  c.baseFrequency(30).frequencies({1, 3}).lineStart(1);
  for (uint64_t k = 0; k < 3; ++k) {
    c.em(43200 * kSecond + k * 100000, {1, 2, 3, 4});
    if (k == 1) {
      c.marker(5);
    }
  }
  c.lineStart(2);
  for (uint64_t k = 0; k < 3; ++k) {
    c.em(43210 * kSecond + k * 100000, {1, 2, 3, 4});
  }
  c.writeTo(dir.path("survey-d-1.CAP"));
  const ProcessResult run =
      runRecdump(dir.path(), {"/I", "survey-d-1.CAP", "/Q", "/R", "/LH", "1", "/LB", "1", "/LC", "0", "/LL",
                              "10", "/LS", "2", "/LX", "100", "/LY", "200"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string values = ", 1.00000e+000, 2.00000e+000, 3.00000e+000, 4.00000e+000, 6.00000e+000\r\n";
  EXPECT_EQ(
      readFile(dir.path("survey-xr-1.csv")),
      "Line,Sample,X,Y,Mark,Status,Time[ms],Time[hhmmss.sss],PowerLn,Ip_30Hz,Qd_30Hz,Ip_90Hz,Qd_90Hz,QSum\r\n"
      " 1,   0,      100.00,      198.00,   0,0, 43200000.000,120000.0000,   50.0" +
          values + " 1,   1,      105.00,      198.00,   5,0, 43200100.000,120000.1000,   50.0" + values +
          " 1,   2,      110.00,      198.00,   5,0, 43200200.000,120000.2000,   50.0" + values +
          " 2,   0,      110.00,      196.00,   5,0, 43210000.000,120010.0000,   50.0" + values +
          " 2,   1,      105.00,      196.00,   5,0, 43210100.000,120010.1000,   50.0" + values +
          " 2,   2,      100.00,      196.00,   5,0, 43210200.000,120010.2000,   50.0" + values);
  // A capture without sentences produces no GPS side file.
  EXPECT_FALSE(fs::exists(dir.path("survey-xr-1_gps.csv")));
}

TEST(RecdumpProgram, SurveyCsvIsRepositionedByteForByte) {
  TempFolder dir;
  // A comment line, a header, then line, sample and a time in µs, followed by 20 values and two
  // trailing fields.
  std::string survey = ";Info\r\nLine,Sample,Time,values...\r\n";
  for (int line = 1; line <= 2; ++line) {
    for (int sample = 0; sample < 2; ++sample) {
      survey += format("%d,%d,%d", line, sample, 45296789000 + sample * 100000);
      // The 20 values fill the ten Ip/Qd pairs that the expected header names; sample 1 doubles
      // each value.
      for (int v = 1; v <= 20; ++v) {
        survey += format(", %.7e", v * (sample + 1.0));
      }
      survey += ",1,0.0123\r\n";
    }
  }
  survey += ";EndData";
  ASSERT_TRUE(writeFileAtomically(dir.path("walk-d-2.csv").string(), survey, false, nullptr));
  const ProcessResult run =
      runRecdump(dir.path(), {"/Q", "/I", "walk-d-2.csv", "/LC", "2", "/LB", "0", "/LL", "4", "/LS", "3"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string expected = "Line,Sample,X,Y,Mark,Status,Time[ms],Time[hhmmss.sss],PowerLn";
  for (const int f : {30, 90, 150, 210, 450, 690, 1350, 2490, 4950, 9990}) {
    expected += format(",Ip_%d,Qd_%d", f, f);
  }
  expected += ",QSum\r\n";
  // 45296789000 µs is 45296789 ms, or 12:34:56.789. Each sample adds 100 ms, so sample 1 shows
  // 123456.8890. The trailing ",1,0.0123" fields appear as Status 1 and PowerLn 12.3.
  auto row = [](int line, int k, double x, double y, int sample) {
    std::string text = format("% 2d,%4d,% 12.2f,% 12.2f,   0,1, %.3f,123456.%04d,   12.3", line, k, x, y,
                              45296789.0 + sample * 100, 7890 + sample * 1000);
    double qsum = 0;
    for (int v = 1; v <= 20; ++v) {
      text += format(",% 12.5e", v * (sample + 1.0));
      // An even v is the second entry of its pair, the Qd value, so only those go into QSum.
      qsum += v % 2 == 0 ? v * (sample + 1.0) : 0.0;
    }
    return text + format(",% 12.5e\r\n", qsum);
  };
  // South-west corner, unidirectional: lines along +X, spaced along +Y.
  expected += row(1, 0, 0, 3, 0) + row(1, 1, 4, 3, 1) + row(2, 0, 0, 6, 0) + row(2, 1, 4, 6, 1);
  EXPECT_EQ(readFile(dir.path("walk-xr-2.csv")), expected);
  EXPECT_EQ(readFile(dir.path("walk-d-2.csv")), survey) << "the input is untouched";
}

// Plays a receiver log through an AUX port while the sensor records at 10 Hz: each sentence arrives
// 0.15 s after the time of the last GGA before it.
struct LogSurvey {
  // The capture that the log is played into.
  CaptureBuilder capture;
  // Expected content of the _gps side file, built while the frames are added.
  std::string expectedGpsFile;
  // Number of EM records written.
  size_t records = 0;
  // Rows expected in the main export, which keeps only records between the arrival of the first
  // fix and the time of the last fix.
  size_t recordsBetweenFixes = 0;
};

// A first pass dates each log line: 0.15 s after the last valid fix seen so far (0.15 s when there
// has been none), and never earlier than the line before. A second pass writes an EM record every
// 0.1 s, starting 2 s before the first fix, until each line's time is reached, then writes the
// line.
LogSurvey surveyFromLog(const std::string &logName, uint16_t port, bool pcRecords) {
  LogSurvey s;
  std::istringstream in(nmeaLog(logName));
  std::vector<std::pair<double, std::string>> lines; // capture time (µs), text with its line end
  double lastFix = -1;
  double firstFix = -1;
  double lastTime = -1;
  CGPS gps;
  for (std::string line; std::getline(in, line);) {
    GpsFix fix;
    std::string sentence = line;
    if (!sentence.empty() && sentence.back() == '\r') {
      sentence.pop_back();
    }
    // A fix counts only when the sentence parses and its checksum is valid, so broken sentences
    // keep the previous fix time.
    if (gps.parseGga(sentence, false, fix) && nmeaChecksumValid(sentence)) {
      lastFix = fix.timeUs;
      firstFix = firstFix < 0 ? fix.timeUs : firstFix;
    }
    // The max keeps line times from going backwards when a later fix carries an earlier time, as
    // across a midnight restart.
    const double time = std::max(lastTime, (lastFix < 0 ? 0.0 : lastFix) + 150000.0);
    lastTime = time;
    lines.emplace_back(time, line + "\n");
  }
  // With no fix at all, records start at 0.
  double recordTime = firstFix < 0 ? 0 : firstFix - 2 * kSecond;
  for (const auto &[time, text] : lines) {
    while (recordTime < time) {
      s.capture.em(static_cast<uint64_t>(recordTime), tenFrequencyValues(1.0f));
      ++s.records;
      // Records that arrive before the first fix has arrived are written (or left out) at once.
      if (recordTime > firstFix + 150000.0 && recordTime <= lastFix) {
        ++s.recordsBetweenFixes;
      }
      recordTime += 100000;
    }
    if (pcRecords) {
      // PC records carry the line in pieces of at most 107 bytes, each piece in its own frame.
      for (size_t at = 0; at < text.size(); at += 107) {
        s.capture.frame(makeAuxRecordFrame(time, port, text.substr(at, 107)));
      }
    } else {
      // Otherwise the whole line goes into one AUX text frame.
      s.capture.auxText(static_cast<uint64_t>(time), port, text);
    }
    // The export keeps a sentence up to its first line end and first NUL, and only if it is
    // non-empty and at most 254 characters.
    std::string sentence = text.substr(0, text.find_first_of("\r\n"));
    sentence = sentence.substr(0, sentence.find('\0'));
    if (!sentence.empty() && sentence.size() <= 254) {
      s.expectedGpsFile += format("\r\n%10u, ", static_cast<unsigned>(time / 1000)) + sentence;
    }
  }
  // One more record after the last line, so the last line is not the final frame.
  s.capture.em(static_cast<uint64_t>(recordTime), tenFrequencyValues(1.0f));
  ++s.records;
  return s;
}

TEST(RecdumpProgram, RealReceiverLogsThroughTheAuxPorts) {
  const struct {
    const char *log;
    uint16_t port;
    bool pcRecords;
    int zone;
  } cases[] = {
      {"quectel-l76k-nmea.log", 1, false, 10}, // LF line ends, 5 Hz, GN talker
      {"hemi.log", 4, true, 19},               // PC-attached GPS: no fix for a while, then 2 Hz
      {"skytraq-dgps.log", 1, false, 10},      // DGPS quality 2, proprietary sentences
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.log);
    TempFolder dir;
    const LogSurvey s = surveyFromLog(c.log, c.port, c.pcRecords);
    s.capture.writeTo(dir.path("log.cap"));
    const ProcessResult run = runRecdump(dir.path(), {"/Q", "/I", "log.cap"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(dir.path("log_gps.csv")), s.expectedGpsFile);
    const std::string main = readFile(dir.path("log.csv"));
    // One header line plus each record between the fixes; records outside them are not exported
    // without /A.
    EXPECT_EQ(countLines(main), 1 + s.recordsBetweenFixes) << "every record between the first and last fix";
    // Every row is positioned in the receiver's zone (eastings within the zone's band).
    std::istringstream rows(main);
    std::string row;
    std::getline(rows, row);
    while (std::getline(rows, row)) {
      // Reads the number that starts at column 10 of the row, inside the X field.
      const double x = std::stod(row.substr(10, 12));
      EXPECT_GT(x, 160000.0) << row;
      EXPECT_LT(x, 840000.0) << row;
    }
  }
}

TEST(RecdumpProgram, MidnightRestartWithBrokenSentences) {
  // A receiver that restarts across midnight and sends truncated, joined and NUL-filled sentences
  // with wrong checksums: only its two good fixes position records; nothing breaks.
  TempFolder dir;
  const LogSurvey s = surveyFromLog("gp-320fw-2019-04-07-coldboot.log", 1, false);
  s.capture.writeTo(dir.path("boot.cap"));
  // No /Q, so the run is not quiet, and /P shows progress on the error stream.
  const ProcessResult run = runRecdump(dir.path(), {"/I", "boot.cap", "/P"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readFile(dir.path("boot_gps.csv")), s.expectedGpsFile);
  EXPECT_EQ(countLines(readFile(dir.path("boot.csv"))), 1 + s.recordsBetweenFixes);
  // The two fixes are 2 s apart; the records in the first 0.15 s, before the first fix arrives,
  // are left out.
  EXPECT_EQ(s.recordsBetweenFixes, 19u) << "2 s between the fixes, less the first 0.15 s";
  EXPECT_NE(run.err.find("no parameters dialog"), std::string::npos)
      << "not quiet: says which dialog it skipped";
  EXPECT_NE(run.err.find("GGA sentences with a wrong checksum"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("recdump: Exporting done: 100%"), std::string::npos) << run.err;
}

TEST(RecdumpProgram, GarbageBetweenRecordsAndTheDebugListing) {
  TempFolder dir;
  CaptureBuilder c;
  c.frequencies({1, 3});
  // A fixed seed makes the garbage the same on every run.
  std::mt19937 random(5);
  for (int k = 0; k < 40; ++k) {
    c.em(43200 * kSecond + k * 100000, {1, 2, 3, 4});
    c.em(43200 * kSecond + k * 100000 + 50000, {1, 2, 3, 4});
    // After the 10th, 20th, 30th and 40th pair there are 4 garbage pieces in all, among 80
    // records.
    if (k % 10 == 9) {
      std::string garbage(1 + random() % 30, '\0');
      for (char &g : garbage) {
        g = static_cast<char>(random() % 7); // bytes that form no header of a known type
      }
      c.raw(garbage);
    }
  }
  c.writeTo(dir.path("noisy.cap"));
  const ProcessResult run = runRecdump(dir.path(), {"/Q", "/A", "/DBG", "/I", "noisy.cap"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The record in front of each piece of garbage has no valid header behind it and goes with it.
  EXPECT_EQ(countLines(readFile(dir.path("noisy.csv"))), 1 + 80 - 4);
  const std::string listing = readFile(dir.path("noisy_InH.txt"));
  // The listing starts with its header, then one line per frame: the position in hex, the size and
  // the type code. The first EM frame is at 0x17, after the 20-byte frequency list.
  EXPECT_EQ(
      listing.rfind("pos, sz, code\r\n00000001,  20, 25h,  ... OK\r\n00000017,  36, 14h,  ... OK\r\n", 0), 0u)
      << listing.substr(0, 80);
  // The garbage shows up as ERR lines.
  EXPECT_NE(listing.find(" ... ERR"), std::string::npos);
}

TEST(RecdumpProgram, SpectrometerOnAnotherAuxPort) {
  TempFolder dir;
  CaptureBuilder c;
  c.em(1000, {1, 2});
  // Split into 100-byte pieces, each sent as an AUX record on port 3 behind a sequence byte
  // counting from 0.
  std::string frame = "*D00" + std::string(1024, '\x01') + std::string("\x02\x03", 2) + std::string(40, '\0');
  uint8_t sequence = 0;
  for (size_t at = 0; at < frame.size(); at += 100) {
    c.frame(makeAuxRecordFrame(2000000, 3, static_cast<char>(sequence++) + frame.substr(at, 100)));
  }
  c.writeTo(dir.path("gamma.cap"));
  // /AUX 1 reads the AUX data as a spectrometer.
  const ProcessResult run = runRecdump(dir.path(), {"/Q", "/AUX", "1", "/I", "gamma.cap"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string aux = readFile(dir.path("gamma_aux.csv"));
  ASSERT_EQ(countLines(aux), 2u);
  // The entry starts with its capture time of 2000000 µs, shown as 2000 ms in 10 characters.
  EXPECT_NE(aux.find("\r\n      2000, 2,3,65792,8995,4626,4626,65792,0.000000,"), std::string::npos);
}

TEST(RecdumpProgram, HelpInvalidSwitchesAndTheLog) {
  TempFolder dir;
  // Help goes to standard output with exit code 200 and is also logged.
  const ProcessResult help = runRecdump(dir.path(), {"/H"});
  EXPECT_EQ(help.exitCode, 200);
  EXPECT_EQ(help.out.rfind("RECDUMP COMMAND LINE PARAMETERS HELP\n\n\n\n /H      ..to diplay help", 0), 0u);
  EXPECT_TRUE(help.out.ends_with("\n100     Error creating output file\n200     Help exit\n"));
  // Recdump.log is written in the run folder: the program path, the arguments, then the
  // return-code text, with CRLF line ends.
  EXPECT_EQ(readFile(dir.path("Recdump.log")), kProgram + " /H..ERROR(200): Called help\r\n");

  // "-lx 5" is valid even after an error. /P takes no value, so "more" is rejected.
  const ProcessResult invalid =
      runRecdump(dir.path(), {"/Q", "/X", "-lx", "5", "/I", "/data/Survey.cap", "/P", "more"});
  EXPECT_EQ(invalid.exitCode, 10);
  EXPECT_EQ(invalid.err, "..ERROR(10): Invalid parameter /x\n..ERROR(10): Invalid parameter more\n");
  const std::string logged = kProgram +
                             " /Q /X -lx 5 /I /data/Survey.cap /P more..ERROR(10): Invalid parameter " +
                             "/x\r\n..ERROR(10): Invalid parameter more\r\n";
  // A second run appends to the log rather than replacing it.
  EXPECT_EQ(readFile(dir.path("Recdump.log")), kProgram + " /H..ERROR(200): Called help\r\n" + logged)
      << "appended";

  // Not quiet and no input: there is no file dialog to ask with.
  fs::remove(dir.path("Recdump.log"));
  // With no arguments the run is not quiet and has no input, so it ends with 80.
  const ProcessResult ask = runRecdump(dir.path(), {});
  EXPECT_EQ(ask.exitCode, 80);
  EXPECT_NE(ask.err.find("no file dialog"), std::string::npos) << ask.err;
  EXPECT_EQ(readFile(dir.path("Recdump.log")), kProgram + "..ERROR(80): User cancelled\r\n");

  // Quiet without input, or an input that is not a capture: nothing to do, success, no log.
  fs::remove(dir.path("Recdump.log"));
  // Successful runs write no log.
  EXPECT_EQ(runRecdump(dir.path(), {"/LX", "5", "/Q"}).exitCode, 0);
  EXPECT_EQ(runRecdump(dir.path(), {"/Q", "/I", "notes.txt"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(dir.path("Recdump.log")));
}

// Each case runs with /Q. A non-zero code also creates Recdump.log, and every file that was
// created is removed afterwards, so each case starts from the same folder.
TEST(RecdumpProgram, BadInputsEndWithTheirCodeAndLeaveNoPartialFiles) {
  TempFolder dir;
  const CaptureBuilder good = smallGpsSurvey();
  good.writeTo(dir.path("good.cap"));
  // A folder named like a capture cannot be read and ends with code 20.
  fs::create_directory(dir.path("folder.cap"));
  ASSERT_TRUE(writeFileAtomically(dir.path("empty.cap").string(), "", false, nullptr));
  std::string truncated(good.bytes().begin(), good.bytes().end() - 20);
  ASSERT_TRUE(writeFileAtomically(dir.path("truncated.cap").string(), truncated, false, nullptr));
  // A fixed seed makes the noise the same on every run.
  std::mt19937 random(11);
  std::string noise(65536, '\0');
  for (char &b : noise) {
    b = static_cast<char>(random());
  }
  ASSERT_TRUE(writeFileAtomically(dir.path("noise.cap").string(), noise, false, nullptr));
  // A regular file in the output path makes "plain/out.csv" impossible to create.
  ASSERT_TRUE(writeFileAtomically(dir.path("plain").string(), "a file, not a folder", false, nullptr));

  const struct {
    std::vector<std::string> arguments;
    int code;
    std::vector<std::string> created;
  } cases[] = {
      {{"/I", "missing.cap"}, 20, {}},
      {{"/I", "folder.cap"}, 20, {}},
      {{"/I", "empty.cap"}, 0, {}},
      {{"/I", "truncated.cap", "/A"}, 0, {"truncated.csv", "truncated_gps.csv"}},
      {{"/I", "noise.cap"}, 0, {"noise.csv", "noise_aux.csv"}}, // random bytes: whatever they decode to
      {{"/I", "good.cap", "/O", "no/such/folder/out.csv"}, 100, {}},
      {{"/I", "good.cap", "/O", "plain/out.csv"}, 100, {}},
  };
  const std::vector<std::string> before = dir.names();
  for (const auto &c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("/Q");
    const ProcessResult run = runRecdump(dir.path(), arguments);
    // arguments[1] is the input name.
    EXPECT_EQ(run.exitCode, c.code) << c.arguments[1] << ": " << run.err;
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), c.created.begin(), c.created.end());
    if (c.code != 0) {
      expected.push_back("Recdump.log");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.names(), expected) << c.arguments[1];
    for (const std::string &name : c.created) {
      fs::remove(dir.path(name));
    }
    fs::remove(dir.path("Recdump.log"));
  }
  // The truncated capture keeps its complete records: all but the one cut off.
  ASSERT_EQ(runRecdump(dir.path(), {"/Q", "/A", "/I", "truncated.cap"}).exitCode, 0);
  // Cutting 20 bytes removes only the last EM frame, so 4 of the 5 records remain.
  EXPECT_EQ(countLines(readFile(dir.path("truncated.csv"))), 1 + 4u);
}

TEST(RecdumpProgram, AFailedRunKeepsTheEarlierExport) {
  TempFolder dir;
  smallGpsSurvey().writeTo(dir.path("good.cap"));
  ASSERT_EQ(runRecdump(dir.path(), {"/Q", "/I", "good.cap"}).exitCode, 0);
  const std::string earlier = readFile(dir.path("good.csv"));
  // The GPS side file cannot be created this time (a folder stands in its way).
  fs::remove(dir.path("good_gps.csv"));
  // A folder with the side file's name makes the side file impossible to create.
  fs::create_directory(dir.path("good_gps.csv"));
  const ProcessResult run = runRecdump(dir.path(), {"/Q", "/A", "/I", "good.cap"});
  EXPECT_EQ(run.exitCode, 100);
  EXPECT_NE(run.err.find("Unable to open output file"), std::string::npos) << run.err;
  // The failed run leaves the earlier main export as it was.
  EXPECT_EQ(readFile(dir.path("good.csv")), earlier);
  EXPECT_EQ(readFile(dir.path("Recdump.log")),
            kProgram + " /Q /A /I good.cap..ERROR(100): Cannotcreate outputfile\r\n");
  // Only these names remain, so the failed run leaves no partial or temporary files.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"Recdump.log", "good.cap", "good.csv", "good_gps.csv"}));
}

} // namespace
} // namespace tul::test
