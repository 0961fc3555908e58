/*
 * Tests the binary .tul archive that stores a working set and a calibration set (CTULWCCfg). A
 * byte image is built by hand from appendWorkingSetImage, appendCalibrationSetScalars and a
 * calibration label. It must decode to expectedWorkingSet and expectedCalibrationSet and equal the
 * writer's output. Lists carry a count prefix and labels a length prefix, each with longer escape
 * forms. The decoder narrows 16-bit labels, repairs values the sensor can't use, refuses any
 * truncated or oversized input without touching the record, and reports trailing bytes.
 * readTulFile and writeTulFile wrap this for files.
 */
#include "common/config/tul_archive.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/common/config/byte_image.h"

namespace tul {
namespace {

using test::ByteImage;

// The working set of the hand-built image, field by field.
CTULConfig expectedWorkingSet() {
  CTULConfig s;
  s.RxFreqArray = {1, 3, 5};
  s.TxFreqArray = {1, 3};
  s.calibration.aFreq = {1, 3, 5};
  s.calibration.aOffsetIP = {0.5f, 0.25f, 0.125f};
  s.calibration.aOffsetQ = {-1.0f, -2.0f, -3.0f};
  s.calibration.aCoefIP = {1.5f, 2.5f, 3.5f};
  s.calibration.aCoefQ = {4.0f, 5.0f, 6.0f};
  s.correction.aFreq = {1, 3};
  s.correction.aOffsetIP = {7.0f, 8.0f};
  s.correction.aOffsetQ = {9.0f, 10.0f};
  s.correction.aCoefIP = {11.0f, 12.0f};
  // One coefficient against two frequencies shows that each column is stored with its own count.
  s.correction.aCoefQ = {13.0f};
  s.baseperiod = 25;
  s.baseperiodaver = 4;
  s.baseperiodcal = 25;
  // A repeated byte value and a negative number test byte order and sign.
  s.spareInt1 = 0x11111111;
  s.spareInt2 = -2;
  s.OMMode = 3;
  s.spareByte1 = 4;
  s.spareByte2 = 5;
  s.spareByte3 = 6;
  s.freqModeCal = 1;
  s.freqMode = 2;
  s.movmedian = 7;
  s.movmean = 9;
  s.sSystemcfg = SYSTEMCFG{'H', 96000, 3, 1.5f, 0.25f, 0.125f, 0.0625f, 12.5f, 8.0f, 1.25f, 0.75f};
  s.rxGain = 5;
  s.bxGain = 10;
  s.sMisccfg = MISCCFG{1.125f, 0.05f};
  s.label = "Field 7";
  return s;
}

// Fields left unset here are compared with CTULConfig defaults, so those defaults must equal the
// scalars that appendCalibrationSetScalars writes.
CTULConfig expectedCalibrationSet() {
  CTULConfig s;
  // The calibration set keeps its table in correction and leaves calibration empty.
  s.correction.aFreq = {1, 3, 5};
  s.correction.aOffsetIP = {0.5f, 0.25f, 0.125f};
  s.correction.aOffsetQ = {-1.0f, -2.0f, -3.0f};
  s.correction.aCoefIP = {1.5f, 2.5f, 3.5f};
  s.correction.aCoefQ = {4.0f, 5.0f, 6.0f};
  s.movmedian = 1;
  s.movmean = 1;
  s.sSystemcfg.TULtype = '5';
  s.label = "Calib";
  return s;
}

void appendWorkingSetImage(ByteImage &b) {
  // Every list is a u16 count followed by its elements, in the order receive, transmit, then the
  // calibration and correction tables as frequency, offset IP, offset Q, coefficient IP,
  // coefficient Q.
  b.u16(3).i32(1).i32(3).i32(5);                   // RxFreqArray
  b.u16(2).i32(1).i32(3);                          // TxFreqArray
  b.u16(3).i32(1).i32(3).i32(5);                   // calibration.aFreq
  b.u16(3).f32(0.5f).f32(0.25f).f32(0.125f);       // calibration.aOffsetIP
  b.u16(3).f32(-1.0f).f32(-2.0f).f32(-3.0f);       // calibration.aOffsetQ
  b.u16(3).f32(1.5f).f32(2.5f).f32(3.5f);          // calibration.aCoefIP
  b.u16(3).f32(4.0f).f32(5.0f).f32(6.0f);          // calibration.aCoefQ
  b.u16(2).i32(1).i32(3);                          // correction.aFreq
  b.u16(2).f32(7.0f).f32(8.0f);                    // correction.aOffsetIP
  b.u16(2).f32(9.0f).f32(10.0f);                   // correction.aOffsetQ
  b.u16(2).f32(11.0f).f32(12.0f);                  // correction.aCoefIP
  b.u16(1).f32(13.0f);                             // correction.aCoefQ
  b.i32(25).i32(4).i32(25);                        // baseperiod, baseperiodaver, baseperiodcal
  b.i32(0x11111111).i32(-2);                       // spare integers
  b.u8(3).u8(4).u8(5).u8(6).u8(1).u8(2);           // OMMode, spare bytes, freqModeCal, freqMode
  b.u8(7).u8(9);                                   // movmedian, movmean
  b.i32(96000).i32(3);                             // fs, nfs
  b.f32(1.5f).f32(0.25f).f32(0.125f).f32(0.0625f); // LH, rcoil, rfet, rbatt
  b.f32(12.5f).f32(8.0f).f32(1.25f).f32(0.75f);    // v, imax, gfact, pwln
  b.u8('H');                                       // TULtype
  b.i32(5).i32(10);                                // rxGain, bxGain
  b.f32(1.125f).f32(0.05f);                        // TxIcal, TxErrThres
  // A one-byte length of 7, then the characters of "Field 7".
  b.u8(7).text("Field 7");                         // label
}

void appendCalibrationSetScalars(ByteImage &b) {
  // Seven empty lists: receive, transmit and the five calibration columns.
  for (int i = 0; i < 7; ++i) {
    b.u16(0); // receive, transmit and the calibration table: empty
  }
  // The correction table: three frequencies, then the four columns in the same order as in the
  // working set.
  b.u16(3).i32(1).i32(3).i32(5);
  b.u16(3).f32(0.5f).f32(0.25f).f32(0.125f);
  b.u16(3).f32(-1.0f).f32(-2.0f).f32(-3.0f);
  b.u16(3).f32(1.5f).f32(2.5f).f32(3.5f);
  b.u16(3).f32(4.0f).f32(5.0f).f32(6.0f);
  // Base period 30, averaging 1, calibration base 30, then both spare integers 0.
  b.i32(30).i32(1).i32(30).i32(0).i32(0);
  // OMMode, three spare bytes, freqModeCal and freqMode are all 0, then moving median 1 and moving
  // mean 1.
  b.zeros(6).u8(1).u8(1);
  b.i32(192000).i32(0);
  // LH, rcoil, rfet and rbatt are 0, v is 12, imax and gfact are 0, and pwln is 1.
  b.f32(0).f32(0).f32(0).f32(0).f32(12.0f).f32(0).f32(0).f32(1.0f);
  // TULtype '5', Rx and Bx gain 1, then TxIcal and TxErrThres 0. The label is left to the caller.
  b.u8('5').i32(1).i32(1).f32(0).f32(0);
}

std::vector<std::uint8_t> handBuiltImage(bool wideLabel) {
  ByteImage b;
  appendWorkingSetImage(b);
  appendCalibrationSetScalars(b);
  if (wideLabel) {
    // Wide form: 0xFF, the 0xFFFE marker, a one-byte length of 5, then one u16 per character. The
    // writer uses the narrow form, as the next test shows.
    b.u8(0xFF).u16(0xFFFE).u8(5);
    for (char c : std::string("Calib")) {
      b.u16(static_cast<std::uint8_t>(c));
    }
  } else {
    b.u8(5).text("Calib");
  }
  return b.bytes;
}

TEST(TulArchive, HandBuiltImageReadsIntoTheExpectedRecord) {
  CTULWCCfg cfg;
  TulDecodeReport report;
  // The wide label decodes to the same "Calib", with no repairs and no trailing bytes.
  ASSERT_TRUE(decodeTulArchive(handBuiltImage(true), cfg, &report));
  EXPECT_EQ(cfg.workingSet, expectedWorkingSet());
  EXPECT_EQ(cfg.calibrationSet, expectedCalibrationSet());
  EXPECT_TRUE(report.repairs.empty());
  EXPECT_EQ(report.trailingBytes, 0u);
}

TEST(TulArchive, WriterProducesTheDocumentedBytes) {
  CTULWCCfg cfg{expectedWorkingSet(), expectedCalibrationSet()};
  EXPECT_EQ(encodeTulArchive(cfg), handBuiltImage(false));
}

CTULWCCfg roundTrip(CTULWCCfg cfg) {
  CTULWCCfg back;
  EXPECT_TRUE(decodeTulArchive(encodeTulArchive(cfg), back));
  return back;
}

// Counts up to 0xFFFE take two bytes. From 0xFFFF up, 0xFFFF is followed by a u32. The receive
// list is the first field, so its prefix starts the image.
TEST(TulArchive, LongCountsUseTheThirtyTwoBitForm) {
  for (const std::size_t n : {std::size_t{0xFFFE}, std::size_t{0xFFFF}, std::size_t{70000}}) {
    CTULWCCfg cfg;
    // Mean and median of 1 keep the writer's and reader's repairs from changing the record, so the
    // round trip can compare equal.
    cfg.workingSet.movmean = cfg.workingSet.movmedian = 1;
    cfg.calibrationSet.movmean = cfg.calibrationSet.movmedian = 1;
    cfg.workingSet.RxFreqArray.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      cfg.workingSet.RxFreqArray[i] = static_cast<std::int32_t>(2 * i + 1);
    }
    const std::vector<std::uint8_t> bytes = encodeTulArchive(cfg);
    ByteImage prefix;
    if (n < 0xFFFF) {
      prefix.u16(static_cast<std::uint16_t>(n));
    } else {
      prefix.u16(0xFFFF).u32(static_cast<std::uint32_t>(n));
    }
    ASSERT_GE(bytes.size(), prefix.bytes.size());
    EXPECT_TRUE(std::equal(prefix.bytes.begin(), prefix.bytes.end(), bytes.begin())) << n;
    EXPECT_EQ(roundTrip(cfg), cfg) << n;
  }
}

TEST(TulArchive, LabelLengthPrefixForms) {
  struct Case {
    std::size_t length;
    std::vector<std::uint8_t> prefix;
  };
  // Up to 254 the length takes one byte. From 255 to 0xFFFD it is 0xFF plus a u16, so 255 becomes
  // FF FF 00. From 0xFFFE up it is FF, the FFFF marker, then a u32, so 70000 = 0x11170 becomes 70
  // 11 01 00.
  const Case cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {0xFFFD, {0xFF, 0xFD, 0xFF}},
      {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const Case &c : cases) {
    CTULWCCfg cfg;
    cfg.calibrationSet.movmean = cfg.calibrationSet.movmedian = 1;
    cfg.workingSet.movmean = cfg.workingSet.movmedian = 1;
    cfg.calibrationSet.label = std::string(c.length, 'x');
    const std::vector<std::uint8_t> bytes = encodeTulArchive(cfg);
    // The calibration label is the last field, so its prefix sits directly before its characters
    // at the end.
    const std::size_t at = bytes.size() - c.length - c.prefix.size();
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)))
        << c.length;
    EXPECT_EQ(roundTrip(cfg), cfg) << c.length;
  }
}

