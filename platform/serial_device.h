// A serial device (a UART, a USB or Bluetooth serial adapter, or a pseudo-terminal) opened the way the
// sensor link and the GPS need it: raw 8N1, no flow control, exclusive.
//
// Callers may rely on:
//  - open() fails with a message when the device cannot be opened, is not a terminal, is already open
//    in another program (the device is locked with TIOCEXCL and an advisory lock, so two programs
//    never share a port by accident), or the baud rate is not one of supportedBaudRates();
//  - reads and writes never block: the device is non-blocking and readers wait with poll() on fd();
//  - modemStatus() says "no modem status" (nullopt) on devices without modem lines, such as a
//    pseudo-terminal; that is not an error;
//  - read() returning ReadResult::Gone means the device has gone (unplugged adapter, closed
//    pseudo-terminal master): it will never deliver again and should be reported once and closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tul {

// Every rate of the sensor link and of the GPS receivers, 9600 … 921600.
std::span<const int> supportedBaudRates();
bool isSupportedBaudRate(int baud);

// Modem lines as bits (TIOCM_* values of the platform).
struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool ring = false;
  bool carrier = false;
  uint32_t raw = 0;
  bool operator==(const ModemLines &) const = default;
};

class SerialDevice {
public:
  SerialDevice() = default;
  ~SerialDevice();
  SerialDevice(const SerialDevice &) = delete;
  SerialDevice &operator=(const SerialDevice &) = delete;

  bool open(const std::string &path, int baud);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }
  const std::string &error() const { return error_; }

  // Sets the line speed of an open device.
  bool setBaud(int baud);
  // Discards what was received and not read, and what was written and not sent.
  void purge();

  std::optional<ModemLines> modemStatus() const;

  enum class ReadResult { Data, NothingYet, Gone, Failed };
  // Reads up to out.size() bytes; n is the count read when the result is Data.
  ReadResult read(std::span<uint8_t> out, size_t &n);
  // Writes what the device takes now; returns the count written, or -1 when the device has gone or
  // failed (error() says which).
  long write(std::span<const uint8_t> bytes);

private:
  int fd_ = -1;
  std::string path_;
  std::string error_;
};

// Puts a terminal descriptor into raw 8N1 mode without flow control at the given rate.
bool makeRawTerminal(int fd, int baud, std::string *error);

} // namespace tul
