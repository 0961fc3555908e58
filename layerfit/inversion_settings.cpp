/*
 * Reads, normalises and checks the TULINVERT settings, then turns them into the numbers one run
 * uses. loadInversionSettingsFile opens the ini and calls readInversionSettings, which fills each
 * empty key with its default. normaliseLists then rewrites the four lists to fixed entry counts
 * through normaliseList. storeInversionSettings puts all keys back, so the file is written only if
 * this changed something. makeInversionParameters checks the keys one after another, stops at the
 * first bad one and re-reads the lists as numbers; the InversionParameters methods lay these out
 * as the library's geometry array and as 4N-entry model and weight vectors.
 */
#include "layerfit/inversion_settings.h"

#include "common/ini/ini_ex.h"
#include "common/io/number_format.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tul::layerfit {

namespace {

// Used by normaliseList when the first entry of a list is missing or reads as 0: resistivity 10,
// thickness 2, every weight 1.
constexpr double kResistivityFallback = 10.0;
constexpr double kThicknessFallback = 2.0;
constexpr double kWeightFallback = 1.0;

// The library's geometry before the settings fill it in.
constexpr std::array<double, 5> kResetGeometry = {1.66, 0.035, 0.35, 0.55, 1.0};

// Only spaces and tabs are stripped; a newline or other whitespace stays in place and then stops
// the number parse.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The number at the start of a list entry, as a C library's atof reads it (leading blanks skipped,
// trailing text ignored); 0 when there is none.
double leadingNumber(std::string_view text) {
  text = trimBlanks(text);
  // from_chars rejects a leading '+', so one is removed here and "+5" reads as 5; "++5" still
  // fails.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0.0;
  // Only the longest number prefix is read and the end position is ignored, so "5m" gives 5; a
  // failed parse, inf or nan gives 0, which normaliseList treats as a missing entry.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (error != std::errc() || !std::isfinite(value)) {
    return 0.0;
  }
  return value;
}

// A key whose value comes back empty is written into the ini with the fallback, so the file gains
// it and isModified later reports the change.
std::string textOrDefault(CIniEx &ini, std::string_view key, std::string_view fallback) {
  std::string value = ini.getValue(kInversionSection, key);
  if (value.empty()) {
    ini.setValue(kInversionSection, key, fallback);
    value = std::string(fallback);
  }
  return value;
}

// Only an empty value counts as missing; a present but non-numeric value is left to getInt with
// the same fallback.
int integerOrDefault(CIniEx &ini, std::string_view key, int fallback) {
  if (ini.getValue(kInversionSection, key).empty()) {
    ini.setInt(kInversionSection, key, fallback);
    return fallback;
  }
  return ini.getInt(kInversionSection, key, fallback);
}

} // namespace

// Each key is read with the header's member initialisers as its default, so missing keys are added
// to the ini as a side effect.
InversionSettings readInversionSettings(CIniEx &ini) {
  const InversionSettings defaults;
  InversionSettings settings;
  settings.SenHeight = textOrDefault(ini, "SenHeight", defaults.SenHeight);
  settings.IniResist = textOrDefault(ini, "IniResist", defaults.IniResist);
  settings.IniThick = textOrDefault(ini, "IniThick", defaults.IniThick);
  settings.nLayers = integerOrDefault(ini, "nLayers", defaults.nLayers);
  settings.CoilSeparation = textOrDefault(ini, "CoilSeparation", defaults.CoilSeparation);
  settings.WeightingResist = textOrDefault(ini, "WeightingResist", defaults.WeightingResist);
  settings.WeightingThick = textOrDefault(ini, "WeightingThick", defaults.WeightingThick);
  settings.TULOrientation = integerOrDefault(ini, "TULOrientation", defaults.TULOrientation);
  settings.ReuseSeed = integerOrDefault(ini, "ReuseSeed", defaults.ReuseSeed);
  return settings;
}

// All nine keys are set whether or not they changed; loadInversionSettingsFile relies on
// ini.isModified to tell whether a write is needed.
void storeInversionSettings(CIniEx &ini, const InversionSettings &settings) {
  ini.setValue(kInversionSection, "SenHeight", settings.SenHeight);
  ini.setValue(kInversionSection, "IniResist", settings.IniResist);
  ini.setValue(kInversionSection, "IniThick", settings.IniThick);
  ini.setInt(kInversionSection, "nLayers", settings.nLayers);
  ini.setValue(kInversionSection, "CoilSeparation", settings.CoilSeparation);
  ini.setValue(kInversionSection, "WeightingResist", settings.WeightingResist);
  ini.setValue(kInversionSection, "WeightingThick", settings.WeightingThick);
  ini.setInt(kInversionSection, "TULOrientation", settings.TULOrientation);
  ini.setInt(kInversionSection, "ReuseSeed", settings.ReuseSeed);
}