TEST(TulArchive, WideLabelsAreNarrowed) {
  ByteImage b;
  appendWorkingSetImage(b);
  appendCalibrationSetScalars(b);
  // 16-bit characters with a 16-bit length behind the marker; one character has no 8-bit form.
  b.u8(0xFF).u16(0xFFFE).u8(0xFF).u16(3).u16('A').u16(0xE9).u16(0x263A);
  CTULWCCfg cfg;
  ASSERT_TRUE(decodeTulArchive(b.bytes, cfg));
  EXPECT_EQ(cfg.calibrationSet.label, std::string("A\xE9?"));
}

TEST(TulArchive, ReadingRepairsWhatTheSensorCannotUse) {
  struct Case {
    std::int32_t average, cal;
    std::uint8_t median, mean;
    std::int32_t wantAverage, wantCal;
    std::uint8_t wantMedian, wantMean;
    std::size_t repairs;
  };
  // Averaging at or below 0 becomes 1, and mean or median 0 becomes 1. A calibration base other
  // than 24 or 32 becomes the base period 25, as 27 and 0 show. Each changed field counts as one
  // repair.
  const Case cases[] = {
      {0, 27, 0, 0, 1, 25, 1, 1, 4},  // baseperiod of the set is 25
      {-3, 24, 5, 6, 1, 24, 5, 6, 1}, // 24 and 32 are valid calibration bases
      {2, 32, 1, 0, 2, 32, 1, 1, 1},  //
      {150, 0, 29, 29, 150, 25, 29, 29, 1},
  };
  for (const Case &c : cases) {
    CTULWCCfg cfg{expectedWorkingSet(), expectedCalibrationSet()};
    CTULConfig &w = cfg.workingSet;
    // Bring the invalid values in through the bytes, behind the writer's own repair.
    std::vector<std::uint8_t> bytes = encodeTulArchive(cfg);
    ByteImage scalars;
    scalars.i32(25).i32(c.average).i32(c.cal);
    // Twelve u16 counts plus 29 four-byte elements put the base period at byte 140. Averaging and
    // calibration base follow 4 and 8 bytes later.
    const std::size_t arrays = 2 * 12 + 4 * (3 + 2 + 3 * 5 + 2 * 4 + 1);
    std::copy(scalars.bytes.begin(), scalars.bytes.end(), bytes.begin() + arrays);
    // Median and mean sit after the three base integers (12 bytes), two spare integers (8) and six
    // single bytes.
    bytes[arrays + 12 + 8 + 6] = c.median;
    bytes[arrays + 12 + 8 + 7] = c.mean;

    TulDecodeReport report;
    ASSERT_TRUE(decodeTulArchive(bytes, cfg, &report));
    EXPECT_EQ(w.baseperiodaver, c.wantAverage);
    EXPECT_EQ(w.baseperiodcal, c.wantCal);
    EXPECT_EQ(w.movmedian, c.wantMedian);
    EXPECT_EQ(w.movmean, c.wantMean);
    EXPECT_EQ(report.repairs.size(), c.repairs);
    for (const TulRepair &r : report.repairs) {
      // All repairs here are reported against the working set.
      EXPECT_EQ(r.set, "working set");
    }
  }
}

