/*
 * Tests the command link and reply dispatcher, with the port writer, timer, connection check and
 * work queue replaced by lambdas that record what they get. A command is written at once when
 * nothing is in flight; otherwise it waits in a queue, and urgent commands go to the front. Each
 * write starts the timer with a per-code time-out. Reply frames go through the real stream parser
 * to the dispatcher. The dispatcher matches each reply to the command in flight, completes it,
 * reports errors and notices to the owner, and lets the link write the next queued command.
 * Time-outs are driven by calling onTimeout directly.
 */
#include "emtrak/acquisition/command_link.h"
#include "emtrak/acquisition/reply_dispatcher.h"

#include <gtest/gtest.h>

#include <functional>

namespace tul {
namespace {

using Bytes = std::vector<uint8_t>;

// An owner that writes down what it is told.
struct RecordingOwner final : StreamOwner {
  void onReplyDelivered(const ReplyDelivered &m) override { delivered.push_back(m); }
  void onAuxRecord(const AuxRecordReceived &m) override { aux.push_back(m.record); }
  void onCommandCompleted(const CommandCompleted &m) override {
    // The packet is copied, so later checks do not depend on the link still holding it.
    completed.push_back(*m.packet);
    if (onCompleted) {
      onCompleted(m);
    }
  }
  void onPowerNotice(const PowerNoticeReceived &m) override { powerNotices.push_back(m.accepted); }
  void onInformationMessage(const InformationMessage &m) override { infos.push_back(m); }
  void onStatusText(const StatusTextChanged &m) override { statusTexts.push_back(m.text); }
  void onSetupRestartRequested(const SetupRestartRequested &) override { ++restarts; }

  std::vector<ReplyDelivered> delivered;
  std::vector<AuxRecord> aux;
  std::vector<Bytes> completed;
  std::vector<bool> powerNotices;
  std::vector<InformationMessage> infos;
  std::vector<std::string> statusTexts;
  int restarts = 0;
  // Called on each completion when a test sets it; left empty, it is skipped.
  std::function<void(const CommandCompleted &)> onCompleted;
};

// The command link with a fake port writer and timer: what is written, and when the timer runs.
class CommandLinkTest : public ::testing::Test {
protected:
  // The hooks, in order, write a packet, start the timer, stop it, report the connection and post
  // work for later.
  CommandLinkTest()
      : link(CommandLinkHooks{
                 [this](const PacketRef &p) {
                   // Keeps L + 2 bytes, where L is byte 1 and counts everything after 's' and L.
                   // An L of 7 therefore gives a 9-byte frame.
                   written.emplace_back(p->begin(), p->begin() + (*p)[1] + 2);
                   return 1;
                 },
                 [this](uint32_t ms) { timerMs = ms; },
                 [this] { timerMs = 0; },
                 [this] { return connected; },
                 [this](std::function<void()> work) { posted.push_back(std::move(work)); },
             },
             owner),
        dispatcher(link, owner) {
    // With one expected sensor, a command to sensor 1 completes on its single answer.
    link.setExpectedSensors(1);
  }

  // A reply frame as the parser gives it to the owner thread.
  void reply(uint8_t type, uint8_t id, uint8_t status, Bytes body) {
    // The frame goes through a real StreamParser, so the dispatcher sees the reply exactly as
    // parsed; exactly one reply must come out.
    const Bytes frame = makeFrame(type, id, status, body);
    StreamParser parser;
    struct Sink final : StreamSink {
      void onRecord(EmDataRecord &&) override {}
      void onReply(ParsedReply &&r) override { replies.push_back(std::move(r)); }
      std::vector<ParsedReply> replies;
    } sink;
    parser.append(frame);
    parser.parse(sink);
    ASSERT_EQ(sink.replies.size(), 1u);
    dispatcher.dispatch(sink.replies[0]);
  }
  void ack(uint8_t code, uint8_t id = 1, uint8_t status = 0) { reply(kTypeAcknowledge, id, status, {code}); }
  // Byte 2 of a written frame is the command code; 0 means nothing was written.
  uint8_t lastWrittenCode() const { return written.empty() ? 0 : written.back()[2]; }

