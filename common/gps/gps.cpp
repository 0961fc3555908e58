/*
 * Projects geographic positions onto UTM easting and northing with a short transverse Mercator
 * series, and pulls time, position, quality and altitude out of GGA sentences. parseGga walks the
 * fields with FieldCursor, turns ddmm.mmmm values into signed degrees, and hands the position to
 * convert. On the first call after setup, convert settles the zone, asking the zone question when
 * the position falls outside the configured zone or hemisphere. setup must run before convert so
 * that a_, e2_, e4_ and e6_ hold the ellipsoid terms; the constructor does this. nmeaChecksumValid
 * stands apart and checks the XOR checksum of a raw sentence.
 */
#include "common/gps/gps.h"

#include "common/io/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tul {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

struct Ellipsoid {
  const char *name;
  double a;
  double e;
};

// Maps a system number to its ellipsoid's semi-major axis a in metres and its eccentricity e. Any
// number other than kWgs1972 and kEver1830 falls to WGS1984, so an unknown value read from a file
// still projects.
const Ellipsoid &ellipsoidOf(int system) {
  static constexpr Ellipsoid kWgs1984{"WGS1984", 6378137.0, 0.081819191};
  static constexpr Ellipsoid kWgs1972{"WGS1972", 6378135.0, 0.081818811};
  static constexpr Ellipsoid kEver1830{"EVER1830", 6377304.06, 0.081472981};
  switch (system) {
  case CGPS::kWgs1972:
    return kWgs1972;
  case CGPS::kEver1830:
    return kEver1830;
  default:
    return kWgs1984;
  }
}

// Reads the fields of a sentence one after another. Numbers are plain decimals (an optional sign,
// digits, an optional fraction): no exponents, no "nan" or "inf", which a receiver never sends.
class FieldCursor {
public:
  FieldCursor(std::string_view text, size_t position) : text_(text), position_(position) {}

  // The sign is stepped over before from_chars, which sees only digits and fraction; the sign is
  // applied afterwards by looking at the field's first character. The cursor moves only on
  // success, so "-", "." or an empty field give false with nothing consumed.
  bool number(double &value) {
    size_t end = position_;
    if (end < text_.size() && (text_[end] == '-' || text_[end] == '+')) {
      ++end;
    }
    const size_t digitsStart = end;
    bool anyDigit = false;
    while (end < text_.size() && isDigit(text_[end])) {
      ++end;
      anyDigit = true;
    }
    if (end < text_.size() && text_[end] == '.') {
      ++end;
      while (end < text_.size() && isDigit(text_[end])) {
        ++end;
        anyDigit = true;
      }
    }
    if (!anyDigit) {
      return false;
    }
    double magnitude = 0;
    const auto result = std::from_chars(text_.data() + digitsStart, text_.data() + end, magnitude);
    if (result.ec != std::errc() || !std::isfinite(magnitude)) {
      return false;
    }
    value = text_[position_] == '-' ? -magnitude : magnitude;
    position_ = end;
    return true;
  }

  // Accepts only whole values within ±1e6, so the cast to int cannot overflow. number advances on
  // success, so a readable but fractional value such as 4.5 needs the explicit reset to start.
  bool integer(int &value) {
    double v = 0;
    const size_t start = position_;
    if (!number(v) || v != std::trunc(v) || std::fabs(v) > 1e6) {
      position_ = start;
      return false;
    }
    value = static_cast<int>(v);
    return true;
  }

  // Takes any one character, a comma included, so an empty hemisphere field yields ',' and is then
  // rejected by the caller's letter check.
  bool character(char &c) {
    if (position_ >= text_.size()) {
      return false;
    }
    c = text_[position_++];
    return true;
  }

  bool separator() {
    if (position_ < text_.size() && text_[position_] == ',') {
      ++position_;
      return true;
    }
    return false;
  }

  // Passes over the rest of a field that could not be read, so the next field starts at its comma.
  void skipField() {
    while (position_ < text_.size() && text_[position_] != ',' && text_[position_] != '*') {
      ++position_;
    }
  }

private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  size_t position_;
};

// ddmm.mmmm (or dddmm.mmmm) to decimal degrees; false for minutes of 60 or more.
bool degreesFromNmea(double value, double &degrees) {
  // Example: 4807.038 gives scaled 48.07038, whole 48 and minutes 7.038, so degrees is 48 +
  // 7.038/60 ≈ 48.1173.
  const double scaled = value / 100.0;
  const double whole = std::trunc(scaled);
  if ((scaled - whole) * 100.0 >= 60.0) {
    return false;
  }
  degrees = whole + (scaled - whole) * 100.0 / 60.0;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

} // namespace

CGPS::CGPS() {
  setup(17, kWgs1984, 'N');
}

