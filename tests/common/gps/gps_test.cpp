/*
 * Tests CGPS. It projects latitude and longitude to UTM, settles the zone from the first accepted
 * position either silently or through a question callback, and applies one of two false-northing
 * rules. It also chooses an ellipsoid by system number and can return plain degrees instead. GGA
 * parsing is checked field by field, both on hand-written sentences and on recorded receiver logs
 * read from the source tree. nmeaChecksumValid is tested separately, and in the log test it is
 * counted independently of parsing.
 */
#include "common/gps/gps.h"

#include "common/io/text_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tul {
namespace {

// Reference points. "series" is the short series of this system evaluated independently to 1e-6 m;
// "exact" is a full transverse Mercator projection (Krüger, 6th order), which the short series must
// follow to a few centimetres inside a zone.
struct ProjectionCase {
  // Each point carries the expected zone and two reference positions. The series values are
  // checked to 1e-5 m and the exact ones to 3 cm.
  double latitude, longitude;
  int zone;
  double seriesE, seriesN;
  double exactE, exactN;
};

// The points cover both hemispheres, a point half a degree from the equator, and a point on a
// central meridian.
const ProjectionCase kProjectionCases[] = {
    {40.0, -75.0, 18, 500000.0, 4427757.218789, 500000.0, 4427757.2187},
    {47.7, -122.3, 10, 552518.743825, 5283194.639211, 552518.7438, 5283194.6389},
    {48.1499883, 11.58466, 32, 692237.418308, 5336201.916365, 692237.3972, 5336201.9160},
    {52.8501567, 5.31362, 31, 655793.496318, 5858109.642248, 655793.4855, 5858109.6417},
    {-33.9, 18.4, 34, 259583.209625, 6245888.046102, 259583.2217, 6245888.0455},
    {0.5, -75.5, 18, 444363.912028, 55267.155620, 444363.9120, 55267.1556},
    {42.3637295, -71.0323528, 19, 332644.004538, 4692162.472244, 332644.0107, 4692162.4721},
};

TEST(Gps, ProjectionFollowsTheSeriesAndStaysCloseToAnExactProjection) {
  for (const ProjectionCase &c : kProjectionCases) {
    // A fresh object for each point, so the zone checked is always the one adopted from that
    // point.
    CGPS gps; // zone 17 'N': the first position adopts its own zone
    double x = 0, y = 0;
    ASSERT_TRUE(gps.convert(c.latitude, c.longitude, x, y)) << c.latitude << "," << c.longitude;
    EXPECT_EQ(gps.zone(), c.zone);
    EXPECT_EQ(gps.hemisphere(), c.latitude < 0 ? 'S' : 'N');
    EXPECT_NEAR(x, c.seriesE, 1e-5) << c.latitude << "," << c.longitude;
    EXPECT_NEAR(y, c.seriesN, 1e-5) << c.latitude << "," << c.longitude;
    EXPECT_NEAR(x, c.exactE, 0.03);
    EXPECT_NEAR(y, c.exactN, 0.03);
  }
}

// Longitude -75 is the central meridian of zone 18, so the easting must be exactly 500000 with no
// rounding, hence EXPECT_EQ rather than EXPECT_NEAR.
TEST(Gps, CentralMeridianGivesTheFalseEastingExactly) {
  CGPS gps;
  double x = 0, y = 0;
  ASSERT_TRUE(gps.convert(40.0, -75.0, x, y));
  EXPECT_EQ(gps.zone(), 18);
  EXPECT_EQ(gps.hemisphere(), 'N');
  EXPECT_EQ(x, 500000.0);
}

// A latitude or longitude of exactly 0 counts as no position, as do out-of-range values and NaN.
// Longitudes up to 360 are accepted elsewhere, so only 360.5 and -180.5 fail here.
TEST(Gps, ZeroOrImpossiblePositionsFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double latitude, longitude;
  } cases[] = {{0.0, 12.0},   {45.0, 0.0},    {90.5, 10.0}, {-91.0, 10.0},
               {45.0, 360.5}, {45.0, -180.5}, {nan, 10.0}};
  for (const auto &c : cases) {
    CGPS gps;
    double x = 1, y = 1;
    EXPECT_FALSE(gps.convert(c.latitude, c.longitude, x, y)) << c.latitude << "," << c.longitude;
    // The outputs are zeroed even on refusal, so a caller never keeps a stale position.
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_FALSE(gps.zoneSettled()) << "a refused position must not settle the zone";
  }
}

