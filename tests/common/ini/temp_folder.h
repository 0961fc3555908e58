// A folder of its own for each test, removed afterwards, with small helpers for file contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tul::testing {

// Each test gets its own directory, created in SetUp and removed in TearDown. The helpers build
// paths from m_folder, so they are only meaningful between those two calls.
class TempFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tul-ini-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, which is why it
    // writes into pattern's own buffer. If it fails, ASSERT_NE returns from SetUp before m_folder
    // is set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
  }

  void TearDown() override {
    std::error_code ec;
    // Owner permissions are added back first so that remove_all can enter folders a test made
    // read-only. Errors go to ec so teardown never throws.
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_folder, ec);
  }

  std::string pathOf(std::string_view name) const { return (m_folder / name).string(); }

  static void writeFile(const std::string &path, std::string_view bytes) {
    // Opening with trunc drops any earlier contents, and binary mode writes the bytes exactly as
    // given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  static std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes in binary mode.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path m_folder;
};

} // namespace tul::testing
