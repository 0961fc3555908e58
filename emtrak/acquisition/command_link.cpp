/*
 * Sends commands to the sensors one at a time and matches replies to them. PacketPool builds the
 * framed packets. send stamps the ID and checksum, then either queues the packet or hands it to
 * putInFlight, which picks a time-out mode, restarts the timer and writes through the hooks.
 * onAcknowledged and onPowerNotice match replies to the command in flight, and for an ID-0 command
 * they wait for every expected sensor. They then call complete, which tells the owner and takes
 * the next queued command. onTimeout resends once or ends the command by mode, and stop clears
 * inFlight_, the queue and the mode shared by all these paths.
 */
#include "emtrak/acquisition/command_link.h"

#include "common/frame/frame.h"
#include "common/io/number_format.h"

namespace tul {

namespace {

constexpr uint8_t kCodeStart = 0x08;
constexpr uint8_t kCodeMarker = 0x00;
constexpr uint8_t kCodeTimeSeries = 'p';
constexpr uint8_t kCodePresence = 'c';
constexpr uint8_t kCodeResetDsp = 'w';
constexpr uint8_t kCodeBattery = 'u';
constexpr uint8_t kCodeStatusRequest = '2';
// Passed to onAcknowledged to stand for the code of the command in flight, which it swaps for byte
// 2 of that packet.
constexpr uint8_t kCodeInFlight = 255;
// The width of both masks: only sensor IDs 1 to 32 have a bit.
constexpr size_t kMaskBits = 32;

// For these codes complete copies the reply status into byte 4 of the packet, so the owner finds
// it in CommandCompleted.
bool repliesWithStatusInByte4(uint8_t code) {
  return code == 'g' || code == 'h' || code == '%';
}

// The bit of a sensor in the expected and answered masks; 0 for IDs the masks cannot hold.
uint32_t sensorBit(uint8_t id) {
  // ID 3 gives 0x4 and ID 32 gives 0x80000000; IDs 0 and 33 give 0, so their replies never add to
  // answeredMask_.
  return id >= 1 && id <= kMaskBits ? 1u << (id - 1) : 0u;
}

} // namespace

// Codes not listed wait 1000 ms; 'p' waits 300000 ms and 'd' waits 60000 ms.
uint32_t commandTimeoutMs(uint8_t code) {
  switch (code) {
  case 0x08:
  case '$':
  case '%':
  case '&':
  case '3':
  case '4':
  case '5':
  case '6':
  case 's':
    return 10000;
  case 'd':
    return 60000;
  case 'p':
    return 300000;
  default:
    return 1000;
  }
}

// Each %1 to %9 is replaced by the argument at that position; an insert without an argument
// vanishes, and '%' followed by anything else is copied. Example: "ID=%1!" with {"7"} gives
// "ID=7!".
std::string insertArguments(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '%' && k + 1 < text.size() && text[k + 1] >= '1' && text[k + 1] <= '9') {
      const size_t index = static_cast<size_t>(text[k + 1] - '1');
      if (index < args.size()) {
        out.append(*(args.begin() + index));
      }
      // Skips the digit, which was consumed with the '%'.
      ++k;
    } else {
      out.push_back(text[k]);
    }
  }
  return out;
}

// First shrinks made_ below kKeep. A dropped packet that nobody else holds gives its storage to
// spare_; others are just forgotten. A length L yields L + 2 zeroed bytes, so L = 6 gives 8 bytes
// with the end byte at index 7.
PacketRef PacketPool::make(uint8_t length) {
  while (made_.size() >= kKeep) {
    PacketRef oldest = std::move(made_.front());
    made_.pop_front();
    // After the move out of made_ only this local reference counts, so no queue, writer or owner
    // still holds it.
    if (oldest.use_count() == 1) {
      spare_.push_back(std::move(*oldest));
      ++recycled_;
    }
  }
  Packet storage;
  if (!spare_.empty()) {
    storage = std::move(spare_.back());
    spare_.pop_back();
  }
  // assign resizes and zeroes reused storage, so nothing of the earlier packet survives.
  storage.assign(static_cast<size_t>(length) + 2, 0);
  storage[0] = kFrameStart;
  storage[1] = length;
  storage.back() = kFrameEnd;
  PacketRef packet = std::make_shared<Packet>(std::move(storage));
  made_.push_back(packet);
  return packet;
}

