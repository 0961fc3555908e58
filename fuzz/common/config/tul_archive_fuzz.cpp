// Reads arbitrary bytes as a *.tul archive. A record that reads must write back to bytes that read to
// the same record, and its settings dump and calibration parameters text must be producible.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/config/cal_params.h"
#include "common/config/settings_dump.h"
#include "common/config/tul_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  tul::CTULWCCfg cfg;
  tul::TulDecodeReport report;
  if (!tul::decodeTulArchive(std::span<const std::uint8_t>(data, size), cfg, &report)) {
    return 0;
  }
  if (report.trailingBytes > size) {
    std::abort();
  }
  const std::vector<std::uint8_t> written = tul::encodeTulArchive(cfg);
  tul::CTULWCCfg again;
  tul::TulDecodeReport secondReport;
  if (!tul::decodeTulArchive(written, again, &secondReport) || !secondReport.repairs.empty() ||
      secondReport.trailingBytes != 0 || tul::encodeTulArchive(again) != written) {
    std::abort();
  }
  tul::SettingsDumpSource source;
  source.filePath = "fuzz.tul";
  (void)tul::settingsDumpText(cfg, source);
  (void)tul::calibrationParamsText(cfg.workingSet);
  return 0;
}
