/*
 * Takes the port list once, from the port map and the given tty and device roots, and formats it
 * for choosers; ports added or removed later are not seen.
 */
#include "common/serial/port_info.h"

#include "common/io/number_format.h"

#include <algorithm>
#include <cctype>

namespace tul {

CPortInfo::CPortInfo(const PortMap &map, const std::string &sysClassTty, const std::string &devRoot)
    : ports_(listSerialPorts(map, sysClassTty, devRoot)) {
}

std::vector<std::string> CPortInfo::chooserLines() const {
  std::vector<std::string> lines;
  for (const PortEntry &port : ports_) {
    std::string line = format("COM%d - (", port.number) + port.description + ")";
    // The cast to unsigned char keeps isspace defined for description bytes above 127.
    const auto notSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) == 0; };
    line.erase(line.begin(), std::find_if(line.begin(), line.end(), notSpace));
    line.erase(std::find_if(line.rbegin(), line.rend(), notSpace).base(), line.end());
    if (!line.empty()) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

} // namespace tul
