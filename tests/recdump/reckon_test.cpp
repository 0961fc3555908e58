/*
 * Checks how CReckon places the records of a survey line on a grid. Records are collected with
 * addRecord and markers with addMarker. finishLine hands back one row per record, through a
 * callback, with positions spread evenly over the line length. The line direction, start corner
 * and spacing come from the ReckonGrid given to setup.
 */
#include "recdump/reckon.h"

#include <gtest/gtest.h>

#include <vector>

namespace tul {
namespace {

// An owned copy of each row the callback delivers, so the tests can inspect the rows after
// finishLine returns.
struct Row {
  int32_t line;
  int32_t k;
  double x, y;
  int32_t mark;
  std::vector<double> values;
};

class ReckonTest : public ::testing::Test {
protected:
  // Two values per record, 10 + slope·k and -3 + 2·slope·k. Slope 0 gives constant (10, -3); with
  // slope 0.75, record 6 holds 14.5 and 6.
  void addLine(size_t records, double slope = 0) {
    for (size_t k = 0; k < records; ++k) {
      CaptureRecord record;
      record.timeUs = 1000.0 * static_cast<double>(k);
      record.values = {static_cast<float>(10 + slope * k), static_cast<float>(-3 + 2 * slope * k)};
      reckon_.addRecord(record);
    }
  }
  // pairs sets how many values each row carries: two per pair.
  std::vector<Row> finish(int32_t line, size_t pairs = 1) {
    std::vector<Row> rows;
    reckon_.finishLine(line, pairs, [&](const ReckonRow &r) {
      rows.push_back({r.lineIndex, r.k, r.x, r.y, r.mark, {r.values.begin(), r.values.end()}});
    });
    return rows;
  }
  static ReckonGrid grid(int horizontal, int bidirectional, int corner, double length = 100,
                         double spacing = 2) {
    ReckonGrid g;
    g.horizontal = horizontal;
    g.bidirectional = bidirectional;
    g.corner = corner;
    g.lineLength = length;
    g.lineSpacing = spacing;
    return g;
  }

