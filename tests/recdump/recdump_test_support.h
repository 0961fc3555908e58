// Shared by the recdump tests: captures built with the frame writer, temporary folders, the real GPS
// logs, and running the recdump program as a process.
#pragma once

#include "common/frame/capture_frames.h"
#include "common/frame/frame.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tul::test {

// A capture as the sensor link delivers it: frames back to back.
class CaptureBuilder {
public:
  CaptureBuilder &frame(const std::vector<uint8_t> &bytes);
  CaptureBuilder &raw(std::string_view bytes);
  CaptureBuilder &em(uint64_t timeUs, std::vector<float> values, float powerLine = 50.0f, uint8_t status = 0);
  CaptureBuilder &baseFrequency(uint16_t hertz) { return frame(makeBaseFrequencyFrame(1, hertz)); }
  CaptureBuilder &frequencies(std::initializer_list<uint32_t> harmonics);
  CaptureBuilder &lineStart(uint16_t line) { return frame(makeLineStartFrame(line)); }
  CaptureBuilder &marker(uint32_t number) { return frame(makeMarkerFrame(1, number)); }
  // Text through a sensor AUX port (type 0x15), in pieces of at most `piece` characters.
  CaptureBuilder &auxText(uint64_t timeUs, uint16_t port, std::string_view text, size_t piece = 100);
  // One sentence with its CR LF, as a receiver sends it.
  CaptureBuilder &sentence(uint64_t timeUs, uint16_t port, std::string_view nmea) {
    return auxText(timeUs, port, std::string(nmea) + "\r\n");
  }

  const std::vector<uint8_t> &bytes() const { return bytes_; }
  void writeTo(const std::filesystem::path &path) const;

private:
  std::vector<uint8_t> bytes_;
};

// The 10 frequencies of a standard survey and a matching record's values.
std::vector<float> tenFrequencyValues(float seed);

// "$GPGGA,..." with a correct checksum; latitude and longitude in decimal degrees.
std::string ggaSentence(const std::string &hhmmss, double latitude, double longitude, int quality = 1,
                        double altitude = 100.0);

// The sentences of a log in tests/data/nmea (attribution lines left out), with their line ends.
std::string nmeaLog(const std::string &name);

std::string readFile(const std::filesystem::path &path);

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  std::filesystem::path path(const std::string &name) const { return path_ / name; }
  const std::filesystem::path &path() const { return path_; }
  // The names of the files in the folder, sorted.
  std::vector<std::string> names() const;

private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs build/bin/recdump with the arguments in the given working directory.
ProcessResult runRecdump(const std::filesystem::path &workingDirectory,
                         const std::vector<std::string> &arguments);

} // namespace tul::test
