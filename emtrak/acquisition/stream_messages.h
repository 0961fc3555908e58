// What the sensor link tells its owner (the main frame, or a headless monitor), one struct per kind
// of message, named for what happened. Every handler of StreamOwner runs on the owner's loop thread;
// a message owns its payload, so a handler may keep what it needs by copying or moving it.
#pragma once

#include "emtrak/acquisition/em_record.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tul {

// A command packet from 's' through 'e' (L + 2 bytes). Shared: the command queue, the port's writer
// and the owner that receives a completion may all hold it; it is recycled only when none does.
using Packet = std::vector<uint8_t>;
using PacketRef = std::shared_ptr<Packet>;

// Status-bar panes the link writes to (numbers shared with the front end's status bar).
inline constexpr int kPaneActivity = 31000;
inline constexpr int kPaneSensor = 31003;

// Information-message levels (0 with no text clears the information line).
inline constexpr int kInfoClear = 0;
inline constexpr int kInfoNote = 1;
inline constexpr int kInfoWarning = 2;
inline constexpr int kInfoError = 3;
inline constexpr int kInfoDebug = 4;
inline constexpr int kInfoPleaseWait = 5;

// Message resource numbers of the texts the link shows (the front end may translate by number).
inline constexpr int kTextCommandError = 30814;
inline constexpr int kTextBatteryError = 30816;
inline constexpr int kTextNoResponse = 30819;

// After a parsing pass that put at least one EM data record on the record queue.
struct RecordsQueued {
  size_t queued = 0; // records waiting in the queue when the message was sent
};

// A reply handed to the owner: kind is the delivery code (the reply type, 0xA5 for an AUX record,
// 0x70 for a time-series reply passed on by the command link); bytes hold the 7 header bytes
// (length byte to status byte) followed by the body.
struct ReplyDelivered {
  uint8_t kind = 0;
  std::vector<uint8_t> bytes;
  uint8_t length() const { return bytes.size() > 0 ? bytes[0] : 0; }
  uint8_t type() const { return bytes.size() > 1 ? bytes[1] : 0; }
  uint8_t id() const { return bytes.size() > 2 ? bytes[2] : 0; }
  uint8_t status() const { return bytes.size() > 6 ? bytes[6] : 0; }
  std::span<const uint8_t> body() const {
    return bytes.size() > 7 ? std::span<const uint8_t>(bytes).subspan(7) : std::span<const uint8_t>();
  }
};

// An AUX text record (sensor AUX port, type 0xA5 once decoded).
struct AuxRecordReceived {
  AuxRecord record;
};

// The command in flight was acknowledged (or, for the presence query, its time ran out). The packet
// is the command as sent; for codes 'g', 'h' and '%' its byte 4 carries the reply status.
struct CommandCompleted {
  PacketRef packet;
  uint8_t code() const { return packet && packet->size() > 2 ? (*packet)[2] : 0; }
  uint8_t id() const { return packet && packet->size() > 3 ? (*packet)[3] : 0; }
};

// A power-on or status notice while commands were pending: accepted = true when the sensor powered
// on and the command in flight goes on waiting; false when the notice ended every pending command.
struct PowerNoticeReceived {
  bool accepted = false;
};

struct InformationMessage {
  int level = kInfoClear;
  int durationMs = 0; // -1: until replaced
  std::string text;
  int textId = 0; // resource number of the text, 0 for texts without one
};

struct StatusTextChanged {
  int pane = kPaneActivity;
  std::string text; // empty for the sensor pane's presence notice
};

// A sensor powered on while nothing was pending: the owner runs its set-up sequence again.
struct SetupRestartRequested {};

// The serial device vanished while streaming; the link has been closed and may be opened again.
struct LinkLost {
  std::string reason;
};

class StreamOwner {
public:
  virtual ~StreamOwner() = default;
  virtual void onRecordsQueued(const RecordsQueued &) {}
  virtual void onReplyDelivered(const ReplyDelivered &) {}
  virtual void onAuxRecord(const AuxRecordReceived &) {}
  virtual void onCommandCompleted(const CommandCompleted &) {}
  virtual void onPowerNotice(const PowerNoticeReceived &) {}
  virtual void onInformationMessage(const InformationMessage &) {}
  virtual void onStatusText(const StatusTextChanged &) {}
  virtual void onSetupRestartRequested(const SetupRestartRequested &) {}
  virtual void onLinkLost(const LinkLost &) {}
  // A short tone (reset of the port, "DSP received all data"); headless owners may ignore it.
  virtual void beep(int /*hz*/, int /*ms*/) {}
};

} // namespace tul
