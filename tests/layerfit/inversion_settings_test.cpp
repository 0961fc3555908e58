// Section TULINVERT of layerfit.ini: defaults, list normalisation, checks, and what a run is made of.

#include "layerfit/inversion_settings.h"

#include "common/ini/ini_ex.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tul::layerfit {
namespace {

// One row of the list table: the raw text, how many entries the layers need, the value a missing
// first entry takes, and the text and numbers the list must come back as.
struct ListCase {
  const char *text;
  int count;
  double fallback;
  const char *normalised;
  std::vector<double> values;
};

// Traced rules: a zero entry takes the entry before it ("20,0,5" gives 20.0, 20.0, 5.0), a first
// entry that is zero or unreadable takes the fallback, a short list is filled out to count
// entries, extra entries are dropped, and negatives such as -1 are kept.
TEST(InversionSettings, ListsAreReReadAsManyEntriesAsTheLayersNeed) {
  const ListCase cases[] = {
      {"20,0,5", 3, 10.0, "20.0, 20.0, 5.0, ", {20.0, 20.0, 5.0}},
      {"10.0", 3, 10.0, "10.0, 10.0, 10.0, ", {10.0, 10.0, 10.0}},
      {"", 2, 2.0, "2.0, 2.0, ", {2.0, 2.0}},
      {"0,7", 2, 2.0, "2.0, 7.0, ", {2.0, 7.0}},
      {"-1, -1, 30", 3, 10.0, "-1.0, -1.0, 30.0, ", {-1.0, -1.0, 30.0}},
      {" 2.04 ,5.96,8,9", 2, 1.0, "2.0, 6.0, ", {2.0, 6.0}},
      {"abc,5", 2, 1.0, "1.0, 5.0, ", {1.0, 5.0}},
      {"0.04,3", 2, 2.0, "2.0, 3.0, ", {2.0, 3.0}}, // 0.04 would be stored as 0.0, read as missing
      {"1.5, 2.5", 0, 2.0, "", {}},
      {"20.0, 20.0, 5.0, ", 3, 10.0, "20.0, 20.0, 5.0, ", {20.0, 20.0, 5.0}},
  };
  for (const ListCase &c : cases) {
    SCOPED_TRACE(c.text);
    // Values are rounded to one decimal before use, so 5.96 reads as 6.0 and 0.04 becomes 0.0,
    // which then counts as missing; each entry is written with one decimal followed by ", ".
    const NormalisedList list = normaliseList(c.text, c.count, c.fallback);
    EXPECT_EQ(list.text, c.normalised);
    EXPECT_EQ(list.values, c.values);
  }
}

class InversionSettingsFileTest : public tul::testing::TestFolder {};

TEST_F(InversionSettingsFileTest, MissingKeysAreCreatedWithTheirDefaultsAndListsWrittenBack) {
  const std::string path = pathOf("layerfit.ini");
  // CRLF lines: SenHeight has a trailing comment, IniResist has a zero entry, IniThick is empty,
  // and every other key is missing.
  writeFile(path, "[TULINVERT]\r\nSenHeight=0.8 ;carried\r\nIniResist=20,0,5\r\nIniThick=\r\n");
  const InversionSettingsFile file = loadInversionSettingsFile(path);
  EXPECT_TRUE(file.readError.empty());
  EXPECT_TRUE(file.writeError.empty());
  // The text after ';' is dropped but the space before it stays in the value.
  EXPECT_EQ(file.settings.SenHeight, "0.8 ");
  EXPECT_EQ(file.settings.IniResist, "20.0, 20.0, 5.0, ");
  // With nLayers at its default 3, IniThick needs two entries and each gets the fallback 2.0.
  EXPECT_EQ(file.settings.IniThick, "2.0, 2.0, ");

  CIniEx ini;
  ASSERT_TRUE(ini.open(path));
  EXPECT_EQ(ini.getValue("TULINVERT", "SenHeight"), "0.8 ");
  EXPECT_EQ(ini.getValue("TULINVERT", "IniResist"), "20.0, 20.0, 5.0, ");
  EXPECT_EQ(ini.getValue("TULINVERT", "IniThick"), "2.0, 2.0, ");
  // Keys absent from the file are added with their defaults; the weight lists are sized from
  // nLayers, three for resistivity and two for thickness.
  EXPECT_EQ(ini.getValue("TULINVERT", "nLayers"), "3");
  EXPECT_EQ(ini.getValue("TULINVERT", "CoilSeparation"), "1.66");
  EXPECT_EQ(ini.getValue("TULINVERT", "WeightingResist"), "1.0, 1.0, 1.0, ");
  EXPECT_EQ(ini.getValue("TULINVERT", "WeightingThick"), "1.0, 1.0, ");
  EXPECT_EQ(ini.getValue("TULINVERT", "TULOrientation"), "0");
  EXPECT_EQ(ini.getValue("TULINVERT", "ReuseSeed"), "0");
  // A value that was not changed keeps its line as written, comment included.
  EXPECT_NE(readFile(path).find("SenHeight=0.8 ;carried\r\n"), std::string::npos);
}

TEST_F(InversionSettingsFileTest, AMissingFileIsCreatedAndOneLayerHasNoThicknesses) {
  const std::string path = pathOf("new.ini");
  // One layer has no thickness, so IniThick becomes empty and IniResist holds a single default
  // entry.
  writeFile(path, "[TULINVERT]\nnLayers=1\n");
  const InversionSettingsFile file = loadInversionSettingsFile(path);
  EXPECT_EQ(file.settings.IniThick, "");
  EXPECT_EQ(file.settings.IniResist, "10.0, ");

  const std::string created = pathOf("created.ini");
  // created.ini does not exist yet: loading makes it, with a CRLF section header and default
  // settings.
  const InversionSettingsFile fresh = loadInversionSettingsFile(created);
  EXPECT_TRUE(fresh.readError.empty());
  EXPECT_NE(readFile(created).find("[TULINVERT]\r\n"), std::string::npos);
  EXPECT_EQ(fresh.settings.IniResist, "10.0, 10.0, 10.0, ");

  // The folder is missing, so the file cannot be read; readError is set, but the settings still
  // hold the defaults.
  const InversionSettingsFile unreadable = loadInversionSettingsFile(pathOf("no/such/folder/x.ini"));
  EXPECT_FALSE(unreadable.readError.empty());
  EXPECT_EQ(unreadable.settings.IniResist, "10.0, 10.0, 10.0, ");
}

TEST(InversionSettings, ValuesARunCannotUseAreRefusedByName) {
  struct Case {
    const char *key;
    InversionSettings settings;
  };
  std::vector<Case> cases;
  // Each case starts from default settings, changes one thing, and records the key the error must
  // name.
  const auto with = [&](const char *key, auto change) {
    InversionSettings s;
    change(s);
    cases.push_back({key, s});
  };
  with("nLayers", [](InversionSettings &s) { s.nLayers = 0; });
  // Both ends are checked: 0 layers and 101 layers are refused.
  with("nLayers", [](InversionSettings &s) { s.nLayers = 101; });
  with("SenHeight", [](InversionSettings &s) { s.SenHeight = "abc"; });
  with("SenHeight", [](InversionSettings &s) { s.SenHeight = "-0.5"; });
  with("CoilSeparation", [](InversionSettings &s) { s.CoilSeparation = "0"; });
  // A unit after the number makes the whole value unusable rather than being ignored.
  with("CoilSeparation", [](InversionSettings &s) { s.CoilSeparation = "1.66m"; });
  with("TULOrientation", [](InversionSettings &s) { s.TULOrientation = 4; });
  with("ReuseSeed", [](InversionSettings &s) { s.ReuseSeed = 2; });
  // The refusal comes from the pair of height and separation, yet it is reported under
  // CoilSeparation.
  with("CoilSeparation", [](InversionSettings &s) {
    s.TULOrientation = 3; // axial loop: the receiver below the loop would be under the ground
    s.SenHeight = "0.5";
    s.CoilSeparation = "2.0";
  });
  for (const Case &c : cases) {
    std::string error;
    EXPECT_FALSE(makeInversionParameters(c.settings, error).has_value()) << c.key;
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
  }
}

TEST(InversionSettings, OrientationChoosesTheConfigurationAndWhereTheSeparationGoes) {
  struct Case {
    int orientation;
    strata::Configuration configuration;
    std::array<double, 5> geometry;
  };
  // Geometry has five slots; 0.9 is the separation and 1.2 the height. Coplanar coils put the
  // separation in slot 0, the central loop puts it in slot 1, the axial loop in slots 1 and 2, and
  // the height is in slot 3 every time.
  const Case cases[] = {
      {0, strata::Configuration::HorizontalCoplanar, {0.9, 0.035, 0.35, 1.2, 1.0}},
      {1, strata::Configuration::VerticalCoplanar, {0.9, 0.035, 0.35, 1.2, 1.0}},
      {2, strata::Configuration::CentralLoop, {1.66, 0.9, 0.35, 1.2, 1.0}},
      {3, strata::Configuration::AxialLoop, {1.66, 0.9, 0.9, 1.2, 1.0}},
  };
  for (const Case &c : cases) {
    InversionSettings settings;
    settings.TULOrientation = c.orientation;
    settings.CoilSeparation = "0.9";
    settings.SenHeight = "1.2";
    std::string error;
    const std::optional<InversionParameters> p = makeInversionParameters(settings, error);
    ASSERT_TRUE(p.has_value()) << error;
    EXPECT_EQ(p->configuration(), c.configuration);
    EXPECT_EQ(p->geometry(), c.geometry) << c.orientation;
  }
}

TEST(InversionSettings, TheStartingModelFreezesPermeabilityPermittivityAndHeight) {
  InversionSettings settings;
  settings.nLayers = 2;
  settings.IniResist = "30, -1";
  settings.IniThick = "1.5";
  settings.WeightingResist = "1, 2";
  settings.WeightingThick = "0.5";
  settings.SenHeight = "0.7";
  std::string error;
  const std::optional<InversionParameters> p = makeInversionParameters(settings, error);
  ASSERT_TRUE(p.has_value()) << error;
  // Layout for 2 layers: two resistivities (-1 passed through), four values of 1.0, one thickness,
  // then the sensor height, 2 + 4 + 1 + 1 = 8 entries.
  EXPECT_EQ(p->startingModel(), (std::vector<double>{30.0, -1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 0.7}));
  // A zero weight holds a value fixed: the four 1.0 values and the height get 0, the rest take the
  // weights from the settings.
  EXPECT_EQ(p->modelWeights(), (std::vector<double>{1.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.5, 0.0}));
}

} // namespace
} // namespace tul::layerfit
