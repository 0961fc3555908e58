/*
 * Builds the readable settings dump. settingsDumpBlock writes one set in a fixed order: heading,
 * firmware line, harmonic lists converted to Hz, correction values, scalar fields, system and misc
 * parameters, and, when asked, the partial calibration section. settingsDumpText joins the working
 * set's block (with that section) and the calibration set's block under one SettingsDumpSource,
 * and writeSettingsDump stores the result. The source decides the heading: a file dump names the
 * path, while a sensor dump names the ID and needs that sensor's entry in firmwareList.
 */
#include "common/config/settings_dump.h"

#include <algorithm>
#include <cstdint>

#include "common/io/number_format.h"
#include "common/io/text_file.h"

namespace tul {

namespace {

// FromFile has no reason line, since its heading already says "Readings from file". Any value
// outside the listed cases also gives "".
const char *reasonLine(SettingsDumpReason reason) {
  switch (reason) {
  case SettingsDumpReason::AfterQCoilCal:
    return "After QCoil Cal.\n";
  case SettingsDumpReason::AfterCalFerriteCal:
    return "After Cal-Ferrite Cal.\n";
  case SettingsDumpReason::AfterCalFreeAirCal:
    return "After Cal-FreeAir Cal.\n";
  case SettingsDumpReason::AfterWrkFerriteCal:
    return "After Wrk-Ferrite Cal.\n";
  case SettingsDumpReason::AfterWrkFreeAirCal:
    return "After Wrk-FreeAir Cal.\n";
  case SettingsDumpReason::AfterAdjustCal:
    return "After Adjust Cal.\n";
  case SettingsDumpReason::FromFile:
    break;
  }
  return "";
}

// Each harmonic is multiplied by base in 64 bits. Harmonics {3, 5} with base 100 give "300, 500,
// ". Every entry ends with ", ", and an empty list writes only the name.
void appendHz(std::string &out, const char *name, const std::vector<std::int32_t> &harmonics,
              std::int32_t base) {
  out += name;
  for (const std::int32_t h : harmonics) {
    out += format("%d, ", static_cast<int>(static_cast<std::int64_t>(h) * base));
  }
}

// %g keeps short values short (0.5 gives "0.5, "), and each entry, the last one included, ends
// with ", ".
void appendValues(std::string &out, const char *name, const std::vector<float> &values) {
  out += name;
  for (const float value : values) {
    out += format("%g, ", static_cast<double>(value));
  }
}

} // namespace

std::string settingsDumpBlock(const CTULConfig &set, bool withPartialCalibration,
                              const SettingsDumpSource &source) {
  const bool fromFile = source.reason == SettingsDumpReason::FromFile;
  std::string out;
  // This text stays only for a dump of a file; a sensor dump replaces it with its firmware entry.
  std::string firmware = "File Read Info";
  if (fromFile) {
    out += format("\n...\nSettings for %s from file:%s\n", set.label.c_str(), source.filePath.c_str());
    out += "Readings from file\n";
  } else {
    out += format("\n...\nSettings for %s section of sensor ID%02d\n", set.label.c_str(), source.sensorId);
    out += reasonLine(source.reason);
    // Sensor 7 gives "ID07:". The tag may appear anywhere in an entry, and the first entry holding
    // it is used.
    const std::string tag = format("ID%02d:", source.sensorId);
    const auto entry =
        std::find_if(source.firmwareList.begin(), source.firmwareList.end(),
                     [&tag](const std::string &e) { return e.find(tag) != std::string::npos; });
    // A sensor without an entry ends the block right after the heading and reason line, with no
    // values and no END OF BLOCK line.
    if (entry == source.firmwareList.end()) {
      out += "Sensor Unavailable\n";
      return out;
    }
    firmware = *entry;
  }

  // The firmware entry is appended as it stands, including any line end it carries.
  out += " Firmware: " + firmware;
  out += "\n----corrections";
  // Receive, transmit and correction harmonics convert with baseperiod; only the partial
  // calibration list below uses baseperiodcal.
  appendHz(out, "\n RxFreqArray: ", set.RxFreqArray, set.baseperiod);
  appendHz(out, "\n TxFreqArray: ", set.TxFreqArray, set.baseperiod);
  appendHz(out, "\n correction.aFreq: ", set.correction.aFreq, set.baseperiod);
  appendValues(out, "\n correction.aCoefIP: ", set.correction.aCoefIP);
  appendValues(out, "\n correction.aCoefQ: ", set.correction.aCoefQ);
  appendValues(out, "\n correction.aOffsetIP: ", set.correction.aOffsetIP);
  appendValues(out, "\n correction.aOffsetQ: ", set.correction.aOffsetQ);

  out += "\n----";
  out += format("\n baseperiod=%d", set.baseperiod);
  out += format("\n baseperiodaver=%d", set.baseperiodaver);
  out += format("\n baseperiodcal=%d ", set.baseperiodcal);
  out += format("\n OMMode=%d  ( trigEpos )", static_cast<int>(set.OMMode));
  out += format("\n freqModeCal=%u  (0=combined,1=stepped)", static_cast<unsigned>(set.freqModeCal));
  // The value is written the same way in both branches; only the explanation differs, and mode 0
  // names only "combined".
  if (set.freqMode != 0) {
    out += format("\n freqMode=%u (0=combined,1=stepped)", static_cast<unsigned>(set.freqMode));
  } else {
    out += format("\n freqMode=%u (0=combined)", static_cast<unsigned>(set.freqMode));
  }
  out += format("\n movmedian=%u", static_cast<unsigned>(set.movmedian));
  out += format("\n movmean=%u", static_cast<unsigned>(set.movmean));

  const SYSTEMCFG &sys = set.sSystemcfg;
  out += "\n----system parameters";
  out += format("\n sSystemcfg.fs=%d", sys.fs);
  out += format("\n sSystemcfg.nfs=%d", sys.nfs);
  out += format("\n sSystemcfg.LH=%g", static_cast<double>(sys.LH));
  out += format("\n sSystemcfg.rcoil=%g", static_cast<double>(sys.rcoil));
  out += format("\n sSystemcfg.rfet=%g", static_cast<double>(sys.rfet));
  out += format("\n sSystemcfg.rbatt=%g", static_cast<double>(sys.rbatt));
  out += format("\n sSystemcfg.v=%g", static_cast<double>(sys.v));
  out += format("\n sSystemcfg.imax=%g", static_cast<double>(sys.imax));
  out += format("\n sSystemcfg.gfact=%g (geometry)", static_cast<double>(sys.gfact));
  out += format("\n sSystemcfg.pwln=%g (PowerLn Conversion)", static_cast<double>(sys.pwln));
  // TULtype is a single character, so '2' is written as "TUL2".
  out += format("\n sSystemcfg.TULtype=TUL%c", sys.TULtype);

  out += "\n----sMisccfg";
  out += format("\n sMisccfg.TxIcal=%g", static_cast<double>(set.sMisccfg.TxIcal));
  // Stored as a fraction and written as a percent: 0.05 gives "5%". The %% produces the literal
  // sign.
  out += format("\n sMisccfg.TxErrThres=%g%%", static_cast<double>(set.sMisccfg.TxErrThres * 100.0f));
  out += format("\n Rx,Bx Gains=%u,%u", static_cast<unsigned>(set.rxGain), static_cast<unsigned>(set.bxGain));

  // Only the working set's block passes true, so baseperiodcal appears a second time there next to
  // the harmonics it converts.
  if (withPartialCalibration) {
    out += "\n----partial calibration section";
    out += format("\n baseperiodcal=%d ", set.baseperiodcal);
    appendHz(out, "\n calibration.aFreq: ", set.calibration.aFreq, set.baseperiodcal);
    appendValues(out, "\n calibration.aCoefIP: ", set.calibration.aCoefIP);
    appendValues(out, "\n calibration.aCoefQ: ", set.calibration.aCoefQ);
    appendValues(out, "\n calibration.aOffsetIP: ", set.calibration.aOffsetIP);
    appendValues(out, "\n calibration.aOffsetQ: ", set.calibration.aOffsetQ);
  }
  out += "\n-------END OF BLOCK-------\n";
  return out;
}

// Both blocks use the same source, so a sensor missing from firmwareList gives two short blocks.
std::string settingsDumpText(const CTULWCCfg &cfg, const SettingsDumpSource &source) {
  return settingsDumpBlock(cfg.workingSet, true, source) +
         settingsDumpBlock(cfg.calibrationSet, false, source);
}

// On failure only message is set, with the path after a line break; on success message is left as
// it was.
bool writeSettingsDump(const std::string &path, const std::string &text, std::string &message) {
  if (!writeFileAtomically(path, text, true, nullptr)) {
    message = format("Unable to create calibration file.\n%s", path.c_str());
    return false;
  }
  return true;
}

} // namespace tul
