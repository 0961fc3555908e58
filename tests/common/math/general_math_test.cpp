/*
 * Tests CGeneralMath. Sort orders an inclusive index range clipped to the vector. SnapToGrid moves
 * a frequency onto multiples of a base, odd ones unless even multiples are allowed. FrequencyList
 * builds a sorted list of snapped frequencies without repeats and sets count to the number kept.
 * Interpolate joins quadratics through neighbouring points, returns the end value outside the
 * range, and reports the outcome through status: 0 for success, 1 for x not strictly increasing, 2
 * for too few points, 3 for out of range.
 */
#include "common/math/general_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tul {
namespace {

TEST(GeneralMathSort, SortsAndClipsItsRange) {
  std::mt19937 random(3);
  for (size_t n : {1u, 2u, 12u, 13u, 14u, 100u, 1000u}) {
    std::vector<int> values(n);
    for (int &v : values) {
      // Values lie in [-25, 24], so every size holds many repeats.
      v = static_cast<int>(random() % 50) - 25; // many repeats
    }
    std::vector<int> expected = values;
    std::sort(expected.begin(), expected.end());
    // The bounds -5 and 1000000 lie outside the vector and are clipped; 0 reports success.
    EXPECT_EQ(CGeneralMath::Sort(values, -5, 1'000'000), 0);
    EXPECT_EQ(values, expected) << n << " elements";
  }
  std::vector<int> partial = {9, 8, 7, 6, 5};
  // Only indices 1 to 3 are sorted: 8, 7, 6 become 6, 7, 8, while 9 and 5 stay in place.
  CGeneralMath::Sort(partial, 1, 3);
  EXPECT_EQ(partial, (std::vector<int>{9, 6, 7, 8, 5}));
  std::vector<int> empty;
  // An empty vector returns 1.
  EXPECT_EQ(CGeneralMath::Sort(empty, 0, 10), 1);
}

TEST(GeneralMathSort, ManyEqualAndOrderedInputsEnd) {
  // One hundred thousand equal values, and then a fully descending run, must finish and come out
  // sorted.
  std::vector<int> equal(100000, 7);
  EXPECT_EQ(CGeneralMath::Sort(equal, 0, 99999), 0);
  EXPECT_TRUE(std::all_of(equal.begin(), equal.end(), [](int v) { return v == 7; }));
  std::vector<int> descending(100000);
  for (size_t i = 0; i < descending.size(); ++i) {
    descending[i] = static_cast<int>(descending.size() - i);
  }
  CGeneralMath::Sort(descending, 0, 99999);
  EXPECT_TRUE(std::is_sorted(descending.begin(), descending.end()));
}

TEST(GeneralMathSnap, GridRules) {
  struct Case {
    double f;
    int base;
    bool even;
    int expected;
  };
  // With base 30 and odd multiples only, 100 lies between 90 and 150 and goes to the nearer 90.
  // 120 sits exactly halfway and goes up to 150, while 119.9 goes down to 90. Results stay between
  // 30 and 95970 = 3199 × 30. With even multiples allowed, 106 goes to 120 = 4 × 30.
  const Case cases[] = {
      {100, 30, false, 90},      {20, 30, false, 30},   {96000, 30, false, 95970},
      {95969, 30, false, 95970}, {120, 30, false, 150}, {119.9, 30, false, 90},
      {100, 30, true, 90},       {106, 30, true, 120},  {1000, 25, false, 1025},
      {1e300, 30, false, 95970}, {-5, 30, true, 30},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CGeneralMath::SnapToGrid(c.f, c.base, c.even), c.expected) << c.f << " Hz, base " << c.base;
  }
}

TEST(GeneralMathFrequencyList, LogarithmicListHoldsOddHarmonicsWithoutRepeats) {
  std::vector<int> list;
  int count = 10;
  // The arguments shown are the lowest and highest frequency, count (used for both input and
  // output), the base, the spacing choice and whether even multiples are allowed.
  CGeneralMath::FrequencyList(list, 30, 96000, count, 30, true, false);
  ASSERT_EQ(static_cast<size_t>(count), list.size());
  EXPECT_EQ(list.front(), 30);
  EXPECT_EQ(list.back(), 95970);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
  for (int f : list) {
    EXPECT_EQ(f % 60, 30) << f << " is not an odd multiple of 30 Hz";
  }
}

TEST(GeneralMathFrequencyList, LinearListAndShortLists) {
  std::vector<int> list;
  int count = 5;
  CGeneralMath::FrequencyList(list, 1000, 5000, count, 30, false, true);
  // Ends snapped with even harmonics allowed (990, 5010), inner values to odd harmonics.
  EXPECT_EQ(list, (std::vector<int>{990, 2010, 3030, 3990, 5010}));
  EXPECT_EQ(count, 5);

  count = 2;
  CGeneralMath::FrequencyList(list, 1000, 5000, count, 30, true, true);
  // A count of 2 leaves only the two snapped ends.
  EXPECT_EQ(list, (std::vector<int>{990, 5010}));

  count = 50;
  CGeneralMath::FrequencyList(list, 30, 150, count, 30, false, false);
  // Only the odd multiples 30, 90 and 150 lie in the range, so count drops from 50 to 3.
  EXPECT_EQ(list, (std::vector<int>{30, 90, 150})) << "repeats are dropped";
  EXPECT_EQ(count, 3);
}

