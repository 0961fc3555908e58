// CDataStorage: the exporter's writer. It owns the output files, the GPS fix queue and window, the
// queue of records waiting for a position, the clock and day alignment, and the dead-reckoning line
// collector (CReckon).
//
// Files: the main CSV (created by open()), and the side files "_gps" (every NMEA sentence), "_aux"
// (other AUX devices) and "_gpr" (radar-type records of a GPS survey), created when first needed.
// Nothing becomes visible before commit(); discard() leaves every earlier file as it was.
//
// Positions in a GPS survey: each record waits until a fix at or after its time has arrived, then
// gets the position interpolated between the two fixes around it. Fix times are time of day; they are
// placed on the sensor's clock so that the sequence of fixes stays continuous across midnight (a fix
// that wraps to a small time of day is taken as the next day whether or not a fix at exactly 00:00:00
// arrived), and a capture whose records started after midnight while the fixes before it are from the
// evening before is aligned by moving those evening times back one day. A record is written when it
// has a position, or without one (zeros, quality 0) when "export all" is on; more than 1000 records
// waiting for a fix are written without position. At the end of the input the waiting records get
// what the fixes that arrived can give them; the rest are written without position under "export
// all" and left out otherwise.
#pragma once

#include "common/gps/gps.h"
#include "common/io/number_format.h"
#include "recdump/aux_assembly.h"
#include "recdump/capture_records.h"
#include "recdump/output_files.h"
#include "recdump/reckon.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tul {

// How data from AUX ports other than the GPS ports (1 and 4) is exported, in the order of the
// parameters dialog's list.
enum class AuxDataType : int { Magnetometer = 0, Spectrometer = 1, Text = 2, Binary = 3 };

struct StorageSettings {
  std::string outputPath;
  bool deadReckoning = false;
  bool exportAll = false;
  bool degreesOutput = false;
  bool notSyncedToGps = false;
  AuxDataType auxType = AuxDataType::Text;
  ReckonGrid grid;
};

struct StorageCounters {
  uint64_t rows = 0;                   // rows of the main CSV
  uint64_t rowsWithoutPosition = 0;    // rows written without a position ("export all")
  uint64_t recordsWithoutPosition = 0; // records left out: no position and no "export all"
  uint64_t radarRows = 0;
  uint64_t sentences = 0;    // NMEA sentences written to "_gps"
  uint64_t fixes = 0;        // GGA fixes used
  uint64_t refusedGga = 0;   // GGA sentences without a fix, malformed, or outside the globe
  uint64_t badChecksums = 0; // GGA sentences whose checksum does not match: not used for positions
  uint64_t droppedFixes = 0; // fixes pushed out of the full fix queue
  uint64_t auxLines = 0;
  uint64_t spectrumFrames = 0;
  uint64_t binaryBytes = 0;
  uint64_t recordsWithoutMemory = 0; // dead reckoning: records of a line too long to hold
};

class CDataStorage {
public:
  static constexpr size_t kFixQueueSize = 1001;
  static constexpr size_t kMaxWaitingRecords = 1000;

  explicit CDataStorage(OutputFactory &outputs);
  ~CDataStorage();

  // Creates the main CSV and sets up CGPS (zone 17, WGS1984, 'N') and CReckon. False: see error().
  bool open(const StorageSettings &settings);
  bool isOpen() const { return main_ != nullptr; }

  // The main CSV header with one column pair per frequency: "Ip_%d,Qd_%d" when baseFrequency is 1,
  // "Ip_%dHz,Qd_%dHz" of baseFrequency × harmonic otherwise. Written once.
  void writeHeader(int baseFrequency, std::span<const uint32_t> harmonics);
  bool headerWritten() const { return headerWritten_; }
  size_t headerPairs() const { return headerPairs_; }

  // An EM or radar record (line and sample set): queued for a position, or collected for the line.
  void addRecord(const CaptureRecord &record);
  void addMarker(uint32_t number);
  // Dead reckoning: positions and writes the line collected so far under the given line index.
  void finishLine(int32_t lineIndex);
  void clearLine() { reckon_.clear(); }

