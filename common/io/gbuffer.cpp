/*
 * Implements the offset rules of CGBuffer: write appends, sliding unread bytes to the front only
 * when that makes room, and read and consume advance the read offset, resetting both offsets once
 * everything is read.
 */
#include "common/io/gbuffer.h"

#include <cstring>

namespace tul {

void CGBuffer::resize(size_t capacity) {
  data_.assign(capacity, 0);
  read_ = write_ = 0;
}

bool CGBuffer::write(const uint8_t *bytes, size_t n) {
  if (read_ == write_ && n < data_.size()) {
    read_ = write_ = 0;
  }
  const size_t tail = data_.size() - write_;
  if (n > tail) {
    // Example: capacity 8, read 3, write 6, n 4: tail 2 plus 3 read bytes fits, so 3 bytes move
    // and writing starts at 3.
    if (n > tail + read_ || read_ == 0) {
      return false;
    }
    const size_t pending = write_ - read_;
    std::memmove(data_.data(), data_.data() + read_, pending);
    read_ = 0;
    write_ = pending;
  }
  if (n > 0) {
    std::memcpy(data_.data() + write_, bytes, n);
    write_ += n;
  }
  return true;
}

bool CGBuffer::read(uint8_t *out, size_t n) {
  if (n > write_ - read_) {
    return false;
  }
  if (n > 0) {
    std::memcpy(out, data_.data() + read_, n);
  }
  // Advancing is left to consume so the offset reset lives in one place.
  return consume(n);
}

bool CGBuffer::peek(size_t offset, uint8_t *out, size_t n) const {
  // Two comparisons instead of offset + n, so a huge n cannot wrap around.
  if (offset > write_ - read_ || n > write_ - read_ - offset) {
    return false;
  }
  if (n > 0) {
    std::memcpy(out, data_.data() + read_ + offset, n);
  }
  return true;
}

bool CGBuffer::consume(size_t n) {
  if (n > write_ - read_) {
    return false;
  }
  read_ += n;
  if (read_ == write_) {
    read_ = write_ = 0;
  }
  return true;
}

} // namespace tul
