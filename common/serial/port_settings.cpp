#include "common/serial/port_settings.h"

namespace tul {

PortMap readPortMap(const CIniEx &ini, std::vector<std::string> *ignored) {
  PortMap map;
  for (const CKSection &section : ini.sections()) {
    if (section.name != kPortsSection) {
      continue;
    }
    for (size_t k = 0; k < section.keys.size(); ++k) {
      // The value without a trailing comment, as every other setting is read, and without the blanks
      // in front of that comment ("COM1=/dev/ttyUSB0 ;adapter").
      std::string value = ini.getValue(kPortsSection, section.keys[k]);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.pop_back();
      }
      if (!map.addEntry(section.keys[k], value) && ignored != nullptr) {
        ignored->push_back(section.keys[k] + "=" + section.values[k]);
      }
    }
  }
  return map;
}

} // namespace tul