  // A complete NMEA sentence from a GPS port, with the capture time (ms) of its first character.
  void addNmeaSentence(double timeMs, std::string_view sentence);
  void addAuxLine(double timeMs, std::string_view line);
  void addSpectrum(const SpectrumFrame &frame);
  void addAuxBytes(std::span<const uint8_t> bytes);

  // The input has ended: positions what the fixes allow, writes or leaves out the rest.
  void endOfInput();
  // Makes every file visible. False when a file could not be completed (error() says which).
  bool commit();
  void discard();

  // 0 while all is well; 100 when a side file could not be created, 40 when writing failed.
  int failure() const { return failure_; }
  const std::string &error() const { return error_; }
  const StorageCounters &counters() const { return counters_; }
  double clockOffsetUs() const { return clockOffsetUs_; }
  CGPS &gps() { return gps_; }

private:
  struct Waiting {
    bool isMarker = false;
    uint32_t marker = 0;
    CaptureRecord record;
  };
  struct Position {
    double x = 0;
    double y = 0;
    int quality = 0;
    float altitude = 0;
  };
  class WaitingQueue {
  public:
    Waiting &pushBack();
    Waiting &front() { return slots_[head_]; }
    Waiting &at(size_t k) { return slots_[(head_ + k) % slots_.size()]; }
    void popFront();
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    std::vector<Waiting> slots_; // recycled, so the value arrays keep their memory
    size_t head_ = 0;
    size_t size_ = 0;
  };

  void flushWaiting();
  void takeFixes();
  bool interpolate(double timeUs, Position &position) const;
  void moveBackOneDay();
  void writeAllWithoutPosition();
  void writeHead(const Position *position);
  void writeRecordRow(const CaptureRecord &record, const Position &position);
  void writeReckonRow(const ReckonRow &row);
  void appendGpsRowStart(std::string &out, const CaptureRecord &record, const Position &position);
  void appendTime(std::string &out, double timeUs);
  OutputFile *sideFile(std::unique_ptr<OutputFile> &file, std::string_view suffix);
  bool appendTo(OutputFile *file, std::string_view bytes);
  void flushMain();
  void fail(int code, const std::string &message);

  OutputFactory &outputs_;
  StorageSettings settings_;
  CGPS gps_;
  CReckon reckon_;
  std::unique_ptr<OutputFile> main_;
  std::unique_ptr<OutputFile> gpsFile_;
  std::unique_ptr<OutputFile> auxFile_;
  std::unique_ptr<OutputFile> radarFile_;
  std::string mainBuffer_;
  std::string scratch_;
  bool headerWritten_ = false;
  size_t headerPairs_ = 0;
  std::string gpsHeaderStart_; // "Line,Sample,X,Y,...,PowerLn", also the start of the "_gpr" header

  // GPS alignment.
  std::deque<GpsFix> fixes_;
  GpsFix fixA_;
  GpsFix fixB_;
  bool haveA_ = false;
  bool haveB_ = false;
  bool haveFix_ = false;
  double lastFixTimeUs_ = 0;
  bool clockOffsetChecked_ = false;
  double clockOffsetUs_ = 0;
  double lastRecordTimeUs_ = 0;
  uint32_t mark_ = 0;
  WaitingQueue waiting_;

  int failure_ = 0;
  std::string error_;
  StorageCounters counters_;

  // Parsed conversions of the row formats: the rows of a long capture are written number by number.
  struct Formats {
    NumberSpec line, sample, utm, degrees, mark, unsignedInt, signedInt, altitude, milliseconds, powerLine,
        value, radarValue, twoDigits, seconds, auxTime, fixed;
    Formats();
  } formats_;
};

// The main CSV's time columns: milliseconds of the sensor time, brought into one day (plus a day when
// negative, minus a day when above), and the same as hhmmss.ssss.
double exportMilliseconds(double timeUs);
void appendHhmmss(std::string &out, double milliseconds);

} // namespace tul
