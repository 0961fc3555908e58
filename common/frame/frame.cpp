/*
 * Builds, checksums and parses sensor-link frames, and extracts whole frames from a CGBuffer that
 * fills as bytes arrive. Builders lay out type, ID, status and body in a vector and call
 * finishFrame last, which sets the length, checksum and end byte from the vector's size.
 * decodeEmData reads a body through FrameView and the little-endian readers. FrameFinder::find
 * only locates a frame and leaves it unread; next reads it out.
 */
#include "common/frame/frame.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace tul {

uint16_t frameChecksum(const uint8_t *frame) {
  const size_t length = frame[1];
  // The L bytes from offset 1 to offset L, as 16-bit little-endian words, checksum bytes as zero.
  uint32_t sum = 0;
  auto byteAt = [frame](size_t offset) -> uint32_t {
    return (offset == 5 || offset == 6) ? 0 : frame[offset];
  };
  size_t offset = 1;
  // Example: L = 7 sums the words at offsets 1-2, 3-4 and 5-6 (zeroed), then offset 7 alone. At
  // most 127 words below 0x10000 cannot overflow 32 bits, and inverting before keeping the low 16
  // bits gives the same result as the wrapped 16-bit sum inverted.
  for (size_t word = 0; word < length / 2; ++word, offset += 2) {
    sum += byteAt(offset) | byteAt(offset + 1) << 8;
  }
  if (length % 2 != 0) {
    sum += byteAt(offset);
  }
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

bool finishFrame(std::vector<uint8_t> &frame) {
  // The size check comes first so that size() - 2 cannot wrap; 8 bytes is the shortest frame, a
  // 6-byte command.
  if (frame.size() < 8 || frame.size() - 2 > kFrameMaxLength) {
    return false;
  }
  frame[0] = kFrameStart;
  frame[1] = static_cast<uint8_t>(frame.size() - 2);
  frame[5] = frame[6] = 0;
  const uint16_t checksum = frameChecksum(frame.data());
  frame[5] = static_cast<uint8_t>(checksum & 0xFF);
  frame[6] = static_cast<uint8_t>(checksum >> 8);
  frame.back() = kFrameEnd;
  return true;
}

std::vector<uint8_t> makeFrame(uint8_t type, uint8_t id, uint8_t status, std::span<const uint8_t> body,
                               uint8_t spare) {
  // 's', the seven header bytes, the body and 'e'. A body over 248 bytes pushes L past 255, and
  // the result is then empty.
  std::vector<uint8_t> frame(9 + body.size());
  frame[2] = type;
  frame[3] = id;
  frame[4] = spare;
  frame[7] = status;
  if (!body.empty()) {
    std::memcpy(frame.data() + 8, body.data(), body.size());
  }
  if (!finishFrame(frame)) {
    return {};
  }
  return frame;
}

std::vector<uint8_t> makeShortCommand(uint8_t id, uint8_t length, uint8_t code, uint8_t parameter,
                                      uint8_t spareValue) {
  if (length != 6 && length != 7) {
    return {};
  }
  std::vector<uint8_t> frame = {kFrameStart, length, code, id, spareValue, 0, 0};
  // With L = 7 the parameter lands at offset 7, where replies carry the status. The fixed size of
  // 8 or 9 bytes always passes finishFrame, so its result is not checked.
  if (length == 7) {
    frame.push_back(parameter);
  }
  frame.push_back(kFrameEnd);
  finishFrame(frame);
  return frame;
}

float readF32(const uint8_t *p) {
  return std::bit_cast<float>(readU32(p));
}

void appendU16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void appendU32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
  }
}

void appendF32(std::vector<uint8_t> &out, float v) {
  appendU32(out, std::bit_cast<uint32_t>(v));
}

void appendTime40(std::vector<uint8_t> &out, uint64_t timeUs) {
  // Example: 0x123456789A goes out as 12 9A 78 56 34; bits above 39 are dropped.
  out.push_back(static_cast<uint8_t>((timeUs >> 32) & 0xFF));
  appendU32(out, static_cast<uint32_t>(timeUs & 0xFFFFFFFFu));
}

uint64_t readTime40(const uint8_t *p) {
  return static_cast<uint64_t>(p[0]) << 32 | readU32(p + 1);
}

std::vector<uint8_t> makeEmDataFrame(uint8_t id, uint8_t status, const EmData &data) {
  std::vector<uint8_t> body;
  body.reserve(13 + 4 * data.values.size());
  appendTime40(body, data.timeUs);
  appendF32(body, data.powerLine);
  appendU16(body, data.word);
  appendU16(body, static_cast<uint16_t>(data.count));
  for (float v : data.values) {
    appendF32(body, v);
  }
  return makeFrame(kTypeEmData, id, status, body);
}

