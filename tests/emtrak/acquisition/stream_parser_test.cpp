/*
 * Builds byte streams from EM data frames and reply frames with the frame helpers, feeds them to
 * StreamParser in pieces, and checks what reaches a collecting sink. The checks cover records and
 * replies as well as the parser's counters: bytes received and skipped, bad frames, sync losses,
 * lost records and malformed replies. Splitting one stream at every piece size checks that frames
 * cut across appends come out the same. The last test passes delivered replies to the packet
 * handler and reads back its per-sensor lists.
 */
#include "emtrak/acquisition/packet_handler.h"
#include "emtrak/acquisition/stream_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

// A count of -1 means the number of values; an explicit count lets a frame claim an N that its
// values do not match. Power-line value and word are fixed.
Bytes emFrame(uint8_t id, std::vector<float> values, int16_t count = -1, uint64_t time = 1000) {
  EmData d;
  d.timeUs = time;
  d.powerLine = 49.5f;
  d.word = 0x1234;
  d.count = count >= 0 ? count : static_cast<int16_t>(values.size());
  d.values = std::move(values);
  return makeEmDataFrame(id, 0, d);
}

struct Collected final : StreamSink {
  void onRecord(EmDataRecord &&r) override { records.push_back(std::move(r)); }
  void onReply(ParsedReply &&r) override { replies.push_back(std::move(r)); }
  std::vector<EmDataRecord> records;
  std::vector<ParsedReply> replies;
};

// Feeds the stream in pieces of the given size, parsing after each piece.
Collected feed(const Bytes &stream, size_t piece, StreamCounters *counters = nullptr) {
  // Uses a fresh parser for each call and parses after every piece, so a frame may be cut at any
  // point between appends.
  StreamParser parser;
  Collected out;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    EXPECT_TRUE(parser.append({stream.data() + at, n}));
    parser.parse(out);
  }
  if (counters != nullptr) {
    *counters = parser.counters();
  }
  return out;
}

TEST(StreamParser, RecordsAndRepliesSplitAtEveryBytePosition) {
  const Bytes ack = makeFrame(kTypeAcknowledge, 1, 0, Bytes{0x44});
  const Bytes firmware = makeFrame(0x73, 2, 0, Bytes{'D', 'S', 'P', 'V', '6'});
  const Bytes stream =
      concat({emFrame(1, {1, 2, 3, 4}), ack, emFrame(2, {5, 6}), firmware, emFrame(1, {7, 8})});
  // Tries every piece size from 1 byte to the whole stream; no byte may be skipped at any size.
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    StreamCounters counters;
    const Collected out = feed(stream, piece, &counters);
    ASSERT_EQ(out.records.size(), 3u) << "piece " << piece;
    ASSERT_EQ(out.replies.size(), 2u) << "piece " << piece;
    EXPECT_EQ(counters.bytesReceived, stream.size());
    EXPECT_EQ(counters.bytesSkipped, 0u);
  }
  const Collected out = feed(stream, stream.size());
  // Records: header copied with type 0x16 and length + 4, values, per-sensor sequence numbers.
  EXPECT_EQ(out.records[0].header[0], 36 + 4);
  EXPECT_EQ(out.records[0].header[1], kTypeEmRecord);
  EXPECT_EQ(out.records[0].id(), 1);
  EXPECT_EQ(out.records[0].time, 1000.0);
  EXPECT_EQ(out.records[0].word, 0x1234);
  EXPECT_EQ(out.records[0].values, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(out.records[0].sequence, 0u);
  EXPECT_EQ(out.records[1].sequence, 0u) << "sensor 2 counts its own records";
  EXPECT_EQ(out.records[2].sequence, 1u);
  EXPECT_EQ(out.replies[0].kind, ParsedReply::Kind::Acknowledge);
  EXPECT_EQ(out.replies[0].body, Bytes{0x44});
  EXPECT_EQ(out.replies[1].kind, ParsedReply::Kind::Deliver);
  EXPECT_EQ(out.replies[1].acknowledges, 0x73);
  EXPECT_EQ(out.replies[1].body, (Bytes{'D', 'S', 'P', 'V', '6'}));
}

