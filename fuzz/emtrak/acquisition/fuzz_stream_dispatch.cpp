// Arbitrary bytes through the stream's parsing pass and on into the reply dispatch and the command
// link, as the receive thread and the owner's thread would take them. Commands are sent and time-outs
// run between the pieces so replies meet every state of the link. Nothing may crash or hang, every
// byte must be accounted for, and every packet the link writes must be a whole frame.
#include "emtrak/acquisition/command_link.h"
#include "emtrak/acquisition/reply_dispatcher.h"
#include "emtrak/acquisition/stream_parser.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

struct Owner final : tul::StreamOwner {
  void onCommandCompleted(const tul::CommandCompleted &m) override {
    if (!m.packet || m.packet->size() < 8) {
      std::abort();
    }
  }
};

struct Sink final : tul::StreamSink {
  void onRecord(tul::EmDataRecord &&record) override {
    if (record.values.size() % 2 != 0 || record.header[1] != tul::kTypeEmRecord) {
      std::abort();
    }
  }
  void onReply(tul::ParsedReply &&reply) override { replies.push_back(std::move(reply)); }
  std::vector<tul::ParsedReply> replies;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const size_t piece = 1 + data[0] % 97;
  Owner owner;
  std::vector<std::function<void()>> posted;
  bool timerRunning = false;
  tul::CommandLink link(
      tul::CommandLinkHooks{
          [](const tul::PacketRef &p) {
            const size_t length = (*p)[1];
            if (p->size() < length + 2 || (*p)[0] != tul::kFrameStart || (*p)[length + 1] != tul::kFrameEnd ||
                tul::frameChecksum(p->data()) != static_cast<uint16_t>((*p)[5] | (*p)[6] << 8)) {
              std::abort();
            }
            return 1;
          },
          [&timerRunning](uint32_t) { timerRunning = true; },
          [&timerRunning] { timerRunning = false; },
          [] { return true; },
          [&posted](std::function<void()> work) { posted.push_back(std::move(work)); },
      },
      owner);
  link.setExpectedSensors(1 + data[1] % 4);
  tul::ReplyDispatcher dispatcher(link, owner);
  tul::StreamParser parser;
  Sink sink;
  uint64_t dropped = 0;
  size_t round = 0;
  for (size_t at = 2; at < size; at += piece, ++round) {
    const size_t n = std::min(piece, size - at);
    if (!parser.append({data + at, n})) {
      dropped += n;
    }
    parser.parse(sink);
    for (const tul::ParsedReply &reply : sink.replies) {
      dispatcher.dispatch(reply);
    }
    sink.replies.clear();
    for (auto &work : posted) {
      work();
    }
    posted.clear();
    // Between pieces: a command (code and ID from the input), and now and then a time-out.
    const uint8_t code = data[at];
    link.sendShortCommand(static_cast<uint8_t>(data[at + n - 1] % 3), 7, code, 0, 0, (code & 1) != 0);
    if (round % 5 == 4 && timerRunning) {
      link.onTimeout();
    }
  }
  const tul::StreamCounters c = parser.counters();
  // Every byte after the two control bytes was taken in or refused, and no more were skipped than taken.
  if (c.bytesReceived + dropped != size - 2 || c.bytesSkipped > c.bytesReceived) {
    std::abort();
  }
  return 0;
}
