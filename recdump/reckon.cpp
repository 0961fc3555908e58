#include "recdump/reckon.h"

#include <cmath>

namespace tul {

void CReckon::setup(const ReckonGrid &grid) {
  grid_ = grid;
  const bool horizontal = grid.horizontal != 0;
  const bool bidirectional = grid.bidirectional != 0;
  alongOrigin_ = horizontal ? grid.startX : grid.startY;
  crossOrigin_ = horizontal ? grid.startY : grid.startX;
  flip_ = bidirectional ? -1 : 1;
  direction_ = 1;
  reverse_ = 0;
  lineLength_ = grid.lineLength;
  lineSpacing_ = grid.lineSpacing;
  if (grid.corner >= 0 && grid.corner <= 3) {
    // The first finished line flips direction and turns around once more, so it starts forward.
    direction_ = flip_;
    reverse_ = bidirectional ? 1 : 0;
    // Signs of length (+ along increasing coordinates) and spacing, by lines and corner.
    static constexpr int kHorizontalSigns[4][2] = {{1, -1}, {-1, -1}, {1, 1}, {-1, 1}};
    static constexpr int kVerticalSigns[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    const int(&signs)[2] = horizontal ? kHorizontalSigns[grid.corner] : kVerticalSigns[grid.corner];
    lineLength_ = signs[0] * std::abs(grid.lineLength);
    lineSpacing_ = signs[1] * std::abs(grid.lineSpacing);
  }
  mark_ = 0;
  clear();
}

void CReckon::addRecord(const CaptureRecord &record) {
  records_.push_back({record.timeUs / 1000.0, record.status, record.powerLine, record.values});
}

void CReckon::addMarker(uint32_t number) {
  markers_.push_back({records_.size(), static_cast<int32_t>(number)});
}

void CReckon::clear() {
  records_.clear();
  markers_.clear();
}

void CReckon::finishLine(int32_t lineIndex, size_t pairCount,
                         const std::function<void(const ReckonRow &)> &write) {
  const size_t n = records_.size();
  if (n <= 1) {
    clear();
    return;
  }
  direction_ *= flip_;
  const double step = lineLength_ / static_cast<double>(n - 1);
  if (grid_.bidirectional != 0) {
    reverse_ = 1 - reverse_;
  }
  const double startOffset = reverse_ * lineLength_;
  const double crossOffset = lineSpacing_ * lineIndex;

  const size_t columns = 2 * pairCount;
  values_.assign(n * columns, 0.0);
  for (size_t k = 0; k < n; ++k) {
    const std::vector<float> &v = records_[k].values;
    for (size_t j = 0; j < columns && j < v.size(); ++j) {
      values_[k * columns + j] = v[j];
    }
  }
  if (grid_.removeBackground) {
    // The background runs through the mean of the first two records (at k = 0.5) and the mean of the
    // last two (at k = n - 1.5), so a linear trend is removed exactly.
    for (size_t j = 0; j < columns; ++j) {
      const double first = (values_[j] + values_[columns + j]) / 2.0;
      const double last = (values_[(n - 2) * columns + j] + values_[(n - 1) * columns + j]) / 2.0;
      const double slope = n > 2 ? (last - first) / static_cast<double>(n - 2) : 0.0;
      for (size_t k = 0; k < n; ++k) {
        values_[k * columns + j] -= first + slope * (static_cast<double>(k) - 0.5);
      }
    }
  }

  const bool horizontal = grid_.horizontal != 0;
  size_t nextMarker = 0;
  for (size_t k = 0; k < n; ++k) {
    // Every marker that came before this record's successor marks this row; with several, the last.
    while (nextMarker < markers_.size() && markers_[nextMarker].recordsBefore <= k + 1) {
      mark_ = markers_[nextMarker++].number;
    }
    const double along = static_cast<double>(k) * step * direction_ + startOffset + alongOrigin_;
    const double cross = crossOrigin_ + crossOffset;
    ReckonRow row;
    row.lineIndex = lineIndex;
    row.k = static_cast<int32_t>(k);
    row.x = horizontal ? along : cross;
    row.y = horizontal ? cross : along;
    row.mark = mark_;
    row.status = records_[k].status;
    row.timeMs = records_[k].timeMs;
    row.powerLine = records_[k].powerLine;
    row.values = std::span<const double>(values_).subspan(k * columns, columns);
    write(row);
  }
  clear();
}

} // namespace tul
