/*
 * Coordinates one export run by acting as the reader's sink. Records, markers and AUX data that
 * arrive before the parameters step are queued in pending_; once the step opens the output, the
 * queue is replayed in order and later events go straight to storage. The step runs at the first
 * line start, when a record comes more than 30 ms after the first one, when the queue reaches 4096
 * entries, or at the end of input. Survey CSV input goes through the same startLine and record
 * path. run chooses the input, reads it, finishes it, then commits the output or discards it and
 * collects warnings.
 */
#include "recdump/capture_export.h"

#include "common/io/number_format.h"
#include "common/io/text_file.h"
#include "recdump/aux_assembly.h"
#include "recdump/output_naming.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <sys/stat.h>

namespace tul {
namespace {

// This is 30 ms, measured from the first record after the last line start, because startLine
// clears firstRecordTimeSet_.
constexpr double kParametersDelayUs = 30000.0;
// Reaching this many queued events forces the parameters step, which bounds the queue's memory.
constexpr size_t kMaxPendingEvents = 4096;
// The progress callback moves the debug listing text to its file once it reaches 64 KiB.
constexpr size_t kListingFlush = 64 * 1024;

// The frequencies a survey CSV was recorded with (harmonic numbers with a base of 1).
constexpr uint32_t kSurveyCsvFrequencies[] = {30, 90, 150, 210, 450, 690, 1350, 2490, 4950, 9990};

// Different spellings of one file match by device and inode. If either stat fails, for example
// because the output does not exist yet, the paths count as different.
bool sameFile(const std::string &a, const std::string &b) {
  if (a == b) {
    return true;
  }
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

class CaptureExport : public CaptureSink {
public:
  // The reader gets this object as its sink, so its feed and readFile calls come back into marker,
  // record, aux and the other overrides.
  CaptureExport(const ExportOptions &options, const ExportCallbacks &callbacks, OutputFactory &outputs)
      : options_(options), callbacks_(callbacks), outputs_(outputs), storage_(outputs), reader_(*this) {}

  // Reads the input file, or, when capture is given, those bytes as the capture.
  ExportResult run(const std::span<const uint8_t> *capture = nullptr);

  int marker(uint32_t number) override;
  int record(CaptureRecord &record) override;
  int aux(const AuxRecord &record) override;
  int baseFrequency(uint16_t hertz) override;
  int frequencyList(std::span<const uint32_t> harmonics) override;
  // A mode record only marks that something was decoded; its value is not used here.
  int mode(uint16_t) override {
    decodedAnything_ = true;
    return 0;
  }
  int lineStart(uint16_t line) override { return startLine(line); }

private:
  // One struct serves all three kinds, and only the fields of its kind are set. The AUX payload is
  // copied into a vector because record.payload points into the reader's window, which is consumed
  // after the sink returns.
  struct PendingEvent {
    enum class Kind { Record, Marker, Aux } kind = Kind::Record;
    CaptureRecord record;
    uint32_t marker = 0;
    double auxTimeUs = 0;
    uint16_t auxPort = 0;
    std::vector<uint8_t> auxPayload;
  };

  bool chooseInput(ExportResult &result);
  int readBytes(std::span<const uint8_t> capture, const std::function<void(int)> &progress);
  int readSurveyCsv();
  int startLine(int64_t line);
  int parametersStep();
  int finishInput();
  void ensureHeader();
  void storeRecord(const CaptureRecord &record);
  void storeAux(double timeUs, uint16_t port, std::span<const uint8_t> payload);
  int storageCode() const { return storage_.failure(); }
  // The CSV reader clears gpsSurvey, which makes every CSV run a dead-reckoning run.
  bool deadReckoning() const { return !options_.gpsSurvey; }
  void progressText(const std::string &text) {
    if (options_.progressWanted() && callbacks_.progressText) {
      callbacks_.progressText(text);
    }
  }
  void error(const std::string &message) {
    if (callbacks_.error) {
      callbacks_.error(message);
    }
  }
  void notice(const std::string &message) {
    if (callbacks_.notice) {
      callbacks_.notice(message);
    }
  }
  void drainListing();
  void collectWarnings(ExportResult &result) const;

  ExportOptions options_;
  // This is held by reference, so the caller's callbacks must outlive the run.
  const ExportCallbacks &callbacks_;
  OutputFactory &outputs_;
  CDataStorage storage_;
  CTulData reader_;

  bool parametersDone_ = false;
  int parametersCode_ = 0;
  bool decodedAnything_ = false;
  std::vector<PendingEvent> pending_;

  int32_t line_ = 0;
  uint32_t sample_ = 0;
  bool firstRecordTimeSet_ = false;
  double firstRecordTimeUs_ = 0;
  // The default of 30 holds until a base-frequency record arrives, or until storeRecord falls back
  // to base 1.
  int baseFrequency_ = 30;
  std::vector<uint32_t> frequencies_;

  // The map's operator[] creates an assembler on a port's first use. It keeps that port's partial
  // data between records.
  std::map<uint16_t, AuxLineAssembler> lineAssemblers_;
  std::map<uint16_t, SpectrometerAssembler> spectrometers_;

  std::unique_ptr<OutputFile> listingFile_;
  std::string listing_;
  uint64_t csvRowsSkipped_ = 0;
  std::string outputPath_;
};

// ---- records from the reader ----------------------------------------------------------------------

int CaptureExport::marker(uint32_t number) {
  decodedAnything_ = true;
  if (!parametersDone_) {
    PendingEvent &event = pending_.emplace_back();
    event.kind = PendingEvent::Kind::Marker;
    event.marker = number;
    return pending_.size() >= kMaxPendingEvents ? parametersStep() : 0;
  }
  storage_.addMarker(number);
  return storageCode();
}

int CaptureExport::record(CaptureRecord &record) {
  decodedAnything_ = true;
  // Each record is stamped with the current line and the next sample number; startLine resets the
  // sample count to 0.
  record.line = line_;
  record.sample = sample_++;
  if (!firstRecordTimeSet_) {
    firstRecordTimeSet_ = true;
    firstRecordTimeUs_ = record.timeUs;
  }
  // For example, with a first record at 1,000,000 µs, a record at 1,030,001 µs triggers the step.
  // It is then stored directly, because parametersDone_ is true by then.
  if (!parametersDone_ && record.timeUs - firstRecordTimeUs_ > kParametersDelayUs) {
    if (const int code = parametersStep(); code != 0) {
      return code;
    }
  }
  if (!parametersDone_) {
    // Held until the output exists: the dialog of a window front end comes a little into the data.
    PendingEvent &event = pending_.emplace_back();
    event.kind = PendingEvent::Kind::Record;
    event.record = record;
    return pending_.size() >= kMaxPendingEvents ? parametersStep() : 0;
  }
  storeRecord(record);
  return storageCode();
}

int CaptureExport::aux(const AuxRecord &record) {
  decodedAnything_ = true;
  if (!parametersDone_) {
    PendingEvent &event = pending_.emplace_back();
    event.kind = PendingEvent::Kind::Aux;
    event.auxTimeUs = record.timeUs;
    event.auxPort = record.port;
    event.auxPayload.assign(record.payload.begin(), record.payload.end());
    return pending_.size() >= kMaxPendingEvents ? parametersStep() : 0;
  }
  storeAux(record.timeUs, record.port, record.payload);
  return storageCode();
}

int CaptureExport::baseFrequency(uint16_t hertz) {
  decodedAnything_ = true;
  baseFrequency_ = hertz;
  return 0;
}

int CaptureExport::frequencyList(std::span<const uint32_t> harmonics) {
  decodedAnything_ = true;
  frequencies_.assign(harmonics.begin(), harmonics.end());
  return 0;
}

int CaptureExport::startLine(int64_t line) {
  decodedAnything_ = true;
  if (const int code = parametersStep(); code != 0) {
    return code;
  }
  const auto newLine = static_cast<int32_t>(static_cast<uint32_t>(line + options_.lineNumberOffset));
  sample_ = 0;
  firstRecordTimeSet_ = false;
  // Without a frequency list the first EM record names the columns (see ensureHeader).
  if (!frequencies_.empty()) {
    ensureHeader();
  }
  if (newLine != line_ && deadReckoning()) {
    const int32_t finished = static_cast<int32_t>(static_cast<uint32_t>(newLine) - 1u);
    progressText(format("Line %d : Write", finished));
    // The header must exist before finishLine writes line data.
    ensureHeader();
    storage_.finishLine(finished);
    progressText("");
  }
  line_ = newLine;
  if (deadReckoning()) {
    progressText(format("Line %d : Read", newLine));
  }
  return storageCode();
}

// ---- storing --------------------------------------------------------------------------------------

void CaptureExport::ensureHeader() {
  if (!storage_.headerWritten()) {
    storage_.writeHeader(baseFrequency_, frequencies_);
  }
}

void CaptureExport::storeRecord(const CaptureRecord &record) {
  // Radar records never fix the columns; the first EM record does, if the header is still
  // unwritten.
  if (!storage_.headerWritten() && !record.isRadar()) {
    // The columns come from the frequency list when it matches the record; otherwise they are
    // numbered 1..N/2 and the list follows suit.
    const size_t pairs = record.pairs();
    // For example, a 10-entry list with a record reporting 8 pairs becomes 1..8, with base 1.
    if (frequencies_.size() != pairs) {
      frequencies_.resize(pairs);
      for (size_t k = 0; k < pairs; ++k) {
        frequencies_[k] = static_cast<uint32_t>(k + 1);
      }
      baseFrequency_ = 1;
    }
    ensureHeader();
  }
  storage_.addRecord(record);
}

void CaptureExport::storeAux(double timeUs, uint16_t port, std::span<const uint8_t> payload) {
  const double timeMs = timeUs / 1000.0;
  // Ports 1 and 4 are always taken as NMEA text, whatever auxType says.
  if (port == 1 || port == 4) {
    lineAssemblers_[port].add(timeMs, payload,
                              [this](double t, std::string_view line) { storage_.addNmeaSentence(t, line); });
    return;
  }
  switch (options_.auxType) {
  case AuxDataType::Magnetometer:
  case AuxDataType::Text:
    lineAssemblers_[port].add(timeMs, payload,
                              [this](double t, std::string_view line) { storage_.addAuxLine(t, line); });
    break;
  case AuxDataType::Spectrometer:
    spectrometers_[port].add(timeMs, payload,
                             [this](const SpectrumFrame &frame) { storage_.addSpectrum(frame); });
    break;
  // Binary data is passed on as it is, with no assembly.
  case AuxDataType::Binary:
    storage_.addAuxBytes(payload);
    break;
  }
}

// ---- the parameters step --------------------------------------------------------------------------

int CaptureExport::parametersStep() {
  // Every call after the first returns the saved code, so a cancel or failure reaches every later
  // caller, and the dialog is shown at most once.
  if (parametersDone_) {
    return parametersCode_;
  }
  // The flag is set before the dialog and the replay. storeRecord and storeAux during the replay
  // therefore store directly instead of queueing again.
  parametersDone_ = true;
  if (!options_.quiet) {
    if (callbacks_.parametersDialog) {
      if (callbacks_.parametersDialog(options_) != 0) {
        return parametersCode_ = kExportCancelled;
      }
    } else {
      notice("no parameters dialog in this program: exporting with the command-line values, as with /Q");
    }
  }
  // The output path is derived after the dialog, because the dialog may edit the options it
  // depends on.
  outputPath_ = exportOutputPath(options_.inputPath, options_.outputPath, deadReckoning());
  if (sameFile(outputPath_, options_.inputPath)) {
    error("Unable to open output file - the output would replace the input: " + outputPath_);
    return parametersCode_ = kExportCannotCreateOutput;
  }
  StorageSettings settings;
  settings.outputPath = outputPath_;
  settings.deadReckoning = deadReckoning();
  settings.exportAll = options_.exportAll;
  settings.degreesOutput = options_.degreesOutput;
  settings.notSyncedToGps = options_.notSyncedToGps;
  settings.auxType = options_.auxType;
  settings.grid = options_.grid;
  settings.grid.removeBackground = options_.removeBackground;
  if (!storage_.open(settings)) {
    error("Unable to open output file - " + storage_.error());
    return parametersCode_ = kExportCannotCreateOutput;
  }
  // Everything that came before the output existed, in its order.
  std::vector<PendingEvent> pending = std::move(pending_);
  pending_.clear();
  for (PendingEvent &event : pending) {
    switch (event.kind) {
    case PendingEvent::Kind::Record:
      storeRecord(event.record);
      break;
    case PendingEvent::Kind::Marker:
      storage_.addMarker(event.marker);
      break;
    case PendingEvent::Kind::Aux:
      storeAux(event.auxTimeUs, event.auxPort, event.auxPayload);
      break;
    }
  }
  // A write failure during the replay becomes the step's code.
  return parametersCode_ = storageCode();
}

int CaptureExport::finishInput() {
  if (!parametersDone_) {
    // If nothing was decoded, no output is opened and the run ends with 0.
    if (!decodedAnything_) {
      notice("no records in " + options_.inputPath + ": nothing exported");
      return 0;
    }
    // Input too short to reach any other trigger opens the output here.
    if (const int code = parametersStep(); code != 0) {
      return code;
    }
  }
  // The header is written even if no EM record came, using whatever frequencies_ holds.
  ensureHeader();
  // In dead-reckoning mode no later line start will write the last line, so it is written here.
  if (deadReckoning()) {
    progressText(format("Line %d : Write", line_));
    storage_.finishLine(line_);
    progressText("");
  }
  storage_.clearLine();
  storage_.endOfInput();
  return storageCode();
}

// ---- survey CSV input -----------------------------------------------------------------------------

int CaptureExport::readSurveyCsv() {
  TextLineReader reader;
  if (!reader.open(options_.inputPath)) {
    error("Unable to open input file - " + reader.error());
    return kExportInputNotFound;
  }
  bool surveyStarted = false;
  int64_t currentLine = 0;
  int lastPercent = -1;
  std::string text;
  CaptureRecord record;
  uint64_t rowsRead = 0;
  while (reader.next(text)) {
    // The percentage comes from bytes read; an empty file reports 100.
    const int percent =
        reader.fileSize() == 0 ? 100 : static_cast<int>(reader.bytesRead() * 100 / reader.fileSize());
    if (percent != lastPercent) {
      lastPercent = percent;
      if (options_.progressWanted() && callbacks_.progress) {
        callbacks_.progress(percent);
      }
    }
    // Cancellation is polled once every 1024 rows, when the low ten bits of the count are zero.
    if ((++rowsRead & 1023) == 0 && callbacks_.cancelRequested && callbacks_.cancelRequested()) {
      return kExportCancelled;
    }
    if (!surveyStarted) {
      // Every line before the first one containing "Sample" is skipped.
      if (text.find("Sample") != std::string::npos) {
        // The column line: what follows is a dead-reckoning survey at the standard frequencies.
        surveyStarted = true;
        decodedAnything_ = true;
        options_.gpsSurvey = false;
        baseFrequency_ = 1;
        frequencies_.assign(std::begin(kSurveyCsvFrequencies), std::end(kSurveyCsvFrequencies));
        // This runs the parameters step, with the fixed survey frequencies already set.
        if (const int code = startLine(0); code != 0) {
          return code;
        }
      }
      continue;
    }
    SurveyCsvRow row;
    if (!parseSurveyCsvRow(text, row)) {
      ++csvRowsSkipped_;
      continue;
    }
    if (row.line != currentLine) {
      currentLine = row.line;
      if (const int code = startLine(row.line); code != 0) {
        return code;
      }
    }
    record.type = kCaptureEmRecord;
    record.status = static_cast<uint8_t>(row.status);
    record.timeUs = row.time;
    // For example, a last value of 0.05 gives a powerLine of 50.
    record.powerLine = static_cast<float>(row.last * 1000.0);
    record.values.assign(std::begin(row.values), std::end(row.values));
    // this-> selects the member function over the local variable named record.
    if (const int code = this->record(record); code != 0) {
      return code;
    }
  }
  // A non-empty reader error after the loop means it stopped on a read error, not at the end of
  // the file.
  if (!reader.error().empty()) {
    error("Error reading input file - " + reader.error());
    return kExportInputNotFound;
  }
  return 0;
}

// ---- the run --------------------------------------------------------------------------------------

int CaptureExport::readBytes(std::span<const uint8_t> capture, const std::function<void(int)> &progress) {
  // The +1 allows for the final short or empty chunk. For example, a capture of exactly two chunks
  // gives a total of 3. The third feed has n = 0 and is marked last, and progress reports 33, 66,
  // then 100.
  const size_t total = capture.size() / CTulData::kChunkSize + 1;
  size_t chunks = 0;
  for (size_t at = 0;; at += CTulData::kChunkSize) {
    // at never passes capture.size(), because the loop ends on the first short chunk.
    const size_t n = std::min(CTulData::kChunkSize, capture.size() - at);
    const bool last = n < CTulData::kChunkSize;
    if (const int code = reader_.feed(capture.data() + at, n, last); code != 0) {
      return code;
    }
    progress(static_cast<int>(std::min<size_t>(++chunks * 100 / total, 100)));
    if (last) {
      return 0;
    }
    if (callbacks_.cancelRequested && callbacks_.cancelRequested()) {
      return kExportCancelled;
    }
  }
}

bool CaptureExport::chooseInput(ExportResult &result) {
  // An explicit input path comes first. A quiet run without one ends with code 0; otherwise the
  // file dialog is asked.
  if (!options_.inputPath.empty()) {
    return true;
  }
  if (options_.quiet) {
    notice("no input file given (/I path): nothing exported");
    return false;
  }
  if (callbacks_.chooseInput) {
    options_.inputPath = callbacks_.chooseInput();
  } else {
    notice("no file dialog in this program: give the input with /I path");
  }
  // An empty answer, or no dialog at all, ends the run with 80.
  if (options_.inputPath.empty()) {
    result.code = kExportCancelled;
    return false;
  }
  return true;
}

void CaptureExport::drainListing() {
  if (listingFile_ && !listing_.empty()) {
    listingFile_->append(listing_);
    listing_.clear();
  }
}

ExportResult CaptureExport::run(const std::span<const uint8_t> *capture) {
  ExportResult result;
  if (!chooseInput(result)) {
    return result;
  }
  const ExportInputKind kind = exportInputKind(options_.inputPath);
  if (kind == ExportInputKind::Other) {
    notice(options_.inputPath + " is neither a capture (.cap, .gbf) nor a survey (.csv): nothing exported");
    return result;
  }

  int code = 0;
  if (kind == ExportInputKind::Capture) {
    // The listing file is created before reading, and the reader appends a line per record to
    // listing_.
    if (options_.debugListing) {
      std::string listingError;
      listingFile_ = outputs_.create(debugListingPath(options_.inputPath), listingError);
      if (!listingFile_) {
        error("Unable to open debug listing - " + listingError);
        result.code = kExportCannotCreateOutput;
        return result;
      }
      listing_ = "pos, sz, code";
      reader_.setListing(&listing_);
    }
    int lastPercent = -1;
    const auto progress = [&](int percent) {
      // Draining inside the progress callback keeps listing_ near 64 KiB, whichever way the input
      // is read.
      if (listing_.size() >= kListingFlush) {
        drainListing();
      }
      if (percent != lastPercent && options_.progressWanted() && callbacks_.progress) {
        callbacks_.progress(percent);
      }
      lastPercent = percent;
    };
    if (capture != nullptr) {
      code = readBytes(*capture, progress);
    } else {
      code = reader_.readFile(options_.inputPath, progress, callbacks_.cancelRequested);
    }
    // Only the input-not-found code is reported here; the reader sets error() for it.
    if (code == kExportInputNotFound) {
      error(reader_.error());
    }
  } else {
    code = readSurveyCsv();
  }

  if (code == 0) {
    code = finishInput();
  }
  // Storage that was never opened, because nothing was decoded, has nothing to commit.
  if (code == 0 && storage_.isOpen() && !storage_.commit()) {
    code = storage_.failure();
  }
  if (code != 0) {
    // Only failures that storage itself reports produce a message here. Cancels and input errors
    // were already reported or stay silent.
    if (storage_.failure() != 0 && code == storage_.failure()) {
      error((code == kExportCannotCreateOutput ? "Unable to open output file - "
                                               : "Unable to write output file - ") +
            storage_.error());
    }
    // Any non-zero code discards the output, so a failed run leaves no new output files.
    storage_.discard();
  }
  // The listing shows what was read even when the export failed: that is when it is needed.
  if (listingFile_) {
    drainListing();
    listingFile_->commit();
  }
  result.code = code;
  result.outputPath = outputPath_;
  collectWarnings(result);
  return result;
}

void CaptureExport::collectWarnings(ExportResult &result) const {
  // Both counter sets are returned whole; only the non-zero counts become warning lines.
  result.reader = reader_.counters();
  result.storage = storage_.counters();
  const CaptureReaderCounters &r = result.reader;
  const StorageCounters &s = result.storage;
  auto warn = [&result](uint64_t count, const char *what) {
    if (count != 0) {
      result.warnings.push_back(format("%u %s", count, what));
    }
  };
  warn(r.syncErrorBytes, "bytes skipped between records (no valid record there)");
  warn(r.oversizeRecords, "EM records with more than 110 values not exported");
  warn(r.malformedRecords, "records whose contents do not fit their length not exported");
  warn(r.undecodedTailBytes, "bytes at the end of the capture not decoded (a truncated last record)");
  warn(r.droppedChunks, "chunks of input lost for lack of room");
  warn(s.recordsWithoutPosition, "records without a GPS position left out (/A exports them)");
  warn(s.badChecksums, "GGA sentences with a wrong checksum not used for positions");
  warn(s.droppedFixes, "GPS fixes dropped from the full fix queue");
  warn(s.recordsWithoutMemory, "records left out of a survey line too long to hold in memory");
  uint64_t longLines = 0;
  // Discarded lines and sequence gaps are summed over all ports.
  for (const auto &[port, assembler] : lineAssemblers_) {
    longLines += assembler.discardedLines();
  }
  warn(longLines, "AUX lines longer than 254 characters discarded");
  uint64_t gaps = 0;
  for (const auto &[port, assembler] : spectrometers_) {
    gaps += assembler.gaps();
  }
  warn(gaps, "gaps in the spectrometer data (partial frames discarded)");
  warn(csvRowsSkipped_, "survey rows without the expected numbers skipped");
}

// Reads one number and the separator after it.
bool readCsvNumber(std::string_view text, size_t &position, double &value, bool last) {
  // Leading spaces or tabs and one '+' are skipped, because std::from_chars accepts neither.
  // Values that parse as infinity or NaN are rejected.
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) {
    ++position;
  }
  if (position < text.size() && text[position] == '+') {
    ++position;
  }
  const char *begin = text.data() + position;
  const auto parsed = std::from_chars(begin, text.data() + text.size(), value);
  if (parsed.ec != std::errc() || !std::isfinite(value)) {
    return false;
  }
  position = static_cast<size_t>(parsed.ptr - text.data());
  // Any single character after a number counts as its separator. For example, "1;2" reads 1 and
  // steps over ';'. Text after the last number is ignored.
  if (!last) {
    if (position >= text.size()) {
      return false;
    }
    ++position; // one separator character, whatever it is
  }
  return true;
}

} // namespace

bool parseSurveyCsvRow(std::string_view text, SurveyCsvRow &row) {
  constexpr int kNumbers = 25;
  double numbers[kNumbers];
  size_t position = 0;
  // The 25 numbers are line, sample, time, 20 values, status and last. Only the last number may
  // end the text.
  for (int k = 0; k < kNumbers; ++k) {
    if (!readCsvNumber(text, position, numbers[k], k == kNumbers - 1)) {
      return false;
    }
  }
  // The 9e15 limit keeps line, sample and status exact and within int64_t range before the casts.
  auto integral = [](double v) { return std::fabs(v) < 9e15 && v == std::trunc(v); };
  if (!integral(numbers[0]) || !integral(numbers[1]) || !integral(numbers[23])) {
    return false;
  }
  row.line = static_cast<int64_t>(numbers[0]);
  row.sample = static_cast<int64_t>(numbers[1]);
  row.time = numbers[2];
  for (int k = 0; k < 20; ++k) {
    row.values[k] = static_cast<float>(numbers[3 + k]);
  }
  row.status = static_cast<int64_t>(numbers[23]);
  row.last = numbers[24];
  return true;
}

ExportResult runExport(const ExportOptions &options, const ExportCallbacks &callbacks,
                       OutputFactory &outputs) {
  // Each call builds a fresh CaptureExport, so no state carries over from one run to the next.
  auto run = std::make_unique<CaptureExport>(options, callbacks, outputs);
  return run->run();
}

ExportResult runCaptureExport(const ExportOptions &options, const ExportCallbacks &callbacks,
                              OutputFactory &outputs, std::span<const uint8_t> capture) {
  auto run = std::make_unique<CaptureExport>(options, callbacks, outputs);
  return run->run(&capture);
}

} // namespace tul
