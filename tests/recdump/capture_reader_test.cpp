#include "recdump/capture_reader.h"

#include "common/io/number_format.h"

#include "recdump_test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace tul {
namespace {

using test::CaptureBuilder;

// Writes every record as one line of text, so a test states what it expects in one place.
class RecordingSink : public CaptureSink {
public:
  int marker(uint32_t number) override { return add("marker " + std::to_string(number)); }
  int record(CaptureRecord &r) override {
    std::string text = format("%s t=%.0f pl=%g st=%u n=%u", r.isRadar() ? "radar" : "em", r.timeUs,
                              r.powerLine, r.status, r.values.size());
    for (const float v : r.values) {
      text += format(" %g", v);
    }
    return add(text);
  }
  int aux(const AuxRecord &a) override {
    return add(format("aux port=%u t=%.0f '", a.port, a.timeUs) +
               std::string(reinterpret_cast<const char *>(a.payload.data()), a.payload.size()) + "'");
  }
  int baseFrequency(uint16_t hz) override { return add("base " + std::to_string(hz)); }
  int frequencyList(std::span<const uint32_t> list) override {
    return add("list " + std::to_string(list.size()));
  }
  int mode(uint16_t m) override { return add("mode " + std::to_string(m)); }
  int lineStart(uint16_t line) override {
    add("line " + std::to_string(line));
    return line == 999 ? 80 : 0;
  }