TEST(GeneralMathInterpolate, ExactStatusesAndEnds) {
  const std::vector<double> x = {1000, 2000, 4000, 8000};
  const std::vector<float> y = {1.5f, 2.5f, 3.25f, 7.0f};
  int status = -1;
  EXPECT_EQ(CGeneralMath::Interpolate(x, y, 4000, status), 3.25f);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CGeneralMath::Interpolate(x, y, 500, status), 1.5f);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(CGeneralMath::Interpolate(x, y, 9000, status), 7.0f);
  EXPECT_EQ(status, 3);

  const std::vector<double> two = {1000, 2000};
  EXPECT_EQ(CGeneralMath::Interpolate(two, std::vector<float>{1, 2}, 2000, status), 2.0f);
  EXPECT_EQ(status, 0) << "an exact hit needs no third point";
  EXPECT_EQ(CGeneralMath::Interpolate(two, std::vector<float>{1, 2}, 1500, status), 0.0f);
  EXPECT_EQ(status, 2);

  const std::vector<double> unordered = {1000, 3000, 2000};
  EXPECT_EQ(CGeneralMath::Interpolate(unordered, y, 3000, status), 0.0f);
  // Status 1 wins even though 3000 is an exact hit.
  EXPECT_EQ(status, 1) << "order is checked before exact hits";
  const std::vector<double> repeated = {1000, 2000, 2000};
  CGeneralMath::Interpolate(repeated, y, 1500, status);
  EXPECT_EQ(status, 1);
}

// A quadratic is reproduced exactly in every interval (each blended quadratic is that quadratic), and a
// cubic shows which quadratics were used.
TEST(GeneralMathInterpolate, QuadraticsAndTheirBlend) {
  const std::vector<double> x = {1, 2, 4, 7, 11};
  auto quadratic = [](double t) { return 0.5 * t * t - 3 * t + 2; };
  auto cubic = [](double t) { return t * t * t; };
  std::vector<float> yq, yc;
  for (double t : x) {
    yq.push_back(static_cast<float>(quadratic(t)));
    yc.push_back(static_cast<float>(cubic(t)));
  }
  int status = -1;
  for (double f : {1.5, 3.0, 5.5, 9.0}) {
    EXPECT_NEAR(CGeneralMath::Interpolate(x, yq, f, status), quadratic(f), 1e-5) << f;
    EXPECT_EQ(status, 0);
  }
  // First interval: only the quadratic through x0, x1, x2. Lagrange through (1,1), (2,8), (4,64) at 1.5.
  const double l0 = (1.5 - 2) * (1.5 - 4) / ((1 - 2) * (1 - 4));
  const double l1 = (1.5 - 1) * (1.5 - 4) / ((2 - 1) * (2 - 4));
  const double l2 = (1.5 - 1) * (1.5 - 2) / ((4 - 1) * (4 - 2));
  EXPECT_NEAR(CGeneralMath::Interpolate(x, yc, 1.5, status), l0 * 1 + l1 * 8 + l2 * 64, 1e-4);
  // Inner interval [4, 7]: the quadratics centred at 2 and 4 blended linearly.
  auto lagrange = [&](size_t k, double f) {
    double sum = 0;
    for (size_t a = k - 1; a <= k + 1; ++a) {
      double w = 1;
      for (size_t b = k - 1; b <= k + 1; ++b) {
        if (a != b) {
          w *= (f - x[b]) / (x[a] - x[b]);
        }
      }
      sum += w * cubic(x[a]);
    }
    return sum;
  };
  const double f = 5.0;
  // At 5, inside [4, 7], the weights are 2/3 for the quadratic centred at 2 and 1/3 for the one
  // centred at 4.
  const double expected = lagrange(2, f) * (7 - f) / 3 + lagrange(3, f) * (f - 4) / 3;
  EXPECT_NEAR(CGeneralMath::Interpolate(x, yc, f, status), expected, 1e-4);
  // Last interval: only the quadratic centred at the last inner point.
  EXPECT_NEAR(CGeneralMath::Interpolate(x, yc, 9.0, status), lagrange(3, 9.0), 1e-3);
}

TEST(GeneralMathInterpolate, HarmonicsTimesFactor) {
  const std::vector<int> harmonics = {1, 3, 5, 7};
  const std::vector<float> y = {10, 30, 50, 70};
  int status = -1;
  // The harmonics times 30 give x = 30, 90, 150, 210. 150 is an exact hit. y is linear in x, so
  // 120 gives 40.
  EXPECT_FLOAT_EQ(CGeneralMath::Interpolate(harmonics, 30.0, y, 150.0, status), 50.0f);
  EXPECT_NEAR(CGeneralMath::Interpolate(harmonics, 30.0, y, 120.0, status), 40.0f, 1e-4);
  EXPECT_EQ(status, 0);
}

} // namespace
} // namespace tul
