// Arbitrary text as a GGA sentence (and its checksum): a fix that comes out must be a real position
// and time of day; nothing else may happen.
#include "common/gps/gps.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view sentence(reinterpret_cast<const char *>(data + 1), size - 1);
  tul::CGPS gps;
  gps.setDegreesOutput((data[0] & 1) != 0);
  gps.setup(1 + data[0] % 60, data[0] % 3, (data[0] & 2) != 0 ? 'S' : 'N');
  (void)tul::nmeaChecksumValid(sentence);
  tul::GpsFix fix;
  if (gps.parseGga(sentence, (data[0] & 4) != 0, fix)) {
    if (!std::isfinite(fix.x) || !std::isfinite(fix.y) || fix.timeUs < 0 || fix.timeUs >= 86401e6 ||
        fix.quality < 1 || fix.quality > 9) {
      std::abort();
    }
  }
  return 0;
}
