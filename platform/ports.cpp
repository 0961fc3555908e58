/*
 * Turns user port names into device paths and lists a Linux system's serial ports from sysfs. A
 * name is either an absolute path or a COM number. PortMap holds configured COM-number-to-device
 * entries, and an unmapped number n falls back to /dev/ttyS(n-1). listSerialPorts scans the tty
 * folder for USB, ACM and Bluetooth devices and for legacy UARTs that have hardware behind them.
 * Mapped entries keep their numbers, free ttyS indices plus one are taken next, and the rest are
 * numbered above the highest; the list is returned sorted by number.
 */
#include "platform/ports.h"

#include "common/io/number_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace tul {

namespace fs = std::filesystem;

namespace {

std::optional<int> parsePositive(std::string_view digits) {
  int value = 0;
  // Six digits at most keeps from_chars within int; signs, zero, spaces and trailing text are all
  // refused.
  if (digits.empty() || digits.size() > 6) {
    return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value <= 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> parseComNumber(std::string_view text) {
  // Needs at least one character after a case-insensitive "COM": "com3" gives 3, while "COM" and
  // "COM0" give nothing.
  if (text.size() > 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(text[2])) == 'M') {
    return parsePositive(text.substr(3));
  }
  return std::nullopt;
}

std::string readFirstLine(const fs::path &path) {
  // A missing or unreadable file gives an empty line; trailing whitespace such as a carriage
  // return is stripped.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
    line.pop_back();
  }
  return line;
}

// The USB manufacturer and product of the device behind a tty, found by walking up from the tty's
// device folder to the USB device that carries them.
std::string usbDescription(const fs::path &ttyFolder) {
  std::error_code ec;
  // canonical resolves the sysfs link to the real device folder, so the walk upward follows the
  // actual bus hierarchy.
  fs::path at = fs::canonical(ttyFolder / "device", ec);
  if (ec) {
    return {};
  }
  // At most six levels up, stopping at the root; the first folder holding a "product" file is
  // taken as the USB device. With both files the result is "manufacturer product", otherwise
  // whichever one is present.
  for (int level = 0; level < 6 && !at.empty() && at != at.root_path(); ++level, at = at.parent_path()) {
    if (fs::exists(at / "product", ec)) {
      const std::string maker = readFirstLine(at / "manufacturer");
      const std::string product = readFirstLine(at / "product");
      return maker.empty() ? product : product.empty() ? maker : maker + " " + product;
    }
  }
  return {};
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A ttyS node exists for every possible legacy UART; only those whose port type is not "unknown" (0)
// have hardware behind them.
bool legacyUartPresent(const fs::path &ttyFolder) {
  std::error_code ec;
  if (!fs::exists(ttyFolder / "device", ec)) {
    return false;
  }
  const std::string type = readFirstLine(ttyFolder / "type");
  return !type.empty() && type != "0";
}

} // namespace

std::optional<PortName> PortName::parse(std::string_view text) {
  // A leading slash means a device path; plain digits and COMn both mean a number, so "3" and
  // "com3" name the same port.
  if (!text.empty() && text.front() == '/') {
    return fromPath(std::string(text));
  }
  if (const auto n = parsePositive(text)) {
    return fromNumber(*n);
  }
  if (const auto n = parseComNumber(text)) {
    return fromNumber(*n);
  }
  return std::nullopt;
}

std::string PortName::display() const {
  return path.empty() ? format("COM%d", number) : path;
}

bool PortMap::addEntry(std::string_view key, std::string_view value) {
  const auto n = parseComNumber(key);
  // Only COMn keys with absolute paths are accepted; a repeated key replaces the earlier device.
  if (!n || value.empty() || value.front() != '/') {
    return false;
  }
  entries_[*n] = std::string(value);
  return true;
}

std::string PortMap::devicePath(const PortName &port) const {
  if (!port.path.empty()) {
    return port.path;
  }
  if (const auto it = entries_.find(port.number); it != entries_.end()) {
    return it->second;
  }
  // COM1 maps to /dev/ttyS0 when it has no entry.
  return format("/dev/ttyS%d", port.number - 1);
}

std::vector<PortEntry> listSerialPorts(const PortMap &map, const std::string &sysClassTty,
                                       const std::string &devRoot) {
  struct Found {
    std::string name;
    std::string description;
  };
  std::vector<Found> found;
  std::error_code ec;
  // An unreadable folder sets ec instead of throwing, and the scan then finds nothing.
  for (const auto &entry : fs::directory_iterator(sysClassTty, ec)) {
    const std::string name = entry.path().filename().string();
    const bool usb = startsWith(name, "ttyUSB") || startsWith(name, "ttyACM");
    const bool bluetooth = startsWith(name, "rfcomm");
    const bool legacy = startsWith(name, "ttyS");
    if (!(usb || bluetooth || (legacy && legacyUartPresent(entry.path())))) {
      continue;
    }
    // A USB device without readable manufacturer or product strings falls back to its tty name.
    std::string description = usb ? usbDescription(entry.path()) : std::string();
    if (description.empty()) {
      description = bluetooth ? "Bluetooth serial port " + name : name;
    }
    found.push_back({name, description});
  }
  // Device names sort in a natural order: by kind, then by number (ttyUSB2 before ttyUSB10).
  const auto naturalKey = [](const std::string &name) {
    // Splits at the first digit; atol reads only the leading digits, and a name without digits
    // sorts by its text with number 0.
    const size_t digits = std::min(name.find_first_of("0123456789"), name.size());
    return std::make_pair(name.substr(0, digits), std::atol(name.c_str() + digits));
  };
  std::sort(found.begin(), found.end(), [&naturalKey](const Found &a, const Found &b) {
    return naturalKey(a.name) < naturalKey(b.name);
  });

  std::vector<PortEntry> ports;
  std::set<std::string> listed;
  // Maps a device path back to its scanned description; a mapped device that the scan did not find
  // is described by its own path.
  auto descriptionOf = [&found, &devRoot](const std::string &device) -> std::string {
    for (const Found &f : found) {
      if (devRoot + "/" + f.name == device) {
        return f.description;
      }
    }
    return device;
  };
  int highest = 0;
  // Configured entries come first and keep their numbers, even when their device was not found.
  for (const auto &[number, device] : map.entries()) {
    ports.push_back({number, device, descriptionOf(device)});
    listed.insert(device);
    highest = std::max(highest, number);
  }
  for (const Found &f : found) {
    const std::string device = devRoot + "/" + f.name;
    if (listed.count(device) != 0 || !startsWith(f.name, "ttyS")) {
      continue;
    }
    // ttyS3 becomes COM4, the same numbering devicePath falls back to; it is skipped when a mapped
    // entry already holds that number.
    const int number = static_cast<int>(std::atol(f.name.c_str() + 4)) + 1;
    const bool taken =
        std::any_of(ports.begin(), ports.end(), [number](const PortEntry &p) { return p.number == number; });
    if (number > 0 && !taken) {
      ports.push_back({number, device, f.description});
      listed.insert(device);
      highest = std::max(highest, number);
    }
  }
  for (const Found &f : found) {
    const std::string device = devRoot + "/" + f.name;
    if (listed.count(device) == 0) {
      // The remaining devices, such as USB, Bluetooth and ttyS ports whose number was taken, are
      // numbered after the highest so far, in the natural order of the scan.
      ports.push_back({++highest, device, f.description});
      listed.insert(device);
    }
  }
  // Only the number orders the result; devices added with fresh numbers therefore end up after the
  // configured and ttyS ones.
  std::sort(ports.begin(), ports.end(),
            [](const PortEntry &a, const PortEntry &b) { return a.number < b.number; });
  return ports;
}

} // namespace tul
