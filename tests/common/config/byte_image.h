// Builds little-endian byte images in tests, field by field, from the documented layouts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tul::test {

// Each call appends to `bytes` and returns *this, so fields chain in layout order; multi-byte
// values go low byte first, so u16(0x1234) appends 0x34 then 0x12.
class ByteImage {
public:
  ByteImage &u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  ByteImage &u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    return u8(static_cast<std::uint8_t>(v >> 8));
  }
  ByteImage &u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    return u16(static_cast<std::uint16_t>(v >> 16));
  }
  ByteImage &i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  // Copies the float's bit pattern with memcpy, so sign, infinities and NaN bits reach the image
  // unchanged.
  ByteImage &f32(float v) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, &v, sizeof raw);
    return u32(raw);
  }
  // Appends the raw characters only, with no terminator and no length prefix; fixed-width fields
  // need zeros() for padding.
  ByteImage &text(const std::string &s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  ByteImage &zeros(std::size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }

  std::vector<std::uint8_t> bytes;
};

} // namespace tul::test