// n is capped at 32; n = 3 gives mask 0b111, and n <= 0 gives 0, so no sensor is expected.
void CommandLink::setExpectedSensors(int n) {
  expectedMask_ = 0;
  for (int id = 1; id <= n && id <= static_cast<int>(kMaskBits); ++id) {
    expectedMask_ |= sensorBit(static_cast<uint8_t>(id));
  }
}

void CommandLink::info(int level, int durationMs, std::string text, int textId) {
  owner_.onInformationMessage(InformationMessage{level, durationMs, std::move(text), textId});
}

void CommandLink::status(std::string text) {
  owner_.onStatusText(StatusTextChanged{kPaneActivity, std::move(text)});
}

// Byte 7 is written only when L >= 7, because with L = 6 index 7 is the end byte. The ID and
// checksum come later, in send.
int CommandLink::sendShortCommand(uint8_t id, uint8_t length, uint8_t code, uint8_t parameter,
                                  uint8_t spareValue, bool urgent) {
  if (!hooks_.connected() || length < 6) {
    return 0;
  }
  PacketRef packet = pool_.make(length);
  (*packet)[2] = code;
  (*packet)[4] = spareValue;
  if (length >= 7) {
    (*packet)[7] = parameter;
  }
  return send(id, packet, urgent);
}

int CommandLink::send(uint8_t id, const PacketRef &packet, bool urgent) {
  // A null packet, one under 2 bytes, or L = 0 is refused before any byte is written.
  if (!packet || packet->size() < 2 || (*packet)[1] == 0) {
    info(kInfoDebug, 5000, "ERROR: Empty Command Packet");
    return 0;
  }
  const size_t length = (*packet)[1];
  if (length < kFrameHeaderSize - 1 || packet->size() < length + 2) {
    // A packet must hold its header and its end byte; a shorter one would be written past its end.
    info(kInfoDebug, 5000, "ERROR: Empty Command Packet");
    return 0;
  }
  Packet &bytes = *packet;
  bytes[0] = kFrameStart;
  bytes[3] = id;
  // The checksum is taken after byte 0 and the ID are set and is stored low byte at 5, high byte
  // at 6, the same layout sendImmediate uses.
  const uint16_t checksum = frameChecksum(bytes.data());
  bytes[5] = static_cast<uint8_t>(checksum & 0xFF);
  bytes[6] = static_cast<uint8_t>(checksum >> 8);
  // inFlight_, not the flag, decides whether to queue; a queued packet counts as sent (1).
  if (inFlight_) {
    if (urgent) {
      queue_.push_front(packet);
    } else {
      queue_.push_back(packet);
    }
    return 1;
  }
  // Mode -1 lets putInFlight choose the mode from the command code.
  return putInFlight(packet, false, commandTimeoutMs(bytes[2]), -1);
}

bool CommandLink::sendImmediate(uint8_t code, uint32_t timeoutMs) {
  if (!hooks_.connected()) {
    return false;
  }
  // Byte 3 stays 0 from make, so this goes to all sensors and putInFlight clears answeredMask_;
  // the result of the write is not reported.
  PacketRef packet = pool_.make(6);
  Packet &bytes = *packet;
  bytes[2] = code;
  const uint16_t checksum = frameChecksum(bytes.data());
  bytes[5] = static_cast<uint8_t>(checksum & 0xFF);
  bytes[6] = static_cast<uint8_t>(checksum >> 8);
  putInFlight(packet, false, timeoutMs, kModeMoveOn);
  return true;
}

int CommandLink::writeInFlight() {
  Packet &bytes = *inFlight_;
  // The end byte at index L + 1 is set again before every write, including the resend in
  // onTimeout.
  bytes[static_cast<size_t>(bytes[1]) + 1] = kFrameEnd;
  return hooks_.write(inFlight_);
}

