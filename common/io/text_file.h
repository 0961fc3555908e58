// Text files as the other installations of this system write and read them: "\n" is written as CR LF,
// and on reading both CR LF and LF end a line.
//
// TextFileWriter never leaves a file that looks complete but is not:
//  - Mode::Replace writes into a temporary file beside the target and renames it over the target only
//    when commit() succeeds; a writer destroyed without commit(), or a failed write, removes the
//    temporary file and leaves any earlier file untouched. Use it for every output that is produced in
//    one run (exports, INI files, inversion results). The replaced file keeps its permission bits; a
//    symbolic link is followed; a read-only file (no write bit, or no write access) or anything that is
//    not a regular file is refused at open().
//  - Mode::Truncate and Mode::Append write in place, for recordings that must survive a crash row by
//    row (survey files, logs); call flush() after each record.
// Errors are sticky: after the first failure every call returns false and error() says what failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tul {

class TextFileWriter {
public:
  enum class Mode {
    Replace,  // temporary file, renamed over the target on commit()
    Truncate, // create or empty the target, write in place
    Append,   // create or extend the target, write in place
  };

  TextFileWriter() = default;
  ~TextFileWriter();
  TextFileWriter(const TextFileWriter &) = delete;
  TextFileWriter &operator=(const TextFileWriter &) = delete;

  bool open(const std::string &path, Mode mode);
  bool isOpen() const { return fd_ >= 0; }

  // Writes text with every '\n' written as CR LF (a "\r\n" in the text becomes "\r\r\n", as a C
  // library in text mode would write it).
  bool write(std::string_view text);
  // Writes bytes unchanged.
  bool writeRaw(std::string_view bytes);
  // Hands buffered bytes to the operating system.
  bool flush();
  // Overwrites bytes at an absolute file offset (after flushing), then continues at the end of the
  // file. Used for placeholders that are filled in when a file is closed. No line-end translation.
  bool overwriteAt(uint64_t offset, std::string_view bytes);

  // Replace: flushes, syncs and renames the temporary file over the target. Truncate/Append: flushes
  // and closes. Returns false (and, for Replace, keeps the old target) when anything failed.
  bool commit();
  // Replace: removes the temporary file. Truncate/Append: closes what was written so far.
  void discard();

  uint64_t bytesWritten() const { return written_ + buffer_.size(); }
  const std::string &error() const { return error_; }
  int errorNumber() const { return errorNumber_; } // errno of the first failure
  const std::string &path() const { return path_; }

private:
  bool fail(const std::string &what);
  bool flushBuffer();
  bool openReplacement(const std::string &path);

  int fd_ = -1;
  Mode mode_ = Mode::Truncate;
  std::string path_;
  std::string targetPath_; // path_ with a symbolic link followed (Replace)
  std::string tempPath_;
  std::string buffer_;
  uint64_t written_ = 0;
  std::string error_;
  int errorNumber_ = 0;
};

// Writes a whole file through TextFileWriter in Replace mode ('\n' as CR LF when crlf is set).
// Returns false with a message in *error when the file could not be written; the old file stays.
bool writeFileAtomically(const std::string &path, std::string_view contents, bool crlf, std::string *error);

// Reads a text file line by line. Lines end at LF; a CR right before the LF is dropped. A last line
// without a line end is returned too (hasLineEnd() tells). Lines longer than maxLineLength are cut
// and the rest of the line skipped (truncated() tells), so a file without line ends cannot exhaust
// memory.
class TextLineReader {
public:
  static constexpr size_t kDefaultMaxLineLength = 1 << 20;

  TextLineReader() = default;
  ~TextLineReader();
  TextLineReader(const TextLineReader &) = delete;
  TextLineReader &operator=(const TextLineReader &) = delete;

  bool open(const std::string &path);
  // Reads the next line into line; false at the end of the file or on a read error (see error()).
  bool next(std::string &line);
  bool hasLineEnd() const { return hasLineEnd_; }
  bool truncated() const { return truncated_; }
  uint64_t bytesRead() const { return consumed_; }
  uint64_t fileSize() const { return fileSize_; }
  const std::string &error() const { return error_; }
  void setMaxLineLength(size_t n) { maxLineLength_ = n; }

private:
  bool fill();

  int fd_ = -1;
  std::string buffer_;
  size_t position_ = 0;
  bool eof_ = false;
  bool hasLineEnd_ = false;
  bool truncated_ = false;
  uint64_t consumed_ = 0;
  uint64_t fileSize_ = 0;
  size_t maxLineLength_ = kDefaultMaxLineLength;
  std::string error_;
};

// Reads a whole regular file (binary); false with a message when it cannot be read. Callers that read
// outside files of unknown size use readWholeFile of whole_file.h with a size limit.
bool readWholeFile(const std::string &path, std::string &contents, std::string *error);

} // namespace tul
