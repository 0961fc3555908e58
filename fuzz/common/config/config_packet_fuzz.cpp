// Takes arbitrary bytes as a configuration answer and as a configuration command. Whatever a packet
// sets must encode again into an answer that decodes to the same set.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/config/config_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);
  tul::CTULConfig answered;
  const tul::AnswerDecode decoded = tul::applyConfigAnswer(packet, answered);
  tul::CTULConfig commanded;
  (void)tul::applyConfigCommand(packet, commanded);
  if (decoded != tul::AnswerDecode::Applied || size < 2) {
    return 0;
  }
  const auto code = static_cast<tul::ConfigAnswer>(data[1]);
  const auto reencoded = tul::encodeConfigAnswer(code, answered);
  if (!reencoded) {
    std::abort();
  }
  tul::CTULConfig again;
  if (tul::applyConfigAnswer(*reencoded, again) != tul::AnswerDecode::Applied) {
    std::abort();
  }
  const auto twice = tul::encodeConfigAnswer(code, again);
  if (!twice || *twice != *reencoded) {
    std::abort();
  }
  const std::vector<std::uint8_t> frame = tul::frameOf(*reencoded, 1);
  if (tul::packetOf(frame) == std::nullopt) {
    std::abort();
  }
  return 0;
}