int CommandLink::putInFlight(const PacketRef &packet, bool fromQueue, uint32_t timeoutMs, int mode) {
  inFlight_ = packet;
  hooks_.stopTimer();
  hooks_.startTimer(timeoutMs);
  inFlightFlag_ = true;
  const uint8_t code = (*packet)[2];
  // An explicit mode wins. Otherwise 'c' and 'p' start in waiting mode, which never resends. A '2'
  // taken from the queue only moves on, and everything else gets the one resend.
  if (mode >= 0) {
    mode_ = mode;
  } else if (code == kCodePresence || code == kCodeTimeSeries) {
    mode_ = kModeWaiting;
  } else if (fromQueue && code == kCodeStatusRequest) {
    mode_ = kModeMoveOn;
  } else {
    mode_ = kModeNormal;
  }
  // ID 0 addresses all sensors, so answers are counted afresh for this command.
  if ((*packet)[3] == 0) {
    answeredMask_ = 0;
  }
  const int written = writeInFlight();
  status(format("%u:Wait ACK(%Xh)", (*packet)[3], code));
  return written;
}

// An empty packet at the front ends the in-flight state and leaves the commands behind it queued;
// an empty queue ends it too.
void CommandLink::takeNext() {
  while (!queue_.empty()) {
    PacketRef next = std::move(queue_.front());
    queue_.pop_front();
    if (!next || next->size() < 2 || (*next)[1] == 0) {
      break; // an empty packet ends the in-flight state without sending
    }
    putInFlight(next, true, commandTimeoutMs((*next)[2]), -1);
    return;
  }
  inFlight_.reset();
  inFlightFlag_ = false;
}

// Byte 4 is overwritten before the owner sees the packet. done keeps the packet alive while the
// owner's handler runs, even if that handler resets the link.
void CommandLink::complete(uint8_t replyStatus) {
  Packet &bytes = *inFlight_;
  hooks_.stopTimer();
  mode_ = kModeNormal;
  if (repliesWithStatusInByte4(bytes[2])) {
    bytes[4] = replyStatus;
  }
  const PacketRef done = inFlight_;
  owner_.onCommandCompleted(CommandCompleted{done});
  status(format("%u:ACK'd   (%Xh)", (*done)[3], (*done)[2]));
  // The owner's handler may have reset the link (a port reset empties the queue and ends the command
  // in flight): only move on when the completed command is still the one in flight.
  if (inFlight_ == done) {
    takeNext();
  }
}

// A nonzero status is an error except for code 0x08 or '8' with status 1, for 'g', 'h' and the
// marker, and for 'u' unless the reply itself is of type 'u'. Example: code 0x41 with status 2
// shows "41h, error #2".
void CommandLink::onAcknowledged(uint8_t code, const ParsedReply &reply) {
  if (code == kCodeInFlight && inFlight_) {
    code = (*inFlight_)[2];
  }
  const uint8_t replyStatus = reply.status();
  bool error = replyStatus != 0;
  if ((code == kCodeStart || code == '8') && replyStatus == 1) {
    error = false;
  }
  // A marker's answer carries the marker code in its status byte; it reports no error.
  if (code == 'g' || code == 'h' || code == kCodeMarker) {
    error = false;
  }
  if (code == kCodeBattery) {
    // The battery answer itself (type 'u') reports a failed reading in its status; a plain
    // acknowledgement of 'u' never is an error.
    error = error && reply.type() == kCodeBattery;
  }
  if (error) {
    const std::string idText = format("%u", reply.id());
    const std::string errorText = format("%Xh, error #%d", code, replyStatus);
    if (reply.type() == kCodeBattery) {
      info(kInfoError, 3000, insertArguments("Response from TUL!\nError in reading battery: %1", {errorText}),
           kTextBatteryError);
    } else {
      info(
          kInfoError, 3000,
          insertArguments("Response from TUL ID=%1!\nError in execution of command: %2", {idText, errorText}),
          kTextCommandError);
    }
  }

  // A reply with nothing in flight still starts the next queued command, if any.
  if (!inFlight_) {
    takeNext();
    return;
  }
  const Packet &command = *inFlight_;
  const uint8_t commandCode = command[2];
  // For an ID-0 command, with expected 0b111, replies from sensors 1 and 3 make 0b101 and keep
  // waiting; sensor 2's reply completes it.
  if (commandCode == code && command[3] == 0) {
    answeredMask_ |= sensorBit(reply.id());
    if (answeredMask_ != expectedMask_) {
      return; // more sensors are to answer this command to all sensors
    }
  }
  // Each time-series reply goes to the owner with kind 'p'. If the owner's handler ended or
  // replaced the command in flight, nothing more is done here.
  if (code == kCodeTimeSeries && commandCode == kCodeTimeSeries) {
    if ((*inFlight_)[1] >= 7) {
      (*inFlight_)[7] = replyStatus;
    }
    ReplyDelivered passed;
    passed.kind = kCodeTimeSeries;
    passed.bytes.assign(reply.header.begin(), reply.header.end());
    passed.bytes.insert(passed.bytes.end(), reply.body.begin(), reply.body.end());
    owner_.onReplyDelivered(passed);
    if (!inFlight_ || (*inFlight_)[2] != kCodeTimeSeries) {
      return;
    }
  }
  if (commandCode == code) {
    complete(replyStatus);
  }
}

