// Arbitrary bytes as a capture through the whole export: the reader, the AUX assembly, GGA reading,
// the fix window, dead reckoning and the writer (into memory). The first byte picks the options, so
// every mode is reached. Nothing may crash, hang or read outside its bytes, and the result must be a
// documented code with every file either committed whole or not at all.
#include "recdump/capture_export.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const uint8_t choice = data[0];
  tul::ExportOptions options;
  options.inputPath = "/fuzz/capture.cap";
  options.quiet = true;
  options.gpsSurvey = (choice & 0x01) == 0;
  options.exportAll = (choice & 0x02) != 0;
  options.degreesOutput = (choice & 0x04) != 0;
  options.notSyncedToGps = (choice & 0x08) != 0;
  options.removeBackground = (choice & 0x10) != 0;
  options.debugListing = (choice & 0x20) != 0;
  options.auxType = static_cast<tul::AuxDataType>((choice >> 6) & 3);
  options.grid.horizontal = choice & 1;
  options.grid.bidirectional = (choice >> 1) & 1;
  options.grid.corner = (choice >> 2) & 7;
  options.grid.lineLength = 100;
  options.grid.lineSpacing = 2;

  tul::MemoryOutputFactory outputs;
  const tul::ExportResult result = tul::runCaptureExport(options, tul::ExportCallbacks{}, outputs,
                                                         std::span<const uint8_t>(data + 1, size - 1));
  if (result.code != 0 && result.code != 40 && result.code != 100) {
    std::abort();
  }
  if (result.code != 0 && outputs.files().size() > (options.debugListing ? 1u : 0u)) {
    std::abort(); // a failed export must not leave its files behind
  }
  return 0;
}
