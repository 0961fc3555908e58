// Runs the built tulcfg program as a process, the way a user does.
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/config/cal_params.h"
#include "common/config/tul_archive.h"
#include "common/io/text_file.h"

// Declared here so `posix_spawn` can hand the child the test's own environment.
extern char **environ;

namespace tul {
namespace {

// `exitCode` stays -1 when the program could not be started or ended without a normal exit (for
// example by a signal). `out` and `err` hold everything it wrote to stdout and stderr.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Each test gets its own folder under the gtest temporary directory. The folder is named after the
// process id and the test name, so concurrent test processes and different tests never share
// files.
class TulcfgTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("tulcfg_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id and test name left behind, so each test
    // starts from an empty folder.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string &name) const { return (dir_ / name).string(); }

  // Puts the program path in front as argv[0] and sends stdout and stderr to two files in the test
  // folder. It waits for the child to end, then reads both files back and deletes them. `args` is
  // taken by value because `argv` points into its strings, which must be non-const and must live
  // until `posix_spawn` returns.
  RunResult run(std::vector<std::string> args) const {
    const std::string program = std::string(TUL_BINARY_DIR) + "/bin/tulcfg";
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (std::string &a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string outPath = path(".stdout");
    const std::string errPath = path(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens descriptors 1 and 2 before it runs the program. O_TRUNC makes each run start
    // from empty files.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    RunResult result;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return result;
    }
    int status = 0;
    // Blocks until the child ends. A child killed by a signal is not WIFEXITED, so it reports -1.
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    readWholeFile(outPath, result.out, nullptr);
    readWholeFile(errPath, result.err, nullptr);
    // Deleted so the capture files never mix with the files a test looks at in the folder.
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
  }

  // Fills most fields with distinct values, so a round trip that drops or swaps a field changes
  // the comparison. The frequencies are stored as 3, 7 and 11, and the dump and export tests
  // expect 90, 210 and 330 for them, thirty times each stored number.
  static CTULWCCfg sample() {
    CTULWCCfg cfg;
    CTULConfig &w = cfg.workingSet;
    w.label = "North";
    w.baseperiod = 30;
    w.baseperiodcal = 30;
    w.freqMode = 1;
    w.movmean = w.movmedian = 3;
    w.sSystemcfg.gfact = 1.25f;
    w.sSystemcfg.TULtype = 'A';
    w.RxFreqArray = w.TxFreqArray = {3, 7, 11};
    w.correction.aFreq = w.RxFreqArray;
    w.correction.aCoefIP = {1.5f, -0.25f, 0.125f};
    w.correction.aCoefQ = {1.0f, 2.0f, 3.0f};
    w.correction.aOffsetIP = {0.001f, 0.0f, -7.5f};
    w.correction.aOffsetQ = {-3.5f, 4.0f, 12.75f};
    w.calibration.aFreq = {1, 3, 5, 7, 9, 11};
    w.calibration.aCoefIP = {1, 1, 1, 1, 1, 1};
    w.calibration.aCoefQ = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    w.calibration.aOffsetIP = {10, 20, 30, 40, 50, 60};
    w.calibration.aOffsetQ = {-1, -2, -3, -4, -5, -6};
    // The dump test expects the second value, 0.05, to print as `TxErrThres=5%`.
    w.sMisccfg = MISCCFG{0.98f, 0.05f};
    w.spareInt1 = 4;
    // The calibration set gets only a label and averaging of 1. The dump test finds it by the
    // label `Calib`.
    cfg.calibrationSet.label = "Calib";
    cfg.calibrationSet.movmean = cfg.calibrationSet.movmedian = 1;
    return cfg;
  }

  // The file is written by the library's own writer, so tulcfg reads exactly what the library
  // produces. EXPECT rather than ASSERT is used because this helper returns a value. The path
  // comes back even when writing failed, so the test fails later at the point where it reads the
  // file.
  std::string writeSample(const std::string &name) const {
    CTULWCCfg cfg = sample();
    std::string message;
    EXPECT_TRUE(writeTulFile(path(name), cfg, message)) << message;
    return path(name);
  }

  static std::string contents(const std::string &file) {
    std::string text;
    readWholeFile(file, text, nullptr);
    return text;
  }

  std::filesystem::path dir_;
};

// Help goes to stdout with exit 0. Every usage error goes to stderr with exit 2.
TEST_F(TulcfgTest, HelpAndUsageErrors) {
  const RunResult help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("import IN.txt FILE.tul OUT.tul"), std::string::npos);
  EXPECT_EQ(run({"-h"}).out, help.out);

  // No command, an unknown command, `dump` and `export` missing a file argument, and `check` with
  // one argument too many.
  for (const std::vector<std::string> &args : {std::vector<std::string>{},
                                               {"frobnicate"},
                                               {"dump"},
                                               {"export", "a.tul"},
                                               {"check", "a", "b", "c"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage: tulcfg"), std::string::npos);
  }
}

TEST_F(TulcfgTest, DumpWritesBothBlocksOfTheFile) {
  const std::string file = writeSample("north.tul");
  const RunResult r = run({"dump", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // `rfind(x, 0) == 0` tests that the output starts with `x`.
  EXPECT_EQ(r.out.rfind("\r\n...\r\nSettings for North from file:" + file +
                            "\r\nReadings from file\r\n Firmware: "
                            "File Read Info\r\n----corrections\r\n RxFreqArray: 90, 210, 330, ",
                        0),
            0u);
  EXPECT_NE(r.out.find("\r\n sMisccfg.TxErrThres=5%\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("\r\n calibration.aFreq: 30, 90, 150, 210, 270, 330, "), std::string::npos);
  EXPECT_NE(r.out.find("Settings for Calib from file:" + file), std::string::npos);
  // A blank line in CR LF text is "\r\n\r\n", which holds no "\n\n". Any "\n\n" therefore means
  // two LF-only line ends next to each other.
  EXPECT_EQ(r.out.find("\n\n"), std::string::npos) << "every line end is CR LF";
}

TEST_F(TulcfgTest, ExportImportRoundTripKeepsEveryField) {
  const std::string file = writeSample("north.tul");
  const RunResult exported = run({"export", file, path("north.cal.txt")});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::string text = contents(path("north.cal.txt"));
  EXPECT_NE(text.find("\r\nTULtype : A\t\t# 2-TUL2, 3-TUL3, 5-TUL5\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nsFreq : 90, 210, 330,   # frequencies\r\n"), std::string::npos);

  // The output differs from the base file, so the test can also compare the new file's bytes with
  // the original.
  const RunResult imported = run({"import", path("north.cal.txt"), file, path("again.tul")});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_NE(imported.out.find("working set unchanged"), std::string::npos);
  CTULWCCfg back;
  std::string message;
  ASSERT_TRUE(readTulFile(path("again.tul"), back, message)) << message;
  EXPECT_EQ(back, sample());
  EXPECT_EQ(contents(path("again.tul")), contents(file));
}

// The edit names only three keys and writes its result over the file it reads from.
TEST_F(TulcfgTest, ImportAppliesAnEditedFileInPlace) {
  const std::string file = writeSample("north.tul");
  ASSERT_TRUE(writeFileAtomically(path("edit.txt"),
                                  "# only what changes\ngfact : 2.5\t# geometry\nsFreq : 90, 210, 0, 330\n"
                                  "sCoefIP : 0.5\n",
                                  true, nullptr));
  const RunResult r = run({"import", path("edit.txt"), file, file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("working set changed"), std::string::npos);
  CTULWCCfg back;
  std::string message;
  ASSERT_TRUE(readTulFile(file, back, message));
  EXPECT_EQ(back.workingSet.sSystemcfg.gfact, 2.5f);
  // `sFreq : 90, 210, 0, 330` gives only {3, 7}: the list ends at the 0 and 330 is dropped.
  EXPECT_EQ(back.workingSet.RxFreqArray, (std::vector<std::int32_t>{3, 7}));
  // One value is given for two frequencies, and the missing one reads back as 0.
  EXPECT_EQ(back.workingSet.correction.aCoefIP, (std::vector<float>{0.5f, 0.0f}));
  // An edit that names only correction and geometry keys leaves the calibration table and the
  // calibration set as they were.
  EXPECT_EQ(back.workingSet.calibration, sample().workingSet.calibration);
  EXPECT_EQ(back.calibrationSet, sample().calibrationSet);
}

TEST_F(TulcfgTest, CheckReportsRepairsAndRuleProblems) {
  CTULWCCfg cfg = sample();
  // 3 is not among the gains the expected message allows (1, 2, 5 or 10).
  cfg.workingSet.rxGain = 3;
  // Two correction frequencies with the other four correction tables empty; the expected message
  // reports this mismatch.
  cfg.calibrationSet.correction.aFreq = {1, 3};
  std::vector<std::uint8_t> bytes = encodeTulArchive(cfg);
  // The working set's averaging factor sits behind its twelve arrays: zero it in the file.
  const std::size_t arrays = 2 * 12 + 4 * (3 + 3 + 6 * 5 + 3 * 5);
  bytes[arrays + 4] = 0;
  const std::string file = path("damaged.tul");
  ASSERT_TRUE(writeFileAtomically(file, std::string(bytes.begin(), bytes.end()), false, nullptr));

  const RunResult r = run({"check", file, path("fixed.tul")});
  // `check` exits 0 even when it reports repairs and rule problems.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("working set: baseperiodaver 0 repaired to 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("working set: Rx-coil gain: choose 1, 2, 5 or 10.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("calibration set: correction table sizes differ (aFreq 2, aCoefIP 0, aCoefQ 0, "
                       "aOffsetIP 0, aOffsetQ 0)\n"),
            std::string::npos)
      << r.out;
  CTULWCCfg fixed;
  std::string message;
  ASSERT_TRUE(readTulFile(path("fixed.tul"), fixed, message));
  // The output file holds the repaired value, not the 0 from the damaged input.
  EXPECT_EQ(fixed.workingSet.baseperiodaver, 1);

  const RunResult clean = run({"check", writeSample("clean.tul")});
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_NE(clean.out.find("reading repaired nothing\n"), std::string::npos);
}

// Every failure exits 1, prints one exact message on stderr and leaves existing files unchanged.
TEST_F(TulcfgTest, FailuresGiveTheMessageAndKeepFiles) {
  const std::string good = writeSample("good.tul");
  const std::string goodBytes = contents(good);
  ASSERT_TRUE(
      writeFileAtomically(path("short.tul"), goodBytes.substr(0, goodBytes.size() / 2), false, nullptr));
  // The length argument is needed because the literal holds NUL bytes, which would end a plain
  // C-string constructor early.
  ASSERT_TRUE(writeFileAtomically(path("binary.txt"), std::string("\x00\x01\xff\x7f garbage\x00", 13), false,
                                  nullptr));

  const RunResult truncated = run({"dump", path("short.tul")});
  EXPECT_EQ(truncated.exitCode, 1);
  EXPECT_EQ(truncated.err, "Error reading configuration file " + path("short.tul") + "\n");
  EXPECT_TRUE(truncated.out.empty());

  const RunResult noFolder = run({"export", good, path("missing/out.txt")});
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_EQ(noFolder.err, "Unable to create calibration file.\n" + path("missing/out.txt") + "\n");

  const RunResult binary = run({"import", path("binary.txt"), good, good});
  EXPECT_EQ(binary.exitCode, 1);
  EXPECT_EQ(binary.err, "No calibration parameters found in file.\n" + path("binary.txt") + "\n");
  const RunResult missing = run({"import", path("none.txt"), good, path("out.tul")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Unable to read calibration file.\n" + path("none.txt") + "\n");
  // A failed import creates no output file at all.
  EXPECT_FALSE(std::filesystem::exists(path("out.tul")));
  EXPECT_EQ(contents(good), goodBytes) << "a failed import leaves the file alone";
}

} // namespace
} // namespace tul