// 181 degrees is handled as -179, zone 1, and both objects must give identical coordinates.
TEST(Gps, LongitudeAbove180WrapsToTheWest) {
  CGPS a, b;
  double xa = 0, ya = 0, xb = 0, yb = 0;
  ASSERT_TRUE(a.convert(10.0, 181.0, xa, ya));
  ASSERT_TRUE(b.convert(10.0, -179.0, xb, yb));
  EXPECT_EQ(a.zone(), 1);
  EXPECT_EQ(xa, xb);
  EXPECT_EQ(ya, yb);
}

TEST(Gps, FirstPositionSettlesTheZoneOnceSilentlyOrByTheQuestion) {
  // Recdump: no question, the zone of the first position is adopted.
  CGPS silent;
  double x = 0, y = 0;
  ASSERT_TRUE(silent.convert(48.15, 11.58, x, y));
  EXPECT_EQ(silent.zone(), 32);
  EXPECT_TRUE(silent.zoneSettled());
  // A later position in another zone is projected on the settled one (far from its meridian).
  ASSERT_TRUE(silent.convert(48.15, 20.0, x, y));
  EXPECT_EQ(silent.zone(), 32);
  EXPECT_GT(x, 1000000.0);

  // The merger: asked once; "No" keeps the configured zone and hemisphere.
  CGPS asked;
  // The fourth argument selects the hemisphere-based false northing, and the callback may be
  // installed after setup.
  asked.setup(17, CGPS::kWgs1984, 'N', CGPS::FalseNorthing::ByHemisphere);
  std::vector<std::pair<int, char>> questions;
  asked.setZoneQuestion([&](int zone, char hemisphere) {
    questions.emplace_back(zone, hemisphere);
    return false;
  });
  ASSERT_TRUE(asked.convert(48.15, 11.58, x, y));
  ASSERT_TRUE(asked.convert(48.16, 11.59, x, y));
  // The question is put only once, for the first position outside zone 17, and returning false
  // keeps zone 17.
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], (std::pair<int, char>{32, 'N'}));
  EXPECT_EQ(asked.zone(), 17);
  EXPECT_EQ(CGPS::zoneQuestionText(32, 'N'), "Do you want to set UTM zone/hemisphere to 32, N ?");

  // No question when the position lies in the configured zone.
  CGPS same;
  same.setup(32, CGPS::kWgs1984, 'N');
  bool askedAgain = false;
  // The callback records any call, and a position inside the configured zone must not trigger it.
  same.setZoneQuestion([&](int, char) { return askedAgain = true; });
  ASSERT_TRUE(same.convert(48.15, 11.58, x, y));
  EXPECT_FALSE(askedAgain);
}

// Both objects are set to zone 34 south. Only the ByHemisphere rule gives 10000000. The default
// leaves 0 even in the south, so the same point comes out 10000000 m lower.
TEST(Gps, FalseNorthingFollowsTheRuleOfEachProgram) {
  CGPS exporter;
  exporter.setup(34, CGPS::kWgs1984, 'S'); // the exporter starts from 0 ...
  EXPECT_EQ(exporter.falseNorthing(), 0.0);
  CGPS merger;
  merger.setup(34, CGPS::kWgs1984, 'S',
               CGPS::FalseNorthing::ByHemisphere); // ... the merger from the hemisphere
  EXPECT_EQ(merger.falseNorthing(), 10000000.0);
  double x = 0, y = 0;
  ASSERT_TRUE(merger.convert(-33.9, 18.4, x, y));
  EXPECT_NEAR(y, 6245888.046102, 1e-5);
  ASSERT_TRUE(exporter.convert(-33.9, 18.4, x, y));
  EXPECT_NEAR(y, 6245888.046102 - 10000000.0, 1e-5)
      << "same zone and hemisphere: nothing adopted, false northing stays 0";
}

TEST(Gps, EllipsoidsAndTheirNames) {
  EXPECT_STREQ(CGPS::systemName(0), "WGS1984");
  EXPECT_STREQ(CGPS::systemName(1), "WGS1972");
  EXPECT_STREQ(CGPS::systemName(2), "EVER1830");
  // System numbers outside the known ones are named WGS1984.
  EXPECT_STREQ(CGPS::systemName(7), "WGS1984");
  // Another ellipsoid moves the position; an unknown system number is WGS1984.
  CGPS wgs84, everest, unknown;
  everest.setup(17, CGPS::kEver1830, 'N');
  // System 5 is not one of the known ellipsoids and must project exactly like WGS1984. The Everest
  // ellipsoid moves the northing by more than 100 m.
  unknown.setup(17, 5, 'N');
  double x84 = 0, y84 = 0, xe = 0, ye = 0, xu = 0, yu = 0;
  ASSERT_TRUE(wgs84.convert(40.0, -75.0, x84, y84));
  ASSERT_TRUE(everest.convert(40.0, -75.0, xe, ye));
  ASSERT_TRUE(unknown.convert(40.0, -75.0, xu, yu));
  EXPECT_GT(std::fabs(ye - y84), 100.0);
  EXPECT_EQ(yu, y84);
}