  std::vector<std::string> events;

private:
  int add(std::string text) {
    events.push_back(std::move(text));
    return 0;
  }
};

std::vector<std::string> decodeInPieces(const std::vector<uint8_t> &bytes, size_t piece,
                                        CaptureReaderCounters *counters = nullptr,
                                        std::string *listing = nullptr) {
  RecordingSink sink;
  CTulData reader(sink);
  reader.setListing(listing);
  size_t at = 0;
  for (;;) {
    const size_t n = std::min(piece, bytes.size() - at);
    const bool last = n < piece;
    reader.feed(bytes.data() + at, n, last);
    at += n;
    if (last) {
      break;
    }
  }
  if (counters != nullptr) {
    *counters = reader.counters();
  }
  return sink.events;
}

TEST(CaptureReader, DecodesEveryRecordTypeInOrder) {
  CaptureBuilder capture;
  const float radar[] = {0.5f, 1.5f, 2.5f};
  capture.baseFrequency(25)
      .frequencies({1, 3})
      .frame(makeModeFrame(1, 0))
      .lineStart(4)
      .marker(17)
      .em(0x0102030405, {1, -2, 3, 4}, 12.5f, 2)
      .auxText(5000000, 1, "$GPGGA,1")
      .frame(makeAuxRecordFrame(6000000.5, 4, "$GPZDA"))
      .frame(makeRadarFrame(1, 0, 7000000, 3.0f, radar))
      .frame(makeFrame(0x61, 1, 0, {}))
      .frame(makeFrame(0x83, 1, 0, std::vector<uint8_t>(20, 0xAA)));
  const std::vector<std::string> expected = {
      "base 25",
      "list 2",
      "mode 0",
      "line 4",
      "marker 17",
      "em t=4328719365 pl=12.5 st=2 n=4 1 -2 3 4",
      "aux port=1 t=5000000 '$GPGGA,1'",
      "aux port=4 t=6000000 '$GPZDA'",
      "radar t=7000000 pl=3 st=0 n=3 0.5 1.5 2.5",
  };
  CaptureReaderCounters counters;
  EXPECT_EQ(decodeInPieces(capture.bytes(), CTulData::kChunkSize, &counters), expected);
  EXPECT_EQ(counters.syncErrorBytes, 0u);
  EXPECT_EQ(counters.records, 11u);
  // However the input is cut, the same records come out.
  for (const size_t piece : {1u, 7u, 100u}) {
    EXPECT_EQ(decodeInPieces(capture.bytes(), piece), expected) << "pieces of " << piece;
  }
}

TEST(CaptureReader, GarbageIsSkippedAndListed) {
  CaptureBuilder capture;
  capture.marker(1).raw(std::string("\0\0\0", 3)).marker(2).marker(3);
  CaptureReaderCounters counters;
  std::string listing;
  const auto events = decodeInPieces(capture.bytes(), CTulData::kChunkSize, &counters, &listing);
  // The first marker has no valid header behind it, so it goes byte by byte with the garbage; while
  // resynchronising, headers of unknown types (1, 0, 0xF8 from the checksum) do not count.
  EXPECT_EQ(events, (std::vector<std::string>{"marker 2", "marker 3"}));
  EXPECT_EQ(counters.syncErrorBytes, 15u);
  EXPECT_EQ(listing, "\r\n00000001,  12,  7h,  ... ERR"
                     "\r\n00000002,   7,  1h,  ... ERR"
                     "\r\n00000003,   1,  0h,  ... ERR"
                     "\r\n00000004,   0, F1h,  ... ERR"
                     "\r\n00000005, 241, F8h,  ... ERR"
                     "\r\n00000006, 248,  0h,  ... ERR"
                     "\r\n00000007,   0,  0h,  ... ERR"
                     "\r\n00000008,   0,  1h,  ... ERR"
                     "\r\n00000009,   1,  0h,  ... ERR"
                     "\r\n0000000A,   0,  0h,  ... ERR"
                     "\r\n0000000B,   0,  0h,  ... ERR"
                     "\r\n0000000C,   0, 65h,  ... ERR"
                     "\r\n0000000E,   0,  0h,  ... ERR"
                     "\r\n0000000F,   0,  0h,  ... ERR"
                     "\r\n00000010,   0, 73h,  ... ERR"
                     "\r\n00000012,  12,  7h,  ... OK"
                     "\r\n00000020,  12,  7h,  ... OK");
}

TEST(CaptureReader, TheLastCompleteRecordIsDecodedATruncatedOneIsNot) {
  CaptureBuilder complete;
  complete.marker(1).em(1000, {1, 2});
  EXPECT_EQ(decodeInPieces(complete.bytes(), 1024).back(), "em t=1000 pl=50 st=0 n=2 1 2");

  // Without its end byte the record is still whole (a record ends before the 'e').
  std::vector<uint8_t> noEnd = complete.bytes();
  noEnd.pop_back();
  EXPECT_EQ(decodeInPieces(noEnd, 1024).size(), 2u);

  std::vector<uint8_t> truncated = complete.bytes();
  truncated.resize(truncated.size() - 5);
  CaptureReaderCounters counters;
  EXPECT_EQ(decodeInPieces(truncated, 1024, &counters), (std::vector<std::string>{"marker 1"}));
  EXPECT_EQ(counters.undecodedTailBytes, 24u) << "the EM frame less its 's' and the 5 bytes cut";

  // A capture that is an exact number of chunks long ends with an empty last chunk.
  CaptureBuilder exact;
  while (exact.bytes().size() < 2048) {
    exact.marker(static_cast<uint32_t>(exact.bytes().size()));
  }
  ASSERT_EQ(exact.bytes().size() % 14, 0u);
  std::vector<uint8_t> bytes = exact.bytes();
  bytes.resize(2048);
  const size_t whole = 2048 / 14;
  EXPECT_EQ(decodeInPieces(bytes, 1024).size(), whole);
}

TEST(CaptureReader, RecordsAreReadOnlyWithinTheirOwnBytes) {
  auto emWithCount = [](int16_t count, size_t floats) {
    std::vector<uint8_t> body;
    appendTime40(body, 1000);
    appendF32(body, 0);
    appendU16(body, 0);
    appendU16(body, static_cast<uint16_t>(count));
    for (size_t k = 0; k < floats; ++k) {
      appendF32(body, 1.0f);
    }
    return makeFrame(0x14, 1, 0, body);
  };
  CaptureBuilder capture;
  capture.marker(1)
      .frame(emWithCount(111, 4)) // more than 110 values: not exported
      .frame(emWithCount(110, 4)) // a count that points past the record: not read
      .frame(emWithCount(-2, 4))  // a negative count
      .frame(emWithCount(4, 4))   // the good one
      .marker(2);
  CaptureReaderCounters counters;
  const auto events = decodeInPieces(capture.bytes(), 1024, &counters);
  EXPECT_EQ(events, (std::vector<std::string>{"marker 1", "em t=1000 pl=0 st=0 n=4 1 1 1 1", "marker 2"}));
  EXPECT_EQ(counters.oversizeRecords, 1u);
  EXPECT_EQ(counters.malformedRecords, 2u);
}

TEST(CaptureReader, ImpossibleSizesNeitherStallNorDropData) {
  // A radar header announcing 0x0707 values (7216 bytes) can never fit the window: it is a sync error,
  // and everything after it is still read. (Its filler bytes are chosen to form no header of their own.)
  std::string radar = "s";
  radar += '\x07';
  radar += '\x70';
  radar += std::string(18, '\x07');
  CaptureBuilder capture;
  capture.raw(radar);
  for (uint32_t k = 0; k < 300; ++k) {
    capture.marker(k);
  }
  CaptureReaderCounters counters;
  const auto events = decodeInPieces(capture.bytes(), 1024, &counters);
  ASSERT_EQ(events.size(), 300u);
  EXPECT_EQ(events.back(), "marker 299");
  EXPECT_EQ(counters.syncErrorBytes, 20u);
  EXPECT_EQ(counters.droppedChunks, 0u);
}

TEST(CaptureReader, HeaderValidityFollowsTheAnnouncedFrequencies) {
  const std::vector<float> two(4, 0.0f), three(6, 0.0f), one(2, 0.0f);
  CaptureBuilder capture;
  capture.frequencies({1, 3})
      .frame(makeModeFrame(1, 0))
      .em(1, two)
      .marker(1)
      .em(2, three) // 3 pairs while 2 are announced: not a record (and the marker before it is lost)
      .marker(2)
      .em(3, two)
      .frame(makeModeFrame(1, 1)) // stepped: any length up to 212, from the very next record on
      .em(4, three)
      .em(5, one)
      .frequencies({1, 3, 5, 7}) // a new list with 4 pairs
      .frame(makeModeFrame(1, 0))
      .em(6, std::vector<float>(8, 0.0f))
      .marker(3);
  const auto events = decodeInPieces(capture.bytes(), 1024);
  std::vector<std::string> kept;
  for (const auto &e : events) {
    kept.push_back(e.substr(0, e.find(" pl")));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"list 2", "mode 0", "em t=1", "marker 2", "em t=3", "mode 1",
                                            "em t=4", "em t=5", "list 4", "mode 0", "em t=6", "marker 3"}));
}

