/*
 * Tests for CIniEx: how lines become sections and keys, lookup with and without case folding, when
 * the object counts as modified, and how writing works, including CR LF output, numbered backups,
 * replacing a file without losing it on failure, keeping permissions, symbolic links and a byte
 * order mark, and refusing files it cannot write faithfully. A test typically opens a file, reads
 * or sets values, then either calls write or relies on the destructor of a write-back object, and
 * finally inspects the disk. The helpers layout, inodeOf and namesIn turn the object or the folder
 * into plain values to compare.
 */
#include "common/ini/ini_ex.h"

#include "tests/support/test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tul {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::string_literals;

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Flattens the sections in file order into name and key/value pairs; keys and values are parallel
// vectors, so index i of one belongs to index i of the other.
std::vector<std::pair<std::string, KeyValues>> layout(const CIniEx &ini) {
  std::vector<std::pair<std::string, KeyValues>> result;
  for (const CKSection &section : ini.sections()) {
    KeyValues keys;
    for (std::size_t i = 0; i < section.keys.size(); ++i) {
      keys.emplace_back(section.keys[i], section.values[i]);
    }
    result.emplace_back(section.name, std::move(keys));
  }
  return result;
}

// Comparing inode numbers before and after shows whether the path now names a different file,
// which a replace-by-new-file write would cause.
ino_t inodeOf(const std::string &path) {
  // Zero-initialised so a failed stat, already reported by the EXPECT, returns inode 0 rather than
  // garbage.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Only direct entries and only their file names, so tests can check that no temporary or extra
// backup file remains.
std::set<std::string> namesIn(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Every line rule at once: the unnamed section, headers taken verbatim, the first '=' splitting, empty
// keys dropped, comments as keys, duplicates kept, LF and CR LF mixed, no final line end.
constexpr std::string_view kMixedFile = "PORT=3\n"
                                        "[COMM]\r\n"
                                        "BAUD=115200 ;baud\r\n"
                                        "a=b=c\n"
                                        "novalue\n"
                                        "\n"
                                        "=orphan\n"
                                        ";note\n"
                                        "PORT=1\n"
                                        "PORT=2\n"
                                        "[ Spaced ]\n"
                                        " key = v \n"
                                        "[]\n"
                                        "x=1";

class IniExTest : public testing::TestFolder {};

TEST_F(IniExTest, ReadsSectionsAndKeysByTheLineRules) {
  const std::string path = pathOf("mixed.ini");
  writeFile(path, kMixedFile);
  CIniEx ini;
  ASSERT_TRUE(ini.open(path));

  using Layout = std::vector<std::pair<std::string, KeyValues>>;
  // Blank lines and the "=orphan" line with its empty key are gone; "[]" opens a second unnamed
  // section distinct from the first one, even though both have the name "".
  EXPECT_EQ(layout(ini), (Layout{
                             {"", {{"PORT", "3"}}},
                             {"COMM",
                              {{"BAUD", "115200 ;baud"},
                               {"a", "b=c"},
                               {"novalue", ""},
                               {";note", ""},
                               {"PORT", "1"},
                               {"PORT", "2"}}},
                             {" Spaced ", {{" key ", " v "}}},
                             {"", {{"x", "1"}}},
                         }));
  // Four layout entries but a count of three.
  EXPECT_EQ(ini.sectionCount(), 3u);
  // COMM holds PORT twice; lookup returns the later one.
  EXPECT_EQ(ini.getValue("COMM", "PORT"), "2") << "the last duplicate wins";
  EXPECT_EQ(ini.getValue("", "PORT"), "3");
  EXPECT_EQ(ini.getValue(" Spaced ", " key "), " v ");
  EXPECT_EQ(ini.getValue("Spaced", "key", "dflt"), "dflt") << "names are not trimmed";
  EXPECT_FALSE(ini.isModified());
}

TEST_F(IniExTest, WritesUnnamedSectionFirstWithCrLfAndKeepsComments) {
  const std::string path = pathOf("mixed.ini");
  writeFile(path, kMixedFile);
  {
    CIniEx ini;
    ASSERT_TRUE(ini.open(path, /*writeBack=*/true));
    EXPECT_EQ(ini.getInt("COMM", "BAUD", 0), 115200);
    // getInt read 115200 from "115200 ;baud" by cutting the comment and taking the leading digits.
    ASSERT_TRUE(ini.setInt("COMM", "BAUD", 9600));
    EXPECT_EQ(ini.getValue("COMM", "BAUD"), "9600");
    // With duplicates the last PORT is the one replaced, as the written "PORT=7" shows.
    ASSERT_TRUE(ini.setValue("COMM", "PORT", "7"));
    // An unknown section is appended after all existing ones.
    ASSERT_TRUE(ini.setValue("GPS", "PCGPSport", "4"));
    EXPECT_TRUE(ini.isModified());
  }
  // The blank in front of ";baud" belonged to the old value; the section read from "[]" keeps its
  // header so its key stays where it was.
  EXPECT_EQ(readFile(path), "PORT=3\r\n"
                            "[COMM]\r\n"
                            "BAUD=9600;baud\r\n"
                            "a=b=c\r\n"
                            "novalue=\r\n"
                            ";note=\r\n"
                            "PORT=1\r\n"
                            "PORT=7\r\n"
                            "\r\n"
                            "[ Spaced ]\r\n"
                            " key = v \r\n"
                            "\r\n"
                            "[]\r\n"
                            "x=1\r\n"
                            "\r\n"
                            "[GPS]\r\n"
                            "PCGPSport=4\r\n");
  CIniEx again;
  ASSERT_TRUE(again.open(path));
  // Reading the written file back and asking for its text gives byte-for-byte the same content.
  EXPECT_EQ(again.fileText(), readFile(path)) << "a written file reads back to the same text";
}

TEST_F(IniExTest, GetValueDropsTheTrailingCommentAndGetIntConvertsLeadingDigits) {
  // Each stored text and the int expected from it: leading blanks and a sign are accepted, parsing
  // stops at the first non-digit, values past the int range clamp to INT_MAX or INT_MIN, and text
  // without digits gives 0, not the default 77.
  const std::vector<std::pair<std::string, int>> cases = {
      {"115200 ;baud", 115200},
      {"  42abc", 42},
      {"\t-17", -17},
      {"+5", 5},
      {"abc", 0},
      {"", 0},
      {"12;34", 12},
      {"1;2;3", 1},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
  };
  std::string text = "[S]\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    text += "k" + std::to_string(i) + "=" + cases[i].first + "\n";
  }
  const std::string path = pathOf("numbers.ini");
  writeFile(path, text);
  CIniEx ini;
  ASSERT_TRUE(ini.open(path));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ini.getInt("S", "k" + std::to_string(i), 77), cases[i].second) << "stored: " << cases[i].first;
  }
  // k7 stores "1;2;3"; cutting from the last ';' leaves "1;2", whose leading digits give the 1
  // expected above.
  EXPECT_EQ(ini.getValue("S", "k7"), "1;2") << "cut from the last ';'";
  EXPECT_EQ(ini.getInt("S", "missing", -1), -1);
  EXPECT_EQ(ini.getInt("missing", "k0", 9600), 9600);
  // A default is not run through the comment cut.
  EXPECT_EQ(ini.getValue("S", "missing", "x;y"), "x;y") << "a default is returned as given";
}

