// Hands each reply the stream has cut from the link to where the reply table sends it: the owner
// (a copy of header and body), the AUX handling, the sensor-presence record, and the command link's
// reply matching. Runs on the owner's loop thread.
#pragma once

#include "emtrak/acquisition/command_link.h"
#include "emtrak/acquisition/stream_messages.h"
#include "emtrak/acquisition/stream_parser.h"

namespace tul {

class ReplyDispatcher {
public:
  ReplyDispatcher(CommandLink &link, StreamOwner &owner) : link_(link), owner_(owner) {}

  void dispatch(const ParsedReply &reply);

  // Presence as sensor 1 reported it (type 0x63): present flag and the array size it reported.
  bool sensorPresent() const { return sensorPresent_; }
  uint8_t arraySize() const { return arraySize_; }
  void clearPresence();

private:
  CommandLink &link_;
  StreamOwner &owner_;
  bool sensorPresent_ = false;
  uint8_t arraySize_ = 0;
};

} // namespace tul
