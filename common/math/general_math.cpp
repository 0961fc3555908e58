/*
 * Sorts int ranges, snaps frequencies to harmonics of a base frequency and interpolates tabulated
 * values. Sort clamps its bounds and runs a quicksort that hands short ranges to insertion sort.
 * FrequencyList spaces values linearly or logarithmically between two snapped ends and snaps each
 * one again. Interpolate blends two Lagrange parabolas inside interior intervals and uses one
 * parabola in the first and last intervals.
 */
#include "common/math/general_math.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tul {
namespace {

// The quicksort loop runs while last - first is 13 or more, so ranges of 13 or fewer elements go
// to insertion sort.
constexpr long kInsertionSortBelow = 13;

// Bounds are inclusive, and equal elements are never moved past each other.
void insertionSort(int *a, long first, long last) {
  for (long i = first + 1; i <= last; ++i) {
    const int v = a[i];
    long j = i - 1;
    while (j >= first && a[j] > v) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

void quickSort(int *a, long first, long last) {
  while (last - first >= kInsertionSortBelow) {
    // The middle element becomes the pivot, so sorted or reversed input still splits evenly.
    std::swap(a[first], a[first + (last - first) / 2]);
    const int pivot = a[first];
    long i = first + 1;
    long j = last;
    for (;;) {
      while (i <= j && a[i] < pivot) {
        ++i;
      }
      while (a[j] > pivot) { // stops at the pivot in a[first] at the latest
        --j;
      }
      if (i >= j) {
        break;
      }
      // Elements equal to the pivot are swapped too, so runs of equal values are split near the
      // middle.
      std::swap(a[i++], a[j--]);
    }
    // a[j] is at most the pivot here, so the pivot lands in its final place between the two sides.
    std::swap(a[first], a[j]);
    // Recursing into the smaller side bounds the stack depth by log2(n), even for many equal values.
    if (j - first < last - j) {
      quickSort(a, first, j - 1);
      first = j + 1;
    } else {
      quickSort(a, j + 1, last);
      last = j - 1;
    }
  }
  insertionSort(a, first, last);
}

// Snap with an explicit step: the rule shared by both harmonic choices.
int snapWithStep(double f, int base, int step) {
  // Rounds to the nearest base + n*step. With base 50 and step 100, f = 230 gives floor(1.8 + 0.5)
  // = 2, so the result is 250.
  if (f < base) {
    return base;
  }
  const double n = std::floor((f - base) / step + 0.5);
  // Frequencies beyond the grid's top are replaced anyway; clamping first keeps the cast defined.
  if (n * step + base >= CGeneralMath::kHighestFrequencyHz) {
    return CGeneralMath::kHighestFrequencyHz - base;
  }
  return static_cast<int>(n) * step + base;
}

// Lagrange quadratic through the points k-1, k, k+1, evaluated at f.
double quadraticAt(const double *x, const float *y, size_t k, double f) {
  const double d = f - x[k];
  const double h1 = x[k] - x[k - 1];
  const double h2 = x[k + 1] - x[k];
  const double h = x[k + 1] - x[k - 1];
  const double wBelow = d * (d - h2) / (h1 * h);
  const double wAbove = d * (d + h1) / (h2 * h);
  return y[k - 1] * wBelow + y[k] * (1.0 - wBelow - wAbove) + y[k + 1] * wAbove;
}

} // namespace

// Returns 1 for an empty span and 0 otherwise. For 10 values, last = 100 is clamped to 9, and
// first >= last sorts nothing.
int CGeneralMath::Sort(std::span<int> values, long first, long last) {
  if (values.empty()) {
    return 1;
  }
  last = std::min(last, static_cast<long>(values.size()) - 1);
  first = std::max(first, 0L);
  if (first < last) {
    quickSort(values.data(), first, last);
  }
  return 0;
}

// Even harmonics allow every multiple of base. Otherwise the step is 2*base, giving base, 3*base,
// 5*base and so on.
int CGeneralMath::SnapToGrid(double f, int base, bool evenHarmonics) {
  if (base <= 0 || !(f == f)) {
    return base; // no grid without a base frequency; NaN has no nearest harmonic
  }
  return snapWithStep(f, base, evenHarmonics ? base : 2 * base);
}

// count is both the requested and the produced number of values. Below 3 the list holds just the
// two snapped ends.
void CGeneralMath::FrequencyList(std::vector<int> &list, double lowest, double highest, int &count, int base,
                                 bool logarithmic, bool evenHarmonics) {
  list.clear();
  const int low = SnapToGrid(lowest, base, evenHarmonics);
  const int high = SnapToGrid(highest, base, evenHarmonics);
  const int n = count;
  if (n < 3) {
    list = {low, high};
    count = 2;
    return;
  }
  // In the logarithmic case, 100 to 10000 with count 3 gives 100, 1000 and 10000 before snapping.
  const double start = logarithmic ? std::log(static_cast<double>(low)) : low;
  const double increment = logarithmic ? (std::log(static_cast<double>(high)) - start) / (n - 1)
                                       : static_cast<double>(high - low) / (n - 1);
  double value = start;
  for (int k = 0; k < n; ++k, value += increment) {
    const int snapped = logarithmic ? SnapToGrid(std::exp(value), base, evenHarmonics)
                                    : (base > 0 ? snapWithStep(value, base, 2 * base) : base);
    // Snapping can map neighbours to the same value, and such repeats are dropped before count is
    // updated.
    if (list.empty() || list.back() != snapped) {
      list.push_back(snapped);
    }
  }
  count = static_cast<int>(list.size());
}

float CGeneralMath::Interpolate(std::span<const double> x, std::span<const float> y, double f, int &status) {
  const size_t n = std::min(x.size(), y.size());
  for (size_t k = 1; k < n; ++k) {
    // The negated test also rejects NaN entries.
    if (!(x[k] > x[k - 1])) {
      status = kNotIncreasing;
      return 0.0f;
    }
  }
  for (size_t k = 0; k < n; ++k) {
    // Exact hits return before the point-count check, so even one or two points answer them.
    if (x[k] == f) {
      status = kInterpolated;
      return y[k];
    }
  }
  if (n < 3) {
    status = kTooFewPoints;
    return 0.0f;
  }
  if (f < x[0]) {
    status = kOutOfRange;
    return y[0];
  }
  if (f > x[n - 1]) {
    status = kOutOfRange;
    return y[n - 1];
  }
  // NaN fails both range comparisons above, so it is caught here.
  if (!(f == f)) {
    status = kOutOfRange; // NaN lies in no interval
    return y[0];
  }
  // upper_bound returns the first x above f, and exact hits were handled above, so x[i-1] < f <
  // x[i].
  const size_t i =
      static_cast<size_t>(std::upper_bound(x.begin(), x.begin() + static_cast<long>(n), f) - x.begin());
  status = kInterpolated;
  if (i == 1) {
    return static_cast<float>(quadraticAt(x.data(), y.data(), 1, f));
  }
  if (i == n - 1) {
    return static_cast<float>(quadraticAt(x.data(), y.data(), i - 1, f));
  }
  // For x = 0, 1, 2, 3 and f = 1.5, i is 2, and the parabolas through points 0–2 and 1–3 are each
  // weighted 0.5.
  const double below = quadraticAt(x.data(), y.data(), i - 1, f);
  const double above = quadraticAt(x.data(), y.data(), i, f);
  const double width = x[i] - x[i - 1];
  return static_cast<float>(below * (x[i] - f) / width + above * (f - x[i - 1]) / width);
}

float CGeneralMath::Interpolate(std::span<const int> harmonics, double factor, std::span<const float> y,
                                double f, int &status) {
  // Harmonic numbers become positions, so harmonics 1, 3, 5 with factor 50 give 50, 150, 250.
  std::vector<double> x(harmonics.size());
  std::transform(harmonics.begin(), harmonics.end(), x.begin(), [factor](int h) { return h * factor; });
  return Interpolate(x, y, f, status);
}

} // namespace tul
