// The recdump program run as a process on captures written with the frame writer.
#include "recdump_test_support.h"

#include <gtest/gtest.h>

namespace tul::test {
namespace {

TEST(RecdumpProgram, Smoke) {
  TempFolder dir;
  CaptureBuilder capture;
  capture.baseFrequency(30).frequencies({1, 3});
  capture.em(43199500000, {1.5f, -2.0f, 3.0f, 4.0f});
  capture.sentence(43200200000, 1, ggaSentence("120000.00", 40.0, -75.0, 1, 100.0));
  capture.em(43200250000, {1.5f, -2.0f, 3.0f, 4.0f});
  capture.em(43200500000, {1.5f, -2.0f, 3.0f, 4.0f});
  capture.sentence(43201200000, 1, ggaSentence("120001.00", 40.0001, -75.0002, 1, 101.0));
  capture.em(43201000000, {1.5f, -2.0f, 3.0f, 4.0f});
  capture.em(43201500000, {1.5f, -2.0f, 3.0f, 4.0f});
  capture.writeTo(dir.path("survey-d-1.CAP"));
  const ProcessResult run =
      runRecdump(dir.path(), {"/Q", "/D", "/A", "/I", dir.path("survey-d-1.CAP").string()});
  std::printf("code %d\nout:%s\nerr:%s\n", run.exitCode, run.out.c_str(), run.err.c_str());
  for (const auto &n : dir.names()) {
    std::printf("== %s\n%s\n", n.c_str(), readFile(dir.path(n)).c_str());
  }
}

} // namespace
} // namespace tul::test
