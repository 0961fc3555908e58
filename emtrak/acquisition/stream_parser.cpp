/*
 * Turns received bytes into records and replies. append stores bytes and counts overflows. parse
 * pulls whole frames through the frame finder, and dispatch turns each frame into an EM data
 * record or a ParsedReply for the sink. replyBodyRule sets how many body bytes each reply type
 * needs and keeps, and acknowledgedCode sets which command a reply answers. counters() merges this
 * class's counts with the finder's.
 */
#include "emtrak/acquisition/stream_parser.h"

#include <algorithm>
#include <cstring>

namespace tul {

namespace {

constexpr int kReadToEnd = -1;
constexpr int kIgnored = -2;
constexpr size_t kAuxFixedBytes = 8; // time stamp (5), port (2), text length (1)

} // namespace

// A positive rule takes exactly that many body bytes and drops the rest, kReadToEnd keeps the
// whole body, and kIgnored drops the frame uncounted. Example: 0x75 with a 12-byte body keeps 9;
// with 8 bytes it is malformed.
int replyBodyRule(uint8_t type) {
  switch (type) {
  case kTypePowerNotice:
    return 0;
  case kTypeAcknowledge:
    return 1;
  case 0x5A:
    return 3;
  case 0x72:
    return 5;
  case 0x75:
    return 9;
  case kReplyRouterPorts: // 3 bytes, then the rest of the frame: at least 3
  case 0x11:
  case 0x21:
  case 0x23:
  case 0x24:
  case 0x25:
  case 0x26:
  case 0x29:
  case 0x33:
  case 0x34:
  case 0x35:
  case 0x36:
  case 0x40:
  case 0x44:
  case kReplyPresence:
  case 0x73:
  case 0x79:
  case 0x7A:
  case 0x7C:
  case 0x80:
  case 0x82:
  case 0x83:
  case 0x87:
    return kReadToEnd;
  default:
    return kIgnored;
  }
}

// Types in the second group answer their own code, while 0x21 answers 0x12; -1 means the reply
// completes no command.
int acknowledgedCode(uint8_t type) {
  switch (type) {
  case 0x21:
    return 0x12;
  case 0x23:
    return 0x1D;
  case 0x24:
    return 0x1E;
  case 0x25:
    return 0x1F;
  case 0x26:
    return 0x20;
  case 0x29:
    return 0x32;
  case 0x40:
    return 0x43;
  case 0x33:
  case 0x34:
  case 0x35:
  case 0x36:
  case 0x44:
  case 0x5A:
  case kReplyPresence:
  case kReplyRouterPorts:
  case 0x72:
  case 0x73:
  case 0x75:
  case 0x79:
  case 0x7A:
  case 0x7C:
  case 0x80:
  case 0x82:
  case 0x87:
    return type;
  default:
    return -1;
  }
}

// A chunk the buffer refuses adds nothing to bytesReceived.
bool StreamParser::append(std::span<const uint8_t> bytes) {
  if (!buffer_.write(bytes)) {
    ++counters_.overflows;
    return false;
  }
  counters_.bytesReceived += bytes.size();
  return true;
}

// Counts only EM data records; replies go to the sink but are not counted.
size_t StreamParser::parse(StreamSink &sink) {
  size_t records = 0;
  while (finder_.next(buffer_, frame_)) {
    if (dispatch(frame_, sink)) {
      ++records;
    }
  }
  return records;
}

bool StreamParser::dispatch(std::span<const uint8_t> bytes, StreamSink &sink) {
  const FrameView frame(bytes);
  const uint8_t type = frame.type();
  if (type == kTypeEmData) {
    EmData data;
    if (decodeEmData(frame, data) != EmDecodeError::None) {
      ++counters_.lostRecords;
      return false;
    }
    EmDataRecord record;
    std::copy_n(bytes.begin() + 1, kFrameHeaderSize, record.header.begin());
    // Length plus 4 and type 0x16, the form the record queue and export expect.
    record.header[0] = static_cast<uint8_t>(record.header[0] + 4);
    record.header[1] = kTypeEmRecord;
    record.time = static_cast<double>(data.timeUs);
    record.powerLine = data.powerLine;
    record.word = data.word;
    record.count = data.count;
    record.values = std::move(data.values);
    // The first record of a sensor gets sequence 0 and the next gets 1.
    uint64_t &accepted = counters_.recordsPerSensor[frame.id()];
    record.sequence = static_cast<uint32_t>(accepted);
    ++accepted;
    sink.onRecord(std::move(record));
    return true;
  }

  ParsedReply reply;
  std::copy_n(bytes.begin() + 1, kFrameHeaderSize, reply.header.begin());
  const std::span<const uint8_t> body = frame.body();

  if (type == kTypeAuxText) {
    // Time stamp, port and text length must all be present before any is read.
    if (body.size() < kAuxFixedBytes) {
      ++counters_.malformedReplies;
      return false;
    }
    reply.kind = ParsedReply::Kind::Aux;
    reply.aux.header = reply.header;
    reply.aux.header[0] = static_cast<uint8_t>(reply.aux.header[0] + 4);
    reply.aux.header[1] = kTypeAuxRecord;
    reply.aux.timeUs = readTime40(body.data());
    reply.aux.port = readU16(body.data() + 5);
    // The length byte may announce more text than the frame carries: only the bytes that are there
    // are taken, never the bytes of the frame that follows.
    const size_t announced = body[7];
    const size_t there = body.size() - kAuxFixedBytes;
    // A length byte of 50 with 20 text bytes present takes 20; kAuxTextMax caps the rest.
    const size_t n = std::min({announced, kAuxTextMax, there});
    reply.aux.text.assign(reinterpret_cast<const char *>(body.data() + kAuxFixedBytes), n);
    reply.body.assign(body.begin(), body.end());
    sink.onReply(std::move(reply));
    // AUX replies are not EM records, so they do not add to parse's count.
    return false;
  }

  const int rule = replyBodyRule(type);
  if (rule == kIgnored) {
    return false;
  }
  // Router-port replies need 3 body bytes; other read-to-end types accept an empty body.
  const size_t needed = rule == kReadToEnd ? (type == kReplyRouterPorts ? 3 : 0) : static_cast<size_t>(rule);
  if (body.size() < needed) {
    ++counters_.malformedReplies;
    return false;
  }
  const size_t take = rule == kReadToEnd ? body.size() : needed;
  reply.body.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(take));
  switch (type) {
  case kTypePowerNotice:
    reply.kind = ParsedReply::Kind::PowerNotice;
    break;
  case kTypeAcknowledge:
    reply.kind = ParsedReply::Kind::Acknowledge;
    // Rule 1 guarantees body[0] exists here.
    reply.acknowledges = reply.body[0];
    break;
  case kReplyPresence:
    reply.kind = ParsedReply::Kind::Presence;
    reply.acknowledges = kReplyPresence;
    break;
  default:
    reply.kind = ParsedReply::Kind::Deliver;
    reply.acknowledges = acknowledgedCode(type);
    break;
  }
  sink.onReply(std::move(reply));
  return false;
}

StreamCounters StreamParser::counters() const {
  StreamCounters c = counters_;
  const FramerCounters &f = finder_.counters();
  // The finder's counts replace whatever these fields held in counters_.
  c.bytesSkipped = f.skippedBytes;
  c.syncLosses = f.syncLosses;
  c.badFrames = f.badFrames;
  return c;
}

// Clears both this class's counts and the finder's, so counters() starts from zero.
void StreamParser::resetCounters() {
  counters_ = {};
  finder_.resetCounters();
}

} // namespace tul
