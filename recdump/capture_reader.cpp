#include "recdump/capture_reader.h"

#include "common/frame/frame.h"
#include "common/io/number_format.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tul {
namespace {

constexpr size_t kHeaderSize = 7;
constexpr size_t kAuxTextLimit = 107;
constexpr size_t kAuxRecordDataLimit = 108;

double readF64(const uint8_t *p) {
  uint64_t bits = 0;
  for (int k = 7; k >= 0; --k) {
    bits = bits << 8 | p[k];
  }
  return std::bit_cast<double>(bits);
}

// Reads a file in 1024-byte chunks through a larger buffer, so a long capture costs few system calls.
class ChunkedFile {
public:
  ~ChunkedFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // errno-style code on failure, 0 on success.
  int open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      return errno;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      return errno;
    }
    if (S_ISDIR(info.st_mode)) {
      return EISDIR;
    }
    size_ = static_cast<uint64_t>(info.st_size);
    return 0;
  }
  uint64_t size() const { return size_; }
  // Fills out with up to n bytes; fewer only at the end of the file. -1 with errno on a read error.
  ssize_t next(uint8_t *out, size_t n) {
    size_t filled = 0;
    while (filled < n) {
      if (position_ == length_) {
        if (eof_) {
          break;
        }
        ssize_t got;
        do {
          got = ::read(fd_, buffer_, sizeof buffer_);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
          return -1;
        }
        if (got == 0) {
          eof_ = true;
          break;
        }
        position_ = 0;
        length_ = static_cast<size_t>(got);
      }
      const size_t take = std::min(n - filled, length_ - position_);
      std::memcpy(out + filled, buffer_ + position_, take);
      filled += take;
      position_ += take;
    }
    return static_cast<ssize_t>(filled);
  }

private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint8_t buffer_[256 * 1024];
  size_t position_ = 0;
  size_t length_ = 0;
  bool eof_ = false;
};

} // namespace

CTulData::CTulData(CaptureSink &sink) : sink_(sink), window_(kWindowSize) {
}

int CTulData::readFile(const std::string &path, const std::function<void(int)> &progress,
                       const std::function<bool()> &cancelled) {
  auto file = std::make_unique<ChunkedFile>();
  if (const int code = file->open(path); code != 0) {
    error_ = format("Unable to open input file - Error #%ld", static_cast<long>(code)) + " (" +
             std::strerror(code) + "): " + path;
    return 20;
  }
  const uint64_t total = file->size() / kChunkSize + 1;
  uint64_t chunks = 0;
  int lastPercent = -1;
  uint8_t chunk[kChunkSize];
  for (;;) {
    const ssize_t n = file->next(chunk, kChunkSize);
    if (n < 0) {
      const int code = errno;
      error_ = format("Error reading input file - Error #%ld", static_cast<long>(code)) + " (" +
               std::strerror(code) + "): " + path;
      return 20;
    }
    const bool last = static_cast<size_t>(n) < kChunkSize;
    if (const int code = feed(chunk, static_cast<size_t>(n), last); code != 0) {
      return code;
    }
    ++chunks;
    const int percent = static_cast<int>(std::min<uint64_t>(chunks * 100 / total, 100));
    if (progress && percent != lastPercent) {
      progress(percent);
      lastPercent = percent;
    }
    if (last) {
      return 0;
    }
    if (cancelled && cancelled()) {
      return 80;
    }
  }
}

int CTulData::feed(const uint8_t *bytes, size_t n, bool last) {
  counters_.bytesRead += n;
  if (!window_.write(bytes, n)) {
    ++counters_.droppedChunks;
  }
  const int code = decode(last);
  if (last && code == 0) {
    counters_.undecodedTailBytes += window_.unread();
  }
  return code;
}

void CTulData::consume(size_t n) {
  window_.consume(n);
  consumed_ += n;
  atHeader_ = false;
}

// The end byte of the frame before and the start byte of the next stand in front of every header.
// An 'e' is passed over, then one 's'. (A second 's' is the length byte of a 115-byte frame.)
size_t CTulData::framingBytesAt(size_t offset) const {
  const size_t unread = window_.unread();
  size_t n = 0;
  if (offset + n < unread && window_.at(offset + n) == kFrameEnd) {
    ++n;
  }
  if (offset + n < unread && window_.at(offset + n) == kFrameStart) {
    ++n;
  }
  return n;
}