  CReckon reckon_;
};

TEST_F(ReckonTest, BidirectionalGridFromTheNorthWestCorner) {
  // Eleven records over 100 m give steps of 10 m; the second line runs back and lies one spacing,
  // 2 m, to the south.
  reckon_.setup(grid(1, 1, 0));
  addLine(11);
  const auto first = finish(0);
  addLine(11);
  const auto second = finish(1);
  ASSERT_EQ(first.size(), 11u);
  ASSERT_EQ(second.size(), 11u);
  for (int k = 0; k <= 10; ++k) {
    EXPECT_DOUBLE_EQ(first[k].x, 10.0 * k);
    EXPECT_DOUBLE_EQ(first[k].y, 0.0);
    EXPECT_DOUBLE_EQ(second[k].x, 100.0 - 10.0 * k);
    EXPECT_DOUBLE_EQ(second[k].y, -2.0);
    EXPECT_EQ(second[k].line, 1);
    EXPECT_EQ(second[k].k, k);
  }
}

TEST_F(ReckonTest, UnidirectionalLinesAllRunFromTheStartSide) {
  // Every line runs from x 500 to 600, and each new line moves y down by the 2 m spacing.
  ReckonGrid g = grid(1, 0, 0);
  g.startX = 500;
  g.startY = 1000;
  reckon_.setup(g);
  for (int line = 0; line < 3; ++line) {
    addLine(3);
    const auto rows = finish(line);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_DOUBLE_EQ(rows[0].x, 500.0);
    EXPECT_DOUBLE_EQ(rows[2].x, 600.0);
    EXPECT_DOUBLE_EQ(rows[1].y, 1000.0 - 2.0 * line);
  }
}

TEST_F(ReckonTest, StartCornerSetsTheDirectionsOfLinesAndSpacing) {
  // The first line's first and last position, and where the next line lies.
  const struct {
    int horizontal, corner;
    double firstX, firstY, lastX, lastY, secondLineCross;
  } cases[] = {
      {1, 0, 0, 0, 100, 0, -2}, {1, 1, 0, 0, -100, 0, -2}, {1, 2, 0, 0, 100, 0, 2}, {1, 3, 0, 0, -100, 0, 2},
      {0, 0, 0, 0, 0, -100, 2}, {0, 1, 0, 0, 0, -100, -2}, {0, 2, 0, 0, 0, 100, 2}, {0, 3, 0, 0, 0, 100, -2},
  };
  // Two records per line make rows 0 and 1 the ends of the first line and row 2 the start of the
  // second. With pairs 0, no values are copied.
  for (const auto &c : cases) {
    CReckon reckon;
    reckon.setup(grid(c.horizontal, 0, c.corner));
    std::vector<ReckonRow> rows;
    for (int line = 0; line < 2; ++line) {
      for (int k = 0; k < 2; ++k) {
        reckon.addRecord(CaptureRecord{});
      }
      reckon.finishLine(line, 0, [&](const ReckonRow &r) { rows.push_back(r); });
    }
    ASSERT_EQ(rows.size(), 4u);
    const std::string where =
        "horizontal " + std::to_string(c.horizontal) + " corner " + std::to_string(c.corner);
    EXPECT_DOUBLE_EQ(rows[0].x, c.firstX) << where;
    EXPECT_DOUBLE_EQ(rows[0].y, c.firstY) << where;
    EXPECT_DOUBLE_EQ(rows[1].x, c.lastX) << where;
    EXPECT_DOUBLE_EQ(rows[1].y, c.lastY) << where;
    EXPECT_DOUBLE_EQ(c.horizontal ? rows[2].y : rows[2].x, c.secondLineCross) << where;
  }
}

TEST_F(ReckonTest, UnsetChoicesOfAQuietRunKeepTheGivenSigns) {
  // Horizontal and bidirectional unset (3) count as set; corner unset (4) starts the direction from +1,
  // so the first bidirectional line runs back from the far end.
  reckon_.setup(grid(3, 3, 4, 10, 5));
  // Length 10 and spacing 5: the first line runs from 10 to 0, the second from 0 to 10 at y +5.
  addLine(2);
  const auto first = finish(0);
  addLine(2);
  const auto second = finish(1);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_DOUBLE_EQ(first[0].x, 10.0);
  EXPECT_DOUBLE_EQ(first[1].x, 0.0);
  EXPECT_DOUBLE_EQ(second[0].x, 0.0);
  EXPECT_DOUBLE_EQ(second[1].x, 10.0);
  EXPECT_DOUBLE_EQ(second[0].y, 5.0);
}

TEST_F(ReckonTest, ALineOfOneRecordWritesNothingAndKeepsTheDirection) {
  reckon_.setup(grid(1, 1, 0));
  addLine(1);
  EXPECT_TRUE(finish(0).empty());
  // The single record is discarded, not kept for the next line.
  EXPECT_EQ(reckon_.collected(), 0u);
  addLine(3);
  const auto rows = finish(1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_DOUBLE_EQ(rows[0].x, 0.0) << "still the first line walked: forward";
}

TEST_F(ReckonTest, RemovingTheBackgroundOfLinearDataLeavesZeroAtBothEnds) {
  ReckonGrid g = grid(1, 1, 0);
  g.removeBackground = true;
  reckon_.setup(g);
  // Channel 0 runs 10, 10.75, … 14.5 over the seven records, a straight line whose removal leaves
  // only rounding.
  addLine(7, 0.75);
  const auto rows = finish(0);
  ASSERT_EQ(rows.size(), 7u);
  for (size_t j = 0; j < 2; ++j) {
    EXPECT_NEAR(rows[0].values[j] + rows[1].values[j], 0.0, 1e-6);
    EXPECT_NEAR(rows[5].values[j] + rows[6].values[j], 0.0, 1e-6);
    EXPECT_NEAR(rows[3].values[j], 0.0, 1e-5) << "linear data: nothing is left anywhere";
  }
}

TEST_F(ReckonTest, ValuesAreCutOrPaddedToTheHeaderPairs) {
  reckon_.setup(grid(1, 1, 0));
  addLine(2);
  // Two values from the record, then padding: index 2 onward reads 0.
  const auto wide = finish(0, 3);
  ASSERT_EQ(wide[0].values.size(), 6u);
  EXPECT_EQ(wide[0].values[1], -3.0);
  EXPECT_EQ(wide[0].values[2], 0.0);
  addLine(2);
  EXPECT_TRUE(finish(1, 0)[0].values.empty());
}

TEST_F(ReckonTest, MarkersMarkTheRecordTheyFollowAndCarryIntoLaterLines) {
  reckon_.setup(grid(1, 1, 0));
  reckon_.addMarker(7); // before the first record: marks row 0
  addLine(5);
  reckon_.addMarker(12345); // after the fifth record: marks row 4, number as recorded
  addLine(3);
  // Both addLine calls fill one line of 8 rows, because finishLine is called only once.
  auto rows = finish(0);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].mark, 7);
  EXPECT_EQ(rows[3].mark, 7);
  EXPECT_EQ(rows[4].mark, 12345);
  EXPECT_EQ(rows[7].mark, 12345);

  addLine(2);
  reckon_.addMarker(20);
  reckon_.addMarker(21); // two markers after the same record: the later one
  // The second marker replaces the first at row 1 of the second line.
  addLine(2);
  rows = finish(1);
  EXPECT_EQ(rows[0].mark, 12345) << "Mark carries into the next line";
  EXPECT_EQ(rows[1].mark, 21);
  EXPECT_EQ(rows[3].mark, 21);
}

} // namespace
} // namespace tul