TEST(Gps, DegreesOutputReturnsTheGeographicPosition) {
  CGPS gps;
  gps.setDegreesOutput(true);
  double x = 0, y = 0;
  // In degrees mode the longitude comes back unchanged, 190 and not wrapped, in x and the latitude
  // in y. A zero latitude is still refused.
  ASSERT_TRUE(gps.convert(47.5, 190.0, x, y));
  EXPECT_EQ(x, 190.0);
  EXPECT_EQ(y, 47.5);
  EXPECT_FALSE(gps.convert(0.0, 10.0, x, y));
}

TEST(Gps, GgaFieldsAreReadFromTheirPlaces) {
  CGPS gps;
  gps.setDegreesOutput(true);
  GpsFix fix;
  ASSERT_TRUE(gps.parseGga("$GPGGA,194050.50,4221.8237941,N,07101.9410746,W,1,00,3.3,10.526,M,-33.320,M,,*67",
                           false, fix));
  // hhmmss.ss becomes microseconds: 19 h 40 min 50.5 s is 70850.5 s, or 7.08505e10 us.
  EXPECT_DOUBLE_EQ(fix.timeUs, (19 * 3600 + 40 * 60 + 50.5) * 1e6);
  // Coordinates are read as degrees followed by decimal minutes, and W and S make them negative.
  EXPECT_NEAR(fix.y, 42 + 21.8237941 / 60, 1e-12);
  EXPECT_NEAR(fix.x, -(71 + 1.9410746 / 60), 1e-12);
  EXPECT_EQ(fix.quality, 1);
  EXPECT_FLOAT_EQ(fix.altitude, 10.526f);

  // Another talker, southern and eastern hemispheres, a negative altitude.
  ASSERT_TRUE(
      gps.parseGga("$GNGGA,000000.00,3354.0000,S,01824.0000,E,2,12,0.60,-4,M,46.8,M,,*4B", false, fix));
  EXPECT_EQ(fix.timeUs, 0.0);
  EXPECT_DOUBLE_EQ(fix.y, -33.9);
  EXPECT_DOUBLE_EQ(fix.x, 18.4);
  EXPECT_EQ(fix.quality, 2);
  EXPECT_FLOAT_EQ(fix.altitude, -4.0f);

  // Not synced to GPS: a valid fix gets quality 9, an invalid one stays invalid.
  ASSERT_TRUE(gps.parseGga("$GPGGA,120000,4000.0,N,07500.0,W,1,08,1.0,100.0,M,,M,,", true, fix));
  EXPECT_EQ(fix.quality, 9);
  EXPECT_FALSE(gps.parseGga("$GPGGA,120000,4000.0,N,07500.0,W,0,08,1.0,100.0,M,,M,,", true, fix));
}

// Each sentence breaks one rule: a missing or out-of-range field, a wrong hemisphere letter, a
// zero latitude, text or an exponent where a number belongs, or a sentence that is not GGA.
TEST(Gps, MalformedGgaSentencesAreRefused) {
  const char *cases[] = {
      "$GPGGA,,,,,,0,,,,M,,M,,*66",                              // no fix
      "$GPGGA,120000,4000.0,N,07500.0,W,0,08,1.0,100.0,M,,M,,",  // quality 0
      "$GPGGA,120000,4000.0,N,07500.0,W,10,08,1.0,100.0,M,,M,,", // quality above 9
      "$GPGGA,120000,,N,07500.0,W,1,08,1.0,100.0,M,,M,,",        // latitude missing
      "$GPGGA,120000,4000.0,,07500.0,W,1,08,1.0,100.0,M,,M,,",   // hemisphere missing
      "$GPGGA,120000,4000.0,X,07500.0,W,1,08,1.0,100.0,M,,M,,",  // not N or S
      "$GPGGA,120000,4000.0,N,07500.0,N,1,08,1.0,100.0,M,,M,,",  // not E or W
      "$GPGGA,,4000.0,N,07500.0,W,1,08,1.0,100.0,M,,M,,",        // time missing
      "$GPGGA,250000,4000.0,N,07500.0,W,1,08,1.0,100.0,M,,M,,",  // hour 25
      "$GPGGA,120000,9100.0,N,07500.0,W,1,08,1.0,100.0,M,,M,,",  // latitude 91
      "$GPGGA,120000,4075.0,N,07500.0,W,1,08,1.0,100.0,M,,M,,",  // 75 minutes
      "$GPGGA,120000,4000.0,N,99900.0,W,1,08,1.0,100.0,M,,M,,",  // longitude 999
      "$GPGGA,120000,0000.0,N,07500.0,W,1,08,1.0,100.0,M,,M,,",  // latitude 0: no position
      "$GPGGA,120000,nan,N,07500.0,W,1,08,1.0,100.0,M,,M,,",     // not a number
      "$GPGGA,120000,1e3,N,07500.0,W,1,08,1.0,100.0,M,,M,,",     // no exponents in NMEA
      "$GPRMC,120000,A,4000.0,N,07500.0,W,0.0,0.0,010120,,,A",   // not GGA
      "$GPGGA",                                                  // nothing after the name
  };
  for (const char *sentence : cases) {
    CGPS gps;
    GpsFix fix;
    EXPECT_FALSE(gps.parseGga(sentence, false, fix)) << sentence;
  }
}