TEST(CaptureReader, AFrameWhoseLengthByteIsTheStartCharacter) {
  // A 100-character AUX text gives L = 115 = 's': the length byte must not be taken for framing.
  const std::string text(100, 'x');
  CaptureBuilder capture;
  capture.auxText(0, 2, text).auxText(0, 2, text);
  ASSERT_EQ(capture.bytes()[1], 's');
  for (const size_t piece : {1u, 2u, 3u, 118u, 119u, 1024u}) {
    EXPECT_EQ(decodeInPieces(capture.bytes(), piece).size(), 2u) << "pieces of " << piece;
  }
}

TEST(CaptureReader, DecodedRecordsAndStopCodes) {
  // A decoded EM record (double time) as the last record of a capture.
  std::vector<uint8_t> body{0};
  appendU32(body, 0);
  appendU32(body, static_cast<uint32_t>(std::bit_cast<uint64_t>(-1000.0) >> 32));
  appendF32(body, 2.0f);
  appendU16(body, 0);
  appendU16(body, 2);
  appendF32(body, 1.0f);
  appendF32(body, 2.0f);
  CaptureBuilder capture;
  capture.marker(1).frame(makeFrame(0x16, 1, 0, body));
  EXPECT_EQ(decodeInPieces(capture.bytes(), 1024).back(), "em t=-1000 pl=2 st=0 n=2 1 2");

  // A non-zero answer of the sink stops reading at once.
  RecordingSink sink;
  CTulData reader(sink);
  CaptureBuilder stop;
  stop.lineStart(999).marker(5);
  EXPECT_EQ(reader.feed(stop.bytes().data(), stop.bytes().size(), true), 80);
  EXPECT_EQ(sink.events, (std::vector<std::string>{"line 999"}));
}

TEST(CaptureReader, FilesThatCannotBeRead) {
  test::TempFolder dir;
  RecordingSink sink;
  CTulData reader(sink);
  EXPECT_EQ(reader.readFile(dir.path("missing.cap").string(), nullptr, nullptr), 20);
  EXPECT_NE(reader.error().find("Unable to open input file - Error #2"), std::string::npos) << reader.error();
  EXPECT_EQ(reader.readFile(dir.path().string(), nullptr, nullptr), 20);
  EXPECT_NE(reader.error().find("Error #21"), std::string::npos) << reader.error();
}

} // namespace
} // namespace tul
