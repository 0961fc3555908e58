/*
 * Reads and writes the binary .tul configuration file. The file holds two records, working set
 * then calibration set, each a fixed sequence of counted 4-byte arrays, integers, bytes, floats
 * and a length-prefixed label, all little-endian. ArchiveReader checks every read against the
 * bytes left, and ArchiveWriter produces the layout it accepts; readRecord and writeRecord list
 * the fields in one order that must stay the same in both. Decoding fills a copy and repairs
 * out-of-range values before the caller's configuration is replaced, so a failed read leaves it
 * unchanged.
 */
#include "common/config/tul_archive.h"

#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/io/number_format.h"
#include "common/io/text_file.h"

namespace tul {

namespace {

// After a 0xFF length byte, 0xFFFE announces 16-bit characters. In a count or length, 0xFFFF
// announces a 32-bit value that follows.
constexpr std::uint16_t kWideStringMarker = 0xFFFE;
constexpr std::uint16_t kLongCountMarker = 0xFFFF;

// Sequential little-endian reader over an archive image. Every read checks the remaining length first,
// so a count or length from the file is never trusted before it is known to fit.
class ArchiveReader {
public:
  explicit ArchiveReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // offset_ never passes bytes_.size(), because each read advances it only after checking
  // remaining().
  std::size_t remaining() const { return bytes_.size() - offset_; }
  std::size_t offset() const { return offset_; }

  bool u8(std::uint8_t &value) {
    if (remaining() < 1) {
      return false;
    }
    value = bytes_[offset_++];
    return true;
  }

  bool u16(std::uint16_t &value) {
    if (remaining() < 2) {
      return false;
    }
    // The low byte comes first: 0x34 0x12 gives 0x1234.
    value = static_cast<std::uint16_t>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
    offset_ += 2;
    return true;
  }

  bool u32(std::uint32_t &value) {
    if (remaining() < 4) {
      return false;
    }
    value = static_cast<std::uint32_t>(bytes_[offset_]) |
            (static_cast<std::uint32_t>(bytes_[offset_ + 1]) << 8) |
            (static_cast<std::uint32_t>(bytes_[offset_ + 2]) << 16) |
            (static_cast<std::uint32_t>(bytes_[offset_ + 3]) << 24);
    offset_ += 4;
    return true;
  }

  bool i32(std::int32_t &value) {
    std::uint32_t raw = 0;
    if (!u32(raw)) {
      return false;
    }
    value = static_cast<std::int32_t>(raw);
    return true;
  }

  bool f32(float &value) {
    std::uint32_t raw = 0;
    if (!u32(raw)) {
      return false;
    }
    // Copies the bit pattern into the float unchanged; no numeric conversion takes place.
    std::memcpy(&value, &raw, sizeof value);
    return true;
  }

  // Counts below 0xFFFF take two bytes. FF FF 00 00 01 00 escapes to the 32-bit count 65536.
  bool count(std::uint32_t &value) {
    std::uint16_t shortCount = 0;
    if (!u16(shortCount)) {
      return false;
    }
    if (shortCount != kLongCountMarker) {
      value = shortCount;
      return true;
    }
    return u32(value);
  }

  template <typename T>
  bool array(std::vector<T> &values) {
    static_assert(sizeof(T) == 4);
    std::uint32_t n = 0;
    // The size test runs before resize, in 64 bits, so a count such as 0x40000000 in a short file
    // fails instead of allocating.
    if (!count(n) || static_cast<std::uint64_t>(n) * 4u > remaining()) {
      return false;
    }
    values.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t raw = 0;
      // This read cannot fail, because the whole array's bytes were checked above.
      u32(raw);
      std::memcpy(&values[i], &raw, 4);
    }
    return true;
  }

  // The string length in its nested form: byte, then 16-bit, then 32-bit. wide is set when the
  // 16-bit-character marker precedes the length (allowed once).
  bool stringLength(std::uint32_t &length, bool &wide) {
    // Examples: 05 gives 5, FF 2C 01 gives 300, and FF FE FF 03 marks three 16-bit characters. FF
    // FF FF followed by four bytes gives a 32-bit length. A second wide marker is refused.
    wide = false;
    for (;;) {
      std::uint8_t byteLength = 0;
      if (!u8(byteLength)) {
        return false;
      }
      if (byteLength != 0xFF) {
        length = byteLength;
        return true;
      }
      std::uint16_t wordLength = 0;
      if (!u16(wordLength)) {
        return false;
      }
      if (wordLength == kWideStringMarker) {
        if (wide) {
          return false;
        }
        wide = true;
        continue;
      }
      if (wordLength != kLongCountMarker) {
        length = wordLength;
        return true;
      }
      return u32(length);
    }
  }

