/*
 * Tests CGBuffer, a fixed-capacity byte buffer with separate read and write offsets. Writes append
 * at the write offset, while read and consume advance the read offset; reading everything sends
 * both offsets back to 0. When the tail is too small, a write first moves the unread bytes to the
 * front, but only if that frees enough room. Any refused read, write, consume or peek leaves the
 * offsets unchanged.
 */
#include "common/io/gbuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tul {
namespace {

// Returns n consecutive byte values starting at first, so bytes(4, 100) is 100, 101, 102, 103.
std::vector<uint8_t> bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(CGBuffer, WriteReadAndReturnToStart) {
  CGBuffer buffer(16);
  ASSERT_TRUE(buffer.write(bytes(10)));
  uint8_t out[10];
  ASSERT_TRUE(buffer.read(out, 4));
  EXPECT_EQ(out[3], 3);
  EXPECT_EQ(buffer.readOffset(), 4u);
  EXPECT_FALSE(buffer.read(out, 7)) << "fewer than 7 bytes are unread";
  EXPECT_EQ(buffer.unread(), 6u) << "a refused read changes nothing";
  // A zero-length read succeeds and moves nothing.
  EXPECT_TRUE(buffer.read(out, 0));
  ASSERT_TRUE(buffer.read(out, 6));
  EXPECT_EQ(out[5], 9);
  EXPECT_EQ(buffer.readOffset(), 0u) << "reading everything returns both offsets to 0";
  EXPECT_EQ(buffer.writeOffset(), 0u);
}

TEST(CGBuffer, CompactsOnlyWhenTheTailIsTooSmallAndSomethingWasRead) {
  CGBuffer buffer(16);
  ASSERT_TRUE(buffer.write(bytes(12)));
  ASSERT_TRUE(buffer.consume(8));
  // 4 free behind the write offset: a 4-byte write appends without moving anything.
  ASSERT_TRUE(buffer.write(bytes(4, 100)));
  EXPECT_EQ(buffer.readOffset(), 8u);
  EXPECT_EQ(buffer.writeOffset(), 16u);
  // The tail is full, 8 bytes were read: a 6-byte write moves the 8 unread bytes to the front first.
  ASSERT_TRUE(buffer.write(bytes(6, 200)));
  EXPECT_EQ(buffer.readOffset(), 0u);
  EXPECT_EQ(buffer.writeOffset(), 14u);
  // Layout after compaction: the 4 unread bytes 8 to 11, then 100 to 103, then the six new bytes.
  // That makes 4 + 4 + 6 = 14, which is the write offset.
  const std::vector<uint8_t> expected = {8, 9, 10, 11, 100, 101, 102, 103, 200, 201, 202, 203, 204, 205};
  EXPECT_EQ(std::vector<uint8_t>(buffer.peek().begin(), buffer.peek().end()), expected);
  // Now 2 bytes free and nothing read: a 3-byte write is refused and changes nothing.
  EXPECT_FALSE(buffer.write(bytes(3)));
  EXPECT_EQ(buffer.unread(), 14u);
  EXPECT_EQ(buffer.writeOffset(), 14u);
}

TEST(CGBuffer, RefusesWhatCannotFitEvenAfterCompaction) {
  CGBuffer buffer(8);
  ASSERT_TRUE(buffer.write(bytes(6)));
  // Now 2 bytes are free at the tail and 1 read byte sits at the front, so at most 3 more bytes
  // fit after compaction.
  ASSERT_TRUE(buffer.consume(1));
  EXPECT_FALSE(buffer.write(bytes(4))) << "2 free + 1 read < 4";
  EXPECT_EQ(buffer.readOffset(), 1u) << "a refused write does not compact";
  EXPECT_TRUE(buffer.write(bytes(3)));
}

TEST(CGBuffer, EmptyBufferTakesAFullBlock) {
  CGBuffer buffer(8);
  EXPECT_TRUE(buffer.write(bytes(8))) << "an empty buffer takes exactly its capacity";
  EXPECT_FALSE(buffer.write(bytes(1)));
  // A default-constructed buffer has no capacity. It refuses any non-empty write but accepts an
  // empty one.
  CGBuffer none;
  EXPECT_FALSE(none.write(bytes(1)));
  EXPECT_TRUE(none.write(bytes(0)));
}

TEST(CGBuffer, PeekAndConsumeWindow) {
  CGBuffer buffer(32);
  ASSERT_TRUE(buffer.write(bytes(10)));
  uint8_t header[7];
  // Copies 7 bytes from offset 2 without consuming them.
  ASSERT_TRUE(buffer.peek(2, header, 7));
  EXPECT_EQ(header[0], 2);
  EXPECT_EQ(buffer.at(9), 9);
  EXPECT_FALSE(buffer.peek(4, header, 7)) << "only 6 bytes past offset 4";
  // An offset equal to the unread count is allowed with length 0; an offset past it is refused.
  EXPECT_FALSE(buffer.peek(11, header, 0));
  EXPECT_TRUE(buffer.peek(10, header, 0));
  ASSERT_TRUE(buffer.consume(3));
  EXPECT_EQ(buffer.peek().front(), 3);
  // Only 7 bytes remain, so consuming 8 is refused.
  EXPECT_FALSE(buffer.consume(8));
  EXPECT_TRUE(buffer.consume(7));
  EXPECT_TRUE(buffer.empty());
}

} // namespace
} // namespace tul
