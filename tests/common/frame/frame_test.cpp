/*
 * Tests the generic frame layer: the short-command and general frame makers, the 16-bit
 * inverted-sum checksum, EmData encoding and decoding with its length and value rules, the AUX
 * text layout, and FrameFinder. FrameFinder pulls whole frames out of a CGBuffer byte stream that
 * arrives in arbitrary pieces. It skips and counts garbage between frames and never consumes a
 * frame it has only partly received.
 */
#include "common/frame/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tul {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// Fixed, recognisable header values let a round trip check every field. The count equals the
// number of values unless the overload below replaces it.
EmData emData(std::vector<float> values) {
  EmData d;
  d.timeUs = 0x12'3456'789AULL;
  d.powerLine = 12.34f;
  d.word = 0xBEEF;
  d.count = static_cast<int16_t>(values.size());
  d.values = std::move(values);
  return d;
}

// Overrides the announced count so the decoder sees frames whose count disagrees with the values
// actually written.
EmData emData(std::vector<float> values, int16_t count) {
  EmData d = emData(std::move(values));
  d.count = count;
  return d;
}

TEST(Frame, ShortCommandLayoutAndChecksum) {
  // L = 7, code 0x44, ID 1, byte 4 = 0x02, parameter 0x10. Words over offsets 1..6 with the checksum
  // bytes as zero: 0x4407 + 0x0201 + 0x0000, then the odd last byte 0x10: 0x4618, inverted 0xB9E7.
  EXPECT_EQ(makeShortCommand(1, 7, 0x44, 0x10, 0x02), (Bytes{'s', 7, 0x44, 1, 0x02, 0xE7, 0xB9, 0x10, 'e'}));
  // L = 6 has no parameter byte: words 0x0906 + 0x0000 + 0x0000 → 0xF6F9.
  EXPECT_EQ(makeShortCommand(0, 6, 0x09), (Bytes{'s', 6, 0x09, 0, 0, 0xF9, 0xF6, 'e'}));
  EXPECT_TRUE(makeShortCommand(0, 5, 0x09).empty());
}

// 200 bytes of 0xFF push the word sum far past 16 bits, so the reference sum is kept in 32 bits
// and only truncated after inversion.
TEST(Frame, ChecksumWrapsAroundSixteenBits) {
  Bytes body(200, 0xFF);
  const Bytes frame = makeFrame(0x33, 2, 0, body);
  uint32_t sum = 0;
  // Adds little-endian words for each pair (k, k + 1) that lies wholly within offsets 1 to L. The
  // word at offset 5 counts as zero because it holds the stored checksum.
  for (size_t k = 1; k + 1 <= frame[1]; k += 2) {
    sum += (k == 5 ? 0u : frame[k] | frame[k + 1] << 8);
  }
  // With an odd L the last byte has no partner and is added on its own, as in the short-command
  // example above.
  if (frame[1] % 2 != 0) {
    sum += frame[frame[1]];
  }
  EXPECT_EQ(FrameView(frame).checksum(), static_cast<uint16_t>(~sum));
  // A 250-byte body would need L above 255, so the maker refuses and returns an empty frame.
  EXPECT_TRUE(makeFrame(0x33, 2, 0, Bytes(250, 0)).empty()) << "L would exceed 255";
}

TEST(Frame, EmDataRoundTripAndLengthRule) {
  const Bytes frame = makeEmDataFrame(1, 0, emData({1, -2, 3, 4}));
  // Four values take 16 bytes after a 20-byte header, so L = 36 and the frame with its start and
  // end bytes is 38 bytes.
  EXPECT_EQ(frame.size(), 38u) << "N = 4 gives L = 36";
  EXPECT_EQ(frame[1], 36);
  EmData out;
  ASSERT_EQ(decodeEmData(FrameView(frame), out), EmDecodeError::None);
  EXPECT_EQ(out.timeUs, 0x12'3456'789AULL);
  EXPECT_EQ(out.word, 0xBEEF);
  EXPECT_FLOAT_EQ(out.powerLine, 12.34f);
  EXPECT_EQ(out.values, (std::vector<float>{1, -2, 3, 4}));

  // N = 5 announces five values; the length check uses 2 pairs, so four values are on the wire.
  const Bytes odd = makeEmDataFrame(1, 0, emData({1, 2, 3, 4}, 5));
  ASSERT_EQ(decodeEmData(FrameView(odd), out), EmDecodeError::None);
  EXPECT_EQ(out.count, 5);
  EXPECT_EQ(out.values.size(), 4u);

  // A count of 6 means 3 pairs, that is 6 values, but only 4 are on the wire, so the length check
  // fails.
  EXPECT_EQ(decodeEmData(FrameView(makeEmDataFrame(1, 0, emData({1, 2, 3, 4}, 6))), out),
            EmDecodeError::LengthMismatch);
  EXPECT_EQ(decodeEmData(FrameView(makeEmDataFrame(1, 0, emData({}, -2))), out),
            EmDecodeError::LengthMismatch)
      << "a negative count never describes a frame";
  // A 12-byte body cannot even hold the EmData header, which is reported as TooShort rather than
  // as a length mismatch.
  EXPECT_EQ(decodeEmData(FrameView(makeFrame(kTypeEmData, 1, 0, Bytes(12, 0))), out),
            EmDecodeError::TooShort);
}

