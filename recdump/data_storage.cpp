/*
 * Builds the export's output files from decoded records, GPS sentences and AUX data. In a GPS
 * survey, records and markers are queued until two GPS fixes bracket them; each record is then
 * written to a buffered main CSV with a position interpolated between the fixes, or without one
 * when none applies. In dead reckoning, records go to reckon_ and rows come back line by line
 * through finishLine. Side files for GPS sentences, AUX data and radar rows are created on first
 * use next to the main file. The first failure is kept; once it is set, later writes are refused,
 * and commit then discards every file instead of committing.
 */
#include "recdump/data_storage.h"

#include "recdump/output_naming.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace tul {
namespace {

// Day lengths and the 23:00 and 01:00 marks, all measured from midnight, are used to realign a
// capture that crosses midnight.
constexpr double kDayUs = 86400000000.0;
constexpr double kDayMs = 86400000.0;
constexpr double kElevenPmUs = 82800000000.0;
constexpr double kOneAmUs = 3600000000.0;
// The main buffer is written out once it reaches 1 MiB, so a long capture is not held whole in
// memory.
constexpr size_t kMainBufferFlush = 1 << 20;

NumberSpec parsedFormat(std::string_view text) {
  NumberSpec s;
  parseNumberSpec(text, s);
  return s;
}

// Integer part of a value that may be anything a corrupted capture holds.
int64_t wholePart(double value) {
  // NaN and infinite values give 0. The clamp to ±9e18 keeps the cast to int64 defined, since 9e18
  // is below the int64 maximum.
  if (!std::isfinite(value)) {
    return 0;
  }
  return static_cast<int64_t>(std::clamp(std::trunc(value), -9.0e18, 9.0e18));
}

// As an unsigned 32-bit "%u" field: negative times show as the C library would show them.
uint32_t asUnsigned32(double value) {
  // Wraps like a C "%u" field: -1.7 becomes -1 and then 4294967295.
  return static_cast<uint32_t>(static_cast<uint64_t>(wholePart(value)));
}

int32_t asInt32(double value) {
  return static_cast<int32_t>(std::clamp<int64_t>(wholePart(value), std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

} // namespace

// Shifts a time by at most one day into the range of a day: -5000000 us becomes -5000 ms and then
// 86395000. 90000000 ms becomes 3600000. A time more than one day out of range stays out of range.
double exportMilliseconds(double timeUs) {
  double ms = timeUs / 1000.0;
  if (ms < 0) {
    ms += kDayMs;
  } else if (ms > kDayMs) {
    ms -= kDayMs;
  }
  return ms;
}

void appendHhmmss(std::string &out, double milliseconds) {
  static const NumberSpec twoDigits = parsedFormat("%02d");
  static const NumberSpec seconds = parsedFormat("%07.4f");
  // Example: 3723500 ms gives hours 1, a rest of 123500, minutes 2 and 3.5 seconds, written as
  // "01", "02" and "03.5000", which gives "010203.5000".
  const int32_t hours = asInt32(milliseconds / 3600000.0);
  const double rest = milliseconds - hours * 3600000.0;
  const int32_t minutes = asInt32(rest / 60000.0);
  appendNumber(out, twoDigits, hours);
  appendNumber(out, twoDigits, minutes);
  appendNumber(out, seconds, (rest - minutes * 60000.0) / 1000.0);
}

// Each format string is parsed once per storage instead of once for every number written.
CDataStorage::Formats::Formats()
    : line(parsedFormat("% 2d")), sample(parsedFormat("%4d")), utm(parsedFormat("% 12.2f")),
      degrees(parsedFormat("% 13.8f")), mark(parsedFormat("%4d")), unsignedInt(parsedFormat("%u")),
      signedInt(parsedFormat("%d")), altitude(parsedFormat("% 8.2f")), milliseconds(parsedFormat("% 12.3f")),
      powerLine(parsedFormat("%7.1f")), value(parsedFormat("% 12.5e")), radarValue(parsedFormat("% 12.5g")),
      twoDigits(parsedFormat("%02d")), seconds(parsedFormat("%07.4f")), auxTime(parsedFormat("%10u")),
      fixed(parsedFormat("%f")) {
}

CDataStorage::Waiting &CDataStorage::WaitingQueue::pushBack() {
  // A full ring grows to twice its size, and to at least 64 slots. The queued entries are moved in
  // queue order, so the head starts again at slot 0. A returned slot may still hold an older
  // entry's contents, so callers set every field.
  if (size_ == slots_.size()) {
    std::vector<Waiting> grown(std::max<size_t>(64, slots_.size() * 2));
    for (size_t k = 0; k < size_; ++k) {
      grown[k] = std::move(at(k));
    }
    slots_ = std::move(grown);
    head_ = 0;
  }
  ++size_;
  return at(size_ - 1);
}

void CDataStorage::WaitingQueue::popFront() {
  // Precondition: the queue is not empty; with no slots the modulo would divide by zero.
  head_ = (head_ + 1) % slots_.size();
  --size_;
}

CDataStorage::CDataStorage(OutputFactory &outputs) : outputs_(outputs) {
}

CDataStorage::~CDataStorage() {
  // Outputs not yet committed are discarded, so an export that is abandoned leaves no partial
  // files.
  discard();
}

void CDataStorage::fail(int code, const std::string &message) {
  // Only the first failure is kept, with its code and message; later ones are dropped.
  if (failure_ == 0) {
    failure_ = code;
    error_ = message;
  }
}

bool CDataStorage::open(const StorageSettings &settings) {
  settings_ = settings;
  gps_.setup(17, CGPS::kWgs1984, 'N');
  gps_.setDegreesOutput(settings.degreesOutput);
  reckon_.setup(settings.grid);
  std::string error;
  // A main file that cannot be created returns false with the message in error_ but does not set
  // failure_. Every add method then returns early because main_ is null.
  main_ = outputs_.create(settings.outputPath, error);
  if (!main_) {
    error_ = error;
    return false;
  }
  // The header start matches the columns that writeReckonRow or appendGpsRowStart write for this
  // mode. Dead reckoning has no GPSStat or GPSalt columns.
  if (settings.deadReckoning) {
    gpsHeaderStart_ = "Line,Sample,X,Y,Mark,Status,Time[ms],Time[hhmmss.sss],PowerLn";
  } else if (settings.degreesOutput) {
    gpsHeaderStart_ = "Line,Sample,Lat,Lon,Mark,Status,GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn";
  } else {
    gpsHeaderStart_ = "Line,Sample,X,Y,Mark,Status,GPSStat,GPSalt,Time[ms],Time[hhmmss.sss],PowerLn";
  }
  return true;
}

void CDataStorage::writeHeader(int baseFrequency, std::span<const uint32_t> harmonics) {
  if (headerWritten_ || !main_) {
    return;
  }
  headerWritten_ = true;
  // Only the number of pairs is kept; finishLine passes it to reckon_.
  headerPairs_ = harmonics.size();
  mainBuffer_ += gpsHeaderStart_;
  // A base of 1 labels the columns with the bare product, without Hz. For example, base 5 with
  // harmonics {1, 3} gives ",Ip_5Hz,Qd_5Hz,Ip_15Hz,Qd_15Hz,QSum".
  const char *pattern = baseFrequency == 1 ? ",Ip_%d,Qd_%d" : ",Ip_%dHz,Qd_%dHz";
  for (const uint32_t harmonic : harmonics) {
    const int64_t hertz = int64_t{baseFrequency} * harmonic;
    appendFormat(mainBuffer_, pattern, hertz, hertz);
  }
  mainBuffer_ += ",QSum\r\n";
}

void CDataStorage::flushMain() {
  if (!mainBuffer_.empty() && main_ && failure_ == 0) {
    if (!main_->append(mainBuffer_)) {
      fail(40, main_->error());
    }
  }
  // The buffer is cleared even when nothing was written, after a failure or without a main file,
  // so memory stays bounded.
  mainBuffer_.clear();
}

bool CDataStorage::appendTo(OutputFile *file, std::string_view bytes) {
  // After any failure every later append is refused, so the failed export writes nothing more.
  if (file == nullptr || failure_ != 0) {
    return false;
  }
  if (!file->append(bytes)) {
    fail(40, file->error());
    return false;
  }
  return true;
}

OutputFile *CDataStorage::sideFile(std::unique_ptr<OutputFile> &file, std::string_view suffix) {
  // Created lazily on first use. If creation fails, failure_ is set and null is returned, so no
  // later call tries again.
  if (!file && failure_ == 0 && main_) {
    std::string error;
    file = outputs_.create(exportSideFilePath(settings_.outputPath, suffix), error);
    if (!file) {
      fail(100, error);
    }
  }
  return file.get();
}

// ---- records and positions ------------------------------------------------------------------------

void CDataStorage::addRecord(const CaptureRecord &record) {
  if (!main_) {
    return;
  }
  // In dead reckoning the record goes to reckon_, which holds the line until finishLine. A record
  // that finds no memory is counted and left out, and the run goes on.
  if (settings_.deadReckoning) {
    // A line is held whole until it ends; a record that finds no memory is left out, not the run.
    try {
      reckon_.addRecord(record);
    } catch (const std::bad_alloc &) {
      ++counters_.recordsWithoutMemory;
    }
    return;
  }
  Waiting &slot = waiting_.pushBack();
  slot.isMarker = false;
  slot.record.type = record.type;
  slot.record.length = record.length;
  slot.record.sensorId = record.sensorId;
  slot.record.status = record.status;
  // Sensor-clock time, corrected by the offset taken from the first quality-9 fix. values.assign
  // reuses the slot's capacity.
  slot.record.timeUs = record.timeUs - clockOffsetUs_;
  slot.record.powerLine = record.powerLine;
  slot.record.word = record.word;
  slot.record.values.assign(record.values.begin(), record.values.end());
  slot.record.line = record.line;
  slot.record.sample = record.sample;
  // Only finite times are kept, so a corrupt time does not affect the midnight check in
  // flushWaiting.
  if (std::isfinite(slot.record.timeUs)) {
    lastRecordTimeUs_ = slot.record.timeUs;
  }
  flushWaiting();
}

void CDataStorage::addMarker(uint32_t number) {
  if (!main_) {
    return;
  }
  if (settings_.deadReckoning) {
    reckon_.addMarker(number);
    return;
  }
  // Markers are queued in the same order as records, so a marker's number applies to the rows that
  // follow it.
  Waiting &slot = waiting_.pushBack();
  slot.isMarker = true;
  slot.marker = number;
  flushWaiting();
}

void CDataStorage::takeFixes() {
  // Fills fix A first and then fix B from the fix queue, stopping when both are held or the queue
  // is empty.
  while ((!haveA_ || !haveB_) && !fixes_.empty()) {
    if (!haveA_) {
      fixA_ = fixes_.front();
      haveA_ = true;
    } else {
      fixB_ = fixes_.front();
      haveB_ = true;
    }
    fixes_.pop_front();
  }
}

bool CDataStorage::interpolate(double timeUs, Position &position) const {
  // Both ends count as inside the range. Equal fix times are refused to avoid dividing by zero,
  // and a NaN time fails the range test.
  if (!(timeUs >= fixA_.timeUs && timeUs <= fixB_.timeUs) || fixA_.timeUs == fixB_.timeUs) {
    return false;
  }
  // Example: fix A at 1000 us with x = 10 and fix B at 2000 us with x = 20. A record at 1250 gives
  // r = 0.25 and x = 12.5. The quality is the worse of the two fixes.
  const double r = (timeUs - fixA_.timeUs) / (fixB_.timeUs - fixA_.timeUs);
  position.x = fixA_.x + (fixB_.x - fixA_.x) * r;
  position.y = fixA_.y + (fixB_.y - fixA_.y) * r;
  position.altitude = static_cast<float>(fixA_.altitude + (fixB_.altitude - fixA_.altitude) * r);
  position.quality = std::min(fixA_.quality, fixB_.quality);
  return true;
}

// Moves every time later than 23:00 back one day: the queued records, fixes A and B, the queued
// fixes and lastFixTimeUs_. Moving lastFixTimeUs_ makes addNmeaSentence continue from the new
// base. lastRecordTimeUs_ is not moved.
void CDataStorage::moveBackOneDay() {
  for (size_t k = 0; k < waiting_.size(); ++k) {
    Waiting &w = waiting_.at(k);
    if (!w.isMarker && w.record.timeUs > kElevenPmUs) {
      w.record.timeUs -= kDayUs;
    }
  }
  auto back = [](double &timeUs) {
    if (timeUs > kElevenPmUs) {
      timeUs -= kDayUs;
    }
  };
  back(fixA_.timeUs);
  back(fixB_.timeUs);
  for (GpsFix &fix : fixes_) {
    back(fix.timeUs);
  }
  back(lastFixTimeUs_);
}

void CDataStorage::writeHead(const Position *position) {
  Waiting &head = waiting_.front();
  if (head.isMarker) {
    // The modulo keeps the marker number within the four digits of the Mark column; it is used for
    // the rows that come after it.
    mark_ = head.marker % 10000;
  } else {
    static const Position kNone;
    // A record without a position gets a default-constructed Position.
    writeRecordRow(head.record, position != nullptr ? *position : kNone);
  }
  waiting_.popFront();
}

void CDataStorage::writeAllWithoutPosition() {
  while (!waiting_.empty()) {
    writeHead(nullptr);
  }
}

void CDataStorage::flushWaiting() {
  bool movedBack = false;
  while (!waiting_.empty()) {
    // A queue that has grown past the limit drops fixes A and B and writes everything without a
    // position, so memory stays bounded when fixes stop arriving.
    if (waiting_.size() > kMaxWaitingRecords) {
      haveA_ = haveB_ = false;
      writeAllWithoutPosition();
      return;
    }
    takeFixes();
    // Until any fix arrives, records are written at once without a position.
    if (!haveA_) {
      writeHead(nullptr);
      continue;
    }
    // Fix A is held but not fix B: the queue waits for the next fix.
    if (!haveB_) {
      return;
    }
    // Fix A is later than the newest record. A single shift back by one day is tried when the
    // fixes look like the evening before and the records look like the early morning; otherwise
    // the queue is written without positions.
    if (fixA_.timeUs > lastRecordTimeUs_) {
      // Fixes from the evening before records that started after midnight: align once, else give up.
      if (!movedBack && fixA_.timeUs > kElevenPmUs && lastRecordTimeUs_ < kOneAmUs) {
        moveBackOneDay();
        movedBack = true;
        continue;
      }
      writeAllWithoutPosition();
      return;
    }
    Waiting &head = waiting_.front();
    // Markers and records with a non-finite time cannot be placed in time, so they are written at
    // once.
    if (head.isMarker || !std::isfinite(head.record.timeUs)) {
      writeHead(nullptr);
      continue;
    }
    // A record before fix A fails interpolate and is written without a position.
    if (head.record.timeUs <= fixB_.timeUs) {
      Position position;
      writeHead(interpolate(head.record.timeUs, position) ? &position : nullptr);
      continue;
    }
    // The head record is later than fix B, so B becomes the new A and takeFixes loads the next fix
    // as B.
    fixA_ = fixB_;
    haveB_ = false;
  }
}

// Records still queued at the end have no later fix, so they are written without a position.
void CDataStorage::endOfInput() {
  if (!main_) {
    return;
  }
  flushWaiting();
  writeAllWithoutPosition();
  flushMain();
}

void CDataStorage::appendTime(std::string &out, double timeUs) {
  const double ms = exportMilliseconds(timeUs);
  appendNumber(out, formats_.milliseconds, ms);
  out += ',';
  appendHhmmss(out, ms);
}

void CDataStorage::appendGpsRowStart(std::string &out, const CaptureRecord &record,
                                     const Position &position) {
  const Formats &f = formats_;
  appendNumber(out, f.line, record.line);
  out += ',';
  appendNumber(out, f.sample, static_cast<int32_t>(record.sample));
  out += ',';
  // In degrees, latitude (y) comes before longitude (x), matching the Lat,Lon header.
  if (settings_.degreesOutput) {
    appendNumber(out, f.degrees, position.y);
    out += ',';
    appendNumber(out, f.degrees, position.x);
  } else {
    appendNumber(out, f.utm, position.x);
    out += ',';
    appendNumber(out, f.utm, position.y);
  }
  out += ',';
  appendNumber(out, f.mark, mark_);
  out += ',';
  appendNumber(out, f.unsignedInt, record.status);
  out += ',';
  appendNumber(out, f.signedInt, position.quality);
  out += ',';
  appendNumber(out, f.altitude, position.altitude);
  out += ',';
  appendTime(out, record.timeUs);
  out += ',';
  appendNumber(out, f.powerLine, record.powerLine);
}

void CDataStorage::writeRecordRow(const CaptureRecord &record, const Position &position) {
  // A y of exactly 0 is taken as "no position": the record is counted and skipped unless exportAll
  // is set. A quality of 0 is counted separately as a row written without a position.
  if (position.y == 0 && !settings_.exportAll) {
    ++counters_.recordsWithoutPosition;
    return;
  }
  if (position.quality == 0) {
    ++counters_.rowsWithoutPosition;
  }
  if (record.isRadar()) {
    OutputFile *file = sideFile(radarFile_, "_gpr");
    if (file == nullptr) {
      return;
    }
    scratch_.clear();
    // The radar header is written once. Its value columns are numbered from the first radar
    // record's value count.
    if (counters_.radarRows == 0) {
      scratch_ += gpsHeaderStart_;
      for (size_t k = 1; k <= record.values.size(); ++k) {
        appendFormat(scratch_, ", %d", k);
      }
      scratch_ += "\r\n";
    }
    appendGpsRowStart(scratch_, record, position);
    for (const float v : record.values) {
      scratch_ += ',';
      appendNumber(scratch_, formats_.radarValue, v);
    }
    scratch_ += "\r\n";
    appendTo(file, scratch_);
    ++counters_.radarRows;
    return;
  }
  std::string &out = mainBuffer_;
  appendGpsRowStart(out, record, position);
  out += ',';
  // QSum adds the quadrature (odd-index) values. An odd last value has no partner and is left out
  // of both the row and the sum.
  double qsum = 0;
  const size_t pairs = record.pairs();
  for (size_t k = 0; k < pairs; ++k) {
    appendNumber(out, formats_.value, record.values[2 * k]);
    out += ',';
    appendNumber(out, formats_.value, record.values[2 * k + 1]);
    out += ',';
    qsum += record.values[2 * k + 1];
  }
  appendNumber(out, formats_.value, qsum);
  out += "\r\n";
  ++counters_.rows;
  if (out.size() >= kMainBufferFlush) {
    flushMain();
  }
}

void CDataStorage::finishLine(int32_t lineIndex) {
  if (!main_) {
    return;
  }
  // reckon_ writes the finished line's rows back through writeReckonRow, with the pair count taken
  // from the header.
  reckon_.finishLine(lineIndex, headerPairs_, [this](const ReckonRow &row) { writeReckonRow(row); });
}

void CDataStorage::writeReckonRow(const ReckonRow &row) {
  const Formats &f = formats_;
  std::string &out = mainBuffer_;
  appendNumber(out, f.line, row.lineIndex);
  out += ',';
  appendNumber(out, f.sample, row.k);
  out += ',';
  appendNumber(out, f.utm, row.x);
  out += ',';
  appendNumber(out, f.utm, row.y);
  out += ',';
  appendNumber(out, f.mark, row.mark);
  out += ',';
  appendNumber(out, f.unsignedInt, row.status);
  out += ',';
  // Row times are in milliseconds, so they are converted to microseconds for appendTime.
  appendTime(out, row.timeMs * 1000.0);
  out += ',';
  appendNumber(out, f.powerLine, row.powerLine);
  out += ',';
  double qsum = 0;
  // Only whole pairs are written; a trailing single value is ignored, as in writeRecordRow.
  for (size_t k = 0; k + 1 < row.values.size(); k += 2) {
    appendNumber(out, f.value, row.values[k]);
    out += ',';
    appendNumber(out, f.value, row.values[k + 1]);
    out += ',';
    qsum += row.values[k + 1];
  }
  appendNumber(out, f.value, qsum);
  out += "\r\n";
  ++counters_.rows;
  if (out.size() >= kMainBufferFlush) {
    flushMain();
  }
}

// ---- AUX data -------------------------------------------------------------------------------------

void CDataStorage::addNmeaSentence(double timeMs, std::string_view sentence) {
  if (!main_) {
    return;
  }
  if (OutputFile *file = sideFile(gpsFile_, "_gps")) {
    // Each sentence begins with CRLF rather than ending with one, so the file starts with a line
    // break.
    scratch_.assign("\r\n");
    appendNumber(scratch_, formats_.auxTime, asUnsigned32(timeMs));
    scratch_ += ", ";
    scratch_ += sentence;
    appendTo(file, scratch_);
    ++counters_.sentences;
  }
  // Only GGA sentences in a GPS survey become fixes; every sentence is still logged to the GPS
  // file above.
  if (settings_.deadReckoning || sentence.find("GGA") == std::string_view::npos) {
    return;
  }
  if (!nmeaChecksumValid(sentence)) {
    ++counters_.badChecksums;
    return;
  }
  GpsFix fix;
  if (!gps_.parseGga(sentence, settings_.notSyncedToGps, fix)) {
    ++counters_.refusedGga;
    return;
  }
  ++counters_.fixes;
  if (!clockOffsetChecked_ && fix.quality == 9) {
    // The first fix stamped by the sensor clock instead of GPS time tells how far that clock is off.
    clockOffsetChecked_ = true;
    // Example: a sensor time of 5000000 ms against a fix time of 1000000000 us (1000000 ms) gives
    // a difference of 4000000 ms. That is more than 2 s, so records added after this are moved
    // back 4000000000 us.
    const double differenceMs = timeMs - fix.timeUs / 1000.0;
    if (std::fabs(differenceMs) > 2000.0) {
      clockOffsetUs_ = differenceMs * 1000.0;
    }
  }
  // Keep the fix times continuous: a time of day that wrapped at midnight continues on the next day.
  if (haveFix_) {
    // Adds the whole number of days that brings the fix nearest the previous one. 23:59:50
    // followed by 00:00:05 gives round(0.9998) = 1, so the new fix becomes 86405000000 us.
    fix.timeUs += std::round((lastFixTimeUs_ - fix.timeUs) / kDayUs) * kDayUs;
  }
  haveFix_ = true;
  lastFixTimeUs_ = fix.timeUs;
  // The fix queue is bounded; when it is full, the oldest fix is dropped and counted.
  if (fixes_.size() >= kFixQueueSize) {
    fixes_.pop_front();
    ++counters_.droppedFixes;
  }
  fixes_.push_back(fix);
}

void CDataStorage::addAuxLine(double timeMs, std::string_view line) {
  // Unlike GPS sentences, each AUX line ends with CRLF.
  if (OutputFile *file = main_ ? sideFile(auxFile_, "_aux") : nullptr) {
    scratch_.clear();
    appendNumber(scratch_, formats_.auxTime, asUnsigned32(timeMs));
    scratch_ += ", ";
    scratch_ += line;
    scratch_ += "\r\n";
    appendTo(file, scratch_);
    ++counters_.auxLines;
  }
}

void CDataStorage::addSpectrum(const SpectrumFrame &frame) {
  // The header is written only when this call creates the AUX file. A file already started by text
  // lines or raw bytes gets no header.
  const bool first = !auxFile_;
  OutputFile *file = main_ ? sideFile(auxFile_, "_aux") : nullptr;
  if (file == nullptr) {
    return;
  }
  std::string &out = scratch_;
  out.clear();
  // The header columns are 5 sums, 10 coefficients, 256 down channels and 256 up channels, each
  // followed by a comma.
  if (first) {
    out += "mstime, stdwn, stup,TC,Th,U,K,Cosm,";
    for (int i = 1; i <= 10; ++i) {
      appendFormat(out, "coef%i,", i);
    }
    for (int i = 1; i <= 256; ++i) {
      appendFormat(out, "dch%d,", i);
    }
    for (int i = 1; i <= 256; ++i) {
      appendFormat(out, "uch%d,", i);
    }
    out += "\r\n";
  }
  const Formats &f = formats_;
  appendNumber(out, f.auxTime, asUnsigned32(frame.timeMs));
  out += ", ";
  appendNumber(out, f.unsignedInt, frame.stdwn);
  out += ',';
  appendNumber(out, f.unsignedInt, frame.stup);
  out += ',';
  for (const uint32_t sum :
       {frame.total(), frame.thorium(), frame.uranium(), frame.potassium(), frame.cosmic()}) {
    appendNumber(out, f.unsignedInt, sum);
    out += ',';
  }
  for (const float coefficient : frame.coefficients) {
    appendNumber(out, f.fixed, coefficient);
    out += ',';
  }
  for (const uint16_t count : frame.down) {
    appendNumber(out, f.unsignedInt, count);
    out += ',';
  }
  for (const uint16_t count : frame.up) {
    appendNumber(out, f.unsignedInt, count);
    out += ',';
  }
  out += "\r\n";
  appendTo(file, out);
  ++counters_.spectrumFrames;
}

void CDataStorage::addAuxBytes(std::span<const uint8_t> bytes) {
  if (OutputFile *file = main_ ? sideFile(auxFile_, "_aux") : nullptr) {
    // Raw bytes are copied as they are, with no time stamp or line break.
    appendTo(file, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    counters_.binaryBytes += bytes.size();
  }
}

// ---- the end --------------------------------------------------------------------------------------

bool CDataStorage::commit() {
  // Buffered rows must reach the main file before anything is committed; a write failure here
  // sends the export to discard.
  flushMain();
  if (failure_ != 0) {
    discard();
    return false;
  }
  // Side files are committed first and the main file last. Each committed file is reset, so a
  // later failure discards only the files not yet committed.
  for (std::unique_ptr<OutputFile> *file : {&gpsFile_, &auxFile_, &radarFile_, &main_}) {
    if (*file && !(*file)->commit()) {
      fail(40, (*file)->error());
      discard();
      return false;
    }
    file->reset();
  }
  return true;
}

void CDataStorage::discard() {
  // Every file still open is discarded, and buffered rows are dropped with it.
  for (std::unique_ptr<OutputFile> *file : {&gpsFile_, &auxFile_, &radarFile_, &main_}) {
    if (*file) {
      (*file)->discard();
      file->reset();
    }
  }
  mainBuffer_.clear();
}

} // namespace tul
