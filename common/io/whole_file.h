// Whole-file reading and replacing for small text files (settings, option files).
//
// A settings file is read in one piece and rewritten in one piece. Rewriting never leaves a
// truncated file behind: the new contents go to a temporary file in the same folder, which is
// flushed to disk and then renamed over the old file, so a reader (or a power cut) sees either the
// old file or the new one, never a mix. A file whose write permission is missing is left alone, so a
// user can protect a settings file by marking it read-only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tul {

// Outcome of a file operation: ok, or the errno and a message naming the file and the reason.
struct FileOutcome {
  bool ok = false;
  int errorNumber = 0;
  std::string message;
};

// Settings and option files are a few kilobytes; anything larger than this is not one (a capture
// or a disk image passed by mistake) and is refused rather than turned into millions of entries.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{16} << 20;

// Reads the regular file at path into contents (replaced). Fails, leaving contents empty, when the
// file is missing (errorNumber ENOENT), is not a regular file, cannot be read, or is larger than
// maxBytes (errorNumber EFBIG).
FileOutcome readWholeFile(const std::string &path, std::size_t maxBytes, std::string &contents);

// Replaces the file at path with contents, atomically as described above (TextFileWriter's Replace
// mode, bytes unchanged). An existing file keeps its permission bits; a symbolic link is followed and
// the file it names is replaced. Fails without touching the old file when the folder cannot take a new
// file, a write fails (disk full, file size limit), or the existing file is read-only (no write
// permission bit, or no write access for us).
FileOutcome replaceFileContents(const std::string &path, std::string_view contents);

// Creates an empty file at path when nothing exists there; never touches an existing file.
FileOutcome createEmptyFile(const std::string &path);

} // namespace tul