  RecordingOwner owner;
  std::vector<Bytes> written;
  uint32_t timerMs = 0;
  // The connection hook reads this flag, so a test can make sends fail by clearing it.
  bool connected = true;
  // Work posted by the link is stored and runs only when a test calls it.
  std::vector<std::function<void()>> posted;
  // link and dispatcher are declared after the members their hooks and constructors use, so those
  // members are built first.
  CommandLink link;
  ReplyDispatcher dispatcher;
};

TEST_F(CommandLinkTest, AShortCommandIsWrittenWithItsChecksumAndEndByte) {
  ASSERT_EQ(link.sendShortCommand(1, 7, 0x44, 0x10, 0x02, false), 1);
  ASSERT_EQ(written.size(), 1u);
  // The layout is 's', L=7, code 0x44, sensor 1, then 0x02 in byte 4, two checksum bytes, 0x10 in
  // byte 7 and 'e'.
  EXPECT_EQ(written[0], (Bytes{'s', 7, 0x44, 1, 0x02, 0xE7, 0xB9, 0x10, 'e'}));
  // 0x44 has no entry of its own in the time-out table, so it gets 1000 ms.
  EXPECT_EQ(timerMs, 1000u);
  EXPECT_EQ(owner.statusTexts.back(), "1:Wait ACK(44h)");

  connected = false;
  EXPECT_EQ(link.sendShortCommand(1, 7, 0x44, 0, 0, false), 0);
  connected = true;
  EXPECT_EQ(link.sendShortCommand(1, 5, 0x44, 0, 0, false), 0) << "L below 6 is refused";
}

TEST_F(CommandLinkTest, OneCommandInFlightTheNextGoesOnlyAfterTheAcknowledgement) {
  link.sendShortCommand(1, 7, 0x44, 0, 0, false);
  link.sendShortCommand(1, 7, 0x73, 0, 0, false);
  // The last argument true makes this command urgent.
  link.sendShortCommand(1, 7, 0x75, 0, 0, true);
  EXPECT_EQ(written.size(), 1u);
  EXPECT_EQ(link.queued(), 2u);
  ack(0x73); // a reply for another code changes nothing
  EXPECT_EQ(written.size(), 1u);
  // A reply of type 0x44 acknowledges code 0x44, so this completes the command in flight.
  reply(0x44, 1, 0, {0, 0, 0, 4, 0, 4, 0});
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(lastWrittenCode(), 0x75) << "the urgent command went to the front of the queue";
  ASSERT_EQ(owner.completed.size(), 1u);
  EXPECT_EQ(owner.completed[0][2], 0x44);
  EXPECT_EQ(owner.statusTexts.back(), "1:Wait ACK(75h)");
  EXPECT_EQ(owner.delivered.size(), 1u) << "the typed reply is delivered as well as matched";
}

TEST_F(CommandLinkTest, ACommandToAllSensorsCompletesWhenEveryExpectedSensorAnswered) {
  link.setExpectedSensors(2);
  link.sendShortCommand(0, 7, 0x08, 0, 0, false);
  // Sensor 2 answers, but sensor 1 is still expected.
  ack(0x08, 2);
  EXPECT_TRUE(owner.completed.empty());
  ack(0x08, 200); // an unknown sensor ID sets no bit
  // ID 0 is the address used to send to all sensors; an answer carrying it does not complete the
  // command either.
  ack(0x08, 0);
  EXPECT_TRUE(owner.completed.empty());
  ack(0x08, 1, 1); // status 1 is success for 0x08
  ASSERT_EQ(owner.completed.size(), 1u);
  EXPECT_TRUE(owner.infos.empty()) << "no error text for status 1 of 0x08";
  // With completion, nothing is left in flight.
  EXPECT_EQ(link.inFlight(), nullptr);
}

TEST_F(CommandLinkTest, ATimeOutResendsOnceThenGivesUpWithTheErrorText) {
  link.sendShortCommand(1, 7, 0x44, 0, 0, false);
  link.sendShortCommand(1, 7, 0x73, 0, 0, false);
  // The first time-out resends the command in flight and restarts its timer.
  link.onTimeout();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], written[0]) << "the same bytes again";
  EXPECT_EQ(link.mode(), CommandLink::kModeWaiting);
  EXPECT_EQ(timerMs, 1000u);
  // The second time-out gives up, dropping the queued 0x73 as well.
  link.onTimeout();
  EXPECT_EQ(written.size(), 2u) << "never a second resend";
  EXPECT_EQ(link.queued(), 0u) << "the queue is emptied";
  EXPECT_EQ(link.inFlight(), nullptr);
  ASSERT_FALSE(owner.infos.empty());
  EXPECT_EQ(owner.infos.back().text, "Response from TUL was not received.  Check the connection!");
  EXPECT_EQ(owner.infos.back().textId, kTextNoResponse);
  EXPECT_EQ(owner.infos.back().level, kInfoWarning);
  EXPECT_EQ(owner.infos.back().durationMs, 10000);

