/*
 * Buffers output for text files, writing each LF as CR LF or bytes unchanged, and reads text files
 * back line by line in 64 KiB chunks. A writer is opened in one of three modes, fed through write,
 * writeRaw or overwriteAt, and ended by commit or discard. Replace mode writes a hidden temporary
 * file beside the target and renames it over the target only in commit. fail keeps the first error
 * and its errno, and every later call returns false. The destructor removes an uncommitted Replace
 * file but commits Truncate and Append files.
 */
#include "common/io/text_file.h"

#include "common/io/number_format.h"
#include "common/io/whole_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tul {
namespace {

// write and writeRaw hand the buffer to the system once it holds this many bytes or more.
constexpr size_t kFlushThreshold = 64 * 1024;

std::string systemError(const std::string &what, const std::string &path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Loops until every byte is written, because write may take only part of the data. EINTR is
// retried; any other error returns false with errno still set for systemError.
bool writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// pwrite leaves the descriptor's own position alone, so later sequential writes still continue at
// the end of the file.
bool writeAllAt(int fd, const char *data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// "a/b.txt" gives "a", "b.txt" gives "." and "/b" gives "/".
std::string directoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

TextFileWriter::~TextFileWriter() {
  if (fd_ >= 0) {
    if (mode_ == Mode::Replace) {
      discard();
    } else {
      commit();
    }
  }
}

// Returns false so callers can write "return fail(...)". errno is read here, so callers that
// invent an error must set errno first.
bool TextFileWriter::fail(const std::string &what) {
  if (error_.empty()) {
    error_ = what;
    errorNumber_ = errno;
  }
  return false;
}

bool TextFileWriter::openReplacement(const std::string &path) {
  // A symbolic link stays a link: the file it names is the one replaced.
  std::error_code ec;
  std::filesystem::path target(path);
  // canonical resolves the whole chain of links, and the result becomes the path that the rename
  // replaces.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
    target = std::filesystem::canonical(target, ec);
    if (ec) {
      errno = ec.value();
      return fail(systemError("cannot follow the link", path));
    }
  }
  targetPath_ = target.string();

  struct stat old {};
  // stat follows links; ENOENT only means the target is new, and any other error stops the open.
  const bool existed = ::stat(targetPath_.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) {
    return fail(systemError("cannot examine", targetPath_));
  }
  if (existed) {
    if (!S_ISREG(old.st_mode)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
      return fail(systemError("not a regular file, not replaced:", targetPath_));
    }
    // Without a write bit the file is read-only for everyone, the superuser included: renaming over it
    // would succeed and silently defeat the protection.
    if ((old.st_mode & 0222) == 0 || ::access(targetPath_.c_str(), W_OK) != 0) {
      errno = EACCES;
      return fail(systemError("read-only file, not rewritten:", targetPath_));
    }
  }

  // A hidden name that does not start with the file's own name, so listings of "name*" (numbered
  // backups, run numbers) never count a temporary file left behind by a crash.
  const std::string folder = directoryOf(targetPath_);
  const std::string name = target.filename().string();
  std::random_device device;
  // Up to 16 random names are tried. O_EXCL never reuses an existing name, and any error other
  // than EEXIST ends the loop at once.
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    tempPath_ = folder + "/." + name + ".new-" + format("%08x", device());
    fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) {
    tempPath_.clear();
    return fail(systemError("cannot create a new file beside", targetPath_));
  }
  // Copies the old mode bits, setuid, setgid and sticky included, so the rename keeps the file's
  // permissions. The message is built first because close and unlink inside discard may change
  // errno.
  if (existed && ::fchmod(fd_, old.st_mode & 07777) != 0) {
    const std::string message = systemError("cannot keep the permissions of", targetPath_);
    discard();
    return fail(message);
  }
  return true;
}

// Reopening closes what was open the same way discard does, then resets every field, the sticky
// error included.
bool TextFileWriter::open(const std::string &path, Mode mode) {
  if (fd_ >= 0) {
    discard();
  }
  path_ = path;
  targetPath_ = path;
  mode_ = mode;
  error_.clear();
  errorNumber_ = 0;
  buffer_.clear();
  written_ = 0;
  tempPath_.clear();

  if (mode == Mode::Replace) {
    return openReplacement(path);
  }

  // Without O_TRUNC, Append keeps the old bytes, and the lseek below places writing at their end.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Truncate ? O_TRUNC : 0);
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    return fail(systemError("cannot open", path));
  }
  if (mode == Mode::Append) {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
      return fail(systemError("cannot seek in", path));
    }
    // bytesWritten then reports absolute file offsets, which is what overwriteAt expects.
    written_ = static_cast<uint64_t>(end);
  }
  return true;
}