// A calibration base of 40 with base period 31 is set to 31 when writing. On reading it already
// equals the base period and is not reported.
TEST(TulArchive, CalibrationBaseAlreadyEqualToAnOddBasePeriodIsNoRepair) {
  CTULWCCfg cfg;
  cfg.workingSet.baseperiod = 31;
  cfg.workingSet.baseperiodcal = 40;
  const std::vector<std::uint8_t> bytes = encodeTulArchive(cfg);
  EXPECT_EQ(cfg.workingSet.baseperiodcal, 31);
  CTULWCCfg back;
  TulDecodeReport report;
  ASSERT_TRUE(decodeTulArchive(bytes, back, &report));
  EXPECT_EQ(back.workingSet.baseperiodcal, 31);
  for (const TulRepair &r : report.repairs) {
    EXPECT_NE(r.field, "baseperiodcal");
  }
}

TEST(TulArchive, WritingStoresTheRepairedCalibrationBase) {
  CTULWCCfg cfg{expectedWorkingSet(), expectedCalibrationSet()};
  cfg.workingSet.baseperiodcal = 27;
  cfg.calibrationSet.baseperiodcal = 32;
  const std::vector<std::uint8_t> bytes = encodeTulArchive(cfg);
  // encodeTulArchive changes the record it writes: 27 becomes 25, while 32 is valid and stays.
  EXPECT_EQ(cfg.workingSet.baseperiodcal, 25) << "the record holds what was written";
  EXPECT_EQ(cfg.calibrationSet.baseperiodcal, 32);
  CTULWCCfg back;
  ASSERT_TRUE(decodeTulArchive(bytes, back));
  EXPECT_EQ(back, cfg);
}

