// The inversion settings: section TULINVERT of layerfit.ini as the parameters dialog shows and stores
// it, and the checked numbers one inversion run is made of.
//
// The stored form keeps the text of every key, so a value is written back exactly as it was read
// unless normalisation changes it. The four lists (resistivities and thicknesses with their weights)
// are normalised whenever they are shown or accepted: N entries for the resistivity lists, N-1 for
// the thickness lists, each written "%.1f, " (so "20,0,5" with N = 3 becomes "20.0, 20.0, 5.0, ").
#pragma once

#include "strata/strata.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tul {
class CIniEx;
}

namespace tul::layerfit {

inline constexpr std::string_view kInversionSection = "TULINVERT";

// Keys of section TULINVERT with their defaults.
struct InversionSettings {
  std::string SenHeight = "1.0";       // sensor height above ground, m
  std::string IniResist = "10.0";      // starting resistivities, top layer first, ohm m
  std::string IniThick = "2.0";        // starting thicknesses of layers 1 .. N-1, m
  int nLayers = 3;                     // N
  std::string CoilSeparation = "1.66"; // coil separation, or loop radius, m
  std::string WeightingResist = "1.0"; // resistivity weights
  std::string WeightingThick = "1.0";  // thickness weights
  int TULOrientation = 0;              // 0 horizontal coplanar, 1 vertical coplanar, 2 and 3 loops
  int ReuseSeed = 0;                   // 1: each sample starts from the previous sample's result
};

// Reads section TULINVERT, storing the default of every key that is missing or empty first.
InversionSettings readInversionSettings(CIniEx &ini);
// Stores every key (the caller writes the file).
void storeInversionSettings(CIniEx &ini, const InversionSettings &settings);

// A list re-read as `count` comma-separated numbers. An entry that reads as 0, is missing, or is not
// a number takes the previous entry's value (`firstFallback` before the first entry). Negative
// entries are kept: a negative resistivity or thickness asks the inversion for a start derived from
// the data. `values` are the numbers of `text`, entry by entry.
struct NormalisedList {
  std::string text;
  std::vector<double> values;
};
NormalisedList normaliseList(std::string_view text, int count, double firstFallback);

// Normalises the four lists of `settings` for its layer count (nothing when nLayers < 1).
void normaliseLists(InversionSettings &settings);

// The checked settings of one run.
struct InversionParameters {
  int layerCount = 3;
  double sensorHeight = 1.0;
  double coilSeparation = 1.66;
  int orientation = 0;
  bool reuseSeed = false;
  bool includeEmData = false;             // the output carries the input's in-phase/quadrature columns too
  std::vector<double> resistivities;      // N, ohm m (negative: derived from the data)
  std::vector<double> thicknesses;        // N-1, m (negative: derived from the data)
  std::vector<double> resistivityWeights; // N
  std::vector<double> thicknessWeights;   // N-1

  strata::Configuration configuration() const;
  // The five geometry values of the library: separation, loop radius, loop offset, height, ppm flag.
  std::array<double, 5> geometry() const;
  // The model a sample starts from: the lists, permeabilities and permittivities 1, the height last.
  std::vector<double> startingModel() const;
  // Permeabilities, permittivities and the height are frozen.
  std::vector<double> modelWeights() const;
};

inline constexpr int kMaxLayers = 100;

// Checks and converts normalised settings. Returns nullopt with a message naming the key when a
// value cannot be used.
std::optional<InversionParameters> makeInversionParameters(const InversionSettings &settings,
                                                           std::string &error);

// The settings file as a run uses it: read (created empty when missing), every missing or empty key
// of TULINVERT stored with its default, the lists normalised, and the file written back when that
// changed it. `readError` is set when the file could not be read (the defaults are then used and
// nothing is written); `writeError` when it could not be written back.
struct InversionSettingsFile {
  InversionSettings settings;
  std::string readError;
  std::string writeError;
};
InversionSettingsFile loadInversionSettingsFile(const std::string &path);

// A number as the settings hold it: blanks around it allowed, nothing else; nullopt otherwise.
std::optional<double> parseSettingNumber(std::string_view text);

} // namespace tul::layerfit