std::vector<uint8_t> makeAuxTextFrame(uint8_t id, uint64_t timeUs, uint16_t port, std::string_view text) {
  // 255 - 7 - 5 - 3 = 240. The body is 8 + n bytes, so 240 characters give L = 255 and the length
  // byte always fits.
  constexpr size_t kTextRoom = kFrameMaxLength - kFrameHeaderSize - 5 - 3;
  if (text.size() > kTextRoom) {
    text = text.substr(0, kTextRoom);
  }
  std::vector<uint8_t> body;
  appendTime40(body, timeUs);
  appendU16(body, port);
  body.push_back(static_cast<uint8_t>(text.size()));
  body.insert(body.end(), text.begin(), text.end());
  return makeFrame(kTypeAuxText, id, 0, body);
}

EmDecodeError decodeEmData(const FrameView &frame, EmData &out) {
  const std::span<const uint8_t> body = frame.body();
  if (body.size() < 13) {
    return EmDecodeError::TooShort;
  }
  const uint8_t *p = body.data();
  out.timeUs = readTime40(p);
  out.powerLine = readF32(p + 5);
  out.word = readU16(p + 9);
  out.count = static_cast<int16_t>(readU16(p + 11));
  // Division truncates: N = 5 gives 2 pairs and needs L = 36, while N = -3 gives -1, which the
  // sign check catches. For a frame of L + 2 bytes, a matching L makes the body exactly 13 + 8 *
  // pairs bytes, so every read below stays inside it.
  const int pairs = out.count / 2;
  if (out.count < 0 || static_cast<int>(frame.length()) - 20 != 8 * pairs) {
    return EmDecodeError::LengthMismatch;
  }
  out.values.resize(static_cast<size_t>(2 * pairs));
  for (size_t k = 0; k < out.values.size(); ++k) {
    const float v = readF32(p + 13 + 4 * k);
    // On any error, out keeps the fields already written.
    if (!std::isfinite(v) || std::fabs(v) >= kEmValueLimit) {
      return EmDecodeError::BadValue;
    }
    out.values[k] = v;
  }
  return EmDecodeError::None;
}

void FrameFinder::noteSkipped(size_t n) {
  counters_.skippedBytes += n;
  // One sync loss is counted per run of skipped bytes; the run ends only when find returns a
  // frame.
  if (!skipping_) {
    ++counters_.syncLosses;
    skipping_ = true;
  }
}

std::optional<uint8_t> FrameFinder::find(CGBuffer &buffer) {
  // Only one 'e' is passed over, and it is not counted as skipped.
  if (buffer.unread() >= 1 && buffer.at(0) == kFrameEnd) {
    buffer.consume(1); // the end byte of the frame before
  }
  for (;;) {
    const std::span<const uint8_t> window = buffer.peek();
    if (window.empty()) {
      return std::nullopt;
    }
    const void *found = std::memchr(window.data(), kFrameStart, window.size());
    const size_t start = found != nullptr
                             ? static_cast<size_t>(static_cast<const uint8_t *>(found) - window.data())
                             : window.size();
    if (start > 0) {
      noteSkipped(start);
      buffer.consume(start);
      if (found == nullptr) {
        return std::nullopt;
      }
    }
    // The 's' is now at the read position.
    if (buffer.unread() < 1 + kFrameHeaderSize) {
      return std::nullopt;
    }
    const uint8_t length = buffer.at(1);
    if (length >= kFrameHeaderSize) {
      if (buffer.unread() < static_cast<size_t>(length) + 2) {
        return std::nullopt;
      }
      if (buffer.at(static_cast<size_t>(length) + 1) == kFrameEnd) {
        skipping_ = false;
        return length;
      }
    }
    // Only the 's' is dropped, so an 's' among the bytes this candidate covered can still start a
    // real frame.
    ++counters_.badFrames;
    noteSkipped(1);
    buffer.consume(1);
  }
}

bool FrameFinder::next(CGBuffer &buffer, std::vector<uint8_t> &frame) {
  const std::optional<uint8_t> length = find(buffer);
  if (!length) {
    return false;
  }
  // Reading L + 2 bytes consumes the frame, so the next search starts after its 'e'.
  frame.resize(static_cast<size_t>(*length) + 2);
  buffer.read(frame.data(), frame.size());
  return true;
}

} // namespace tul
