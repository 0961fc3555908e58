// CGPS: turns geographic positions into UTM easting and northing, and reads the position fields of NMEA
// "GGA" sentences. The capture exporter and the survey merger each hold one.
//
// What callers may rely on:
//  - The projection is the short transverse Mercator series this system has always used (scale factor
//    0.9996, false easting 500000, no fifth-order easting term, no C² terms), so positions agree to the
//    millimetre with files exported by other installations; within a zone it stays within a few
//    centimetres of an exact projection.
//  - The zone is settled by the first position converted: when that position lies in another zone or
//    hemisphere than the one set up, the zone question decides (no question set: adopt the new zone
//    silently). Later positions are projected on the settled zone, wherever they lie.
//  - A latitude or longitude of exactly 0 means "no position": the conversion fails with (0, 0).
//    Positions outside the globe (|latitude| > 90, longitude outside -180...360) and non-finite values
//    fail too, so a corrupted sentence never turns into a plausible-looking coordinate.
// Not thread-safe; one object per export or merge run.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tul {

// One position fix as the exporter queues it.
struct GpsFix {
  double x = 0;      // easting, or longitude with degrees output
  double y = 0;      // northing, or latitude with degrees output
  double timeUs = 0; // time of day of the fix, microseconds
  int quality = 0;   // GGA fix quality 1..9
  float altitude = 0;
};

class CGPS {
public:
  enum System : int { kWgs1984 = 0, kWgs1972 = 1, kEver1830 = 2 };

  // How set-up chooses the false northing: the exporter always starts from 0 (and adopts 10 000 000
  // only with a southern zone), the merger takes it from the configured hemisphere.
  enum class FalseNorthing { Zero, ByHemisphere };

  // Asked once, when the first position lies in another zone or hemisphere than the one set up.
  // Returns true to adopt the new zone and hemisphere, false to keep the configured ones.
  using ZoneQuestion = std::function<bool(int zone, char hemisphere)>;

  CGPS(); // zone 17, WGS1984, 'N'

  // Any system other than 1 and 2 is WGS1984. Clears the settled zone.
  void setup(int zone, int system, char hemisphere, FalseNorthing falseNorthing = FalseNorthing::Zero);
  // Degrees output: convert() returns longitude as x and latitude as y, unchanged.
  void setDegreesOutput(bool on) { degreesOutput_ = on; }
  void setZoneQuestion(ZoneQuestion question) { zoneQuestion_ = std::move(question); }

  // Latitude and longitude in decimal degrees (south and west negative) to easting and northing.
  bool convert(double latitude, double longitude, double &x, double &y);

  // Reads time, position, quality and altitude of a GGA sentence (found by "GGA" anywhere in it; the
  // fields start 7 characters in: "$GPGGA,hhmmss.ss,ddmm.mmmm,N,dddmm.mmmm,W,q,ss,h.h,alt,M,...").
  // Fails for a missing or malformed time, position or hemisphere letter, a quality outside 1..9, and
  // a position the conversion refuses. Satellites, HDOP and altitude may be empty (altitude 0). With
  // notSyncedToGps a valid fix gets quality 9 (its time is the sensor's, not GPS time).
  bool parseGga(std::string_view sentence, bool notSyncedToGps, GpsFix &fix);

  int zone() const { return zone_; }
  int system() const { return system_; }
  char hemisphere() const { return hemisphere_; }
  double falseNorthing() const { return falseNorthing_; }
  bool zoneSettled() const { return zoneSettled_; }

  // "WGS1984", "WGS1972" or "EVER1830".
  static const char *systemName(int system);
  // The merger's question: "Do you want to set UTM zone/hemisphere to %d, %c ?".
  static std::string zoneQuestionText(int zone, char hemisphere);

private:
  void settleZone(double latitude, double longitude);

  int zone_ = 17;
  int system_ = kWgs1984;
  char hemisphere_ = 'N';
  double scaleFactor_ = 0.9996;
  double falseNorthing_ = 0.0;
  double falseEasting_ = 500000.0;
  double a_ = 0;
  double e_ = 0;
  double e2_ = 0;
  double e4_ = 0;
  double e6_ = 0;
  bool zoneSettled_ = false;
  bool degreesOutput_ = false;
  ZoneQuestion zoneQuestion_;
};

// True when an NMEA sentence carries no "*hh" checksum, or when the checksum matches the XOR of the
// characters between the leading '$' (or the start) and the last '*'.
bool nmeaChecksumValid(std::string_view sentence);

} // namespace tul
