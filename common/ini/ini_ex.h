// INI settings files ("Emtrak.ini", "layerfit.ini", "Merger.ini"): read whole, answered and changed in
// memory, written back whole when something changed, optionally keeping numbered backups.
//
// File format, as every installation reads and writes it:
// - A line whose first character is '[' and whose last is ']' starts a section named by the
//   characters between them (not trimmed). Lines in front of the first header belong to an unnamed
//   section, which is always sections()[0] and is written first, without a header.
// - Any other line is split at its first '=': key in front, value behind, neither trimmed. A line
//   without '=' is a key with an empty value; a line with an empty key (an empty line, "=x") is
//   dropped. Comments are not a line type: ";note" is a key (written back as ";note=").
// - Duplicate keys are all kept; a look-up takes the last one.
// - A value may carry a trailing comment from its last ';' on ("115200 ;baud"): getValue() leaves it
//   out and setValue() keeps it behind the new value ("9600;baud").
// - Lines end with LF or CR LF on reading; files are written with CR LF. A UTF-8 byte order mark is
//   skipped on reading and written back.
//
// Writing replaces the file atomically (see whole_file.h): a failed write leaves the old file whole,
// keeps the changes in memory (isModified() stays true) and explains itself in lastError(). A file
// that holds NUL bytes is not a settings file (a capture passed by mistake): it is read, but never
// rewritten. A file that is read-only on disk is read normally; writing it back fails.
//
// A plain single-threaded class; not copyable, since the destructor may write the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tul {

// One section: its name and its keys with their stored values (trailing comments included), in file
// order. keys and values always have the same length.
struct CKSection {
  std::string name;
  std::vector<std::string> keys;
  std::vector<std::string> values;

  // Index of the last key equal to key (ASCII letters compared without case when caseInsensitive).
  std::optional<std::size_t> findKey(std::string_view key, bool caseInsensitive) const;
};

class CIniEx {
public:
  CIniEx();
  // Writes the file (with a backup when open() asked for one) when open() set writeBack; a failure
  // there is silent, so callers that must know call write() first.
  ~CIniEx();
  CIniEx(const CIniEx &) = delete;
  CIniEx &operator=(const CIniEx &) = delete;

  // Reads the file at path. Whatever the object held before is dropped; when it held a changed file
  // opened with writeBack, that file is written first, as the destructor would have.
  // - writeBack: the destructor writes the file when it was changed.
  // - createIfMissing: a missing file is created empty (an existing one is never touched).
  // - caseInsensitive: section and key names compare without regard to ASCII case.
  // - backup: the destructor's write keeps a numbered backup (see write()).
  // Returns false when the file is missing (and not created), is not a regular file, cannot be read,
  // or is larger than any settings file (kMaxSettingsFileBytes); the object is then empty, path() is
  // empty, look-ups return their defaults and nothing is ever written.
  bool open(const std::string &path, bool writeBack = false, bool createIfMissing = false,
            bool caseInsensitive = false, bool backup = false);

  // The stored value without its trailing comment (everything from the last ';' on), or
  // defaultValue when the section or key is missing. Sections are searched first to last, keys last
  // to first.
  std::string getValue(std::string_view section, std::string_view key,
                       std::string_view defaultValue = {}) const;

  // getValue() with defaultValue written as "%d", converted as a decimal integer: leading white space
  // and one sign are accepted, conversion stops at the first non-digit, text without a number gives
  // 0, and values beyond the int range saturate.
  int getInt(std::string_view section, std::string_view key, int defaultValue) const;

  bool hasKey(std::string_view section, std::string_view key) const;

  // Stores value for the last occurrence of key, keeping the old value's trailing comment; a missing
  // section is appended at the end, a missing key at the end of its section. The file counts as
  // modified when a section or key was added or the value (without comment) changed.
  // Refuses (returns false, changes nothing) names and values that the file could not read back as
  // written: a CR, LF or NUL anywhere, a '=' in a key, or a key starting with '[' whose line would
  // end with ']' (it would read back as a section header).
  bool setValue(std::string_view section, std::string_view key, std::string_view value);
  bool setInt(std::string_view section, std::string_view key, int value);

  // Writes the file when it was modified and returns its path; returns an empty string when nothing
  // was written: not modified, no file open, or a failure (then lastError() says why and the old
  // file is untouched). With backup, the file on disk is first copied to the backup name: the path
  // without its extension, '.', and one more than the highest number formed by the last three
  // characters of any file in the folder whose name starts the same way, in three digits
  // (setup.ini -> setup.001, setup.002, ...). The name is chosen on the first backup and reused by
  // later writes of the same object.
  std::string write(bool backup);

  // The file's text exactly as write() would store it.
  std::string fileText() const;

  const std::string &path() const { return m_path; }
  bool isModified() const { return m_modified; }
  bool isCaseInsensitive() const { return m_caseInsensitive; }
  // True when the file read held NUL bytes; such a file is never rewritten.
  bool holdsBinaryData() const { return m_holdsBinaryData; }
  // All sections, the unnamed one first.
  const std::vector<CKSection> &sections() const { return m_sections; }
  // Number of named sections.
  std::size_t sectionCount() const { return m_sections.size() - 1; }
  // Empty until the first backup.
  const std::string &backupName() const { return m_backupName; }
  // Why the last open() or write() failed; empty after a success.
  const std::string &lastError() const { return m_lastError; }

private:
  void clear();
  void readText(std::string_view text);
  const CKSection *findSection(std::string_view name) const;
  CKSection *findSection(std::string_view name);
  bool makeBackupName();

  std::string m_path;
  std::vector<CKSection> m_sections;
  bool m_caseInsensitive = false;
  bool m_writeBack = false;
  bool m_backup = false;
  bool m_modified = false;
  bool m_holdsBinaryData = false;
  bool m_hasByteOrderMark = false;
  std::string m_backupName;
  std::string m_lastError;
};

} // namespace tul