  bool string(std::string &text) {
    std::uint32_t length = 0;
    bool wide = false;
    if (!stringLength(length, wide)) {
      return false;
    }
    // In the wide form the length counts characters of two bytes each, so the check covers all of
    // them before any is read.
    const std::uint64_t byteCount = static_cast<std::uint64_t>(length) * (wide ? 2u : 1u);
    if (byteCount > remaining()) {
      return false;
    }
    text.assign(length, '\0');
    for (std::uint32_t i = 0; i < length; ++i) {
      if (wide) {
        std::uint16_t unit = 0;
        u16(unit);
        // Labels are 8-bit text; a 16-bit character outside that range has no 8-bit form.
        text[i] = unit <= 0xFF ? static_cast<char>(unit) : '?';
      } else {
        std::uint8_t unit = 0;
        u8(unit);
        text[i] = static_cast<char>(unit);
      }
    }
    return true;
  }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

// Appends values in the layout ArchiveReader reads. Writes never fail, and the bytes accumulate
// until take().
class ArchiveWriter {
public:
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  void u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
  void f32(float value) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    u32(raw);
  }
  // The value 0xFFFF itself must escape, because the reader takes a bare 0xFFFF as the marker:
  // 65535 is written as FF FF FF FF 00 00.
  void count(std::size_t n) {
    if (n < kLongCountMarker) {
      u16(static_cast<std::uint16_t>(n));
    } else {
      u16(kLongCountMarker);
      u32(static_cast<std::uint32_t>(n));
    }
  }
  template <typename T>
  void array(const std::vector<T> &values) {
    static_assert(sizeof(T) == 4);
    count(values.size());
    for (const T &value : values) {
      std::uint32_t raw = 0;
      std::memcpy(&raw, &value, 4);
      u32(raw);
    }
  }
  // The thresholds keep lengths clear of the markers. 255 uses the 16-bit form, and 0xFFFE or
  // 0xFFFF use the 32-bit form. Text is always written as 8-bit characters, never in the wide
  // form.
  void string(const std::string &text) {
    const std::size_t n = text.size();
    if (n < 0xFF) {
      u8(static_cast<std::uint8_t>(n));
    } else if (n < kWideStringMarker) {
      u8(0xFF);
      u16(static_cast<std::uint16_t>(n));
    } else {
      u8(0xFF);
      u16(kLongCountMarker);
      u32(static_cast<std::uint32_t>(n));
    }
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }

  // Moves the collected bytes out; call it once, after the last write.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
  std::vector<std::uint8_t> bytes_;
};

// The field order is the file layout and must match writeRecord exactly. The && chain stops at the
// first failed read, leaving later fields as they were.
bool readRecord(ArchiveReader &in, CTULConfig &set) {
  SYSTEMCFG &sys = set.sSystemcfg;
  // TULtype is read into a byte first because u8 takes std::uint8_t and the field is char.
  std::uint8_t type = 0;
  const bool ok = in.array(set.RxFreqArray) && in.array(set.TxFreqArray) && in.array(set.calibration.aFreq) &&
                  in.array(set.calibration.aOffsetIP) && in.array(set.calibration.aOffsetQ) &&
                  in.array(set.calibration.aCoefIP) && in.array(set.calibration.aCoefQ) &&
                  in.array(set.correction.aFreq) && in.array(set.correction.aOffsetIP) &&
                  in.array(set.correction.aOffsetQ) && in.array(set.correction.aCoefIP) &&
                  in.array(set.correction.aCoefQ) && in.i32(set.baseperiod) && in.i32(set.baseperiodaver) &&
                  in.i32(set.baseperiodcal) && in.i32(set.spareInt1) && in.i32(set.spareInt2) &&
                  in.u8(set.OMMode) && in.u8(set.spareByte1) && in.u8(set.spareByte2) &&
                  in.u8(set.spareByte3) && in.u8(set.freqModeCal) && in.u8(set.freqMode) &&
                  in.u8(set.movmedian) && in.u8(set.movmean) && in.i32(sys.fs) && in.i32(sys.nfs) &&
                  in.f32(sys.LH) && in.f32(sys.rcoil) && in.f32(sys.rfet) && in.f32(sys.rbatt) &&
                  in.f32(sys.v) && in.f32(sys.imax) && in.f32(sys.gfact) && in.f32(sys.pwln) && in.u8(type) &&
                  in.i32(set.rxGain) && in.i32(set.bxGain) && in.f32(set.sMisccfg.TxIcal) &&
                  in.f32(set.sMisccfg.TxErrThres) && in.string(set.label);
  // This runs whether or not reading succeeded; on failure the caller throws the whole copy away.
  sys.TULtype = static_cast<char>(type);
  return ok;
}

// Each change is recorded with the set name, field, old and new value. A working set's
// baseperiodaver of -3 becomes 1 and is noted as ("working set", "baseperiodaver", -3, 1).
void repairAfterReading(CTULConfig &set, const char *setName, std::vector<TulRepair> &repairs) {
  const auto note = [&](const char *field, std::int64_t before, std::int64_t after) {
    repairs.push_back(TulRepair{setName, field, before, after});
  };
  if (set.baseperiodaver <= 0) {
    note("baseperiodaver", set.baseperiodaver, 1);
    set.baseperiodaver = 1;
  }
  // With a base period that is no calibration base either, the repaired value is not valid; it is
  // then already what the repair would make of it, and a later read must not report it again.
  if (!isValidCalibrationBase(set.baseperiodcal) && set.baseperiodcal != set.baseperiod) {
    note("baseperiodcal", set.baseperiodcal, set.baseperiod);
    set.baseperiodcal = set.baseperiod;
  }
  if (set.movmedian == 0) {
    note("movmedian", 0, 1);
    set.movmedian = 1;
  }
  if (set.movmean == 0) {
    note("movmean", 0, 1);
    set.movmean = 1;
  }
}

// set is non-const because an invalid baseperiodcal is first replaced by baseperiod, so encoding
// changes the caller's configuration as well as the bytes.
void writeRecord(ArchiveWriter &out, CTULConfig &set) {
  if (!isValidCalibrationBase(set.baseperiodcal)) {
    set.baseperiodcal = set.baseperiod;
  }
  const SYSTEMCFG &sys = set.sSystemcfg;
  out.array(set.RxFreqArray);
  out.array(set.TxFreqArray);
  out.array(set.calibration.aFreq);
  out.array(set.calibration.aOffsetIP);
  out.array(set.calibration.aOffsetQ);
  out.array(set.calibration.aCoefIP);
  out.array(set.calibration.aCoefQ);
  out.array(set.correction.aFreq);
  out.array(set.correction.aOffsetIP);
  out.array(set.correction.aOffsetQ);
  out.array(set.correction.aCoefIP);
  out.array(set.correction.aCoefQ);
  out.i32(set.baseperiod);
  out.i32(set.baseperiodaver);
  out.i32(set.baseperiodcal);
  out.i32(set.spareInt1);
  out.i32(set.spareInt2);
  // The bytes go out in the order readRecord reads them; adding a field means changing both
  // functions.
  for (std::uint8_t b : {set.OMMode, set.spareByte1, set.spareByte2, set.spareByte3, set.freqModeCal,
                         set.freqMode, set.movmedian, set.movmean}) {
    out.u8(b);
  }
  out.i32(sys.fs);
  out.i32(sys.nfs);
  for (float f : {sys.LH, sys.rcoil, sys.rfet, sys.rbatt, sys.v, sys.imax, sys.gfact, sys.pwln}) {
    out.f32(f);
  }
  out.u8(static_cast<std::uint8_t>(sys.TULtype));
  out.i32(set.rxGain);
  out.i32(set.bxGain);
  out.f32(set.sMisccfg.TxIcal);
  out.f32(set.sMisccfg.TxErrThres);
  out.string(set.label);
}

} // namespace