// Trace with "20,0,5", count 3, fallback 10: "20" gives 20.0, "0" reads 0 and takes the previous
// 20.0, and "5" gives 5.0, so text is "20.0, 20.0, 5.0, ". A count of 0 or less gives empty text
// and no values.
NormalisedList normaliseList(std::string_view text, int count, double firstFallback) {
  NormalisedList list;
  double previous = firstFallback;
  std::size_t start = 0;
  for (int i = 0; i < count; ++i) {
    double value = 0.0;
    // start passes text.size() only after the last segment has been used (end = size, start = size
    // + 1); later entries then keep value 0 and repeat the previous one.
    if (start <= text.size()) {
      std::size_t end = text.find(',', start);
      if (end == std::string_view::npos) {
        end = text.size();
      }
      value = leadingNumber(text.substr(start, end - start));
      start = end + 1;
    }
    if (value == 0.0) {
      value = previous;
    }
    // Each value is kept at one decimal so `values` match what `text` reads back; 0.04 prints
    // "0.0" and -0.04 prints "-0.0", and both read as 0.
    std::string entry = format("%.1f", value);
    double written = leadingNumber(entry);
    // A value that rounds to 0.0 would read back as "missing" next time: keep the previous one.
    if (written == 0.0) {
      entry = format("%.1f", previous);
      written = previous;
    }
    list.text += entry;
    list.text += ", ";
    list.values.push_back(written);
    previous = written;
  }
  return list;
}

// An out-of-range layer count leaves the lists as they are, and makeInversionParameters then
// rejects it. With n = 1 the thickness lists get count 0 and become empty strings.
void normaliseLists(InversionSettings &settings) {
  const int n = settings.nLayers;
  if (n < 1 || n > kMaxLayers) {
    return;
  }
  settings.IniResist = normaliseList(settings.IniResist, n, kResistivityFallback).text;
  settings.IniThick = normaliseList(settings.IniThick, n - 1, kThicknessFallback).text;
  settings.WeightingResist = normaliseList(settings.WeightingResist, n, kWeightFallback).text;
  settings.WeightingThick = normaliseList(settings.WeightingThick, n - 1, kWeightFallback).text;
}

// If the file cannot be opened, the defaults are normalised and returned and the file is not
// touched.
InversionSettingsFile loadInversionSettingsFile(const std::string &path) {
  InversionSettingsFile file;
  CIniEx ini;
  if (!ini.open(path, false, true, true, false)) {
    file.readError = ini.lastError();
    normaliseLists(file.settings);
    return file;
  }
  file.settings = readInversionSettings(ini);
  normaliseLists(file.settings);
  storeInversionSettings(ini, file.settings);
  // A write is attempted only when the ini changed; an empty return from write counts as failure.
  if (ini.isModified() && ini.write(false).empty()) {
    file.writeError = ini.lastError();
  }
  return file;
}

