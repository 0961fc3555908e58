// CTulData: reads a capture file and hands its records, in order, to a CaptureSink.
//
// The input goes through a 2048-byte window in 1024-byte chunks. Each record is accepted only when a
// valid header follows it (the 'e' and 's' between frames are passed over); otherwise one byte is
// dropped, counted as a sync error, and the search goes on. Header validity depends on the frequency
// count and acquisition mode the capture itself announced (types 0x25 and 0x80); a header of a type
// without rules of its own is valid with any non-zero length, except while the reader resynchronises
// after a sync error: then only the types it knows count, for the record and for the header after it,
// so garbage does not turn into a long record of an unknown type that swallows the real ones behind it.
//
// Beyond what the frames say, the reader guarantees:
//  - the last record of a capture is decoded when it is complete, even though no header follows it;
//  - a record is only read within its own bytes: a count that points past the record, an EM record of
//    more than 110 values, or a radar record too large for the window is skipped and counted, never
//    read from the bytes that follow;
//  - a chunk is never dropped for lack of room (records are at most kMaxRecordSize bytes), and a
//    corrupt length never stalls the reader;
//  - the header after a frequency list or mode record is judged by the count and mode that record
//    announces, so a change of configuration does not cost the records that follow it.
// The optional debug listing gets one line per step: "\r\n%08X, %3u, %2Xh,  ... OK" (or " ... ERR").
#pragma once

#include "common/io/gbuffer.h"
#include "recdump/capture_records.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tul {

struct CaptureReaderCounters {
  uint64_t bytesRead = 0;
  uint64_t records = 0;            // records accepted (of any type)
  uint64_t syncErrorBytes = 0;     // bytes dropped while looking for a valid header
  uint64_t oversizeRecords = 0;    // EM records of more than 110 values, not exported
  uint64_t malformedRecords = 0;   // records whose fields point past their own bytes
  uint64_t droppedChunks = 0;      // chunks that found no room in the window (none expected)
  uint64_t undecodedTailBytes = 0; // bytes left at the end: a truncated last record
};

class CTulData {
public:
  static constexpr size_t kWindowSize = 2048;
  static constexpr size_t kChunkSize = 1024;
  // The largest record the window can hold together with the framing bytes and header that follow it
  // (2 + 7 bytes, less the one byte that makes a wait) and a fresh chunk.
  static constexpr size_t kMaxRecordSize = kWindowSize - kChunkSize - 8;

  explicit CTulData(CaptureSink &sink);

  // Debug listing lines are appended here (the caller drains it); null turns the listing off.
  void setListing(std::string *listing) { listing_ = listing; }

  // Reads a whole file. Returns 0, 20 when the file cannot be opened or read (message in error()), 80
  // when cancelled() said so after a chunk, or the first non-zero result of the sink.
  int readFile(const std::string &path, const std::function<void(int percent)> &progress,
               const std::function<bool()> &cancelled);

  // Appends one chunk and decodes what it completes; last marks the final chunk of the input.
  // Returns 0 or the sink's stop code.
  int feed(const uint8_t *bytes, size_t n, bool last);

  const CaptureReaderCounters &counters() const { return counters_; }
  const std::string &error() const { return error_; }

private:
  int decode(bool last);
  size_t framingBytesAt(size_t offset) const;
  bool headerValid(const uint8_t *header) const { return headerValid(header, frequencyCount_, mode_); }
  bool headerValid(const uint8_t *header, uint32_t frequencyCount, uint16_t mode) const;
  static bool knownType(uint8_t type);
  // Size of the record whose header is at the read position; 0 when more bytes are needed to know it.
  int64_t recordSize(const uint8_t *header, bool &needMore) const;
  int decodeRecord(size_t size);
  void consume(size_t n);
  void list(uint64_t position, uint64_t size, uint8_t type, bool ok);

  CaptureSink &sink_;
  CGBuffer window_;
  CaptureRecord record_; // reused, so a long capture does not allocate per record
  std::vector<uint32_t> frequencies_;
  uint32_t frequencyCount_ = 0;  // from the last frequency list; 0 = not known
  uint16_t mode_ = 0;            // from the last mode record
  bool resynchronising_ = false; // since a sync error, until the next record is accepted
  bool atHeader_ = false;        // the framing bytes in front of the read position are passed
  uint64_t consumed_ = 0;
  std::string *listing_ = nullptr;
  CaptureReaderCounters counters_;
  std::string error_;
};

} // namespace tul