TEST_F(IniExTest, NamesFollowTheCaseRuleChosenAtOpen) {
  const std::string path = pathOf("case.ini");
  writeFile(path, "[Comm]\nPort=5\n");

  // Exact matching: different case means not found.
  CIniEx exact;
  ASSERT_TRUE(exact.open(path, false, false, /*caseInsensitive=*/false));
  EXPECT_EQ(exact.getValue("COMM", "PORT", "none"), "none");
  EXPECT_EQ(exact.getValue("Comm", "Port"), "5");

  CIniEx folded;
  ASSERT_TRUE(folded.open(path, false, false, /*caseInsensitive=*/true));
  EXPECT_EQ(folded.getValue("COMM", "PORT"), "5");
  EXPECT_EQ(folded.getValue("comm", "port"), "5");
  ASSERT_TRUE(folded.setValue("COMM", "PORT", "6"));
  // The key keeps the spelling from the file, and fileText already uses CR LF.
  EXPECT_EQ(folded.fileText(), "[Comm]\r\nPort=6\r\n") << "the existing key is updated, not a new one added";
}

TEST_F(IniExTest, ModifiedOnlyByRealChanges) {
  const std::string path = pathOf("flags.ini");
  // The ";baud" comment is ignored when comparing, so setting "9600" equals what is stored and
  // counts as no change.
  writeFile(path, "[COMM]\nBAUD=9600;baud\nNAME=line7\n");
  const ino_t before = inodeOf(path);
  {
    CIniEx ini;
    ASSERT_TRUE(ini.open(path, /*writeBack=*/true, false, /*caseInsensitive=*/true));
    ASSERT_TRUE(ini.setValue("COMM", "BAUD", "9600"));
    // Lower-case names still hit the same key because the file was opened case-insensitively.
    ASSERT_TRUE(ini.setInt("comm", "baud", 9600));
    ASSERT_TRUE(ini.setValue("COMM", "NAME", "line7"));
    EXPECT_FALSE(ini.isModified());
    // With nothing modified write returns an empty path and records no error.
    EXPECT_EQ(ini.write(false), "");
    EXPECT_EQ(ini.lastError(), "") << "nothing to write is not a failure";
  }
  EXPECT_EQ(inodeOf(path), before) << "an unmodified file is never rewritten, not even on destruction";
  EXPECT_EQ(readFile(path), "[COMM]\nBAUD=9600;baud\nNAME=line7\n");

  struct Change {
    const char *section, *key, *value;
  };
  // Each change runs on a fresh object: a value differing only in case, a new key even with an
  // empty value, a new section, and a different number all set the modified flag.
  for (const Change &change : {Change{"COMM", "NAME", "LINE7"}, Change{"COMM", "NEW", ""},
                               Change{"GPS", "PCGPSport", "0"}, Change{"COMM", "BAUD", "19200"}}) {
    CIniEx ini;
    ASSERT_TRUE(ini.open(path, false, false, /*caseInsensitive=*/true));
    ASSERT_TRUE(ini.setValue(change.section, change.key, change.value));
    EXPECT_TRUE(ini.isModified()) << change.section << "/" << change.key << "=" << change.value;
  }
}

