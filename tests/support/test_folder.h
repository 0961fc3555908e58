// A folder of its own for each test, removed afterwards, with small helpers for file contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tul::testing {

// The comma-separated fields of one CSV line, empty fields included.
inline std::vector<std::string> commaFields(const std::string &line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end = line.find(','); end != std::string::npos; end = line.find(',', start)) {
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

class TestFolder : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tul-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(folder_, ec);
  }

  std::string pathOf(std::string_view name) const { return (folder_ / name).string(); }

  static void writeFile(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  static std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The text's lines without their CR LF ends; `complete` is false when the last one had no end.
  static std::vector<std::string> crlfLines(const std::string &text, bool *complete = nullptr) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    if (complete != nullptr) {
      *complete = start == text.size();
    }
    if (start < text.size()) {
      lines.push_back(text.substr(start));
    }
    return lines;
  }

  std::filesystem::path folder_;
};

} // namespace tul::testing