TEST(Gps, OptionalTrailingFieldsMayBeEmpty) {
  CGPS gps;
  gps.setDegreesOutput(true);
  GpsFix fix;
  // The sentence may end right after the quality field, and the altitude then defaults to 0. Empty
  // satellite and HDOP fields are accepted as well.
  ASSERT_TRUE(gps.parseGga("$GPGGA,120000,4000.0,N,07500.0,W,1", false, fix));
  EXPECT_EQ(fix.altitude, 0.0f);
  ASSERT_TRUE(gps.parseGga("$GPGGA,120000,4000.0,N,07500.0,W,1,,,250.5,M,,M,,", false, fix));
  EXPECT_FLOAT_EQ(fix.altitude, 250.5f);
}

// Strips a trailing carriage return so CRLF logs compare like LF ones, and drops empty lines and
// lines starting with '#'.
std::vector<std::string> sentencesOf(const std::string &name) {
  std::string text;
  EXPECT_TRUE(readWholeFile(std::string(TUL_SOURCE_DIR) + "/tests/data/nmea/" + name, text, nullptr));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty() && line[0] != '#') {
      lines.push_back(line);
    }
  }
  return lines;
}

// The checksum is counted over every sentence without affecting parsing. Without degrees output
// each fix is an easting, which must fall between 160000 and 840000 m inside the zone settled by
// the log's first fix.
TEST(Gps, RealReceiverLogs) {
  struct LogCase {
    const char *file;
    int fixes;       // GGA sentences with a fix
    int badChecksum; // sentences of any kind whose checksum does not match
    int zone;
  };
  const LogCase cases[] = {
      {"quectel-l76k-nmea.log", 150, 0, 10},
      {"hemi.log", 21, 0, 19},
      {"skytraq-dgps.log", 96, 0, 10},
      {"gp-320fw-2019-04-07-coldboot.log", 2, 43, 32},
  };
  for (const LogCase &c : cases) {
    CGPS gps;
    int fixes = 0;
    int bad = 0;
    for (const std::string &sentence : sentencesOf(c.file)) {
      bad += nmeaChecksumValid(sentence) ? 0 : 1;
      GpsFix fix;
      if (gps.parseGga(sentence, false, fix)) {
        ++fixes;
        EXPECT_GE(fix.quality, 1);
        EXPECT_GT(fix.x, 160000.0) << sentence;
        EXPECT_LT(fix.x, 840000.0) << sentence;
      }
    }
    EXPECT_EQ(fixes, c.fixes) << c.file;
    EXPECT_EQ(bad, c.badChecksum) << c.file;
    EXPECT_EQ(gps.zone(), c.zone) << c.file;
  }
}

TEST(Gps, ChecksumRule) {
  EXPECT_TRUE(nmeaChecksumValid("$GPGGA,,,,,,0,,,,M,,M,,*66"));
  // A trailing space after the two hex digits is tolerated, and a sentence with no '*' passes.
  EXPECT_TRUE(nmeaChecksumValid("$GPGGA,,,,,,0,,,,M,,M,,*66 "));
  EXPECT_TRUE(nmeaChecksumValid("$GPGGA,,,,,,0,,,,M,,M,,")) << "no checksum: accepted";
  EXPECT_FALSE(nmeaChecksumValid("$GPGGA,,,,,,0,,,,M,,M,,*67"));
  EXPECT_FALSE(nmeaChecksumValid("$GPGGA,,,,,,1,,,,M,,M,,*66"));
  // A single hex digit, a non-hex digit, a wrong value or a changed payload all fail.
  EXPECT_FALSE(nmeaChecksumValid("$GPGGA,,,,,,0,,,,M,,M,,*6"));
  EXPECT_FALSE(nmeaChecksumValid("$GPGGA,,,,,,0,,,,M,,M,,*G6"));
}

} // namespace
} // namespace tul