// A nonzero status drops the queue and the command in flight. On a power-on, a pending 'w' counts
// as acknowledged, another pending command gets a fresh time-out, and with nothing pending a
// set-up restart is posted.
void CommandLink::onPowerNotice(const ParsedReply &reply) {
  hooks_.stopTimer();
  if (reply.status() != 0) {
    inFlightFlag_ = false;
    mode_ = kModeNormal;
    queue_.clear();
    inFlight_.reset();
    owner_.onPowerNotice(PowerNoticeReceived{false});
    return;
  }
  info(kInfoError, 3000, format("Sensor %02u: Power ON ", reply.id()));
  if (inFlight_ && (*inFlight_)[2] == kCodeResetDsp) {
    onAcknowledged(kCodeResetDsp, reply);
  } else if (inFlight_) {
    hooks_.startTimer(commandTimeoutMs((*inFlight_)[2]));
    status("POWER");
    owner_.onPowerNotice(PowerNoticeReceived{true});
  } else {
    StreamOwner &owner = owner_;
    // The posted message holds the owner by reference, so the owner must still exist when it runs.
    hooks_.post([&owner] { owner.onSetupRestartRequested(SetupRestartRequested{}); });
  }
}

// Normal mode resends once and switches to waiting, so a second time-out cannot resend. Waiting
// mode completes a presence query, moves on after '8', and otherwise empties the queue and warns.
// Move-on mode only takes the next command.
void CommandLink::onTimeout() {
  hooks_.stopTimer();
  inFlightFlag_ = false;
  status("Timeout");
  switch (mode_) {
  case kModeNormal:
    // With nothing to resend this behaves like move-on.
    if (!inFlight_ || (*inFlight_)[1] == 0) {
      takeNext();
      return;
    }
    // The one resend.
    inFlightFlag_ = true;
    mode_ = kModeWaiting;
    status(format("%u:Wait ACK(%Xh)", (*inFlight_)[3], (*inFlight_)[2]));
    if ((*inFlight_)[3] == 0) {
      answeredMask_ = 0;
    }
    writeInFlight();
    hooks_.startTimer(commandTimeoutMs((*inFlight_)[2]));
    return;
  case kModeWaiting: {
    const uint8_t code = inFlight_ ? (*inFlight_)[2] : 0;
    if (inFlight_ && code == kCodePresence) {
      // The sensors that answered are all there will be: the presence query completes with them.
      expectedMask_ = sensorOnePresent_ ? 1u : 0u;
      info(kInfoClear, 0, "");
      complete(0);
    } else if (inFlight_ && code == '8') {
      takeNext();
    } else {
      // The flag was already cleared at the top, so the link ends up idle with an empty queue.
      queue_.clear();
      inFlight_.reset();
      mode_ = kModeNormal;
      info(kInfoClear, 0, "");
      info(kInfoWarning, 10000, "Response from TUL was not received.  Check the connection!",
           kTextNoResponse);
    }
    return;
  }
  default:
    mode_ = kModeNormal;
    takeNext();
    return;
  }
}

// Resets the link to its idle state: timer stopped, flag cleared, mode normal and queue emptied.
void CommandLink::stop() {
  hooks_.stopTimer();
  inFlightFlag_ = false;
  mode_ = kModeNormal;
  queue_.clear();
  // Without this a link opened again would queue every command behind one that can never complete.
  inFlight_.reset();
}

} // namespace tul
