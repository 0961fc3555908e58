// Arbitrary text as rows of a survey CSV to re-position: the row reader must refuse what it cannot
// read and never read past the row.
#include "recdump/capture_export.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    tul::SurveyCsvRow row;
    if (tul::parseSurveyCsvRow(text.substr(start, end - start), row) &&
        (!std::isfinite(row.time) || !std::isfinite(row.last))) {
      std::abort();
    }
    start = end + 1;
  }
  return 0;
}
