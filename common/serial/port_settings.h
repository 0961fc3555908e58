// The [PORTS] section of a program's settings file: which device each COM number means here
// ("COM1=/dev/ttyUSB0"). Entries that are not "COM<n>=<absolute path>" are skipped and listed, so a
// caller can say which lines it ignored.
#pragma once

#include "common/ini/ini_ex.h"
#include "platform/ports.h"

#include <string>
#include <vector>

namespace tul {

inline constexpr const char *kPortsSection = "PORTS";

PortMap readPortMap(const CIniEx &ini, std::vector<std::string> *ignored = nullptr);

} // namespace tul