// spareFloat is not written, so decoding leaves the target's value alone and the bytes match the
// image without it.
TEST(TulArchive, SpareFloatHasNoSlotAndKeepsTheReadersValue) {
  CTULWCCfg cfg{expectedWorkingSet(), expectedCalibrationSet()};
  cfg.workingSet.spareFloat = 3.0f;
  CTULWCCfg target;
  target.workingSet.spareFloat = 7.0f;
  ASSERT_TRUE(decodeTulArchive(encodeTulArchive(cfg), target));
  EXPECT_EQ(target.workingSet.spareFloat, 7.0f);
  EXPECT_EQ(encodeTulArchive(cfg), handBuiltImage(false));
}

TEST(TulArchive, EveryTruncationFailsAndLeavesTheRecordAlone) {
  const std::vector<std::uint8_t> image = handBuiltImage(true);
  CTULWCCfg sentinel;
  sentinel.workingSet.label = "unchanged";
  // Every prefix shorter than the full image must fail, and the record must stay as it was, so no
  // partial result may be stored.
  for (std::size_t n = 0; n < image.size(); ++n) {
    CTULWCCfg cfg = sentinel;
    EXPECT_FALSE(decodeTulArchive(std::span(image).first(n), cfg)) << n;
    EXPECT_EQ(cfg, sentinel) << n;
  }
}