bool TextFileWriter::write(std::string_view text) {
  if (fd_ < 0 || !error_.empty()) {
    return fail("file not open: " + path_);
  }
  while (!text.empty()) {
    // Each pass copies the text up to the next LF and adds CR LF in its place. For example, "a\nb"
    // becomes "a\r\nb", and text without an LF is buffered unchanged.
    const void *lf = std::memchr(text.data(), '\n', text.size());
    if (lf == nullptr) {
      buffer_.append(text);
      break;
    }
    const size_t n = static_cast<size_t>(static_cast<const char *>(lf) - text.data());
    buffer_.append(text.data(), n);
    buffer_.append("\r\n", 2);
    text.remove_prefix(n + 1);
  }
  return buffer_.size() < kFlushThreshold || flushBuffer();
}

bool TextFileWriter::writeRaw(std::string_view bytes) {
  if (fd_ < 0 || !error_.empty()) {
    return fail("file not open: " + path_);
  }
  buffer_.append(bytes);
  return buffer_.size() < kFlushThreshold || flushBuffer();
}

bool TextFileWriter::flushBuffer() {
  if (buffer_.empty()) {
    return true;
  }
  // On failure the buffer is dropped, so written_ counts only bytes the system accepted.
  if (!writeAll(fd_, buffer_.data(), buffer_.size())) {
    buffer_.clear();
    return fail(systemError("cannot write", path_));
  }
  written_ += buffer_.size();
  buffer_.clear();
  return true;
}

bool TextFileWriter::flush() {
  if (fd_ < 0 || !error_.empty()) {
    return fail("file not open: " + path_);
  }
  return flushBuffer();
}

bool TextFileWriter::overwriteAt(uint64_t offset, std::string_view bytes) {
  if (!flush()) {
    return false;
  }
  // Flushing first makes sure an offset inside recently buffered data already exists in the file.
  if (!writeAllAt(fd_, bytes.data(), bytes.size(), offset)) {
    return fail(systemError("cannot write", path_));
  }
  return true;
}