// Every setup recomputes the ellipsoid terms and clears zoneSettled_, so the next convert settles
// the zone again and may ask the question again. Only ByHemisphere with 'S' gives a false northing
// of 10 000 000. Zero leaves it at 0 even for 'S', until settleZone adopts a different zone or
// hemisphere.
void CGPS::setup(int zone, int system, char hemisphere, FalseNorthing falseNorthing) {
  zone_ = zone;
  system_ = system;
  hemisphere_ = hemisphere;
  scaleFactor_ = 0.9996;
  falseEasting_ = 500000.0;
  falseNorthing_ = (falseNorthing == FalseNorthing::ByHemisphere && hemisphere == 'S') ? 10000000.0 : 0.0;
  const Ellipsoid &ellipsoid = ellipsoidOf(system);
  a_ = ellipsoid.a;
  e_ = ellipsoid.e;
  e2_ = e_ * e_;
  e4_ = e2_ * e2_;
  e6_ = std::pow(e_, 6.0);
  zoneSettled_ = false;
}

const char *CGPS::systemName(int system) {
  return ellipsoidOf(system).name;
}

std::string CGPS::zoneQuestionText(int zone, char hemisphere) {
  return format("Do you want to set UTM zone/hemisphere to %d, %c ?", zone, hemisphere);
}

void CGPS::settleZone(double latitude, double longitude) {
  // Truncation toward zero, as the zone numbers of files written elsewhere were computed.
  const int candidateZone = static_cast<int>(longitude / 6.0 + 31.0);
  // Example: longitude -81.5 gives trunc(17.42), which is zone 17. A latitude of exactly 0 counts
  // as 'N'.
  const char candidateHemisphere = latitude >= 0 ? 'N' : 'S';
  // A declined question leaves zone, hemisphere and false northing as set up, and with no question
  // set the candidate is adopted. Either way zoneSettled_ becomes true, so this runs once per
  // setup.
  if (candidateZone != zone_ || candidateHemisphere != hemisphere_) {
    if (!zoneQuestion_ || zoneQuestion_(candidateZone, candidateHemisphere)) {
      zone_ = candidateZone;
      hemisphere_ = candidateHemisphere;
      falseNorthing_ = candidateHemisphere == 'S' ? 10000000.0 : 0.0;
    }
  }
  zoneSettled_ = true;
}

bool CGPS::convert(double latitude, double longitude, double &x, double &y) {
  // Outputs are zeroed first, so every early failure leaves (0, 0). An exact 0 in either
  // coordinate counts as no position, before any range check.
  x = 0;
  y = 0;
  if (latitude == 0 || longitude == 0) {
    return false;
  }
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90.0 ||
      longitude < -180.0 || longitude > 360.0) {
    return false;
  }
  // Degrees output returns before the wrap below and before the zone is settled. A longitude of
  // 270 comes back as 270, and zoneSettled_ stays as it was.
  if (degreesOutput_) {
    x = longitude;
    y = latitude;
    return true;
  }
  // Longitudes from 180 to 360 fold into the western half: 270 becomes -90.
  if (longitude > 180.0) {
    longitude -= 360.0;
  }
  if (!zoneSettled_) {
    settleZone(latitude, longitude);
  }

  // Example: zone 17 gives a central meridian of 17·6 − 183 = −81. A point on that meridian has dl
  // = 0, so x equals the false easting 500000.
  const double centralMeridian = zone_ * 6.0 - 183.0;
  const double phi = latitude / kDegreesPerRadian;
  const double dl = (longitude - centralMeridian) / kDegreesPerRadian;
  const double sinPhi = std::sin(phi);
  const double cosPhi = std::cos(phi);
  const double tanPhi = std::tan(phi);
  const double t = tanPhi * tanPhi;
  const double c = e2_ * cosPhi * cosPhi / (1.0 - e2_);
  const double n = a_ / std::sqrt(1.0 - e2_ * sinPhi * sinPhi);
  // The meridian arc length from the equator to phi, as a series in the chosen ellipsoid's e², e⁴
  // and e⁶.
  const double m = a_ * ((1.0 - e2_ / 4.0 - 3.0 * e4_ / 64.0 - 5.0 * e6_ / 256.0) * phi -
                         (3.0 * e2_ / 8.0 + 3.0 * e4_ / 32.0 + 45.0 * e6_ / 1024.0) * std::sin(2.0 * phi) +
                         (15.0 * e4_ / 256.0 + 45.0 * e6_ / 1024.0) * std::sin(4.0 * phi) -
                         (35.0 * e6_ / 3072.0) * std::sin(6.0 * phi));
  const double cos3 = cosPhi * cosPhi * cosPhi;
  const double dl2 = dl * dl;
  x = scaleFactor_ * n * (dl * cosPhi + (1.0 - t + c) * dl2 * dl * cos3 / 6.0) + falseEasting_;
  y = scaleFactor_ *
          (m + n * (dl2 * sinPhi * cosPhi / 2.0 + (5.0 - t + 9.0 * c) * dl2 * dl2 * sinPhi * cos3 / 24.0)) +
      falseNorthing_;
  // A non-finite result is reported as failure, although x and y then hold the computed values
  // rather than 0.
  return std::isfinite(x) && std::isfinite(y);
}

