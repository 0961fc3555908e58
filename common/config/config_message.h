// A message for the user's information window, as the configuration code produces it. The front end
// shows it; the configuration code never shows anything itself.
#pragma once

#include <string>

namespace tul {

// The levels of the information window.
enum class ConfigMessageLevel : int { Info = 1, Warning = 2, Error = 3, Debug = 4, PleaseWait = 5 };

struct ConfigMessage {
  ConfigMessageLevel level = ConfigMessageLevel::Info;
  int displayMs = 0; // -1 keeps it until replaced
  std::string text;
  bool operator==(const ConfigMessage &) const = default;
};

} // namespace tul