  // A late reply after the give-up does not complete anything, and the link takes new commands.
  ack(0x44);
  // The late 0x44 acknowledgement finds nothing in flight.
  EXPECT_TRUE(owner.completed.empty());
  EXPECT_EQ(link.sendShortCommand(1, 7, 0x73, 0, 0, false), 1);
  EXPECT_EQ(lastWrittenCode(), 0x73);
}

TEST_F(CommandLinkTest, TheResendIsAcknowledgedLikeTheFirstSend) {
  link.sendShortCommand(1, 7, 0x44, 0, 0, false);
  link.onTimeout();
  // The reply to the resend goes through the same path as a first reply: completion, normal mode
  // and a stopped timer.
  reply(0x44, 1, 0, {0, 0, 0, 4, 0, 4, 0});
  ASSERT_EQ(owner.completed.size(), 1u);
  EXPECT_EQ(link.mode(), CommandLink::kModeNormal);
  EXPECT_EQ(timerMs, 0u) << "the timer is stopped";
}

TEST_F(CommandLinkTest, PresenceQueryTimeOutCompletesWithTheSensorsThatAnswered) {
  link.setExpectedSensors(2);
  // 'c' goes to all sensors (ID 0) and holds the link in waiting mode while 0x73 stays queued.
  link.sendShortCommand(0, 7, 'c', 0, 0, false);
  link.sendShortCommand(1, 7, 0x73, 0, 0, false);
  EXPECT_EQ(link.mode(), CommandLink::kModeWaiting);
  // The body {2} is the array size, read back below as arraySize 2.
  reply('c', 1, 0, {2});
  EXPECT_TRUE(owner.completed.empty()) << "sensor 2 has not answered";
  EXPECT_TRUE(dispatcher.sensorPresent());
  EXPECT_EQ(dispatcher.arraySize(), 2);
  EXPECT_EQ(owner.infos.back().text, "Sensor ID01 (of ArrSz=2) found  ..Ignored");
  link.onTimeout();
  ASSERT_EQ(owner.completed.size(), 1u);
  EXPECT_EQ(owner.completed[0][2], 'c');
  // Bit 0 stands for sensor 1: after the time-out, only sensors that answered stay expected.
  EXPECT_EQ(link.expectedMask(), 1u) << "only sensor 1 is expected from now on";
  EXPECT_EQ(lastWrittenCode(), 0x73) << "the queue moves on";
}

TEST_F(CommandLinkTest, TimeOutsPerCode) {
  // Codes missing from the timer table, such as 0x00, 0x07, '2', 0x74 and 0xFF, take 1000 ms.
  const std::pair<uint8_t, uint32_t> table[] = {
      {0x08, 10000}, {'$', 10000},  {'%', 10000}, {'&', 10000}, {'3', 10000}, {'6', 10000}, {'s', 10000},
      {'d', 60000},  {'p', 300000}, {0x00, 1000}, {0x07, 1000}, {'2', 1000},  {0x74, 1000}, {0xFF, 1000},
  };
  for (const auto &[code, ms] : table) {
    EXPECT_EQ(commandTimeoutMs(code), ms) << std::hex << int(code);
  }
}