// Unlike leadingNumber, the whole trimmed text must be the number, so "1.0m" and "" both give
// nullopt.
std::optional<double> parseSettingNumber(std::string_view text) {
  text = trimBlanks(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Checks run in this order: nLayers, SenHeight, CoilSeparation, TULOrientation, the axial-loop
// geometry, then ReuseSeed; the first failure sets error and returns nullopt. The lists are
// normalised again here, so their values exist even if the caller skipped normaliseLists.
std::optional<InversionParameters> makeInversionParameters(const InversionSettings &settings,
                                                           std::string &error) {
  InversionParameters p;
  if (settings.nLayers < 1 || settings.nLayers > kMaxLayers) {
    error = format("Setting nLayers must be a number of layers from 1 to %d (it is %d).", kMaxLayers,
                   settings.nLayers);
    return std::nullopt;
  }
  p.layerCount = settings.nLayers;
  const std::optional<double> height = parseSettingNumber(settings.SenHeight);
  if (!height || *height < 0.0) {
    error =
        format("Setting SenHeight must be a height in metres, 0 or more (it is \"%s\").", settings.SenHeight);
    return std::nullopt;
  }
  p.sensorHeight = *height;
  const std::optional<double> separation = parseSettingNumber(settings.CoilSeparation);
  if (!separation || *separation <= 0.0) {
    error = format("Setting CoilSeparation must be a distance in metres above 0 (it is \"%s\").",
                   settings.CoilSeparation);
    return std::nullopt;
  }
  p.coilSeparation = *separation;
  if (settings.TULOrientation < 0 || settings.TULOrientation > 3) {
    error = format("Setting TULOrientation must be 0 (horizontal coplanar), 1 (vertical coplanar), "
                   "2 (central loop) or 3 (axial loop) (it is %d).",
                   settings.TULOrientation);
    return std::nullopt;
  }
  p.orientation = settings.TULOrientation;
  // The axial loop's receiver sits CoilSeparation below and above the loop; once the lower one would be
  // below ground the response has no finite value.
  if (p.orientation == 3 && p.coilSeparation >= 2.0 * p.sensorHeight) {
    // With separation 1.66 m, a SenHeight of 1.0 passes (1.66 < 2.0) but 0.8 fails (1.66 ≥ 1.6).
    error = format("With TULOrientation 3 (axial loop) the receiver offset CoilSeparation (%s m) must be "
                   "less than twice SenHeight (%s m).",
                   settings.CoilSeparation, settings.SenHeight);
    return std::nullopt;
  }
  if (settings.ReuseSeed != 0 && settings.ReuseSeed != 1) {
    error = format("Setting ReuseSeed must be 0 (start independent) or 1 (start from previous) (it is %d).",
                   settings.ReuseSeed);
    return std::nullopt;
  }
  p.reuseSeed = settings.ReuseSeed == 1;
  const int n = p.layerCount;
  p.resistivities = normaliseList(settings.IniResist, n, kResistivityFallback).values;
  p.thicknesses = normaliseList(settings.IniThick, n - 1, kThicknessFallback).values;
  p.resistivityWeights = normaliseList(settings.WeightingResist, n, kWeightFallback).values;
  p.thicknessWeights = normaliseList(settings.WeightingThick, n - 1, kWeightFallback).values;
  return p;
}

// Orientation 0 and any value outside 1 to 3 map to horizontal coplanar; makeInversionParameters
// admits only 0 to 3.
strata::Configuration InversionParameters::configuration() const {
  switch (orientation) {
  case 1:
    return strata::Configuration::VerticalCoplanar;
  case 2:
    return strata::Configuration::CentralLoop;
  case 3:
    return strata::Configuration::AxialLoop;
  default:
    return strata::Configuration::HorizontalCoplanar;
  }
}

// Starts from kResetGeometry and overwrites slots: the coplanar layouts put the separation in slot
// 0, the central loop in slot 1, the axial loop in slots 1 and 2; slot 3 is the height. E.g.
// vertical coplanar, separation 2, height 1 gives {2, 0.035, 0.35, 1, 1}.
std::array<double, 5> InversionParameters::geometry() const {
  std::array<double, 5> geom = kResetGeometry;
  switch (configuration()) {
  case strata::Configuration::CentralLoop:
    geom[1] = coilSeparation;
    break;
  case strata::Configuration::AxialLoop:
    geom[1] = coilSeparation;
    geom[2] = coilSeparation;
    break;
  default:
    geom[0] = coilSeparation;
    break;
  }
  geom[3] = sensorHeight;
  geom[4] = 1.0;
  return geom;
}

// For n layers: [0,n) resistivities, [n,3n) stay 1, [3n,4n-1) thicknesses, 4n-1 the height; n = 3
// gives 12 entries, thicknesses at 9 and 10, height at 11. Needs n resistivities and n-1
// thicknesses, as makeInversionParameters supplies.
std::vector<double> InversionParameters::startingModel() const {
  const auto n = static_cast<std::size_t>(layerCount);
  std::vector<double> model(4 * n, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    model[i] = resistivities[i];
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    model[3 * n + i] = thicknesses[i];
  }
  model[4 * n - 1] = sensorHeight;
  return model;
}

// Same layout as startingModel; every slot other than the resistivity and thickness weights stays
// 0, including the height at 4n-1.
std::vector<double> InversionParameters::modelWeights() const {
  const auto n = static_cast<std::size_t>(layerCount);
  std::vector<double> weights(4 * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    weights[i] = resistivityWeights[i];
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    weights[3 * n + i] = thicknessWeights[i];
  }
  return weights;
}

} // namespace tul::layerfit