TEST_F(IniExTest, SetValueRefusesWhatCouldNotBeReadBack) {
  const std::string path = pathOf("refuse.ini");
  // "[x=1" has no closing bracket, so it is read as key "[x" in section S.
  writeFile(path, "[S]\nk=v\n[x=1\n");
  CIniEx ini;
  ASSERT_TRUE(ini.open(path));
  struct Refused {
    std::string_view section, key, value;
  };
  // Each refused value would read back differently: '=' in a key, an empty key, CR or LF in a
  // value or section name, a NUL byte, or a key and value that together form a line "[...]" that
  // would parse as a section header, such as "[x=2]".
  for (const Refused &r : {Refused{"S", "a=b", "v"}, Refused{"S", "", "v"}, Refused{"S", "k", "two\nlines"},
                           Refused{"S", "k", "cr\r"}, Refused{"S\n[T]", "k", "v"},
                           Refused{"S", "k", std::string_view("nul\0", 4)}, Refused{"S", "[a", "b]"},
                           Refused{"S", "[x", "2]"}}) {
    EXPECT_FALSE(ini.setValue(r.section, r.key, r.value)) << r.section << "/" << r.key << "=" << r.value;
  }
  EXPECT_FALSE(ini.isModified());
  // Refusals leave the content untouched; only the line ends appear as CR LF in fileText.
  EXPECT_EQ(ini.fileText(), "[S]\r\nk=v\r\n[x=1\r\n");
}

