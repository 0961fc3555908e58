// CGeneralMath: the small numeric rules that the configuration and calibration code share. Their
// results appear in configuration files and calibrated data, so each rule is fixed exactly:
//  - Sort: quicksort with insertion sort for ranges of fewer than 13 elements;
//  - SnapToGrid: a frequency to the transmitter's harmonic grid (odd harmonics only unless even ones
//    are allowed), never at or above 96000 Hz;
//  - FrequencyList: linear or logarithmic lists snapped to that grid, without repeats;
//  - Interpolate: calibration values between calibration frequencies by blended 3-point quadratics.
// Stateless; every function is safe to call from any thread.
#pragma once

#include <span>
#include <vector>

namespace tul {

class CGeneralMath {
public:
  // Interpolation statuses.
  enum InterpolationStatus : int {
    kInterpolated = 0,
    kNotIncreasing = 1, // the calibration frequencies are not strictly increasing; value 0
    kTooFewPoints = 2,  // fewer than 3 calibration frequencies (and f is none of them); value 0
    kOutOfRange = 3,    // f lies outside the calibration range; the nearest end value
  };

  static constexpr int kHighestFrequencyHz = 96000;

  // Sorts values[first..last] ascending in place; last is clipped to the array's end, first to 0.
  // Returns 1 when the array is empty, else 0.
  static int Sort(std::span<int> values, long first, long last);

  // The grid frequency nearest f (Hz): base b, step b with even harmonics allowed, else 2b. Below b
  // gives b; a result of 96000 Hz or more gives 96000 - b.
  static int SnapToGrid(double f, int base, bool evenHarmonics);

  // Fills list with count frequencies from lowest to highest (both snapped first), linearly or
  // logarithmically spaced, each snapped to the grid; repeated values are left out, so the list may be
  // shorter than asked. count is set to the number of entries produced. A count below 3 gives the two
  // ends. Linear values are snapped to odd harmonics whatever evenHarmonics says, as the sensor's
  // transmitter expects.
  static void FrequencyList(std::vector<int> &list, double lowest, double highest, int &count, int base,
                            bool logarithmic, bool evenHarmonics);

  // The value at f from calibration frequencies x (strictly increasing) and values y; status as above.
  static float Interpolate(std::span<const double> x, std::span<const float> y, double f, int &status);
  // The same with the frequencies given as integers (harmonic numbers) multiplied by factor (the base
  // frequency) before use.
  static float Interpolate(std::span<const int> harmonics, double factor, std::span<const float> y, double f,
                           int &status);
};

} // namespace tul
