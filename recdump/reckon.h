// CReckon: positions the records of a survey line without GPS, by dead reckoning along a grid of
// straight parallel lines of known length and spacing.
//
// The records of a line are collected; when the line ends they are spread evenly over the line length
// (first record at the line's start, last at its end), the line is placed at (line index × spacing)
// across the grid, and, when asked, a linear background is removed from every value column: the line
// through the mean of the first two and the mean of the last two records, so that both pairs average
// to zero afterwards.
// With bidirectional lines the first finished line runs forward from the start corner and each later
// one turns around, whatever the line numbers. Markers set the Mark column from the record they
// arrived after (a marker before the first record of a line marks the first row); Mark keeps its
// number into the following lines until another marker comes.
//
// Grid values follow the command line: horizontal and bidirectional are flags (any non-zero value,
// including the "unset" 3, counts as set); a start corner outside 0..3 (the "unset" 4) leaves the
// signs of length and spacing as given and starts the direction from +1.
#pragma once

#include "recdump/capture_records.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tul {

struct ReckonGrid {
  int horizontal = 3;    // 1: lines run along X; 0: along Y; 3: unset
  int bidirectional = 3; // 1: every other line is walked backwards; 0: all lines one way; 3: unset
  int corner = 4;        // start corner 0 NW, 1 NE, 2 SW, 3 SE; 4: unset
  double lineLength = 0;
  double lineSpacing = 0;
  double startX = 0;
  double startY = 0;
  bool removeBackground = false;
};

// One positioned row of a finished line.
struct ReckonRow {
  int32_t lineIndex = 0;
  int32_t k = 0; // position of the record within the line
  double x = 0;
  double y = 0;
  int32_t mark = 0;
  uint8_t status = 0;
  double timeMs = 0;
  float powerLine = 0;
  std::span<const double> values; // 2 × the pair count asked for
};

class CReckon {
public:
  void setup(const ReckonGrid &grid);
  void addRecord(const CaptureRecord &record);
  void addMarker(uint32_t number);
  // Positions and hands out the rows of the line collected so far (nothing for one record or none),
  // with pairCount value pairs each (missing values are 0), then empties the line.
  void finishLine(int32_t lineIndex, size_t pairCount, const std::function<void(const ReckonRow &)> &write);
  // Forgets the line collected so far.
  void clear();
  size_t collected() const { return records_.size(); }

private:
  struct Collected {
    double timeMs;
    uint8_t status;
    float powerLine;
    std::vector<float> values;
  };
  struct Marker {
    size_t recordsBefore;
    int32_t number;
  };

  ReckonGrid grid_;
  double alongOrigin_ = 0;
  double crossOrigin_ = 0;
  double lineLength_ = 0;
  double lineSpacing_ = 0;
  int direction_ = 1;
  int flip_ = 1;
  int reverse_ = 0;
  int32_t mark_ = 0;
  std::vector<Collected> records_;
  std::vector<Marker> markers_;
  std::vector<double> values_; // scratch: the corrected values of a line, row by row
};

} // namespace tul
