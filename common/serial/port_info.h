// CPortInfo: the serial ports present on this machine, as every port chooser of the suite shows them
// ("COM3 - (FTDI FT232R USB UART)"). The list is taken once, when the object is made.
#pragma once

#include "platform/ports.h"

#include <string>
#include <vector>

namespace tul {

class CPortInfo {
public:
  explicit CPortInfo(const PortMap &map, const std::string &sysClassTty = "/sys/class/tty",
                     const std::string &devRoot = "/dev");

  size_t count() const { return ports_.size(); }
  int portNumber(size_t index) const { return ports_.at(index).number; }
  const std::string &description(size_t index) const { return ports_.at(index).description; }
  const std::string &devicePath(size_t index) const { return ports_.at(index).device; }
  const std::vector<PortEntry> &ports() const { return ports_; }

  // One line per port, "COM%d - (description)", trimmed; empty lines are skipped.
  std::vector<std::string> chooserLines() const;

private:
  std::vector<PortEntry> ports_;
};

} // namespace tul
