/*
 * Builds a capture in memory: three setup frames (base frequency, a list of ten harmonics, mode),
 * then, for each simulated second, the GGA and RMC sentences cut into AUX text frames followed by
 * 20 EM data frames. This repeats until the size reaches the minimum. The helpers write NMEA
 * angles as whole degrees followed by decimal minutes, and end each sentence with its XOR
 * checksum. Latitude grows 1e-5 degrees per second and wraps every 3600 s; longitude wraps every
 * 1800 s.
 */
#include "survey_capture.h"

#include "common/frame/capture_frames.h"
#include "common/frame/frame.h"
#include "common/io/number_format.h"

#include <cmath>
#include <string>

namespace tul::bench {
namespace {

constexpr uint64_t kSecond = 1000000;
constexpr int kRecordsPerSecond = 20;

// For example, 48.15 gives whole 48 and minutes 9.0, so "%02.0f%08.5f" yields "4809.00000".
std::string nmeaAngle(double degrees, const char *pattern) {
  const double whole = std::floor(std::fabs(degrees));
  return format(pattern, whole, (std::fabs(degrees) - whole) * 60.0);
}

// XOR of every character between '$' and '*', written as two uppercase hex digits and followed by
// CR LF.
std::string withChecksum(const std::string &body) {
  uint8_t sum = 0;
  for (const char c : body) {
    sum ^= static_cast<uint8_t>(c);
  }
  return "$" + body + format("*%02X\r\n", sum);
}

void append(std::vector<uint8_t> &out, const std::vector<uint8_t> &frame) {
  out.insert(out.end(), frame.begin(), frame.end());
}

} // namespace

std::vector<uint8_t> makeSurveyCapture(size_t minimumBytes) {
  std::vector<uint8_t> capture;
  // The 4096 bytes of slack allow for the overshoot of the second that crosses the minimum.
  capture.reserve(minimumBytes + 4096);
  append(capture, makeBaseFrequencyFrame(1, 30));
  const uint32_t harmonics[] = {1, 3, 5, 7, 15, 23, 45, 83, 165, 333};
  append(capture, makeFrequencyListFrame(1, harmonics));
  append(capture, makeModeFrame(1, 0));

  EmData record;
  record.count = 20;
  record.values.resize(20);
  const uint64_t start = 8 * 3600 * kSecond;
  // The size is checked only before each second, so the output always ends on a whole second of
  // sentences and records.
  for (uint64_t second = 0; capture.size() < minimumBytes; ++second) {
    const uint64_t now = start + second * kSecond;
    // Seconds modulo 86400: starting from 28800 s (08:00), the clock shows 00:00 after 57600 s of
    // capture.
    const double timeOfDay = static_cast<double>((now / kSecond) % 86400);
    const double latitude = 48.15 + 1e-5 * static_cast<double>(second % 3600);
    const double longitude = 11.58 + 1e-5 * static_cast<double>(second % 1800);
    const int hh = static_cast<int>(timeOfDay / 3600);
    const int mm = static_cast<int>(timeOfDay / 60) % 60;
    const int ss = static_cast<int>(timeOfDay) % 60;
    const std::string time = format("%02d%02d%02d.00", hh, mm, ss);
    const std::string lat = nmeaAngle(latitude, "%02.0f%08.5f");
    const std::string lon = nmeaAngle(longitude, "%03.0f%08.5f");
    const std::string sentences =
        withChecksum(format("GPGGA,%s,%s,N,%s,E,1,09,0.9,512.3,M,47.1,M,,", time, lat, lon)) +
        withChecksum(format("GPRMC,%s,A,%s,N,%s,E,0.8,45.0,070519,,,A", time, lat, lon));
    // The receiver's text reaches the sensor a little after the second it describes.
    for (size_t at = 0; at < sentences.size(); at += 100) {
      // Chunks of 100 bytes, with the last one shorter. Every chunk of one second carries the same
      // timestamp.
      append(capture, makeAuxTextFrame(1, now + 120000, 1, std::string_view(sentences).substr(at, 100)));
    }
    for (int k = 0; k < kRecordsPerSecond; ++k) {
      // 20 records per second, 50000 µs apart.
      record.timeUs = now + static_cast<uint64_t>(k) * (kSecond / kRecordsPerSecond);
      record.powerLine = 12.5f + 0.01f * static_cast<float>(k);
      for (size_t v = 0; v < record.values.size(); ++v) {
        const double phase =
            1e-3 * static_cast<double>(second * kRecordsPerSecond + static_cast<uint64_t>(k));
        // Even-indexed values have amplitude 1000 and odd ones -200, divided by v + 1. For
        // example, v = 1 gives -100·sin(phase + 1).
        record.values[v] =
            static_cast<float>((v % 2 == 0 ? 1e3 : -2e2) * std::sin(phase + static_cast<double>(v)) /
                               static_cast<double>(v + 1));
      }
      append(capture, makeEmDataFrame(1, 0, record));
    }
  }
  return capture;
}

} // namespace tul::bench
