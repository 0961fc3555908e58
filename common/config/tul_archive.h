// The sensor configuration file (*.tul): a little-endian binary archive of one CTULWCCfg, the working
// set's record followed by the calibration set's. Files from other installations and the grid module
// read the same bytes, so the layout never changes:
//
//   twelve arrays, each a count and its elements as raw 4-byte values (the count is 16-bit; 0xFFFF
//   announces a 32-bit count behind it), in the order RxFreqArray, TxFreqArray, calibration.aFreq,
//   calibration.aOffsetIP, calibration.aOffsetQ, calibration.aCoefIP, calibration.aCoefQ,
//   correction.aFreq, correction.aOffsetIP, correction.aOffsetQ, correction.aCoefIP, correction.aCoefQ;
//   baseperiod, baseperiodaver, baseperiodcal, the two spare integers (32-bit each);
//   OMMode, the three spare bytes, freqModeCal, freqMode, movmedian, movmean (one byte each);
//   fs, nfs (32-bit); LH, rcoil, rfet, rbatt, v, imax, gfact, pwln (32-bit floats); TULtype (byte);
//   rxGain, bxGain (32-bit); TxIcal, TxErrThres (32-bit floats);
//   label as a length-prefixed string: a length byte below 255, else 0xFF and a 16-bit length below
//   0xFFFE, else 0xFF, 0xFFFF and a 32-bit length; then the 8-bit characters. 0xFF, 0xFFFE in front of
//   the length marks 16-bit characters, accepted on reading and narrowed.
//
// Reading repairs what the sensor cannot work with and reports each repair; writing stores the
// calibration base in its repaired form. The spare float of CTULConfig has no slot and is not stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/config/tul_config.h"

namespace tul {

// One value that reading changed because the sensor could not work with it.
struct TulRepair {
  std::string set;   // "working set" or "calibration set"
  std::string field; // the field's name, e.g. "baseperiodaver"
  std::int64_t before = 0;
  std::int64_t after = 0;
};

struct TulDecodeReport {
  std::vector<TulRepair> repairs;
  std::size_t trailingBytes = 0; // bytes behind the second record; ignored
};

// Decodes an archive image. On success cfg holds the repaired record; on failure (truncated image,
// counts or lengths that reach beyond its end, a damaged label marker) cfg is left unchanged.
// Fields the archive does not store (the spare float) keep cfg's values.
bool decodeTulArchive(std::span<const std::uint8_t> bytes, CTULWCCfg &cfg, TulDecodeReport *report = nullptr);

// Encodes both sets. First brings each set's baseperiodcal into the stored form (a base other than 25,
// 30, 24 or 32 becomes baseperiod), so the record equals what a later read gives back.
std::vector<std::uint8_t> encodeTulArchive(CTULWCCfg &cfg);

// The largest *.tul file the reader accepts; real files are a few kilobytes.
inline constexpr std::uintmax_t kMaxTulFileBytes = 16u * 1024u * 1024u;

// "Error reading configuration file %s" with the path.
std::string tulReadErrorMessage(const std::string &path);

// Reads a *.tul file into cfg. On failure cfg is unchanged and message holds the error text.
bool readTulFile(const std::string &path, CTULWCCfg &cfg, std::string &message,
                 TulDecodeReport *report = nullptr);

// Writes cfg (see encodeTulArchive) through a temporary file that replaces path only when complete,
// so a failed write never leaves a truncated or damaged file behind. On failure message holds
// "Unable to create configuration file.\n%s" with the path.
bool writeTulFile(const std::string &path, CTULWCCfg &cfg, std::string &message);

} // namespace tul