bool CTulData::knownType(uint8_t type) {
  switch (type) {
  case kCaptureMarker:
  case kCaptureEmData:
  case kCaptureAuxText:
  case kCaptureEmRecord:
  case kCaptureBaseFrequency:
  case kCaptureFrequencyList:
  case 0x29:
  case kCaptureNoticeHeader:
  case kCaptureRadarData:
  case kCaptureRadarRecord:
  case kCaptureMode:
  case kCaptureSettings:
  case kCaptureAuxRecord:
  case kCaptureLineStart:
    return true;
  default:
    return false;
  }
}

bool CTulData::headerValid(const uint8_t *h, uint32_t frequencyCount, uint16_t mode) const {
  const uint8_t length = h[0];
  const uint8_t type = h[1];
  const uint8_t status = h[6];
  if (length == 0 || (resynchronising_ && !knownType(type))) {
    return false;
  }
  switch (type) {
  case kCaptureMarker:
    return length == 12 && status == 0;
  case kCaptureEmData:
    if (status > 6) {
      return false;
    }
    if (frequencyCount == 0) {
      return length >= 20 && length <= 212;
    }
    if (mode == 0) {
      return length == 20 + 8 * uint64_t{frequencyCount};
    }
    return mode == 1 && length <= 212;
  case kCaptureEmRecord:
    if (status > 6) {
      return false;
    }
    if (frequencyCount != 0) {
      return length == 24 + 8 * uint64_t{frequencyCount};
    }
    return length >= 24 && length <= 208;
  case kCaptureBaseFrequency:
    return (length == 17 || length == 18) && status == 0;
  case kCaptureFrequencyList:
    return length >= 12 && length <= 232 && status == 0;
  case 0x29:
    return length == 10;
  case kCaptureAuxRecord:
    return length >= 21 && length <= 128;
  case kCaptureLineStart:
    return length == 36;
  default:
    return true;
  }
}

int64_t CTulData::recordSize(const uint8_t *h, bool &needMore) const {
  needMore = false;
  switch (h[1]) {
  case kCaptureEmRecord:
    // Decoded EM records are found by their length byte less 5; see decodeRecord() for how they are read.
    return int64_t{h[0]} - 5;
  case kCaptureRadarData:
    if (window_.unread() < 20) {
      needMore = true;
      return 0;
    }
    return 4 * int64_t{readU16(window_.peek().data() + 18)} + 20;
  default:
    return h[0];
  }
}

void CTulData::list(uint64_t position, uint64_t size, uint8_t type, bool ok) {
  if (listing_ != nullptr) {
    appendFormat(*listing_, "\r\n%08X, %3u, %2Xh, %s", position, size, type, ok ? " ... OK" : " ... ERR");
  }
}

int CTulData::decode(bool last) {
  for (;;) {
    if (!atHeader_) {
      // Decided once per position, and only when a byte follows the framing bytes: a length byte of
      // 0x73 must not be taken for an 's' on a later pass.
      const size_t framing = framingBytesAt(0);
      if (window_.unread() <= framing) {
        return 0;
      }
      consume(framing);
      atHeader_ = true;
    }
    const size_t unread = window_.unread();
    if (unread < kHeaderSize) {
      return 0;
    }
    const uint8_t *header = window_.peek().data();
    bool needMore = false;
    const int64_t size = headerValid(header) ? recordSize(header, needMore) : -1;
    if (needMore) {
      return 0; // at the end of the input: a truncated record, counted by feed()
    }
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxRecordSize) {
      // An invalid header, or a length no record can have: one byte is lost and the search goes on.
      list(consumed_, size > 0 ? static_cast<uint64_t>(size) : header[0], header[1], false);
      ++counters_.syncErrorBytes;
      resynchronising_ = true;
      consume(1);
      continue;
    }
    const size_t recordBytes = static_cast<size_t>(size);
    if (unread < recordBytes) {
      return 0;
    }
    const size_t framing = framingBytesAt(recordBytes);
    if (unread >= recordBytes + framing + kHeaderSize) {
      // The record after a frequency list or mode record is judged by what that record announces.
      uint32_t count = frequencyCount_;
      uint16_t mode = mode_;
      if (header[1] == kCaptureFrequencyList && recordBytes >= 12 &&
          readU32(header + 8) <= (recordBytes - 12) / 4) {
        count = readU32(header + 8);
      } else if (header[1] == kCaptureMode && recordBytes >= 10) {
        mode = readU16(header + 8);
      }
      if (!headerValid(window_.peek().data() + recordBytes + framing, count, mode)) {
        list(consumed_, recordBytes, header[1], false);
        ++counters_.syncErrorBytes;
        resynchronising_ = true;
        consume(1);
        continue;
      }
    } else if (!last) {
      return 0;
    }
    // Accepted: followed by a valid header, or complete at the very end of the input.
    list(consumed_, recordBytes, header[1], true);
    ++counters_.records;
    resynchronising_ = false;
    const int code = decodeRecord(recordBytes);
    consume(recordBytes);
    if (code != 0) {
      return code;
    }
  }
}