TEST(StreamParser, BadBytesCostCountsButNeverTheValidFrameAfterThem) {
  const Bytes good = emFrame(1, {1, 2});
  // badFrames is the least each case must add; garbage without 's' needs to add none.
  struct Case {
    const char *what;
    Bytes bad;
    uint64_t badFrames;
  };
  const Case cases[] = {
      {"garbage without 's'", {0x00, 0xFF, 0x42, 0x10}, 0},
      {"an 's' without its 'e'", {'s', 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 'x'}, 1},
      {"a length below the header", {'s', 2, 'e', 0}, 1},
      {"a cut frame: 's', L and part of a header",
       {'s', 30, 0x14, 1, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       1},
  };
  for (const Case &c : cases) {
    for (size_t piece : {1u, 3u, 64u, 512u}) {
      StreamCounters counters;
      // Each bad run precedes a good frame twice, so a resync is needed both at the stream start
      // and right after a record.
      const Collected out = feed(concat({c.bad, good, c.bad, good}), piece, &counters);
      EXPECT_EQ(out.records.size(), 2u) << c.what << ", piece " << piece;
      EXPECT_EQ(counters.badFrames >= c.badFrames, true) << c.what;
      EXPECT_GT(counters.bytesSkipped, 0u) << c.what;
      EXPECT_GE(counters.syncLosses, 1u) << c.what;
    }
  }
}

TEST(StreamParser, ALengthPointingPastTheBufferWaitsThenResyncs) {
  // An 's' whose length announces 250 bytes with only a short valid frame behind it: the parser waits
  // for more data (the frame is not lost), and once the announced end is there and is not 'e', the
  // valid frame inside is found.
  const Bytes good = emFrame(1, {1, 2});
  Bytes stream = {'s', 250, 0x14};
  stream.insert(stream.end(), good.begin(), good.end());
  StreamParser parser;
  Collected out;
  ASSERT_TRUE(parser.append(stream));
  parser.parse(out);
  EXPECT_TRUE(out.records.empty()) << "cannot decide before the announced end has arrived";
  // 260 zero bytes carry the stream past the announced end of 250, where no 'e' is found. The
  // parser drops that 's', finds the frame inside, and counts one bad frame.
  const Bytes filler(260, 0);
  ASSERT_TRUE(parser.append(filler));
  parser.parse(out);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(parser.counters().badFrames, 1u);
}

TEST(StreamParser, EmFramesWithValuesThatAreNotMeasurementsAreLost) {
  const float inf = std::numeric_limits<float>::infinity();
  const Bytes stream =
      concat({emFrame(1, {1, 2, 3, 2e30f}), emFrame(1, {inf, 0}), emFrame(1, {std::nanf(""), 0}),
              emFrame(1, {1, 2, 3, 4}, 6), emFrame(1, {1, 2, 3, 4}, 5), emFrame(1, {1, 2})});
  StreamCounters counters;
  // The first three frames hold 2e30, infinity and NaN. The N=6 frame carries only four values.
  // Those four are lost, while the N=5 frame and the last frame are kept.
  const Collected out = feed(stream, 7, &counters);
  ASSERT_EQ(out.records.size(), 2u) << "N = 5 is checked with 2 pairs and accepted";
  EXPECT_EQ(out.records[0].count, 5);
  EXPECT_EQ(out.records[0].values.size(), 4u);
  // Sequence numbers count only accepted records, so the two kept frames get 0 and 1.
  EXPECT_EQ(out.records[0].sequence, 0u) << "rejected frames are not counted as accepted records";
  EXPECT_EQ(out.records[1].sequence, 1u);
  EXPECT_EQ(counters.lostRecords, 4u);
  EXPECT_EQ(counters.recordsPerSensor[1], 2u);
}

TEST(StreamParser, AuxTextIsCutTo107AndNeverReadPastItsFrame) {
  const std::string text(150, 'G');
  Bytes aux = makeAuxTextFrame(1, 77, 1, text);
  const size_t lengthByteAt = 8 + 7; // the text length byte: body offset 7
  aux[lengthByteAt] = 200;           // announces more than the frame carries
  finishFrame(aux);
  // An AUX frame whose length byte announces 50 characters but carries 5.
  Bytes shortAux = makeAuxTextFrame(2, 0, 4, "$GPGG");
  shortAux[lengthByteAt] = 50;
  finishFrame(shortAux);
  // 13-byte pieces split all three frames across appends. The first text stops at 107 characters
  // although its length byte says 200; the second keeps only the 5 it carries.
  const Collected out = feed(concat({aux, shortAux, emFrame(1, {1, 2})}), 13);
  ASSERT_EQ(out.replies.size(), 2u);
  EXPECT_EQ(out.replies[0].kind, ParsedReply::Kind::Aux);
  EXPECT_EQ(out.replies[0].aux.text, std::string(107, 'G'));
  EXPECT_EQ(out.replies[0].aux.timeUs, 77u);
  EXPECT_EQ(out.replies[0].aux.port, 1);
  EXPECT_EQ(out.replies[0].aux.header[1], kTypeAuxRecord);
  // The header keeps the same rule as EM records: the stored length is the frame's L plus 4.
  EXPECT_EQ(out.replies[0].aux.header[0], aux[1] + 4);
  EXPECT_EQ(out.replies[1].aux.text, "$GPGG");
  EXPECT_EQ(out.records.size(), 1u);
}

TEST(StreamParser, RepliesShorterThanTheirFixedBodyAreCountedNotDelivered) {
  struct Case {
    uint8_t type;
    size_t fixed;
  };
  for (const Case c :
       {Case{kTypeAcknowledge, 1}, Case{0x5A, 3}, Case{0x72, 5}, Case{0x75, 9}, Case{0x65, 3}}) {
    const Bytes tooShort = makeFrame(c.type, 1, 0, Bytes(c.fixed - 1, 0));
    // The longer reply carries four extra bytes; only 0x65 keeps them, and the other types are cut
    // to their fixed length.
    const Bytes longer = makeFrame(c.type, 1, 0, Bytes(c.fixed + 4, 0xAB));
    StreamCounters counters;
    const Collected out = feed(concat({tooShort, longer, emFrame(1, {1, 2})}), 5, &counters);
    ASSERT_EQ(out.replies.size(), 1u) << std::hex << int(c.type);
    EXPECT_EQ(out.replies[0].body.size(), c.type == 0x65 ? c.fixed + 4 : c.fixed) << std::hex << int(c.type);
    // Only the too-short reply is counted as malformed, and it is not delivered.
    EXPECT_EQ(counters.malformedReplies, 1u);
    EXPECT_EQ(out.records.size(), 1u);
  }
}

TEST(StreamParser, TheReplyTableNamesWhatEachTypeAcknowledges) {
  const std::pair<uint8_t, int> table[] = {
      {0x01, -1},   {0x11, -1},   {0x21, 0x12}, {0x23, 0x1D}, {0x24, 0x1E}, {0x25, 0x1F}, {0x26, 0x20},
      {0x29, 0x32}, {0x33, 0x33}, {0x36, 0x36}, {0x40, 0x43}, {0x44, 0x44}, {0x5A, 0x5A}, {0x63, 0x63},
      {0x65, 0x65}, {0x72, 0x72}, {0x73, 0x73}, {0x75, 0x75}, {0x79, 0x79}, {0x7A, 0x7A}, {0x7C, 0x7C},
      {0x80, 0x80}, {0x82, 0x82}, {0x83, -1},   {0x87, 0x87}, {0x99, -1},
  };
  for (const auto &[type, code] : table) {
    EXPECT_EQ(acknowledgedCode(type), code) << std::hex << int(type);
  }
  // Unknown types are passed over without a reply.
  const Collected out = feed(concat({makeFrame(0x99, 1, 0, Bytes{1, 2}), emFrame(1, {1, 2})}), 100);
  EXPECT_TRUE(out.replies.empty());
  EXPECT_EQ(out.records.size(), 1u);
}

TEST(PacketHandler, KeepsCountedListsPerSensorAndIgnoresUnknownSensors) {
  // Built for two sensors: IDs 1 and 2 are accepted, and 0 and 3 are refused below.
  CPacketHandler handler(2);
  auto reply = [](uint8_t type, uint8_t id, uint32_t count, std::vector<float> values) {
    // The body is a status byte, a 32-bit count, then the float values.
    Bytes body = {0};
    appendU32(body, count);
    for (float v : values) {
      appendF32(body, v);
    }
    ReplyDelivered d;
    d.kind = type;
    const Bytes frame = makeFrame(type, id, 0, body);
    // The delivered bytes are the frame without its first and last byte.
    d.bytes.assign(frame.begin() + 1, frame.end() - 1);
    return d;
  };
  EXPECT_TRUE(handler.handleReply(reply(0x35, 2, 3, {0.5f, 1.5f, 2.5f})));
  EXPECT_EQ(handler.table(2, 0x35), (std::vector<float>{0.5f, 1.5f, 2.5f}));
  EXPECT_TRUE(handler.table(2, 0x33).empty());
  EXPECT_TRUE(handler.handleReply(reply(0x7A, 1, 100, {1.0f, 2.0f})))
      << "a count past the body takes what is there";
  EXPECT_EQ(handler.floats(1), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_FALSE(handler.handleReply(reply(0x35, 0, 1, {1.0f})));
  EXPECT_FALSE(handler.handleReply(reply(0x35, 3, 1, {1.0f})));
  // Type 0x73 is refused even for a known sensor.
  EXPECT_FALSE(handler.handleReply(reply(0x73, 1, 1, {1.0f})));

  ReplyDelivered harmonics = reply(0x25, 1, 2, {});
  // For 0x25, the count of 2 is followed by two 32-bit integers, which are read back as integers,
  // not floats.
  appendU32(harmonics.bytes, 9);
  appendU32(harmonics.bytes, 1500);
  EXPECT_TRUE(handler.handleReply(harmonics));
  EXPECT_EQ(handler.integers(1), (std::vector<uint32_t>{9, 1500}));
}

} // namespace
} // namespace tul
