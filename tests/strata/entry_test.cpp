// INV_NLAYER through libstrata.so: the same fit as the C++ interface, the half-space record of each
// thread, the diagnostic records on standard error, and status 1 with the model untouched for input
// it cannot invert.

#include "strata/strata.h"
#include "strata/strata.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tul::strata {
namespace {

// One sample as INV_NLAYER takes it: a two-layer earth under horizontal coplanar coils 2 m apart.
struct Call {
  std::int32_t config = 21;
  std::int32_t nfreq = 3;
  std::vector<double> freq = {450.0, 5010.0, 47010.0};
  // geom[0] is the coil separation and geom[4] the ppm flag, as the rejection cases below show.
  std::vector<double> geom = {2.0, 0.0, 0.0, 1.0, 1.0};
  std::int32_t nlay = 2;
  // Same layout as the forward model: resistivities, permeabilities, permittivities, then the
  // thickness and, last, the height.
  std::vector<double> model = {-1.0, -1.0, 1.0, 1.0, 0.0, 0.0, -1.0, 1.0};
  // Nonzero weights only on both resistivities and the top thickness.
  std::vector<double> mweight = {1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  std::vector<double> ip;
  std::vector<double> qd;
  // One weight per datum, two for each of the three frequencies.
  std::vector<double> dweight = std::vector<double>(6, 1.0);
  // -1 sentinels, so the tests can see that the call overwrote them.
  double fiterr = -1.0;
  std::int32_t status = -1;
  // A unit that writes no diagnostic records, as the quiet case below expects.
  std::int32_t logunit = -15;

  // The data are the forward response of a known earth: 100 Ω·m over 10 Ω·m, a top layer 1.5
  // thick, coils at height 1.
  Call() {
    Sensor sensor;
    sensor.geometry = Geometry::fromArray(geom.data());
    for (double f : freq) {
      const Response r =
          forwardModel(sensor, std::vector<double>{100.0, 10.0, 1.0, 1.0, 0.0, 0.0, 1.5, 1.0}, f);
      ip.push_back(r.inPhase);
      qd.push_back(r.quadrature);
    }
  }

  void run() {
    INV_NLAYER(&config, &nfreq, freq.data(), geom.data(), &nlay, model.data(), mweight.data(), ip.data(),
               qd.data(), dweight.data(), &fiterr, &status, &logunit);
  }

  // The same sample through the C++ interface with an explicit record.
  InversionResult runWith(HalfSpaceRecord &record, std::vector<double> &fitted) const {
    // Interleaves the data per frequency: in-phase, quadrature, in-phase, quadrature and so on.
    std::vector<double> data;
    for (std::size_t i = 0; i < freq.size(); ++i) {
      data.push_back(ip[i]);
      data.push_back(qd[i]);
    }
    Sounding sounding;
    sounding.sensor.configuration = static_cast<Configuration>(config);
    sounding.sensor.geometry = Geometry::fromArray(geom.data());
    sounding.frequencies = freq;
    sounding.data = data;
    sounding.dataWeights = dweight;
    // The fit works on a copy, leaving model as the starting guess.
    fitted = model;
    return invertSample(sounding, fitted, mweight, record);
  }
};

TEST(StrataInvNLayer, MatchesTheCxxInterfaceAndKeepsItsInputs) {
  Call call;
  // A copy to check afterwards that INV_NLAYER changed none of its inputs.
  const Call before = call;
  HalfSpaceRecord record;
  std::vector<double> expected;
  const InversionResult result = call.runWith(record, expected);
  std::thread([&] { call.run(); }).join(); // a thread of its own starts from a fresh record

  // Exact equality: the C entry with a fresh thread record must give bit for bit what invertSample
  // gives with a default record.
  EXPECT_EQ(call.model, expected);
  EXPECT_EQ(call.fiterr, result.fitError);
  EXPECT_EQ(call.status, result.status);
  EXPECT_EQ(call.freq, before.freq);
  EXPECT_EQ(call.geom, before.geom);
  EXPECT_EQ(call.mweight, before.mweight);
  EXPECT_EQ(call.ip, before.ip);
  EXPECT_EQ(call.qd, before.qd);
  EXPECT_EQ(call.dweight, before.dweight);
}

TEST(StrataInvNLayer, HalfSpaceRecordCarriesOverWithinAThreadOnly) {
  const Call fresh;
  std::vector<double> firstModel;
  std::vector<double> secondModel;
  std::vector<double> otherThreadModel;
  double recordAfterFirst = 0.0;
  double recordOnOtherThread = 0.0;
  std::thread([&] {
    // Each new thread's record starts at resistivity 10.
    EXPECT_EQ(threadHalfSpaceRecord().resistivity, 10.0);
    Call first = fresh;
    first.run();
    firstModel = first.model;
    recordAfterFirst = threadHalfSpaceRecord().resistivity;
    Call second = fresh;
    second.run();
    secondModel = second.model;
  }).join();
  std::thread([&] {
    recordOnOtherThread = threadHalfSpaceRecord().resistivity;
    Call other = fresh;
    other.run();
    otherThreadModel = other.model;
  }).join();

  // The first call left a changed record behind, but the other thread still started from 10.
  EXPECT_NE(recordAfterFirst, 10.0);
  EXPECT_EQ(recordOnOtherThread, 10.0);
  // Starting from the same record, both threads give the same model.
  EXPECT_EQ(otherThreadModel, firstModel);
  // The second call's one-frequency fits started where the first call's ended.
  HalfSpaceRecord carried{recordAfterFirst};
  std::vector<double> expectedSecond;
  fresh.runWith(carried, expectedSecond);
  EXPECT_EQ(secondModel, expectedSecond);
  EXPECT_NE(secondModel, firstModel);
}

TEST(StrataInvNLayer, OneLayerModelHoldsTheHeightLast) {
  Call call;
  call.nlay = 1;
  call.model = {-1.0, 1.0, 0.0, 1.0};
  call.mweight = {1.0, 0.0, 0.0, 0.0};
  std::thread([&] { call.run(); }).join();
  // The height, whose weight is 0, comes back unchanged, and the single fitted resistivity lies
  // between the two layers of the known earth.
  EXPECT_EQ(call.model[3], 1.0);
  EXPECT_GT(call.model[0], 10.0);
  EXPECT_LT(call.model[0], 100.0);
  EXPECT_TRUE(std::isfinite(call.fiterr));
}

TEST(StrataInvNLayer, InputItCannotInvertGivesStatusOneAndKeepsTheModel) {
  struct Case {
    const char *name;
    void (*spoil)(Call &);
  };
  const std::vector<Case> cases = {
      {"no frequencies", [](Call &c) { c.nfreq = 0; }},
      {"no layers", [](Call &c) { c.nlay = -2; }},
      {"unknown configuration", [](Call &c) { c.config = 4; }},
      {"NaN in-phase", [](Call &c) { c.ip[1] = std::nan(""); }},
      {"infinite quadrature", [](Call &c) { c.qd[2] = -INFINITY; }},
      {"zero frequency", [](Call &c) { c.freq[0] = 0.0; }},
      {"negative frequency", [](Call &c) { c.freq[2] = -47010.0; }},
      {"zero separation", [](Call &c) { c.geom[0] = 0.0; }},
      {"negative separation", [](Call &c) { c.geom[0] = -2.0; }},
      {"loop code without radius", [](Call &c) { c.config = 3; }},
      {"NaN ppm flag", [](Call &c) { c.geom[4] = std::nan(""); }},
      {"zero data weight", [](Call &c) { c.dweight[3] = 0.0; }},
      {"zero resistivity", [](Call &c) { c.model[1] = 0.0; }},
      {"NaN parameter weight", [](Call &c) { c.mweight[0] = std::nan(""); }},
      {"negative parameter weight", [](Call &c) { c.mweight[6] = -1.0; }},
      {"negative height", [](Call &c) { c.model[7] = -1.0; }},
  };
  for (const Case &c : cases) {
    Call call;
    c.spoil(call);
    const std::vector<double> model = call.model;
    double recordAfter = 0.0;
    // Run in a new thread so the record starts at 10 and any change made by a rejected call would
    // show.
    std::thread([&] {
      call.run();
      recordAfter = threadHalfSpaceRecord().resistivity;
    }).join();
    EXPECT_EQ(call.status, 1) << c.name;
    EXPECT_TRUE(std::isnan(call.fiterr)) << c.name;
    EXPECT_EQ(call.model, model) << c.name;
    // A rejected call leaves the thread record as it found it.
    EXPECT_EQ(recordAfter, 10.0) << c.name;
  }

  // Missing arguments are refused before anything is read.
  Call call;
  INV_NLAYER(&call.config, &call.nfreq, nullptr, call.geom.data(), &call.nlay, call.model.data(),
             call.mweight.data(), call.ip.data(), call.qd.data(), call.dweight.data(), &call.fiterr,
             &call.status, &call.logunit);
  EXPECT_EQ(call.status, 1);
  EXPECT_TRUE(std::isnan(call.fiterr));
  // With every pointer null there is no status to check; the call only has to return.
  INV_NLAYER(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
             nullptr, nullptr, nullptr);
}

TEST(StrataInvNLayer, DiagnosticRecordsGoToStandardError) {
  struct Case {
    std::int32_t logunit;
    std::regex record;
  };
  // One-frequency fits: iteration, misfit figure, resistivity. Full fit: two more free values.
  const std::vector<Case> cases = {
      {6, std::regex(R"(^[ 0-9]{3}([ -][ 0-9.E+-]{8}){2}$|^[ 0-9]{3}([ -][ 0-9.E+-]{8}){4}$)")},
      {11,
       std::regex(R"(^ {0,11}[0-9]+,([ -][ 0-9.E+-]{11},){2}$|^ {0,11}[0-9]+,([ -][ 0-9.E+-]{11},){4}$)")},
  };
  for (const Case &c : cases) {
    Call call;
    call.logunit = c.logunit;
    ::testing::internal::CaptureStderr();
    std::thread([&] { call.run(); }).join();
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::istringstream lines(log);
    std::string line;
    int records = 0;
    while (std::getline(lines, line)) {
      EXPECT_TRUE(std::regex_match(line, c.record)) << "unit " << c.logunit << ": '" << line << "'";
      ++records;
    }
    // Three one-frequency fits and the full fit, each at least one record.
    EXPECT_GE(records, 4) << "unit " << c.logunit;
  }

  // Without a log unit nothing is written, and a rejected call explains itself only when asked to.
  Call quiet;
  // A zero frequency makes the call fail, which gives something to explain.
  quiet.freq[0] = 0.0;
  ::testing::internal::CaptureStderr();
  quiet.run();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The copy keeps the zero frequency and changes only the log unit.
  Call told = quiet;
  told.logunit = 6;
  ::testing::internal::CaptureStderr();
  told.run();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("frequency 1 must be a positive number"),
            std::string::npos);
}

} // namespace
} // namespace tul::strata
