#include "common/ini/whole_file.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tul {

namespace {

FileOutcome failure(int errorNumber, const std::string &what, const std::string &path) {
  FileOutcome outcome;
  outcome.errorNumber = errorNumber;
  outcome.message = what + " " + path + ": " + std::generic_category().message(errorNumber);
  return outcome;
}

FileOutcome success() {
  FileOutcome outcome;
  outcome.ok = true;
  return outcome;
}

// Closes a descriptor on every path out of a function; release() hands it back for a checked close.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  int get() const { return m_fd; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

private:
  int m_fd;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string randomSuffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string suffix(10, '0');
  for (char &c : suffix) {
    c = "0123456789abcdef"[digit(device)];
  }
  return suffix;
}

} // namespace

FileOutcome readWholeFile(const std::string &path, std::size_t maxBytes, std::string &contents) {
  contents.clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    return failure(errno, "cannot open", path);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return failure(errno, "cannot examine", path);
  }
  if (!S_ISREG(info.st_mode)) {
    FileOutcome outcome;
    outcome.errorNumber = EINVAL;
    outcome.message = "not a regular file: " + path;
    return outcome;
  }
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    return failure(EFBIG, "refusing to read", path);
  }
  try {
    contents.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 65536> buffer{};
    for (;;) {
      ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        int error = errno;
        contents.clear();
        return failure(error, "cannot read", path);
      }
      if (got == 0) {
        break;
      }
      // The file may grow while it is read; the limit holds for what is actually read.
      if (contents.size() + static_cast<std::size_t>(got) > maxBytes) {
        contents.clear();
        return failure(EFBIG, "refusing to read", path);
      }
      contents.append(buffer.data(), static_cast<std::size_t>(got));
    }
  } catch (const std::bad_alloc &) {
    contents.clear();
    contents.shrink_to_fit();
    return failure(ENOMEM, "cannot read", path);
  }
  return success();
}

FileOutcome replaceFileContents(const std::string &path, std::string_view contents) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target(path);
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    target = fs::canonical(target, ec);
    if (ec) {
      return failure(ec.value(), "cannot follow the link", path);
    }
  }
  const std::string targetName = target.string();

  struct stat old {};
  const bool existed = ::stat(targetName.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) {
    return failure(errno, "cannot examine", targetName);
  }
  if (existed) {
    if (!S_ISREG(old.st_mode)) {
      FileOutcome outcome;
      outcome.errorNumber = EINVAL;
      outcome.message = "not a regular file: " + targetName;
      return outcome;
    }
    // Without a write bit the file is read-only for everyone, the superuser included: renaming over
    // it would succeed and silently defeat the protection.
    if ((old.st_mode & 0222) == 0 || ::access(targetName.c_str(), W_OK) != 0) {
      return failure(EACCES, "read-only file, not rewritten:", targetName);
    }
  }

  fs::path folder = target.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  // A hidden name that does not start with the file's own name, so the numbered-backup listing
  // never counts a temporary file left behind by a crash.
  std::string temporaryName;
  int rawFd = -1;
  for (int attempt = 0; attempt < 16 && rawFd < 0; ++attempt) {
    temporaryName = (folder / ("." + target.filename().string() + ".new-" + randomSuffix())).string();
    rawFd = ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (rawFd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (rawFd < 0) {
    return failure(errno, "cannot create a new file beside", targetName);
  }
  FileDescriptor fd(rawFd);
  auto abandon = [&](const char *what) {
    int error = errno;
    ::unlink(temporaryName.c_str());
    return failure(error, what, targetName);
  };
  if (!writeAll(fd.get(), contents)) {
    return abandon("cannot write");
  }
  if (existed && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
    return abandon("cannot keep the permissions of");
  }
  if (::fsync(fd.get()) != 0) {
    return abandon("cannot flush");
  }
  if (::close(fd.release()) != 0) {
    return abandon("cannot write");
  }
  if (::rename(temporaryName.c_str(), targetName.c_str()) != 0) {
    return abandon("cannot replace");
  }
  // The rename itself must reach the disk too, or a power cut could bring back the old name.
  FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() >= 0) {
    ::fsync(folderFd.get());
  }
  return success();
}

FileOutcome createEmptyFile(const std::string &path) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    return failure(errno, "cannot create", path);
  }
  if (::close(fd.release()) != 0) {
    return failure(errno, "cannot create", path);
  }
  return success();
}

} // namespace tul
