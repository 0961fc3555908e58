// The parsing pass of the data stream: received bytes go into a CGBuffer, frames are cut out of it,
// and each frame is turned into what its type calls for: an EM data record, a reply for the owner, an
// AUX record, an acknowledgement for the command link, a presence or power-on notice. Frames of
// unknown types are passed over.
//
// This is the part of the stream that sees outside bytes, so it is pure: no threads, no port, no
// owner. Callers may rely on:
//  - every byte is either part of a frame, counted as skipped, or still waiting in the buffer;
//  - a valid frame that follows bad bytes (garbage, an 's' without its 'e', a length that points past
//    the buffer) is found;
//  - a reply shorter than the fixed body its type needs is not delivered and counted as malformed;
//    a longer one is delivered with the fixed body only;
//  - records carry a per-sensor sequence number: the count of records of that ID accepted before.
#pragma once

#include "common/frame/frame.h"
#include "common/io/gbuffer.h"
#include "emtrak/acquisition/em_record.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tul {

// The frame types the stream gives meaning to.
inline constexpr uint8_t kReplyPresence = 0x63;
inline constexpr uint8_t kReplyRouterPorts = 0x65;

// What one frame meant.
struct ParsedReply {
  enum class Kind {
    Deliver,     // a reply for the owner (and possibly an acknowledgement)
    Acknowledge, // type 0x20: acknowledges the command code in its body byte
    Presence,    // type 0x63
    PowerNotice, // type 0x01
    Aux,         // type 0x15 (aux holds the record)
  };
  Kind kind = Kind::Deliver;
  std::array<uint8_t, 7> header{}; // length byte to status byte, as received
  std::vector<uint8_t> body;       // the body as the reply table reads it
  int acknowledges = -1;           // command code this reply acknowledges, -1 for none
  AuxRecord aux;

  uint8_t type() const { return header[1]; }
  uint8_t id() const { return header[2]; }
  uint8_t status() const { return header[6]; }
};

struct StreamCounters {
  uint64_t bytesReceived = 0;
  uint64_t bytesSkipped = 0;
  uint64_t syncLosses = 0;
  uint64_t badFrames = 0;
  uint64_t lostRecords = 0;      // 0x14 frames rejected (length mismatch, bad values)
  uint64_t malformedReplies = 0; // replies shorter than their fixed body
  uint64_t overflows = 0;        // received blocks dropped because the buffer was full
  std::array<uint64_t, 256> recordsPerSensor{};
};

class StreamSink {
public:
  virtual ~StreamSink() = default;
  virtual void onRecord(EmDataRecord &&record) = 0;
  virtual void onReply(ParsedReply &&reply) = 0;
};

class StreamParser {
public:
  static constexpr size_t kBufferSize = 4096;

  StreamParser() : buffer_(kBufferSize) {}

  // Appends received bytes; false (and counted as an overflow) when the buffer cannot take them.
  bool append(std::span<const uint8_t> bytes);
  // Cuts every complete frame out of the buffer. Returns the number of records produced.
  size_t parse(StreamSink &sink);

  StreamCounters counters() const;
  void resetCounters();
  // Drops what is buffered (after a port reset): a partial frame will never be completed.
  void clearBuffer() { buffer_.clear(); }

private:
  bool dispatch(std::span<const uint8_t> frame, StreamSink &sink);

  CGBuffer buffer_;
  FrameFinder finder_;
  StreamCounters counters_;
  std::vector<uint8_t> frame_;
};

// The fixed body length a reply type is read with, or -1 when it is read to the frame's end; -2 for
// types that are passed over.
int replyBodyRule(uint8_t type);
// The command code a reply type acknowledges (the body byte for 0x20), or -1.
int acknowledgedCode(uint8_t type);

} // namespace tul
