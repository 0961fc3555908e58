/*
 * Checks the capture frame makers against the byte offsets the exporter reads, with offsets
 * counted from the length byte through record(). It also checks that the frames that travel over
 * the link carry a correct checksum, while the PC-made AUX record carries zero in that field.
 * Across these cases the total frame size is always L + 2, for example 14 bytes for L = 12.
 */
#include "common/frame/capture_frames.h"

#include "common/frame/frame.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace tul {
namespace {

using Bytes = std::vector<uint8_t>;

// Offsets counted from the length byte, as the capture exporter reads records.
const uint8_t *record(const Bytes &frame) {
  // frame[0] is the start byte 's', so skipping it makes index 0 the length byte L.
  return frame.data() + 1;
}

TEST(CaptureFrames, LayoutsAsTheExporterReadsThem) {
  const Bytes marker = makeMarkerFrame(1, 0x01020304);
  ASSERT_EQ(marker.size(), 14u);
  EXPECT_EQ(marker[1], 12);
  EXPECT_EQ(marker[2], 0x07);
  EXPECT_EQ(readU32(record(marker) + 8), 0x01020304u);
  EXPECT_EQ(marker.back(), 'e');

  const Bytes base = makeBaseFrequencyFrame(1, 25, 4);
  EXPECT_EQ(base[1], 18);
  EXPECT_EQ(readU16(record(base) + 8), 25);
  EXPECT_EQ(readU16(record(base) + 10), 4);

  const uint32_t harmonics[] = {1, 3, 5};
  const Bytes list = makeFrequencyListFrame(1, harmonics);
  // A list record is 12 bytes of header plus 4 per harmonic. The count sits at 8, and element k
  // sits at 12 + 4k, so the third harmonic, 5, is at 20.
  EXPECT_EQ(list[1], 12 + 4 * 3);
  EXPECT_EQ(readU32(record(list) + 8), 3u);
  EXPECT_EQ(readU32(record(list) + 12), 1u);
  EXPECT_EQ(readU32(record(list) + 20), 5u);

  const Bytes mode = makeModeFrame(1, 1);
  EXPECT_EQ(mode[1], 10);
  EXPECT_EQ(readU16(record(mode) + 8), 1);

  const Bytes line = makeLineStartFrame(0x1234);
  EXPECT_EQ(line[1], 36);
  EXPECT_EQ(line[2], 0xFE);
  EXPECT_EQ(readU16(record(line) + 10), 0x1234);

  // AUX layout: L = 6 + 20 = 26 for a 6-character text. Bytes 2 to 6 are zero, the double time is
  // at 8 to 15, the u16 is at 16, the text length is at 18, the text at 19 to 24, and a
  // terminating zero at 25.
  const Bytes aux = makeAuxRecordFrame(1234567.5, 4, "$GPGGA");
  EXPECT_EQ(aux[1], 6 + 20);
  EXPECT_EQ(aux[2], 0xA5);
  for (int k = 2; k <= 6; ++k) {
    EXPECT_EQ(record(aux)[k], 0) << "byte " << k;
  }
  uint64_t bits = 0;
  // Building the bits from the highest offset down reads the time as a little-endian double.
  for (int k = 7; k >= 0; --k) {
    bits = bits << 8 | record(aux)[8 + k];
  }
  EXPECT_EQ(std::bit_cast<double>(bits), 1234567.5);
  EXPECT_EQ(readU16(record(aux) + 16), 4);
  EXPECT_EQ(record(aux)[18], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(record(aux) + 19), 6), "$GPGGA");
  EXPECT_EQ(record(aux)[25], 0) << "zero-terminated";
  // A 300-character text is cut to 108 bytes, giving L = 20 + 108 = 128.
  EXPECT_EQ(makeAuxRecordFrame(0, 4, std::string(300, 'x'))[1], 128) << "data is cut to 108 bytes";

  const float values[] = {1.5f, -2.0f, 3.0f};
  const Bytes radar = makeRadarFrame(2, 0, 0x0102030405, 7.5f, values);
  EXPECT_EQ(radar[1], 20 + 4 * 3);
  EXPECT_EQ(radar[2], 0x70);
  EXPECT_EQ(readTime40(record(radar) + 7), 0x0102030405u);
  EXPECT_EQ(readF32(record(radar) + 12), 7.5f);
  EXPECT_EQ(readU16(record(radar) + 18), 3);
  EXPECT_EQ(readF32(record(radar) + 28), 3.0f);
  // The radar header takes 20 bytes, so 58 values give L = 252 but 59 give 256, which the length
  // byte cannot hold. The maker then returns an empty frame.
  EXPECT_TRUE(makeRadarFrame(2, 0, 0, 0, std::vector<float>(59)).empty()) << "59 values do not fit a frame";
}

TEST(CaptureFrames, LinkFramesCarryTheirChecksum) {
  // Everything that comes over the link has a valid checksum; the PC-made AUX record has none.
  for (const Bytes &frame : {makeMarkerFrame(1, 7), makeLineStartFrame(3), makeModeFrame(1, 0)}) {
    Bytes copy = frame;
    // The checksum is computed with its own field, offsets 5 and 6, set to zero, so the copy
    // clears them before recomputing it.
    copy[5] = copy[6] = 0;
    EXPECT_EQ(FrameView(frame).checksum(), frameChecksum(copy.data()));
  }
  EXPECT_EQ(FrameView(makeAuxRecordFrame(0, 4, "x")).checksum(), 0);
}

} // namespace
} // namespace tul