int CTulData::decodeRecord(size_t size) {
  const uint8_t *r = window_.peek().data();
  const size_t available = window_.unread();
  const uint8_t type = r[1];
  switch (type) {
  case kCaptureMarker:
    return sink_.marker(readU32(r + 8));

  case kCaptureEmData:
  case kCaptureRadarData: {
    if (size < 20) {
      ++counters_.malformedRecords;
      return 0;
    }
    const bool radar = type == kCaptureRadarData;
    const int count = radar ? readU16(r + 18) : static_cast<int16_t>(readU16(r + 18));
    if (!radar && count > kMaxEmValues) {
      ++counters_.oversizeRecords;
      return 0;
    }
    if (count < 0 || 20 + 4 * static_cast<size_t>(count) > size) {
      ++counters_.malformedRecords;
      return 0;
    }
    record_.type = radar ? kCaptureRadarRecord : kCaptureEmRecord;
    record_.length = static_cast<uint8_t>(r[0] + 4);
    record_.sensorId = r[2];
    record_.status = r[6];
    record_.timeUs = static_cast<double>(readTime40(r + 7));
    record_.powerLine = readF32(r + 12);
    record_.word = readU16(r + 16);
    record_.values.resize(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      record_.values[static_cast<size_t>(k)] = readF32(r + 20 + 4 * k);
    }
    return sink_.record(record_);
  }

  case kCaptureEmRecord:
  case kCaptureRadarRecord: {
    // Already decoded records: time as a double at 8, then the power-line value, the word, the count
    // and the values from 24. They are read only as far as their own length byte reaches.
    const size_t extent = std::min<size_t>(r[0], available);
    if (extent < 24) {
      ++counters_.malformedRecords;
      return 0;
    }
    const int count = static_cast<int16_t>(readU16(r + 22));
    if (type == kCaptureEmRecord && count > kMaxEmValues) {
      ++counters_.oversizeRecords;
      return 0;
    }
    if (count < 0 || 24 + 4 * static_cast<size_t>(count) > extent) {
      ++counters_.malformedRecords;
      return 0;
    }
    record_.type = type;
    record_.length = r[0];
    record_.sensorId = r[2];
    record_.status = r[6];
    record_.timeUs = readF64(r + 8);
    record_.powerLine = readF32(r + 16);
    record_.word = readU16(r + 20);
    record_.values.resize(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      record_.values[static_cast<size_t>(k)] = readF32(r + 24 + 4 * k);
    }
    return sink_.record(record_);
  }

  case kCaptureAuxText: {
    // Time stamp, port, the text length, the text: the AUX record keeps at most 107 characters.
    if (size < 15) {
      ++counters_.malformedRecords;
      return 0;
    }
    AuxRecord aux;
    aux.timeUs = static_cast<double>(readTime40(r + 7));
    aux.port = readU16(r + 12);
    aux.payload = {r + 15, std::min({size_t{r[14]}, size - 15, kAuxTextLimit})};
    return sink_.aux(aux);
  }

  case kCaptureAuxRecord: {
    AuxRecord aux;
    aux.timeUs = readF64(r + 8);
    aux.port = readU16(r + 16);
    aux.payload = {r + 19, std::min({size_t{r[18]}, size - 19, kAuxRecordDataLimit})};
    return sink_.aux(aux);
  }

  case kCaptureBaseFrequency:
    return sink_.baseFrequency(readU16(r + 8));

  case kCaptureFrequencyList: {
    const uint32_t n = readU32(r + 8);
    if (n > (size - 12) / 4) {
      ++counters_.malformedRecords;
      return 0;
    }
    frequencies_.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
      frequencies_[k] = readU32(r + 12 + 4 * k);
    }
    frequencyCount_ = n;
    return sink_.frequencyList(frequencies_);
  }

  case kCaptureMode:
    if (size < 10) {
      ++counters_.malformedRecords;
      return 0;
    }
    mode_ = readU16(r + 8);
    return sink_.mode(mode_);

  case kCaptureLineStart:
    return sink_.lineStart(readU16(r + 10));

  default:
    return 0; // 0x61, 0x83 and unknown types: nothing to export
  }
}

} // namespace tul