TEST_F(CommandLinkTest, ErrorRepliesShowTheirTextsAndStillComplete) {
  link.sendShortCommand(1, 7, 0x44, 0, 0, false);
  ack(0x44, 1, 3);
  ASSERT_EQ(owner.infos.size(), 1u);
  EXPECT_EQ(owner.infos[0].text, "Response from TUL ID=1!\nError in execution of command: 44h, error #3");
  EXPECT_EQ(owner.infos[0].textId, kTextCommandError);
  EXPECT_EQ(owner.infos[0].level, kInfoError);
  EXPECT_EQ(owner.infos[0].durationMs, 3000);
  EXPECT_EQ(owner.completed.size(), 1u);

  link.sendShortCommand(1, 7, 'u', 0, 0, false);
  reply('u', 1, 2, Bytes(9, 0));
  EXPECT_EQ(owner.infos.back().text, "Response from TUL!\nError in reading battery: 75h, error #2");
  EXPECT_EQ(owner.infos.back().textId, kTextBatteryError);

  const size_t infos = owner.infos.size();
  // Each quiet code is sent with 5 in byte 4 and 0x80 in byte 7, and is answered with status 0x80.
  for (uint8_t quiet : {uint8_t('g'), uint8_t('h'), uint8_t('u'), uint8_t(0x00)}) {
    link.sendShortCommand(1, 7, quiet, 0x80, 5, false);
    ack(quiet, 1, 0x80);
  }
  EXPECT_EQ(owner.infos.size(), infos)
      << "g, h, a plain acknowledgement of u and marker answers are no errors";
  ASSERT_GE(owner.completed.size(), 4u);
  // The 'g' packet is fourth from the end of the completed list; byte 4 was 5 when sent and now
  // holds 0x80.
  EXPECT_EQ(owner.completed[owner.completed.size() - 4][4], 0x80) << "'g' carries the reply status in byte 4";
}

TEST_F(CommandLinkTest, PowerOnNotices) {
  // A status notice with an error ends everything pending.
  link.sendShortCommand(1, 7, 0x44, 0, 0, false);
  // A later power notice with status 5 clears both the command in flight and this queued one.
  link.sendShortCommand(1, 7, 0x73, 0, 0, false);
  reply(kTypePowerNotice, 1, 5, {});
  EXPECT_EQ(link.inFlight(), nullptr);
  EXPECT_EQ(link.queued(), 0u);
  EXPECT_EQ(owner.powerNotices, std::vector<bool>{false});

  // Power on while a command waits: its timer restarts.
  link.sendShortCommand(1, 7, 0x44, 0, 0, false);
  // The timer is cleared first, so the check below shows that the notice started it again.
  timerMs = 0;
  reply(kTypePowerNotice, 1, 0, {});
  EXPECT_EQ(timerMs, 1000u);
  EXPECT_EQ(owner.powerNotices, (std::vector<bool>{false, true}));
  EXPECT_EQ(owner.statusTexts.back(), "POWER");
  EXPECT_EQ(owner.infos.back().text, "Sensor 01: Power ON ");

  // After a DSP reset the power-on notice is its acknowledgement.
  ack(0x44);
  // A 'w' command is completed by the power-on notice rather than by an acknowledgement.
  link.sendShortCommand(1, 7, 'w', 0, 0, false);
  reply(kTypePowerNotice, 1, 0, {});
  EXPECT_EQ(owner.completed.back()[2], 'w');

  // With nothing pending it asks for the set-up sequence to run again, after the current message.
  EXPECT_EQ(link.inFlight(), nullptr);
  // With nothing in flight, the restart is posted, not run; it happens only when the posted work
  // is called.
  reply(kTypePowerNotice, 1, 0, {});
  EXPECT_EQ(owner.restarts, 0);
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  EXPECT_EQ(owner.restarts, 1);
}

TEST_F(CommandLinkTest, AnImmediateCommandOnlyMovesOnWhenItsReplyIsMissing) {
  link.sendShortCommand(1, 7, 0x44, 0, 0, false);
  // The immediate command is written at once, although 0x44 is in flight, with ID 0 and zero
  // parameters.
  EXPECT_TRUE(link.sendImmediate(9, 1000));
  EXPECT_EQ(written.back(), (Bytes{'s', 6, 9, 0, 0, 0xF9, 0xF6, 'e'}));
  EXPECT_EQ(link.mode(), CommandLink::kModeMoveOn);
  link.sendShortCommand(1, 7, 0x73, 0, 0, false);
  // In MoveOn mode, a time-out writes the next queued command instead of resending.
  link.onTimeout();
  EXPECT_EQ(lastWrittenCode(), 0x73) << "no resend of the immediate command";
  connected = false;
  EXPECT_FALSE(link.sendImmediate(9, 1000));
}

