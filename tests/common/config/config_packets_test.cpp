/*
 * Tests the byte packets that carry a sensor configuration (CTULConfig) between the acquisition
 * program and the sensor. Hand-built ByteImage byte sequences are compared with the encode*
 * results and fed to applyConfigAnswer (answers) and applyConfigCommand (commands). One test
 * encodes commands, applies them, answers from the result and decodes the answers, so both
 * directions must agree field by field. Malformed input must be refused without touching the
 * target record. frameOf and packetOf wrap a packet in start and end markers with a checksum and
 * take it back out.
 */
#include "common/config/config_packets.h"

#include <gtest/gtest.h>

#include "tests/common/config/byte_image.h"

namespace tul {
namespace {

using test::ByteImage;

// A packet header as the tables number it: length, code, ID, tag, checksum, then byte 6.
ByteImage header(std::uint8_t length, std::uint8_t code, std::uint8_t id = 0) {
  ByteImage b;
  // Six header bytes in all, so the length byte counts header plus body. Tag and checksum stay 0
  // because bare packets carry no checksum; the Frames test shows frameOf filling it.
  b.u8(length).u8(code).u8(id).u8(0).u16(0);
  return b;
}

// One full record, used as the encoders' source and as the value the decoders must reproduce.
CTULConfig sampleSet() {
  CTULConfig s;
  // Fields in order: TULtype, fs, nfs, LH, rcoil, rfet, rbatt, v, imax, gfact and pwln, the order
  // the settings dump lists them.
  s.sSystemcfg = SYSTEMCFG{'3', 96000, 2, 150.5f, 1.25f, 0.5f, 0.25f, 12.5f, 8.0f, 1.75f, 0.9f};
  s.baseperiod = 25;
  s.baseperiodaver = 12;
  s.spareInt1 = 7;
  s.spareInt2 = 9;
  s.RxFreqArray = {1, 3, 5, 7};
  // Three transmit entries against four receive entries, so a mixed-up receive and transmit packet
  // shows as a count mismatch.
  s.TxFreqArray = {1, 3, 5};
  // The receive-frequency answer writes both RxFreqArray and correction.aFreq, so the round trip
  // only compares equal if these hold the same list.
  s.correction.aFreq = s.RxFreqArray;
  s.correction.aCoefIP = {1.0f, 1.5f, 2.0f, 2.5f};
  s.correction.aCoefQ = {-1.0f, -1.5f, -2.0f, -2.5f};
  s.correction.aOffsetIP = {0.1f, 0.2f, 0.3f, 0.4f};
  s.correction.aOffsetQ = {5.0f, 6.0f, 7.0f, 8.0f};
  s.label = "Field unit 7";
  s.bxGain = 5;
  s.rxGain = 10;
  s.movmean = 4;
  s.movmedian = 9;
  // TxIcal, then TxErrThres. 0.05 is below the 0.9 cap that the 0x7B cases show.
  s.sMisccfg = MISCCFG{0.98f, 0.05f};
  s.freqMode = 1;
  s.OMMode = 2;
  return s;
}

// Shared by the 0x15 command and the 0x23 answer, so both use one body. Length 48 = 6 header + 1
// zero byte + 1 type byte + 2 × 4 integers + 8 × 4 floats.
ByteImage systemImage(std::uint8_t code) {
  ByteImage b = header(48, code);
  b.u8(0).u8('3').i32(96000).i32(2);
  b.f32(150.5f).f32(1.25f).f32(0.5f).f32(0.25f).f32(12.5f).f32(8.0f).f32(1.75f).f32(0.9f);
  return b;
}

TEST(ConfigPackets, CommandsMatchTheirTables) {
  const CTULConfig s = sampleSet();
  // List body: a zero u16, a u32 count, then one i32 per entry. 6 + 2 + 4 + 4 × 4 = 28.
  ByteImage list = header(28, 0x17);
  list.u16(0).u32(4).i32(1).i32(3).i32(5).i32(7);
  ByteImage tx = header(24, 0x18);
  tx.u16(0).u32(3).i32(1).i32(3).i32(5);
  ByteImage offsets = header(28, 0x30);
  offsets.u16(0).u32(4).f32(5.0f).f32(6.0f).f32(7.0f).f32(8.0f);
  // The label field is 20 bytes. The 12 characters of "Field unit 7" are padded with 8 zeros, and
  // 6 + 20 = 26.
  ByteImage label = header(26, 0x42);
  label.text("Field unit 7").zeros(8);
  // A 26-letter label keeps its first 19 letters and ends with a zero byte in the twentieth.
  ByteImage longLabel = header(26, 0x42);
  longLabel.text("ABCDEFGHIJKLMNOPQRS").u8(0);
  // The second encodeBasePeriod argument lands in the u16 after the base period. This case passes
  // 1 directly, then 6 zero bytes follow: 6 + 2 + 2 + 6 = 16.
  ByteImage base = header(16, 0x16);
  base.u16(25).u16(1).zeros(6);
  // Bx gain first, then Rx gain, one byte each.
  ByteImage gains = header(8, 0x59);
  gains.u8(5).u8(10);
  // Moving mean, then moving median, as u16 values.
  ByteImage filters = header(10, 0x71);
  filters.u16(4).u16(9);
  ByteImage monitoring = header(16, 0x7B);
  monitoring.u16(0).f32(0.98f).f32(0.05f);
  // Thresholds of 1.2 and 1.0 both come out as 0.9, the expected bytes for the two capped cases
  // below.
  ByteImage capped = header(16, 0x7B);
  capped.u16(0).f32(0.98f).f32(0.9f);
  // The frequency mode packet carries 0xFF in its ID byte, unlike every other command here.
  ByteImage mode = header(8, 0x7F, 0xFF);
  mode.u16(1);

  // Each entry holds a name printed on failure, then the encoder result and the expected bytes.
  const std::pair<const char *, std::pair<ConfigPacket, std::vector<std::uint8_t>>> cases[] = {
      {"0x15", {encodeSystemParameters(s.sSystemcfg), systemImage(0x15).bytes}},
      {"0x16 (stepped mode sends 1)", {encodeBasePeriod(s.baseperiod, 1), base.bytes}},
      {"0x17", {encodeFrequencyList(kCmdReceiveFrequencies, s.RxFreqArray), list.bytes}},
      {"0x18", {encodeFrequencyList(kCmdTransmitFrequencies, s.TxFreqArray), tx.bytes}},
      {"0x30", {encodeCorrectionValues(kCmdCorrectionOffsetQ, s.correction.aOffsetQ, 4), offsets.bytes}},
      {"0x42", {encodeLabel(s.label), label.bytes}},
      {"0x42 cut to 19", {encodeLabel("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), longLabel.bytes}},
      {"0x59", {encodeGains(s.bxGain, s.rxGain), gains.bytes}},
      {"0x71", {encodeMovingFilters(s.movmean, s.movmedian), filters.bytes}},
      {"0x7B", {encodeTxMonitoring(s.sMisccfg), monitoring.bytes}},
      {"0x7B threshold 1.2", {encodeTxMonitoring(MISCCFG{0.98f, 1.2f}), capped.bytes}},
      {"0x7B threshold 1.0", {encodeTxMonitoring(MISCCFG{0.98f, 1.0f}), capped.bytes}},
      {"0x7F", {encodeFrequencyMode(s.freqMode), mode.bytes}},
  };
  for (const auto &[name, packets] : cases) {
    EXPECT_EQ(packets.first, packets.second) << name;
  }
}

// The row count argument, not the list size, sets the count. One value sent with 3 rows is padded
// with zeros, and three values sent with 1 row keep only the first.
TEST(ConfigPackets, CorrectionValuesAreSentWithTheRowCount) {
  ByteImage padded = header(24, 0x27);
  padded.u16(0).u32(3).f32(1.0f).f32(0.0f).f32(0.0f);
  const std::vector<float> shortList = {1.0f};
  EXPECT_EQ(encodeCorrectionValues(kCmdCorrectionCoefIP, shortList, 3), padded.bytes);
  ByteImage cut = header(16, 0x28);
  cut.u16(0).u32(1).f32(1.0f);
  const std::vector<float> longList = {1.0f, 2.0f, 3.0f};
  EXPECT_EQ(encodeCorrectionValues(kCmdCorrectionCoefQ, longList, 1), cut.bytes);
}

// Answer codes differ from command codes (0x23 answers with the 0x15 body, for example), and
// answers carry sensor ID 1.
TEST(ConfigPackets, AnswersFromHandBuiltImages) {
  CTULConfig set;
  ASSERT_EQ(applyConfigAnswer(systemImage(0x23).bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.sSystemcfg, sampleSet().sSystemcfg);

  // Body: two zero bytes, then u16 base period, averaging, an unused u16, spareInt1 and spareInt2.
  ByteImage base = header(18, 0x24, 1);
  base.u8(0).u8(0).u16(25).u16(0xFFFF).u16(0).u16(7).u16(9); // averaging factor -1
  ASSERT_EQ(applyConfigAnswer(base.bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.baseperiod, 25);
  // An averaging factor read as -1 is stored as 1.
  EXPECT_EQ(set.baseperiodaver, 1);
  EXPECT_EQ(set.spareInt1, 7);
  EXPECT_EQ(set.spareInt2, 9);

  ByteImage rx = header(20, 0x25, 1);
  rx.u16(0).u32(2).i32(3).i32(7);
  ASSERT_EQ(applyConfigAnswer(rx.bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.RxFreqArray, (std::vector<std::int32_t>{3, 7}));
  EXPECT_EQ(set.correction.aFreq, (std::vector<std::int32_t>{3, 7}));
  // The fresh record's transmit list stays empty, so the receive answer writes no other list.
  EXPECT_TRUE(set.TxFreqArray.empty());

  ByteImage tx = header(16, 0x26, 1);
  tx.u16(0).u32(1).i32(9);
  ASSERT_EQ(applyConfigAnswer(tx.bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.TxFreqArray, (std::vector<std::int32_t>{9}));

  // Member pointers let one loop check that each answer code 0x33 to 0x36 fills its own correction
  // column.
  const std::pair<std::uint8_t, std::vector<float> CORRECTION::*> columns[] = {{0x33, &CORRECTION::aCoefIP},
                                                                               {0x34, &CORRECTION::aCoefQ},
                                                                               {0x35, &CORRECTION::aOffsetIP},
                                                                               {0x36, &CORRECTION::aOffsetQ}};
  // Values 1, 2, 3, 4 give each column different contents, so a code written into the wrong column
  // fails the comparison.
  float value = 1.0f;
  for (const auto &[code, column] : columns) {
    ByteImage values = header(20, code, 1);
    values.u16(0).u32(2).f32(value).f32(-value);
    ASSERT_EQ(applyConfigAnswer(values.bytes, set), AnswerDecode::Applied);
    EXPECT_EQ(set.correction.*column, (std::vector<float>{value, -value})) << int{code};
    value += 1.0f;
  }

  // Body: one zero byte, then the characters. A 23-letter label is stored cut to 19.
  ByteImage label = header(30, 0x40, 1);
  label.u8(0).text("ABCDEFGHIJKLMNOPQRSTUVW");
  ASSERT_EQ(applyConfigAnswer(label.bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.label, "ABCDEFGHIJKLMNOPQRS");
  ByteImage shortLabel = header(27, 0x40, 1);
  // The stored label ends at the first zero byte, giving "Calib".
  shortLabel.u8(0).text("Calib").zeros(14);
  ASSERT_EQ(applyConfigAnswer(shortLabel.bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.label, "Calib");

  ByteImage gains = header(10, 0x5A, 1);
  // Two zero bytes, then Bx gain 2 and Rx gain 5.
  gains.u8(0).u8(0).u8(2).u8(5);
  ASSERT_EQ(applyConfigAnswer(gains.bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.bxGain, 2);
  EXPECT_EQ(set.rxGain, 5);

  ByteImage filters = header(12, 0x72, 1);
  // Moving mean is read from body byte 2 and moving median from body byte 4.
  filters.u8(0).u8(0).u8(3).u8(0).u8(11);
  ASSERT_EQ(applyConfigAnswer(filters.bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.movmean, 3);
  EXPECT_EQ(set.movmedian, 11);

  ByteImage monitoring = header(16, 0x7C, 1);
  monitoring.u16(0).f32(1.125f).f32(0.25f);
  ASSERT_EQ(applyConfigAnswer(monitoring.bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.sMisccfg, (MISCCFG{1.125f, 0.25f}));

  // Answer 0x80 sets freqMode and 0x87 sets OMMode. Both put one byte after a zero u16.
  ByteImage mode = header(9, 0x80, 1);
  mode.u16(0).u8(2);
  ASSERT_EQ(applyConfigAnswer(mode.bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.freqMode, 2);
  ByteImage trigger = header(9, 0x87, 1);
  trigger.u16(0).u8(4);
  ASSERT_EQ(applyConfigAnswer(trigger.bytes, set), AnswerDecode::Applied);
  EXPECT_EQ(set.OMMode, 4);
}

// The sensor side applies the encoded commands, then answers for each code from what it holds, and
// the acquisition side decodes those answers into readBack.
TEST(ConfigPackets, EncodersAndDecodersAgree) {
  const CTULConfig s = sampleSet();

  // Upload as the acquisition program sends it, applied as the sensor applies it.
  CTULConfig sensor;
  const ConfigPacket commands[] = {
      encodeSystemParameters(s.sSystemcfg),
      encodeBasePeriod(s.baseperiod, s.baseperiodaver),
      encodeFrequencyList(kCmdReceiveFrequencies, s.RxFreqArray),
      encodeFrequencyList(kCmdTransmitFrequencies, s.TxFreqArray),
      encodeCorrectionValues(kCmdCorrectionCoefIP, s.correction.aCoefIP, 4),
      encodeCorrectionValues(kCmdCorrectionCoefQ, s.correction.aCoefQ, 4),
      encodeCorrectionValues(kCmdCorrectionOffsetIP, s.correction.aOffsetIP, 4),
      encodeCorrectionValues(kCmdCorrectionOffsetQ, s.correction.aOffsetQ, 4),
      encodeLabel(s.label),
      encodeGains(s.bxGain, s.rxGain),
      encodeMovingFilters(s.movmean, s.movmedian),
      encodeTxMonitoring(s.sMisccfg),
      encodeFrequencyMode(s.freqMode),
  };
  for (const ConfigPacket &p : commands) {
    // p[1] is the command code, printed as a number.
    EXPECT_TRUE(applyConfigCommand(p, sensor)) << int{p[1]};
  }

  // Read back as the sensor answers, decoded as the acquisition program decodes.
  CTULConfig readBack;
  for (ConfigAnswer code :
       {kAnsSystemParameters, kAnsBasePeriod, kAnsReceiveFrequencies, kAnsTransmitFrequencies,
        kAnsCorrectionCoefIP, kAnsCorrectionCoefQ, kAnsCorrectionOffsetIP, kAnsCorrectionOffsetQ, kAnsLabel,
        kAnsGains, kAnsMovingFilters, kAnsTxMonitoring, kAnsFrequencyMode}) {
    // encodeConfigAnswer returns an empty optional for codes it has no answer for, as 0x14 shows
    // further down.
    const auto answer = encodeConfigAnswer(code, sensor);
    ASSERT_TRUE(answer) << int{code};
    EXPECT_EQ(applyConfigAnswer(*answer, readBack), AnswerDecode::Applied) << int{code};
  }
  CTULConfig expected = s;
  expected.OMMode = 0;    // set through another path, answered by 0x87
  expected.spareInt1 = 0; // only the sensor's answer carries these
  expected.spareInt2 = 0;
  EXPECT_EQ(readBack, expected);

  // The answers the simulator gives for what it holds, including the operation mode and spares.
  CTULConfig again;
  // Answering straight from s shows that the base period and operation mode answers carry the
  // spares and OMMode that no command sets.
  for (ConfigAnswer code : {kAnsBasePeriod, kAnsOperationMode}) {
    ASSERT_EQ(applyConfigAnswer(*encodeConfigAnswer(code, s), again), AnswerDecode::Applied);
  }
  EXPECT_EQ(again.OMMode, 2);
  EXPECT_EQ(again.spareInt1, 7);
  EXPECT_EQ(again.spareInt2, 9);
}

TEST(ConfigPackets, MalformedPacketsChangeNothing) {
  ByteImage beyond = header(20, 0x25, 1);
  beyond.u16(0).u32(3).i32(1).i32(3); // count 3, room for 2
  // A count far beyond the bytes present must be refused.
  ByteImage huge = header(16, 0x35, 1);
  huge.u16(0).u32(0xFFFFFFFFu).f32(1.0f);
  // The cut image has a length byte matching its 40 bytes, yet it is too short for the system
  // fields.
  ByteImage shortSystem = systemImage(0x23);
  shortSystem.bytes.resize(40);
  shortSystem.bytes[0] = 40;
  ByteImage lengthByteShort = header(9, 0x5A, 1); // the gains lie behind the length byte's end
  lengthByteShort.u8(0).u8(0).u8(2).u8(5);
  const std::pair<const char *, std::vector<std::uint8_t>> answers[] = {
      {"count beyond the packet", beyond.bytes},
      {"huge count", huge.bytes},
      {"short system parameters", shortSystem.bytes},
      {"fields behind the length byte", lengthByteShort.bytes},
      {"header only", header(7, 0x24, 1).bytes},
      {"three bytes", {3, 0x72, 1}},
  };
  // Each bad answer must also be refused as a command. Comparing with a fresh sampleSet proves
  // that nothing was written partway.
  for (const auto &[name, bytes] : answers) {
    CTULConfig set = sampleSet();
    EXPECT_EQ(applyConfigAnswer(bytes, set), AnswerDecode::Malformed) << name;
    EXPECT_EQ(set, sampleSet()) << name;
    EXPECT_FALSE(applyConfigCommand(bytes, set)) << name;
  }
  CTULConfig set;
  // Code 0x14 and empty input are not configuration answers at all, which is a different result
  // from Malformed.
  EXPECT_EQ(applyConfigAnswer(header(7, 0x14, 1).bytes, set), AnswerDecode::NotConfigAnswer);
  EXPECT_EQ(applyConfigAnswer({}, set), AnswerDecode::NotConfigAnswer);
  EXPECT_FALSE(encodeConfigAnswer(static_cast<ConfigAnswer>(0x14), set));

  // A command claims 5 entries but holds 2. It must be refused before RxFreqArray is touched.
  ByteImage command = header(20, 0x17);
  command.u16(0).u32(5).i32(1).i32(3);
  EXPECT_FALSE(applyConfigCommand(command.bytes, set));
  EXPECT_TRUE(set.RxFreqArray.empty());
}

TEST(ConfigPackets, Frames) {
  // Checksum: 16-bit little-endian words of the packet with the checksum bytes 0, summed and inverted:
  // 0x5908 + 0x0002 + 0x0000 + 0x050A = 0x5E14, inverted 0xA1EB.
  const std::vector<std::uint8_t> frame = frameOf(encodeGains(10, 5), 2);
  EXPECT_EQ(frame, (std::vector<std::uint8_t>{'s', 8, 0x59, 2, 0, 0xEB, 0xA1, 10, 5, 'e'}));
  // An odd length adds its last byte alone: 0x4407 + 0x0001 + 0 + 0x00 -> 0x4408, inverted 0xBBF7.
  const ConfigPacket shortCommand = {7, 0x44, 0, 0, 0, 0, 0};
  EXPECT_EQ(frameOf(shortCommand, 1), (std::vector<std::uint8_t>{'s', 7, 0x44, 1, 0, 0xF7, 0xBB, 0, 'e'}));

  // packetOf strips the markers and returns the packet with its filled-in ID and checksum.
  const auto packet = packetOf(frame);
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (ConfigPacket{8, 0x59, 2, 0, 0xEB, 0xA1, 10, 5}));
  std::vector<std::uint8_t> badEnd = frame;
  badEnd.back() = 'x';
  std::vector<std::uint8_t> badLength = frame;
  badLength[1] = 9;
  std::vector<std::uint8_t> badStart = frame;
  badStart[0] = 'S';
  // Refused cases: wrong end marker, a length byte that disagrees with the frame, a start marker
  // of the wrong case, and a frame too short to hold a header.
  for (const auto &bad : {badEnd, badLength, badStart, std::vector<std::uint8_t>{'s', 1, 'e'}}) {
    EXPECT_FALSE(packetOf(bad));
  }
  // The sensor ID of a frame overwrites the 0xFF the frequency mode packet carries.
  EXPECT_EQ(frameOf(encodeFrequencyMode(1), 3)[3], 3);
}

} // namespace
} // namespace tul
