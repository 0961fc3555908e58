/*
 * Routes each parsed reply by kind. Power notices and acknowledgements go to the command link, and
 * AUX records to the owner. Presence replies update the presence record and the owner's messages
 * and then reach the link. All other replies go to the owner as a copy of header and body, then to
 * the link when they acknowledge a code.
 */
#include "emtrak/acquisition/reply_dispatcher.h"

#include "common/io/number_format.h"

namespace tul {

// Also clears the link's flag, which decides the mask a timed-out presence query ends with.
void ReplyDispatcher::clearPresence() {
  sensorPresent_ = false;
  arraySize_ = 0;
  link_.setSensorOnePresent(false);
}

void ReplyDispatcher::dispatch(const ParsedReply &reply) {
  switch (reply.kind) {
  case ParsedReply::Kind::PowerNotice:
    link_.onPowerNotice(reply);
    return;
  case ParsedReply::Kind::Acknowledge:
    // An empty body is taken as code 0, the marker code.
    link_.onAcknowledged(reply.body.empty() ? 0 : reply.body[0], reply);
    return;
  case ParsedReply::Kind::Aux:
    owner_.onAuxRecord(AuxRecordReceived{reply.aux});
    return;
  case ParsedReply::Kind::Presence: {
    const uint8_t size = reply.body.empty() ? 0 : reply.body[0];
    // Only sensor 1's reply sets the presence record; other IDs are just reported as ignored.
    if (reply.id() == 1) {
      sensorPresent_ = true;
      arraySize_ = size;
      link_.setSensorOnePresent(true);
    }
    // Sensor 1 reporting size 1 reads "Sensor present"; sensor 2 with size 4 reads "Sensor ID02
    // (of ArrSz=4) found  ..Ignored".
    const std::string text = reply.id() == 1 && size == 1 ? std::string("Sensor present")
                                                          : format("Sensor ID%02u (of ArrSz=%u) found %s",
                                                                   reply.id(), size, " ..Ignored");
    owner_.onInformationMessage(InformationMessage{kInfoPleaseWait, 11000, text, 0});
    owner_.onStatusText(StatusTextChanged{kPaneSensor, {}});
    link_.onAcknowledged(kReplyPresence, reply);
    return;
  }
  case ParsedReply::Kind::Deliver: {
    ReplyDelivered delivered;
    delivered.kind = reply.type();
    delivered.bytes.assign(reply.header.begin(), reply.header.end());
    delivered.bytes.insert(delivered.bytes.end(), reply.body.begin(), reply.body.end());
    if (reply.type() == kReplyRouterPorts && delivered.bytes.size() >= 10) {
      // The port index the mapping answers for is the parameter of the request in flight.
      const PacketRef &command = link_.inFlight();
      if (command && command->size() > 7) {
        // Index 9 is body byte 2 after the 7 header bytes; the 10-byte minimum keeps it inside the
        // copy.
        delivered.bytes[7 + 2] = (*command)[7];
      }
    }
    owner_.onReplyDelivered(delivered);
    // -1 means the reply acknowledges no command.
    if (reply.acknowledges >= 0) {
      link_.onAcknowledged(static_cast<uint8_t>(reply.acknowledges), reply);
    }
    return;
  }
  }
}

} // namespace tul