bool TextFileWriter::commit() {
  if (fd_ < 0) {
    return fail("file not open: " + path_);
  }
  // A sticky error skips the flush, but the descriptor is still closed below.
  bool ok = error_.empty() && flushBuffer();
  // The new contents must reach the disk before the rename points the name at them.
  if (ok && mode_ == Mode::Replace && ::fsync(fd_) != 0) {
    ok = fail(systemError("cannot sync", path_));
  }
  // A close error is recorded only when nothing failed earlier, so the first cause stays in
  // error_.
  if (::close(fd_) != 0 && ok) {
    ok = fail(systemError("cannot close", path_));
  }
  fd_ = -1;
  if (mode_ != Mode::Replace) {
    return ok;
  }
  // The rename atomically swaps the target, because the temporary file lies in the same folder.
  if (ok && ::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
    ok = fail(systemError("cannot replace", targetPath_));
  }
  // On failure only the temporary file goes and the old target stays as it was.
  if (!ok) {
    ::unlink(tempPath_.c_str());
  } else {
    // The rename itself must reach the disk too, or a power cut could bring back the old file.
    const int dir = ::open(directoryOf(targetPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the folder is ignored, since the new file is already in place.
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }
  tempPath_.clear();
  return ok;
}

void TextFileWriter::discard() {
  if (fd_ < 0) {
    return;
  }
  // Replace drops its buffered bytes with the temporary file, while in-place modes keep everything
  // written so far.
  if (mode_ == Mode::Replace) {
    ::close(fd_);
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  } else {
    flushBuffer();
    ::close(fd_);
  }
  fd_ = -1;
  buffer_.clear();
}

bool writeFileAtomically(const std::string &path, std::string_view contents, bool crlf, std::string *error) {
  TextFileWriter writer;
  const bool ok = writer.open(path, TextFileWriter::Mode::Replace) &&
                  (crlf ? writer.write(contents) : writer.writeRaw(contents)) && writer.commit();
  // After a failed commit, discard does nothing because commit already closed the file. After a
  // failed open or write, it removes the temporary file.
  if (!ok) {
    writer.discard();
    if (error != nullptr) {
      *error = writer.error();
    }
  }
  return ok;
}

TextLineReader::~TextLineReader() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool TextLineReader::open(const std::string &path) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  // Every read position and flag of the previous file is reset before the new open.
  buffer_.clear();
  position_ = 0;
  eof_ = false;
  consumed_ = 0;
  error_.clear();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = systemError("cannot open", path);
    return false;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
    // When fstat failed, info stays zeroed and S_ISDIR is false, so fstat's own errno is reported.
    errno = S_ISDIR(info.st_mode) ? EISDIR : errno;
    error_ = systemError("cannot read", path);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // Together with bytesRead, this lets callers show progress.
  fileSize_ = static_cast<uint64_t>(info.st_size);
  return true;
}

bool TextLineReader::fill() {
  if (eof_ || fd_ < 0) {
    return false;
  }
  // Consumed bytes are dropped before the next read so the buffer holds only the unread tail.
  if (position_ > 0) {
    buffer_.erase(0, position_);
    position_ = 0;
  }
  const size_t old = buffer_.size();
  buffer_.resize(old + 64 * 1024);
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + old, 64 * 1024);
  } while (n < 0 && errno == EINTR);
  // End of file and read errors both set eof_, so every later fill returns false without reading.
  if (n <= 0) {
    buffer_.resize(old);
    eof_ = true;
    if (n < 0) {
      error_ = std::string("read error: ") + std::strerror(errno);
    }
    return false;
  }
  buffer_.resize(old + static_cast<size_t>(n));
  return true;
}

bool TextLineReader::next(std::string &line) {
  line.clear();
  truncated_ = false;
  hasLineEnd_ = false;
  bool any = false;
  for (;;) {
    const char *start = buffer_.data() + position_;
    const size_t available = buffer_.size() - position_;
    const void *lf = std::memchr(start, '\n', available);
    const size_t take =
        lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - start) : available;
    // A bare LF also counts, so an empty line returns true while the end of the file with nothing
    // left returns false.
    if (take > 0 || lf != nullptr) {
      any = true;
    }
    // With a limit of 4, "abcdef\n" yields "abcd" and sets truncated_. The rest is skipped but
    // still counted in consumed_.
    const size_t room = line.size() < maxLineLength_ ? maxLineLength_ - line.size() : 0;
    if (take > room) {
      truncated_ = true;
    }
    line.append(start, std::min(take, room));
    position_ += take;
    consumed_ += take;
    if (lf != nullptr) {
      ++position_;
      ++consumed_;
      hasLineEnd_ = true;
      break;
    }
    // Without an LF the line continues in the next chunk, and fill moves the unread tail to the
    // buffer's start.
    if (!fill()) {
      break;
    }
  }
  // A CR kept from a CR LF pair split across reads is dropped here as well.
  if (hasLineEnd_ && !line.empty() && line.back() == '\r' && !truncated_) {
    // A truncated line keeps a cut-off prefix, so a CR at its end belongs to the text and stays.
    line.pop_back();
  }
  return any;
}

bool readWholeFile(const std::string &path, std::string &contents, std::string *error) {
  // Calls whole_file.h's reader with no size limit and copies its message into *error.
  const FileOutcome outcome = readWholeFile(path, std::numeric_limits<size_t>::max(), contents);
  if (!outcome.ok && error != nullptr) {
    *error = outcome.message;
  }
  return outcome.ok;
}

} // namespace tul
