// Which device a COM number means on this machine, and which serial devices are present.
//
// Settings keep the COM number of a port (PORT=1). A [PORTS] section maps numbers to devices
// (COM1=/dev/ttyUSB0); without a mapping COMn is /dev/ttyS<n-1>. Every place that takes a port number
// also accepts a device path, so a port is named by a PortName that holds either.
//
// The listing reads sysfs: ttyUSB*, ttyACM*, rfcomm* and the ttyS* ports that have a UART behind them,
// with the USB manufacturer and product as the description. Mapped devices keep their numbers; a ttyS
// port keeps the number the default rule gives it; every other device is numbered after the highest
// of those, so a listed number always opens the listed device once the chooser stores its mapping.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tul {

// A port as the user named it: a COM number or a device path.
struct PortName {
  int number = 0;   // > 0 when named by number
  std::string path; // non-empty when named by path

  static PortName fromNumber(int n) { return {n, {}}; }
  static PortName fromPath(std::string p) { return {0, std::move(p)}; }
  // "3", "COM3" (any case) or a path ("/dev/ttyUSB0"); nullopt for anything else.
  static std::optional<PortName> parse(std::string_view text);
  // "COM3" or the path, for messages.
  std::string display() const;
  bool operator==(const PortName &) const = default;
};

class PortMap {
public:
  // Takes one entry of the [PORTS] section ("COM1", "/dev/ttyUSB0"); false when the key is not
  // "COM<n>" with n > 0 or the value is not an absolute path.
  bool addEntry(std::string_view key, std::string_view value);
  void map(int number, std::string path) { entries_[number] = std::move(path); }
  const std::map<int, std::string> &entries() const { return entries_; }

  // The device of a port: the path itself, the mapped device, or /dev/ttyS<n-1>.
  std::string devicePath(const PortName &port) const;

private:
  std::map<int, std::string> entries_;
};

struct PortEntry {
  int number = 0;
  std::string device;      // "/dev/ttyUSB0"
  std::string description; // "FTDI FT232R USB UART", or the device name when sysfs tells nothing
};

// Serial devices present under a sysfs class folder (normally /sys/class/tty), numbered as above.
// devRoot is where their device nodes live (normally /dev).
std::vector<PortEntry> listSerialPorts(const PortMap &map, const std::string &sysClassTty = "/sys/class/tty",
                                       const std::string &devRoot = "/dev");

} // namespace tul
