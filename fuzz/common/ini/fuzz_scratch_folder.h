// A scratch folder for fuzz targets that need real files: made on first use, removed when the
// process ends normally. It lives in /dev/shm when that exists, so the flushes of the atomic file
// replace cost no disk time.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tul::fuzzing {

class ScratchFolder {
public:
  ScratchFolder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tul-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    m_path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  std::string file(const char *name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

} // namespace tul::fuzzing