// The backup keeps the stem and gets a three-digit number one above the highest already present
// for that stem; other.999 has a different stem and does not count.
TEST_F(IniExTest, NumberedBackupsHoldThePreviousFile) {
  const std::string path = pathOf("setup.ini");
  writeFile(path, "[S]\nv=0\n");
  writeFile(pathOf("other.999"), "unrelated");
  for (int generation = 1; generation <= 2; ++generation) {
    CIniEx ini;
    // Arguments are writeBack, createIfMissing, caseInsensitive and backup; each pass writes on
    // destruction, first backing up the file it replaces.
    ASSERT_TRUE(ini.open(path, /*writeBack=*/true, false, false, /*backup=*/true));
    ASSERT_TRUE(ini.setInt("S", "v", generation));
  }
  // setup.001 is the untouched original with LF ends, setup.002 the file written by the first
  // pass.
  EXPECT_EQ(readFile(pathOf("setup.001")), "[S]\nv=0\n");
  EXPECT_EQ(readFile(pathOf("setup.002")), "[S]\r\nv=1\r\n");
  EXPECT_EQ(readFile(path), "[S]\r\nv=2\r\n");

  // One object keeps its backup name: a second write refreshes the same backup.
  writeFile(pathOf("setup.007"), "older");
  CIniEx ini;
  ASSERT_TRUE(ini.open(path));
  ASSERT_TRUE(ini.setInt("S", "v", 3));
  // write(true) asks for a backup; setup.007 exists, so the new name is setup.008.
  EXPECT_EQ(ini.write(true), path);
  EXPECT_EQ(ini.backupName(), pathOf("setup.008"));
  ASSERT_TRUE(ini.setInt("S", "v", 4));
  // The second write reuses setup.008, which now holds the v=3 file, and no setup.009 appears.
  EXPECT_EQ(ini.write(true), path);
  EXPECT_EQ(readFile(pathOf("setup.008")), "[S]\r\nv=3\r\n");
  EXPECT_EQ(namesIn(folder_), (std::set<std::string>{"setup.ini", "setup.001", "setup.002", "setup.007",
                                                     "setup.008", "other.999"}));
}

// A dot in the folder name is not taken as an extension: the number is appended to the bare file
// name.
TEST_F(IniExTest, BackupOfAFileWithoutExtensionInADottedFolder) {
  fs::create_directory(folder_ / "my.config");
  const std::string path = pathOf("my.config/emtrak");
  writeFile(path, "[S]\nv=0\n");
  CIniEx ini;
  ASSERT_TRUE(ini.open(path));
  ASSERT_TRUE(ini.setInt("S", "v", 1));
  EXPECT_EQ(ini.write(true), path);
  EXPECT_EQ(ini.backupName(), pathOf("my.config/emtrak.001"));
  EXPECT_EQ(readFile(ini.backupName()), "[S]\nv=0\n");
}

TEST_F(IniExTest, FailedWriteKeepsTheOldFileWhole) {
  const std::string path = pathOf("setup.ini");
  const std::string original = "[S]\nv=old\n";
  writeFile(path, original);
  CIniEx ini;
  ASSERT_TRUE(ini.open(path));
  ASSERT_TRUE(ini.setValue("S", "v", std::string(100000, 'x')));

  // The file size limit makes the write fail part way, as a full disk would.
  struct sigaction ignore {};
  struct sigaction previousAction {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
  struct rlimit previousLimit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
  struct rlimit small = previousLimit;
  // 4096 bytes is far below the 100000-byte value, so the write must stop part way.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string written = ini.write(false);
  // Limit and handler are restored right after the write, before the checks below.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previousLimit), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &previousAction, nullptr), 0);

  EXPECT_EQ(written, "");
  EXPECT_THAT(ini.lastError(), HasSubstr(path));
  EXPECT_TRUE(ini.isModified()) << "the change is still pending";
  // The old file is intact and the partly written temporary file was removed.
  EXPECT_EQ(readFile(path), original);
  EXPECT_EQ(namesIn(folder_), std::set<std::string>{"setup.ini"}) << "no temporary file left behind";

  // The change stayed pending, so a write without the limit succeeds and returns the path.
  EXPECT_EQ(ini.write(false), path) << "a later write succeeds";
  EXPECT_EQ(ini.getValue("S", "v").size(), 100000u);
}

TEST_F(IniExTest, ReadOnlyFileIsReadButNotRewritten) {
  const std::string path = pathOf("locked.ini");
  writeFile(path, "[COMM]\nPORT=4\n");
  // Read-only for everyone: opening and reading still work, writing is refused.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  {
    CIniEx ini;
    ASSERT_TRUE(ini.open(path, /*writeBack=*/true, /*createIfMissing=*/true));
    EXPECT_EQ(ini.getInt("COMM", "PORT", 1), 4);
    ASSERT_TRUE(ini.setInt("COMM", "PORT", 5));
    EXPECT_EQ(ini.write(false), "");
    // The destructor at the closing brace, despite write-back, leaves the file as it was.
    EXPECT_THAT(ini.lastError(), HasSubstr("read-only"));
  }
  EXPECT_EQ(readFile(path), "[COMM]\nPORT=4\n");
}

