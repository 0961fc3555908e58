/*
 * Implements the record's helpers: table shape checks, the output rate, the test for whether a set
 * change needs the transmitter set up again, and copies between sets. CTULWCCfg keeps the working
 * set's calibration fields as a mirror of the calibration set. currentSet refreshes that mirror
 * before it returns, so every lookup through it or through currentSetOfSensor also modifies the
 * record it reads.
 */
#include "common/config/tul_config.h"

namespace tul {

bool CORRECTION::sizesAgree() const {
  const std::size_t rows = aFreq.size();
  return aCoefIP.size() == rows && aCoefQ.size() == rows && aOffsetIP.size() == rows &&
         aOffsetQ.size() == rows;
}

bool isValidCalibrationBase(std::int32_t baseperiodcal) {
  return baseperiodcal == 25 || baseperiodcal == 30 || baseperiodcal == 24 || baseperiodcal == 32;
}

// Both operands become double before dividing, so 30 / 4 gives 7.5, not 7. Example: baseperiod 30
// and baseperiodaver 3 give 10, and stepped mode with 5 receive frequencies gives 2.
double CTULConfig::outputRate() const {
  double rate =
      static_cast<double>(baseperiod) / static_cast<double>(baseperiodaver > 0 ? baseperiodaver : 1);
  if (freqMode == 1) {
    if (RxFreqArray.empty()) {
      return 0.0;
    }
    rate /= static_cast<double>(RxFreqArray.size());
  }
  return rate;
}

bool CTULConfig::hardwareDiffers(const CTULConfig &other) const {
  const SYSTEMCFG &a = sSystemcfg;
  const SYSTEMCFG &b = other.sSystemcfg;
  if (baseperiod != other.baseperiod || baseperiodcal != other.baseperiodcal ||
      freqModeCal != other.freqModeCal || freqMode != other.freqMode || a.fs != b.fs || a.nfs != b.nfs ||
      a.LH != b.LH || a.rcoil != b.rcoil || a.rfet != b.rfet || a.rbatt != b.rbatt || a.v != b.v ||
      a.imax != b.imax) {
    return true;
  }
  // The transmit list is compared only when this set's survey table differs from its calibration
  // table; whether other's tables agree plays no part.
  return !surveyEqualsCalibration() && TxFreqArray != other.TxFreqArray;
}

bool CTULConfig::surveyEqualsCalibration() const {
  const std::size_t rows = calibration.aFreq.size();
  if (correction.aFreq.size() != rows || RxFreqArray.size() != rows || correction.aOffsetIP.size() != rows ||
      correction.aOffsetQ.size() != rows) {
    return false;
  }
  // The calibration offsets may be shorter than their aFreq in a damaged table; such a table is not
  // equal to anything.
  if (calibration.aOffsetIP.size() < rows || calibration.aOffsetQ.size() < rows) {
    return false;
  }
  // Every array indexed here has at least rows entries, by the checks above.
  for (std::size_t i = 0; i < rows; ++i) {
    if (correction.aOffsetIP[i] != calibration.aOffsetIP[i] ||
        correction.aOffsetQ[i] != calibration.aOffsetQ[i] || RxFreqArray[i] != calibration.aFreq[i]) {
      return false;
    }
  }
  return true;
}

void CTULConfig::buildCorrectionFrom(const CTULConfig &src) {
  correction = src.calibration;
  // Dual mode (2) and any other value give 0.
  freqMode = src.freqMode == 1 ? 1 : 0;
}

void CTULConfig::copyCalibrationPartFrom(const CTULConfig &src) {
  calibration = src.calibration;
  baseperiodcal = src.baseperiodcal;
  freqModeCal = src.freqModeCal;
}

void CTULWCCfg::synchroniseWorkingSet() {
  workingSet.calibration = calibrationSet.correction;
  workingSet.baseperiodcal = calibrationSet.baseperiod;
  workingSet.freqMode = calibrationSet.freqMode;
}

CTULConfig &CTULWCCfg::currentSet(std::uint8_t activeSection) {
  synchroniseWorkingSet();
  // Example: section 0 or 1 gives the working set, and 2 or 3 the calibration set.
  return activeSection >= 2 ? calibrationSet : workingSet;
}

CTULConfig *currentSetOfSensor(std::vector<CTULWCCfg> &records, unsigned sensorId,
                               std::uint8_t activeSection) {
  // Index 0 (all sensors) is a valid record; an ID equal to the vector's size is already outside
  // it.
  if (sensorId >= records.size()) {
    return nullptr;
  }
  return &records[sensorId].currentSet(activeSection);
}

} // namespace tul
