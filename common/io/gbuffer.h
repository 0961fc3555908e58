// CGBuffer: a linear byte buffer with a read offset and a write offset, used wherever bytes arrive in
// pieces and are cut into frames (the sensor link's receive buffer, the capture reader's window).
//
// The rules are those every frame reader of the suite relies on:
//  - write(n): when the buffer is empty and n is smaller than the capacity, both offsets restart at 0;
//    when the space behind the write offset holds n the bytes are appended; otherwise, when that space
//    plus the space already read holds n and something has been read, the unread bytes move to the
//    front first; otherwise the write is refused and nothing changes.
//  - read(n): refused when fewer than n bytes are unread; when the read offset reaches the write offset
//    both return to 0. Reading 0 bytes succeeds.
// peek()/consume() give the same bytes without copying, for readers that look ahead before deciding.
// Not thread-safe: its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tul {

class CGBuffer {
public:
  explicit CGBuffer(size_t capacity = 0) : data_(capacity) {}

  // Drops the content and sets a new capacity.
  void resize(size_t capacity);
  void clear() { read_ = write_ = 0; }

  size_t capacity() const { return data_.size(); }
  size_t unread() const { return write_ - read_; }
  bool empty() const { return read_ == write_; }
  size_t readOffset() const { return read_; }
  size_t writeOffset() const { return write_; }

  bool write(const uint8_t *bytes, size_t n);
  bool write(std::span<const uint8_t> bytes) { return write(bytes.data(), bytes.size()); }
  bool read(uint8_t *out, size_t n);

  // The unread bytes, valid until the next write, read, consume or resize.
  std::span<const uint8_t> peek() const { return {data_.data() + read_, write_ - read_}; }
  // Copies n bytes starting offset bytes past the read position; false when they are not all there.
  bool peek(size_t offset, uint8_t *out, size_t n) const;
  // Byte at offset past the read position; the caller checks offset < unread().
  uint8_t at(size_t offset) const { return data_[read_ + offset]; }
  // Skips n unread bytes (read without copying); false when fewer than n are unread.
  bool consume(size_t n);

private:
  std::vector<uint8_t> data_;
  size_t read_ = 0;
  size_t write_ = 0;
};

} // namespace tul