TEST(TulArchive, CountsAndLengthsBeyondTheImageAreRefused) {
  const auto withTail = [](auto appendTail) {
    ByteImage b;
    appendWorkingSetImage(b);
    appendTail(b);
    return b.bytes;
  };
  // Cases: a 0xFFFE count with one element, a maximal 32-bit count followed by 64 zeros, a label
  // length near 2^32 with three characters, a wide label claiming 4 characters but holding 3, and
  // a second wide marker in place of a length.
  const std::pair<const char *, std::vector<std::uint8_t>> images[] = {
      {"16-bit count", withTail([](ByteImage &b) { b.u16(0xFFFE).i32(1); })},
      {"32-bit count", withTail([](ByteImage &b) { b.u16(0xFFFF).u32(0xFFFFFFFFu).zeros(64); })},
      {"huge label", withTail([](ByteImage &b) {
         appendCalibrationSetScalars(b);
         b.u8(0xFF).u16(0xFFFF).u32(0xFFFFFFF0u).text("abc");
       })},
      {"wide label beyond end", withTail([](ByteImage &b) {
         appendCalibrationSetScalars(b);
         b.u8(0xFF).u16(0xFFFE).u8(4).u16('a').u16('b').u16('c');
       })},
      {"two wide markers", withTail([](ByteImage &b) {
         appendCalibrationSetScalars(b);
         b.u8(0xFF).u16(0xFFFE).u8(0xFF).u16(0xFFFE).u8(0);
       })},
  };
  for (const auto &[name, bytes] : images) {
    CTULWCCfg cfg;
    EXPECT_FALSE(decodeTulArchive(bytes, cfg)) << name;
    EXPECT_EQ(cfg, CTULWCCfg{}) << name;
  }
}

TEST(TulArchive, TrailingBytesAreReported) {
  std::vector<std::uint8_t> image = handBuiltImage(false);
  // Extra bytes after a complete image are accepted and counted.
  image.insert(image.end(), {1, 2, 3});
  CTULWCCfg cfg;
  TulDecodeReport report;
  ASSERT_TRUE(decodeTulArchive(image, cfg, &report));
  EXPECT_EQ(report.trailingBytes, 3u);
}

class TulFileTest : public ::testing::Test {
protected:
  // Each test gets a folder named by process ID and test name, cleared before and removed after,
  // so runs and tests don't see each other's files.
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("tul_archive_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char *name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(TulFileTest, WrittenFileReadsBackEqual) {
  CTULWCCfg cfg{expectedWorkingSet(), expectedCalibrationSet()};
  std::string message;
  ASSERT_TRUE(writeTulFile(path("sensor.tul"), cfg, message)) << message;
  CTULWCCfg back;
  TulDecodeReport report;
  ASSERT_TRUE(readTulFile(path("sensor.tul"), back, message, &report)) << message;
  EXPECT_EQ(back, cfg);
  // The file holds exactly the narrow image, and it is the only entry in the folder, so the write
  // leaves no temporary file.
  EXPECT_EQ(std::filesystem::file_size(path("sensor.tul")), handBuiltImage(false).size());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "no temporary file is left";
}

TEST_F(TulFileTest, UnreadableFilesGiveTheMessageAndLeaveTheRecordAlone) {
  {
    std::ofstream(path("empty.tul")).flush();
    std::ofstream truncated(path("truncated.tul"), std::ios::binary);
    const std::vector<std::uint8_t> image = handBuiltImage(false);
    truncated.write(reinterpret_cast<const char *>(image.data()),
                    static_cast<std::streamsize>(image.size() - 1));
  }
  std::filesystem::create_directory(path("folder.tul"));
  // An empty file, an image one byte short, a missing path and a folder all give the same message
  // and keep the record.
  for (const char *name : {"empty.tul", "truncated.tul", "missing.tul", "folder.tul"}) {
    CTULWCCfg cfg;
    cfg.workingSet.label = "kept";
    std::string message;
    EXPECT_FALSE(readTulFile(path(name), cfg, message)) << name;
    EXPECT_EQ(message, "Error reading configuration file " + path(name));
    EXPECT_EQ(cfg.workingSet.label, "kept");
  }
}

TEST_F(TulFileTest, FailedWriteLeavesNothingBehind) {
  CTULWCCfg cfg;
  std::string message;
  const std::string target = path("no-such-folder/sensor.tul");
  EXPECT_FALSE(writeTulFile(target, cfg, message));
  EXPECT_EQ(message, "Unable to create configuration file.\n" + target);
  // A write into a missing folder fails without creating that folder.
  EXPECT_FALSE(std::filesystem::exists(path("no-such-folder")));
}

} // namespace
} // namespace tul