TEST_F(IniExTest, RewriteKeepsPermissionsAndSymbolicLinks) {
  const std::string target = pathOf("real.ini");
  const std::string link = pathOf("link.ini");
  writeFile(target, "[S]\nv=0\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A relative link beside its target; the file is opened through the link.
  fs::create_symlink("real.ini", link);

  CIniEx ini;
  ASSERT_TRUE(ini.open(link));
  ASSERT_TRUE(ini.setInt("S", "v", 1));
  // write returns the path as given, the link survives, and the new text lands in the target with
  // its original permission bits.
  EXPECT_EQ(ini.write(false), link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target), "[S]\r\nv=1\r\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(IniExTest, OpenFailureLeavesAnEmptyObjectThatNeverWrites) {
  fs::create_directory(folder_ / "folder.ini");
  // Each path with its createIfMissing flag: a missing file without creation, a directory, and a
  // path whose folder does not exist.
  const std::vector<std::pair<std::string, bool>> cases = {
      {pathOf("missing.ini"), false},       // missing, not to be created
      {pathOf("folder.ini"), true},         // not a regular file
      {pathOf("no/such/folder.ini"), true}, // cannot be created
  };
  for (const auto &[path, create] : cases) {
    CIniEx ini;
    EXPECT_FALSE(ini.open(path, /*writeBack=*/true, create)) << path;
    EXPECT_THAT(ini.lastError(), HasSubstr(path));
    EXPECT_EQ(ini.path(), "");
    EXPECT_EQ(ini.getValue("COMM", "PORT", "1"), "1");
    // After a failed open the object works in memory only: path is empty, reads give defaults,
    // sets succeed, and write has no file to write.
    EXPECT_TRUE(ini.setValue("COMM", "PORT", "2"));
    EXPECT_EQ(ini.write(false), "") << "no file, no write";
  }
  EXPECT_FALSE(fs::exists(pathOf("missing.ini")));
  EXPECT_TRUE(fs::is_directory(pathOf("folder.ini")));
}

TEST_F(IniExTest, CreateIfMissingMakesAnEmptyFileAndKeepsAnExistingOne) {
  const std::string fresh = pathOf("fresh.ini");
  CIniEx created;
  // createIfMissing makes a zero-byte file and an object with no sections.
  ASSERT_TRUE(created.open(fresh, false, /*createIfMissing=*/true));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(fs::file_size(fresh), 0u);
  EXPECT_EQ(created.sectionCount(), 0u);

  const std::string existing = pathOf("existing.ini");
  writeFile(existing, "[S]\nk=v\n");
  CIniEx kept;
  // With an existing file createIfMissing neither truncates nor rewrites it.
  ASSERT_TRUE(kept.open(existing, false, /*createIfMissing=*/true));
  EXPECT_EQ(kept.getValue("S", "k"), "v");
  EXPECT_EQ(readFile(existing), "[S]\nk=v\n");
}

TEST_F(IniExTest, OpeningAnotherFileWritesPendingWriteBackChanges) {
  const std::string first = pathOf("first.ini");
  const std::string second = pathOf("second.ini");
  writeFile(first, "[S]\nv=0\n");
  writeFile(second, "[T]\nw=0\n");
  CIniEx ini;
  ASSERT_TRUE(ini.open(first, /*writeBack=*/true));
  ASSERT_TRUE(ini.setInt("S", "v", 1));
  // Opening another file first writes the pending write-back change to the old one, then replaces
  // all content.
  ASSERT_TRUE(ini.open(second));
  EXPECT_EQ(readFile(first), "[S]\r\nv=1\r\n");
  EXPECT_EQ(ini.getValue("S", "v", "gone"), "gone");
  EXPECT_EQ(ini.getValue("T", "w"), "0");
}

// A file starting with a UTF-8 byte order mark: the mark does not hide the first section and is
// written back in front.
TEST_F(IniExTest, WindowsFileWithByteOrderMarkKeepsIt) {
  const std::string path = pathOf("windows.ini");
  writeFile(path, "\xEF\xBB\xBF[COMM]\r\nPORT=3\r\n");
  CIniEx ini;
  ASSERT_TRUE(ini.open(path));
  EXPECT_EQ(ini.getValue("COMM", "PORT"), "3");
  ASSERT_TRUE(ini.setInt("COMM", "PORT", 4));
  EXPECT_EQ(ini.write(false), path);
  EXPECT_EQ(readFile(path), "\xEF\xBB\xBF[COMM]\r\nPORT=4\r\n");
}

TEST_F(IniExTest, OddFilesAreReadWithoutHarm) {
  const std::string empty = pathOf("empty.ini");
  writeFile(empty, "");
  CIniEx emptyIni;
  ASSERT_TRUE(emptyIni.open(empty));
  EXPECT_EQ(emptyIni.sectionCount(), 0u);
  EXPECT_EQ(emptyIni.fileText(), "");

  // One line of 8 MB without a final line end.
  const std::string longValue(8u << 20, 'v');
  const std::string longLine = pathOf("long.ini");
  writeFile(longLine, "[S]\nk=" + longValue);
  CIniEx longIni;
  ASSERT_TRUE(longIni.open(longLine));
  EXPECT_EQ(longIni.getValue("S", "k"), longValue);

  // A capture passed by mistake: read, but never rewritten with settings.
  const std::string binary = "[COMM]\ns\x14\x00\x01\xff\x00"
                             "e\r\n\x00\x00[x]"s;
  const std::string capture = pathOf("survey.tul.cap");
  writeFile(capture, binary);
  {
    CIniEx captureIni;
    ASSERT_TRUE(captureIni.open(capture, /*writeBack=*/true));
    // NUL bytes mark the content as binary; writing it is refused with a message naming NUL, and
    // the destructor leaves the file byte for byte as it was.
    EXPECT_TRUE(captureIni.holdsBinaryData());
    ASSERT_TRUE(captureIni.setInt("COMM", "PORT", 1));
    EXPECT_EQ(captureIni.write(false), "");
    EXPECT_THAT(captureIni.lastError(), HasSubstr("NUL"));
  }
  EXPECT_EQ(readFile(capture), binary);
}

TEST_F(IniExTest, HugeFileIsRefusedAndLeftAlone) {
  const std::string path = pathOf("huge.ini");
  // 300u << 20 is 314572800 bytes, above the size open accepts.
  const std::uintmax_t size = 300u << 20;
  writeFile(path, "[COMM]\nPORT=1\n");
  fs::resize_file(path, size); // sparse: no disk space used
  {
    CIniEx ini;
    // The file is refused even with createIfMissing and write-back; the later setInt only changes
    // memory and nothing is written at destruction.
    EXPECT_FALSE(ini.open(path, /*writeBack=*/true, /*createIfMissing=*/true));
    EXPECT_THAT(ini.lastError(), HasSubstr(path));
    ini.setInt("COMM", "PORT", 2);
  }
  EXPECT_EQ(fs::file_size(path), size);
  std::ifstream in(path, std::ios::binary);
  // 14 bytes is exactly the length of "[COMM]\nPORT=1\n", the start the file must still have.
  std::string start(14, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  EXPECT_EQ(start, "[COMM]\nPORT=1\n");
}

} // namespace
} // namespace tul