// Decodes into a copy of cfg, so any member the records do not cover keeps cfg's value. A failed
// read returns false with cfg and report untouched. Bytes after the two records do not fail the
// decode; their count goes only to report.
bool decodeTulArchive(std::span<const std::uint8_t> bytes, CTULWCCfg &cfg, TulDecodeReport *report) {
  ArchiveReader in(bytes);
  CTULWCCfg decoded = cfg;
  if (!readRecord(in, decoded.workingSet) || !readRecord(in, decoded.calibrationSet)) {
    return false;
  }
  std::vector<TulRepair> repairs;
  repairAfterReading(decoded.workingSet, "working set", repairs);
  repairAfterReading(decoded.calibrationSet, "calibration set", repairs);
  if (report != nullptr) {
    report->repairs = std::move(repairs);
    report->trailingBytes = in.remaining();
  }
  // cfg is replaced only after both records were read and repaired.
  cfg = std::move(decoded);
  return true;
}

// cfg is non-const because writeRecord may replace baseperiodcal in either set before writing it.
std::vector<std::uint8_t> encodeTulArchive(CTULWCCfg &cfg) {
  ArchiveWriter out;
  writeRecord(out, cfg.workingSet);
  writeRecord(out, cfg.calibrationSet);
  return out.take();
}

std::string tulReadErrorMessage(const std::string &path) {
  return format("Error reading configuration file %s", path.c_str());
}

bool readTulFile(const std::string &path, CTULWCCfg &cfg, std::string &message, TulDecodeReport *report) {
  // file_size fails for anything but a regular file, so a directory or a pipe is refused before any
  // reading starts, and a file far larger than any configuration is never read into memory.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  std::string contents;
  // Every failure, whether size query, limit, read or decode, gives the same message; cfg changes
  // only when decoding succeeds.
  if (ec || size > kMaxTulFileBytes || !readWholeFile(path, contents, nullptr) ||
      !decodeTulArchive(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(contents.data()),
                                                      contents.size()),
                        cfg, report)) {
    message = tulReadErrorMessage(path);
    return false;
  }
  return true;
}

bool writeTulFile(const std::string &path, CTULWCCfg &cfg, std::string &message) {
  const std::vector<std::uint8_t> bytes = encodeTulArchive(cfg);
  const std::string_view contents(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  // On failure only message is set; cfg may already carry the baseperiodcal repair made while
  // encoding.
  if (!writeFileAtomically(path, contents, false, nullptr)) {
    message = format("Unable to create configuration file.\n%s", path.c_str());
    return false;
  }
  return true;
}

} // namespace tul
