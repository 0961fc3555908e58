// The command link: commands to the sensors travel one at a time. A command is in flight from the
// moment it is written until its reply (or, for a command to all sensors, the replies of every
// expected sensor) has arrived or its time-out has run out; further commands wait in the queue.
//
// Everything here runs on the owner's loop thread: sends, reply matching (the stream hands replies
// over), time-outs (a loop timer). The link writes through, and times with, the hooks it is given,
// so tests and the fuzzer drive it without a port.
//
// Callers may rely on:
//  - one command in flight; urgent commands go to the front of the queue, others to the back;
//  - no resend is ever made twice for one command: a second time-out ends it (mode 0: error text
//    30819 and the queue is emptied; presence query: completed with the sensors found; '8' and the
//    commands of mode 2: the next command goes);
//  - a packet buffer is reused only when neither the queue, the command in flight, the port's writer
//    nor an owner that kept a completion refers to it.
#pragma once

#include "emtrak/acquisition/stream_messages.h"
#include "emtrak/acquisition/stream_parser.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace tul {

// Milliseconds a command waits for its reply before the resend.
uint32_t commandTimeoutMs(uint8_t code);

// Makes packet buffers and reuses the storage of old ones. The last kKeep packets made are
// remembered; an older one is recycled once nobody else holds it, else simply forgotten (whoever
// holds it frees it).
class PacketPool {
public:
  static constexpr size_t kKeep = 350;
  // A zeroed packet of L + 2 bytes: 's', L, …, 'e'.
  PacketRef make(uint8_t length);
  size_t recycledCount() const { return recycled_; }

private:
  std::deque<PacketRef> made_;
  std::vector<Packet> spare_;
  size_t recycled_ = 0;
};

struct CommandLinkHooks {
  // Hands the L + 2 bytes of a packet to the port's writer queue; 1 when queued, 0 when refused.
  std::function<int(const PacketRef &)> write;
  std::function<void(uint32_t ms)> startTimer;
  std::function<void()> stopTimer;
  std::function<bool()> connected;
  // Queues a message to run on the loop thread after the current one (the set-up restart).
  std::function<void(std::function<void()>)> post;
};

class CommandLink {
public:
  enum Mode : int {
    kModeNormal = 0,  // a time-out resends once
    kModeWaiting = 1, // the resend was made, or a presence query / time-series download is waiting
    kModeMoveOn = 2,  // a time-out only moves on to the next command
  };

  CommandLink(CommandLinkHooks hooks, StreamOwner &owner) : hooks_(std::move(hooks)), owner_(owner) {}

  // Sensors 1 … n are expected to answer commands to all sensors.
  void setExpectedSensors(int n);
  void setSensorOnePresent(bool present) { sensorOnePresent_ = present; }

  PacketRef makePacket(uint8_t length) { return pool_.make(length); }

  // Builds a short command (L = 6 or 7; byte 7 = parameter when L is 7) and sends it. 0 when the port
  // is not connected or L is below 6.
  int sendShortCommand(uint8_t id, uint8_t length, uint8_t code, uint8_t parameter, uint8_t spareValue,
                       bool urgent);
  // Writes the ID and the checksum into the packet, then queues it or puts it in flight. 1 when
  // queued, the writer's result when written, 0 when refused (empty packet: an information message).
  int send(uint8_t id, const PacketRef &packet, bool urgent);
  // A 6-byte command to all sensors put in flight at once, ahead of the queue, with its own
  // time-out; a missing reply only moves on. False when the port is not connected.
  bool sendImmediate(uint8_t code, uint32_t timeoutMs);

  // A reply that acknowledges code (255: the code of the command in flight).
  void onAcknowledged(uint8_t code, const ParsedReply &reply);
  // A power-on or status notice (type 0x01).
  void onPowerNotice(const ParsedReply &reply);
  // The command timer ran out.
  void onTimeout();

  // End of streaming: stops the timer, ends the command in flight and empties the queue.
  void stop();
  void clearQueue() { queue_.clear(); }

  const PacketRef &inFlight() const { return inFlight_; }
  bool inFlightFlag() const { return inFlightFlag_; }
  int mode() const { return mode_; }
  size_t queued() const { return queue_.size(); }
  uint32_t expectedMask() const { return expectedMask_; }
  uint32_t answeredMask() const { return answeredMask_; }
  const PacketPool &pool() const { return pool_; }

private:
  int putInFlight(const PacketRef &packet, bool fromQueue, uint32_t timeoutMs, int mode);
  void takeNext();
  int writeInFlight();
  void complete(uint8_t replyStatus);
  void info(int level, int durationMs, std::string text, int textId = 0);
  void status(std::string text);

  CommandLinkHooks hooks_;
  StreamOwner &owner_;
  PacketPool pool_;
  std::deque<PacketRef> queue_;
  PacketRef inFlight_;
  bool inFlightFlag_ = false;
  int mode_ = kModeNormal;
  uint32_t expectedMask_ = 0;
  uint32_t answeredMask_ = 0;
  bool sensorOnePresent_ = false;
};

// Fills the %1, %2 … inserts of a message text.
std::string insertArguments(std::string_view text, std::initializer_list<std::string_view> args);

} // namespace tul
