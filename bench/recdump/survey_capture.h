// A GPS survey capture as the sensor link delivers it, for measuring the exporter: EM records of 10
// frequencies at 20 Hz, and through AUX port 1 a receiver sending GGA and RMC once a second, walking
// a field in Bavaria (UTM zone 32) at a steady pace. The sensor clock starts at 08:00 and runs on past
// midnight when the capture is long enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tul::bench {

// At least minimumBytes of capture (whole seconds of survey).
std::vector<uint8_t> makeSurveyCapture(size_t minimumBytes);

} // namespace tul::bench