TEST_F(CommandLinkTest, AnEmptyPacketIsRefusedWithAMessage) {
  // L is 0 here, so the packet is refused with a level 4 message shown for 5000 ms.
  PacketRef empty = std::make_shared<Packet>(Packet{'s', 0, 0x44, 0, 0, 0, 0, 'e'});
  EXPECT_EQ(link.send(1, empty, false), 0);
  EXPECT_TRUE(written.empty());
  ASSERT_EQ(owner.infos.size(), 1u);
  EXPECT_EQ(owner.infos[0].text, "ERROR: Empty Command Packet");
  EXPECT_EQ(owner.infos[0].level, 4);
  EXPECT_EQ(owner.infos[0].durationMs, 5000);
  // This packet has three bytes but announces L=40.
  PacketRef truncated = std::make_shared<Packet>(Packet{'s', 40, 0x44});
  EXPECT_EQ(link.send(1, truncated, false), 0) << "a length past the buffer would be written past its end";
}

TEST_F(CommandLinkTest, QueuedPacketsAreNeverRecycledAndCompletionsStayValid) {
  // Far more packets wait than the pool remembers; each must still hold its own code when written.
  link.sendShortCommand(1, 7, 0x01, 0, 0, false);
  for (int k = 0; k < 500; ++k) {
    link.sendShortCommand(1, 7, 0x44, static_cast<uint8_t>(k), 0, false);
  }
  EXPECT_EQ(link.pool().recycledCount(), 0u);
  ack(0x01);
  for (int k = 0; k < 500; ++k) {
    // Byte 7 carries k, so each written packet must still hold its own parameter and come out in
    // queue order.
    ASSERT_EQ(written.back()[7], static_cast<uint8_t>(k)) << "packet " << k;
    ack(0x44);
  }
  // Now nobody holds them: the pool reuses their storage.
  for (int k = 0; k < 400; ++k) {
    link.sendShortCommand(1, 7, 0x44, 0, 0, false);
    ack(0x44);
  }
  EXPECT_GT(link.pool().recycledCount(), 0u);
}

TEST_F(CommandLinkTest, TimeSeriesRepliesArePassedOnAndTheRouterPortIndexIsFilledIn) {
  // The code 'p' is set by hand in a packet from makePacket; the table gives it 300000 ms.
  PacketRef download = link.makePacket(10);
  (*download)[2] = 'p';
  link.send(1, download, false);
  EXPECT_EQ(timerMs, 300000u);
  ack('p', 1, 0);
  ASSERT_EQ(owner.delivered.size(), 1u);
  EXPECT_EQ(owner.delivered[0].kind, 'p');
  EXPECT_EQ(owner.completed.back()[2], 'p');

  link.sendShortCommand(1, 7, 0x65, 2, 0, false);
  // The reply body's third byte, sent as 9, arrives as 2, the parameter of the request; the fourth
  // byte, 1, is left as it was.
  reply(0x65, 1, 0, {9, 9, 9, 1, 2});
  ASSERT_EQ(owner.delivered.size(), 2u);
  EXPECT_EQ(owner.delivered[1].body()[2], 2) << "the third body byte is the port index of the request";
  EXPECT_EQ(owner.delivered[1].body()[3], 1);
}

TEST_F(CommandLinkTest, StopEndsTheCommandInFlightSoALaterLinkCanSend) {
  link.sendShortCommand(1, 7, 0x44, 0, 0, false);
  link.sendShortCommand(1, 7, 0x73, 0, 0, false);
  // After stop, a later command is written at once because nothing is in flight.
  link.stop();
  EXPECT_EQ(link.inFlight(), nullptr);
  EXPECT_EQ(link.queued(), 0u);
  link.sendShortCommand(1, 7, 0x75, 0, 0, false);
  EXPECT_EQ(lastWrittenCode(), 0x75);
}

TEST(MessageInserts, FillNumberedArguments) {
  // %3 has no argument and becomes empty; a % without a digit stays as it is.
  EXPECT_EQ(insertArguments("a %1 b %2 c %3", {"x", "y"}), "a x b y c ");
  EXPECT_EQ(insertArguments("100%", {}), "100%");
}

} // namespace
} // namespace tul