// Magnitudes of 1e30 and above, the infinities and NaN are rejected, while ±9.99e29 still pass.
// The limit therefore lies between those two magnitudes.
TEST(Frame, ValuesThatAreNotMeasurementsRejectTheRecord) {
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {2e30f, -1e30f, inf, -inf, std::nanf("")}) {
    EmData out;
    EXPECT_EQ(decodeEmData(FrameView(makeEmDataFrame(1, 0, emData({1, 2, 3, bad}))), out),
              EmDecodeError::BadValue)
        << bad;
  }
  EmData out;
  EXPECT_EQ(decodeEmData(FrameView(makeEmDataFrame(1, 0, emData({9.99e29f, -9.99e29f}))), out),
            EmDecodeError::None);
}

// AUX text body: a 40-bit time at 0, a u16 at 5, the text length at 7, and the text from 8 on.
TEST(Frame, AuxTextLayout) {
  const Bytes frame = makeAuxTextFrame(1, 5000, 4, "$GPGGA,1");
  const FrameView view(frame);
  ASSERT_EQ(view.type(), kTypeAuxText);
  const auto body = view.body();
  EXPECT_EQ(readTime40(body.data()), 5000u);
  EXPECT_EQ(readU16(body.data() + 5), 4);
  EXPECT_EQ(body[7], 8);
  EXPECT_EQ(std::string(body.begin() + 8, body.end()), "$GPGGA,1");
  // The text is cut so that L stays at 255, giving 257 bytes in all.
  EXPECT_EQ(makeAuxTextFrame(1, 0, 1, std::string(300, 'x')).size(), 257u) << "text cut to what L can carry";
}

// Feeds the stream to a finder in pieces of the given size and collects the frames it finds.
std::vector<Bytes> findAll(const Bytes &stream, size_t piece, FramerCounters *counters = nullptr) {
  CGBuffer buffer(4096);
  FrameFinder finder;
  std::vector<Bytes> frames;
  Bytes frame;
  for (size_t at = 0; at < stream.size(); at += piece) {
    // The last piece may be shorter than piece when the stream length is not a multiple of it.
    const size_t n = std::min(piece, stream.size() - at);
    EXPECT_TRUE(buffer.write(stream.data() + at, n));
    // After each write, every complete frame is drained before more bytes arrive, so a frame split
    // at any piece boundary must be held over correctly.
    while (finder.next(buffer, frame)) {
      frames.push_back(frame);
    }
  }
  if (counters != nullptr) {
    *counters = finder.counters();
  }
  return frames;
}

TEST(FrameFinder, FramesSplitAtEveryBytePosition) {
  const Bytes a = makeEmDataFrame(1, 0, emData({1, 2, 3, 4}));
  const Bytes b = makeShortCommand(1, 7, 0x20, 0x44);
  const Bytes stream = concat({a, b, a});
  // Every piece size from 1 byte to the whole stream is tried, so each frame boundary falls at
  // every possible split point.
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    FramerCounters counters;
    const auto frames = findAll(stream, piece, &counters);
    ASSERT_EQ(frames, (std::vector<Bytes>{a, b, a})) << "piece size " << piece;
    EXPECT_EQ(counters.skippedBytes, 0u);
    EXPECT_EQ(counters.badFrames, 0u);
  }
}

TEST(FrameFinder, GarbageIsSkippedAndCounted) {
  const Bytes a = makeEmDataFrame(1, 0, emData({1, 2}));
  // 3 bytes of garbage, then an 's' whose announced end is not 'e', then the frame.
  const Bytes garbage = {0x00, 0xFF, 0x42, 's', 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 'x'};
  for (size_t piece : {1u, 5u, 16u, 200u}) {
    FramerCounters counters;
    const auto frames = findAll(concat({garbage, a, garbage, a}), piece, &counters);
    ASSERT_EQ(frames, (std::vector<Bytes>{a, a}));
    EXPECT_EQ(counters.badFrames, 2u);
    // All 30 garbage bytes, including those of the rejected 's' frame, count as skipped.
    EXPECT_EQ(counters.skippedBytes, 2 * garbage.size());
    EXPECT_EQ(counters.syncLosses, 2u)
        << "one per run of garbage, however the bytes arrived; piece " << piece;
  }
}

TEST(FrameFinder, AnnouncedLengthsThatCannotHoldAHeaderAreBadFrames) {
  const Bytes a = makeShortCommand(1, 7, 0x20, 0x08);
  // "s\x02?e..." would end at offset 3 with 'e', but a frame is at least a header long.
  const Bytes stray = {'s', 2, 'e', 'e', 0, 0, 0, 0};
  FramerCounters counters;
  EXPECT_EQ(findAll(concat({stray, a}), 64, &counters), std::vector<Bytes>{a});
  EXPECT_EQ(counters.badFrames, 1u);
}

TEST(FrameFinder, WaitsForTheRestOfALongFrame) {
  const Bytes a = makeFrame(0x73, 1, 0, Bytes(240, 'v'));
  CGBuffer buffer(4096);
  FrameFinder finder;
  Bytes frame;
  ASSERT_TRUE(buffer.write(a.data(), 100));
  EXPECT_FALSE(finder.next(buffer, frame));
  // A partial frame stays unread in the buffer, so the next call can retry from the same start
  // once the rest arrives.
  EXPECT_EQ(buffer.unread(), 100u) << "nothing consumed while waiting";
  ASSERT_TRUE(buffer.write(a.data() + 100, a.size() - 100));
  ASSERT_TRUE(finder.next(buffer, frame));
  EXPECT_EQ(frame, a);
}

} // namespace
} // namespace tul
