// EM data files of arbitrary bytes: the first line read as the column header, every other line as a
// data line (against that header when it was accepted, else against a fixed one), and the first line
// also as a settings list. Nothing may crash, and what the readers return must hold together.
#include "layerfit/em_csv.h"
#include "layerfit/inversion_settings.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Names the broken property before aborting, so a crash report says what went wrong.
void require(bool condition, const char *property) {
  if (!condition) {
    (void)std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void checkHeader(std::string_view line, const tul::layerfit::HeaderResult &result) {
  using tul::layerfit::HeaderStatus;
  if (result.status != HeaderStatus::Ok) {
    require(!result.message.empty(), "a refused header has a message");
    return;
  }
  const tul::layerfit::EmFileHeader &h = result.header;
  require(!h.frequencies.empty(), "an accepted header has frequencies");
  for (int f : h.frequencies) {
    require(f > 0, "frequencies are positive");
  }
  require(h.leadingColumns >= 0, "leading columns are counted from 0");
  require(h.timeColumn < h.leadingColumns, "the time column is a leading column");
  require(startsWith(line, h.leadingPrefix), "the leading prefix starts the header");
  require(startsWith(line, h.dataPrefix), "the data prefix starts the header");
  require(h.leadingPrefix.size() <= h.dataPrefix.size(), "the data prefix holds the leading prefix");
}

void checkLine(std::string_view line, const tul::layerfit::EmFileHeader &header,
               tul::layerfit::EmLine &parsed) {
  using tul::layerfit::LineStatus;
  const LineStatus status = tul::layerfit::parseEmLine(line, header, parsed);
  require(parsed.compact.find(' ') == std::string::npos, "blanks are removed");
  require(parsed.prefixEnd <= parsed.compact.size(), "the prefix lies inside the line");
  require(parsed.inPhase.size() == header.frequencies.size(), "one in-phase value per frequency");
  require(parsed.quadrature.size() == header.frequencies.size(), "one quadrature value per frequency");
  if (status == LineStatus::Sample) {
    require(parsed.prefixEnd <= parsed.dataEnd && parsed.dataEnd <= parsed.compact.size(),
            "the data end lies behind the prefix, inside the line");
    for (std::size_t i = 0; i < header.frequencies.size(); ++i) {
      require(parsed.quadrature[i] != 0.0, "a sample has no zero quadrature value");
      require(!std::isinf(parsed.inPhase[i]) && !std::isinf(parsed.quadrature[i]),
              "values are finite or nan");
    }
  }
  if (status == LineStatus::NotANumber) {
    require(parsed.badField < 2 * header.frequencies.size(), "the bad field is a data field");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  std::size_t end = bytes.find('\n');
  const std::string_view first = bytes.substr(0, end);

  const tul::layerfit::HeaderResult header = tul::layerfit::parseEmHeader(first);
  checkHeader(first, header);
  const tul::layerfit::EmFileHeader fallback =
      tul::layerfit::parseEmHeader("Line,Sample,Ip_450Hz,Qd_450Hz,Ip_5010Hz,Qd_5010Hz,QSum").header;
  const tul::layerfit::EmFileHeader &used =
      header.status == tul::layerfit::HeaderStatus::Ok ? header.header : fallback;

  tul::layerfit::EmLine parsed;
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = bytes.find('\n', start);
    checkLine(bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), used,
              parsed);
  }

  // The first line as a settings list: as many entries as asked, none 0, and normalising the
  // normalised text changes nothing.
  const int count = size > 0 ? data[0] % 8 : 0;
  const tul::layerfit::NormalisedList list = tul::layerfit::normaliseList(first, count, 10.0);
  require(list.values.size() == static_cast<std::size_t>(count), "one value per entry");
  for (double v : list.values) {
    require(v != 0.0 && std::isfinite(v), "entries are finite and not 0");
  }
  const tul::layerfit::NormalisedList again = tul::layerfit::normaliseList(list.text, count, 10.0);
  require(again.text == list.text && again.values == list.values, "normalising is idempotent");
  return 0;
}
