/*
 * Tests TextFileWriter, writeFileAtomically and TextLineReader inside a fresh directory per test.
 * The writer puts a '\r' before every '\n' and can overwrite bytes already written. It works in
 * Truncate, Append or Replace mode. In Replace mode the target keeps its old contents and
 * permissions until commit, and destroying the writer without commit leaves no temporary file
 * behind. The reader splits on "\n" or "\r\n", keeps a lone '\r', and cuts lines beyond a set
 * maximum while still counting every byte.
 */
#include "common/io/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tul {
namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and tests apart. Leftovers from an earlier
    // run are removed first.
    dir_ = fs::temp_directory_path() / ("tul_text_file_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Write permission, which one test removes, is restored so the removal can succeed. Errors go
    // to ec so teardown never throws.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::string path(const char *name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string &p) {
    // readWholeFile failing marks the test failed, and s is returned as it stands.
    std::string s;
    EXPECT_TRUE(readWholeFile(p, s, nullptr));
    return s;
  }
  // Counts the directory's entries, which reveals leftover temporary files.
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

TEST_F(TextFileTest, WritesLineEndsAsCrLf) {
  TextFileWriter w;
  ASSERT_TRUE(w.open(path("a.csv"), TextFileWriter::Mode::Truncate));
  EXPECT_TRUE(w.write("Line,Sample\n 3,   0\n;EndData"));
  // The explicit "\r\n" still gains another '\r', because each '\n' gets one whatever comes before
  // it.
  EXPECT_TRUE(w.write("\r\n"));
  EXPECT_TRUE(w.commit());
  EXPECT_EQ(contents(path("a.csv")), "Line,Sample\r\n 3,   0\r\n;EndData\r\r\n");
}

TEST_F(TextFileTest, OverwritesAPlaceholderAtTheStart) {
  TextFileWriter w;
  ASSERT_TRUE(w.open(path("s.csv"), TextFileWriter::Mode::Truncate));
  ASSERT_TRUE(w.write(";             Total Samples In File\nrow\n"));
  // The five bytes ";1234" replace the placeholder's first five characters without inserting
  // anything. The next write continues at the end of the file.
  ASSERT_TRUE(w.overwriteAt(0, ";1234"));
  ASSERT_TRUE(w.write("more"));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(contents(path("s.csv")), ";1234         Total Samples In File\r\nrow\r\nmore");
}

TEST_F(TextFileTest, AppendKeepsWhatWasThere) {
  ASSERT_TRUE(writeFileAtomically(path("log"), "first\n", true, nullptr));
  TextFileWriter w;
  ASSERT_TRUE(w.open(path("log"), TextFileWriter::Mode::Append));
  // In Append mode bytesWritten starts at the existing size: "first\r\n" is 7 bytes.
  EXPECT_EQ(w.bytesWritten(), 7u);
  ASSERT_TRUE(w.write("second\n"));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(contents(path("log")), "first\r\nsecond\r\n");
}

TEST_F(TextFileTest, ReplaceLeavesTheOldFileUntilCommit) {
  ASSERT_TRUE(writeFileAtomically(path("out.csv"), "good result\n", true, nullptr));
  ::chmod(path("out.csv").c_str(), 0640);
  {
    TextFileWriter w;
    ASSERT_TRUE(w.open(path("out.csv"), TextFileWriter::Mode::Replace));
    ASSERT_TRUE(w.write(std::string(200000, 'x')));
    EXPECT_EQ(contents(path("out.csv")), "good result\r\n") << "nothing replaced before commit";
    // Destroyed without commit: a run that failed half way.
  }
  EXPECT_EQ(contents(path("out.csv")), "good result\r\n");
  // Only out.csv remains, so the uncommitted temporary was deleted when the writer was destroyed.
  EXPECT_EQ(entries(), 1u) << "the temporary file is removed";

  TextFileWriter w;
  ASSERT_TRUE(w.open(path("out.csv"), TextFileWriter::Mode::Replace));
  ASSERT_TRUE(w.write("new\n"));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(contents(path("out.csv")), "new\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(path("out.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TextFileTest, FailuresAreReportedAndChangeNothing) {
  std::string error;
  EXPECT_FALSE(writeFileAtomically(path("missing/dir/x.txt"), "x", true, &error));
  EXPECT_NE(error.find("missing/dir"), std::string::npos) << error;
  EXPECT_FALSE(writeFileAtomically(dir_.string(), "x", true, &error)) << "a directory is not replaced";
  EXPECT_TRUE(fs::is_directory(dir_));

  // With write permission removed from the directory, no temporary file can be made. The write
  // therefore fails and keep.ini keeps its old line.
  if (::geteuid() != 0) { // root may write anywhere
    ASSERT_TRUE(writeFileAtomically(path("keep.ini"), "A=1\n", true, nullptr));
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(writeFileAtomically(path("keep.ini"), "A=2\n", true, &error));
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(contents(path("keep.ini")), "A=1\r\n");
  }

  // A writer that was never opened refuses both write and commit.
  TextFileWriter closed;
  EXPECT_FALSE(closed.write("x"));
  EXPECT_FALSE(closed.commit());
}

TEST_F(TextFileTest, LineReaderHandlesLineEndsLongLinesAndNoFinalEnd) {
  const std::string text = "a=1\r\nb=2\n\r\nlast\rline";
  ASSERT_TRUE(
      writeFileAtomically(path("in.txt"), text + "\n" + std::string(300, 'z') + "\nend", false, nullptr));
  TextLineReader reader;
  // Lines longer than 100 characters come back cut to 100, with truncated() true for that line
  // only. Reading then resumes at the next line.
  reader.setMaxLineLength(100);
  ASSERT_TRUE(reader.open(path("in.txt")));
  std::string line;
  std::vector<std::string> lines;
  std::vector<bool> cut;
  while (reader.next(line)) {
    lines.push_back(line);
    cut.push_back(reader.truncated());
  }
  const std::vector<std::string> expected = {"a=1", "b=2", "", "last\rline", std::string(100, 'z'), "end"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(cut, (std::vector<bool>{false, false, false, false, true, false}));
  EXPECT_FALSE(reader.hasLineEnd()) << "the last line has no line end";
  // bytesRead includes the skipped part of the long line and every line end, so it reaches the
  // file size.
  EXPECT_EQ(reader.bytesRead(), reader.fileSize());
}

TEST_F(TextFileTest, LineReaderRefusesWhatItCannotRead) {
  TextLineReader reader;
  EXPECT_FALSE(reader.open(path("absent.txt")));
  EXPECT_FALSE(reader.error().empty());
  // A directory cannot be opened as a file, while an empty file opens but yields no lines.
  EXPECT_FALSE(reader.open(dir_.string()));
  ASSERT_TRUE(writeFileAtomically(path("empty.txt"), "", false, nullptr));
  ASSERT_TRUE(reader.open(path("empty.txt")));
  std::string line;
  EXPECT_FALSE(reader.next(line));
}

} // namespace
} // namespace tul