bool CGPS::parseGga(std::string_view sentence, bool notSyncedToGps, GpsFix &fix) {
  // Fields are read from character 7 on, just after a six-character talker-and-type plus its
  // comma, as in "$GPGGA,".
  if (sentence.find("GGA") == std::string_view::npos || sentence.size() < 7) {
    return false;
  }
  FieldCursor cursor(sentence, 7);
  double time = 0;
  double latitudeField = 0;
  double longitudeField = 0;
  char north = 0;
  char east = 0;
  int quality = 0;
  // Time, latitude, N/S, longitude, E/W and quality must each be present and comma-separated. If
  // any one is missing, the whole sentence fails.
  if (!cursor.number(time) || !cursor.separator() || !cursor.number(latitudeField) || !cursor.separator() ||
      !cursor.character(north) || !cursor.separator() || !cursor.number(longitudeField) ||
      !cursor.separator() || !cursor.character(east) || !cursor.separator() || !cursor.integer(quality)) {
    return false;
  }
  if ((north != 'N' && north != 'S') || (east != 'E' && east != 'W') || quality < 1 || quality > 9) {
    return false;
  }
  // hhmmss.sss: an hour, minute or second out of range is a corrupted sentence, not a time.
  if (time < 0) {
    return false;
  }
  // Example: 123519.5 gives hours 12, minutes trunc(1235.195) − 1200 = 35 and seconds 19.5.
  // Seconds up to 60.x pass, which leaves room for a leap second.
  const double hours = std::trunc(time / 10000.0);
  const double minutes = std::trunc(time / 100.0) - hours * 100.0;
  const double seconds = time - hours * 10000.0 - minutes * 100.0;
  if (hours >= 24.0 || minutes >= 60.0 || seconds >= 61.0) {
    return false;
  }
  double latitude = 0;
  double longitude = 0;
  // Negative raw fields are refused because the sign comes only from the hemisphere letters.
  if (latitudeField < 0 || longitudeField < 0 || !degreesFromNmea(latitudeField, latitude) ||
      !degreesFromNmea(longitudeField, longitude)) {
    return false;
  }
  if (north == 'S') {
    latitude = -latitude;
  }
  if (east == 'W') {
    longitude = -longitude;
  }
  // The quality override applies only after quality has passed the 1..9 check, so a sentence with
  // quality 0 is still refused when unsynced.
  if (notSyncedToGps) {
    quality = 9;
  }

  // Satellites and HDOP are passed over; a missing altitude is 0.
  double altitude = 0;
  int satellites = 0;
  double hdop = 0;
  // Each optional field is tried only if its comma is present. An unreadable satellites or HDOP
  // field is skipped up to the next comma or '*', so the fields after it keep their places. An
  // unreadable altitude leaves 0.
  if (cursor.separator()) {
    if (!cursor.integer(satellites)) {
      cursor.skipField();
    }
    if (cursor.separator()) {
      if (!cursor.number(hdop)) {
        cursor.skipField();
      }
      if (cursor.separator() && !cursor.number(altitude)) {
        altitude = 0;
      }
    }
  }

  GpsFix result;
  // convert runs only after every check has passed, so a rejected sentence never settles the zone.
  // fix is assigned only on success, so a failure leaves the caller's value untouched.
  if (!convert(latitude, longitude, result.x, result.y)) {
    return false;
  }
  // Example: 12:35:19.5 is 45319.5 s, so timeUs is 45 319 500 000.
  result.timeUs = (hours * 3600.0 + minutes * 60.0 + seconds) * 1000000.0;
  result.quality = quality;
  // An altitude of 1e7 m or more in magnitude is stored as 0 instead of being cast to float.
  result.altitude = std::fabs(altitude) < 1e7 ? static_cast<float>(altitude) : 0.0f;
  fix = result;
  return true;
}

bool nmeaChecksumValid(std::string_view sentence) {
  // The last '*' marks the checksum, and a sentence without one passes. Two characters must follow
  // the '*', both hex digits in either case; otherwise the sentence fails.
  const size_t star = sentence.rfind('*');
  if (star == std::string_view::npos) {
    return true;
  }
  if (star + 3 > sentence.size()) {
    return false;
  }
  const int high = hexDigit(sentence[star + 1]);
  const int low = hexDigit(sentence[star + 2]);
  if (high < 0 || low < 0) {
    return false;
  }
  // The XOR runs in 8 bits from after a leading '$' (or from the start) up to but not including
  // '*'. It is then compared with the two digits read as one byte.
  const size_t start = !sentence.empty() && sentence[0] == '$' ? 1 : 0;
  uint8_t sum = 0;
  for (size_t k = start; k < star; ++k) {
    sum ^= static_cast<uint8_t>(sentence[k]);
  }
  return sum == (high << 4 | low);
}

} // namespace tul
