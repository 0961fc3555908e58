// The sensor configuration record: one configuration set (CTULConfig) with its two correction tables
// (CORRECTION), and the per-sensor pair of working and calibration set (CTULWCCfg).
//
// Frequencies are harmonic numbers of a base frequency in Hz: RxFreqArray, TxFreqArray and
// correction.aFreq use baseperiod, calibration.aFreq uses baseperiodcal. Every member is a plain value:
// copying a record deep-copies its arrays, and == compares every field (floats by value, so a NaN never
// compares equal), spares included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tul {

// A calibration or correction table. The five arrays are meant to have the same length; aFreq counts
// the rows. Tables read from files or from the sensor may break that rule, so readers of a table never
// index a value array by aFreq's length without checking.
struct CORRECTION {
  std::vector<std::int32_t> aFreq;
  std::vector<float> aCoefIP;
  std::vector<float> aCoefQ;
  std::vector<float> aOffsetIP;
  std::vector<float> aOffsetQ;

  std::size_t rowCount() const { return aFreq.size(); }
  // True when all four value arrays have aFreq's length.
  bool sizesAgree() const;
  bool operator==(const CORRECTION &) const = default;
};

// The sensor's hardware constants, sent together to the sensor in one packet.
struct SYSTEMCFG {
  char TULtype = '0'; // model character: '2', '3', 'A', 'H' or '5'
  std::int32_t fs = 192000;
  std::int32_t nfs = 0;
  float LH = 0.0f;
  float rcoil = 0.0f;
  float rfet = 0.0f;
  float rbatt = 0.0f;
  float v = 12.0f;
  float imax = 0.0f;
  float gfact = 0.0f;
  float pwln = 1.0f;
  bool operator==(const SYSTEMCFG &) const = default;
};

// Transmitter current monitoring.
struct MISCCFG {
  float TxIcal = 0.0f;
  float TxErrThres = 0.0f; // a fraction: 0.05 is shown as 5%
  bool operator==(const MISCCFG &) const = default;
};

// One configuration set, fields in the order the sensor firmware and the archive know them.
struct CTULConfig {
  std::vector<std::int32_t> RxFreqArray;
  CORRECTION correction; // survey table, rows at the receive frequencies
  std::vector<std::int32_t> TxFreqArray;
  CORRECTION calibration; // calibration table, harmonics of baseperiodcal
  SYSTEMCFG sSystemcfg;
  std::string label = "NONE";
  std::int32_t baseperiod = 30;
  std::int32_t baseperiodaver = 1;
  std::int32_t baseperiodcal = 30;
  std::int32_t spareInt1 = 0;
  std::int32_t spareInt2 = 0;
  std::uint8_t OMMode = 0; // trigger / operation mode
  std::uint8_t spareByte1 = 0;
  std::uint8_t spareByte2 = 0;
  std::uint8_t spareByte3 = 0;
  std::uint8_t freqModeCal = 0; // mode the calibration table was taken in: 0 combined, 1 stepped
  std::uint8_t freqMode = 0;    // 0 combined, 1 stepped, 2 dual (frequency + time domain)
  std::uint8_t movmedian = 0;
  std::uint8_t movmean = 0;
  float spareFloat = 0.0f; // kept through copy and comparison; the archive has no slot for it
  std::int32_t rxGain = 1;
  std::int32_t bxGain = 1;
  MISCCFG sMisccfg;

  bool operator==(const CTULConfig &) const = default;

  // Output samples per second: baseperiod / baseperiodaver, and in stepped mode further divided by the
  // number of receive frequencies. An averaging factor below 1 counts as 1 (as the archive repairs it);
  // stepped mode without receive frequencies produces no samples and gives 0.
  double outputRate() const;

  // True when the two sets differ in anything that needs the transmitter set up again: base periods,
  // frequency modes, the hardware constants except the model, gain factor and power-line coefficient,
  // and - unless this set's survey table equals its calibration table - the transmit list.
  bool hardwareDiffers(const CTULConfig &other) const;

  // True when the survey table sits exactly on the calibration rows: same row count for aFreq,
  // RxFreqArray and both offset arrays, same receive harmonics and the same offsets row by row.
  bool surveyEqualsCalibration() const;

  // correction <- src.calibration; freqMode becomes 1 exactly when src is in stepped mode, else 0.
  void buildCorrectionFrom(const CTULConfig &src);

  // calibration, baseperiodcal and freqModeCal <- src's.
  void copyCalibrationPartFrom(const CTULConfig &src);
};

// The base frequencies a calibration table may be taken at.
bool isValidCalibrationBase(std::int32_t baseperiodcal);

// The pair kept per sensor: the set used for surveying and the set the calibration was measured with.
struct CTULWCCfg {
  CTULConfig workingSet;
  CTULConfig calibrationSet;

  bool operator==(const CTULWCCfg &) const = default;

  // Keeps the working set's mirror of the calibration: its calibration table becomes the calibration
  // set's survey table, its baseperiodcal the calibration set's baseperiod, its freqMode the
  // calibration set's freqMode.
  void synchroniseWorkingSet();

  // The set the sensor currently works with, after synchronising: the calibration set while the
  // sensor reports active section 2 or more, else the working set.
  CTULConfig &currentSet(std::uint8_t activeSection);
};

// The document's records: index 0 for all sensors, then one per sensor ID. Returns null for an ID
// outside the vector.
CTULConfig *currentSetOfSensor(std::vector<CTULWCCfg> &records, unsigned sensorId,
                               std::uint8_t activeSection);

} // namespace tul
