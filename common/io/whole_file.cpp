/*
 * Reads a regular file whole under a byte limit and reports errors as a FileOutcome carrying errno
 * and a message. Replacing contents goes through TextFileWriter's Replace mode with bytes
 * unchanged. Creating an empty file uses an exclusive create that never opens an existing file.
 * FileDescriptor closes the descriptor on each early return.
 */
#include "common/io/whole_file.h"

#include "common/io/text_file.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tul {

namespace {

// The caller passes errno in, so the code is captured before the message strings are built.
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
  // After release the destructor no longer closes, and the caller owns the descriptor.
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

private:
  int m_fd;
};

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
  // Checking the size before reserving refuses an oversized file without allocating for it.
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    return failure(EFBIG, "refusing to read", path);
  }
  // reserve and append may throw bad_alloc, which is turned into ENOMEM with the memory given
  // back.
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
  TextFileWriter writer;
  if (writer.open(path, TextFileWriter::Mode::Replace) && writer.writeRaw(contents) && writer.commit()) {
    return success();
  }
  // Does nothing after commit has closed the file, and removes the temporary file after a failed
  // open or write.
  writer.discard();
  FileOutcome outcome;
  outcome.errorNumber = writer.errorNumber();
  outcome.message = writer.error();
  return outcome;
}

FileOutcome createEmptyFile(const std::string &path) {
  // O_CREAT with O_EXCL fails with EEXIST when any entry exists at path.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    return failure(errno, "cannot create", path);
  }
  // release keeps the destructor from closing again, so a close error can be reported.
  if (::close(fd.release()) != 0) {
    return failure(errno, "cannot create", path);
  }
  return success();
}

} // namespace tul
