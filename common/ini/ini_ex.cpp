/*
 * Keeps an INI file in memory as a list of sections, each with parallel key and value vectors, and
 * writes it back with CR LF line ends. open reads the whole file and passes it to readText; index
 * 0 of m_sections is an unnamed section holding any keys before the first header. getValue, getInt
 * and hasKey match names by the case rule chosen at open. setValue and setInt edit in place and
 * set m_modified, which write needs before it touches the file. write serialises through fileText,
 * optionally after copying the old file to a numbered backup, and the destructor and a later open
 * write again when write-back was asked for.
 */
#include "common/ini/ini_ex.h"

#include "common/io/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

namespace tul {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool namesEqual(std::string_view a, std::string_view b, bool caseInsensitive) {
  if (!caseInsensitive) {
    return a == b;
  }
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal conversion as the files have always been read: leading white space, an optional sign,
// digits up to the first other character; nothing numeric gives 0. Out-of-range values saturate
// instead of wrapping, so a mistyped "99999999999" never turns into a negative port number.
int parseLeadingInt(std::string_view text) {
  // Examples: "  -42abc" gives -42. "99999999999" stops growing at INT_MAX + 1 and clamps to
  // INT_MAX. "-2147483648" reaches exactly INT_MIN.
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min<long long>(magnitude * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  long long value = negative ? -magnitude : magnitude;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string_view withoutComment(std::string_view stored) {
  // The last ';' starts the comment, so "a;b;c" reads as "a;b". commentOf keeps the ';' itself, so
  // setValue can append it unchanged.
  std::size_t semicolon = stored.rfind(';');
  return semicolon == std::string_view::npos ? stored : stored.substr(0, semicolon);
}

std::string_view commentOf(std::string_view stored) {
  std::size_t semicolon = stored.rfind(';');
  return semicolon == std::string_view::npos ? std::string_view{} : stored.substr(semicolon);
}

bool holdsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

std::optional<std::size_t> CKSection::findKey(std::string_view key, bool caseInsensitive) const {
  // Searches from the back, so with a duplicated key the last occurrence is the one read and
  // updated.
  for (std::size_t i = keys.size(); i-- > 0;) {
    if (namesEqual(keys[i], key, caseInsensitive)) {
      return i;
    }
  }
  return std::nullopt;
}

CIniEx::CIniEx() {
  clear();
}

CIniEx::~CIniEx() {
  // Without write-back nothing is saved. With it, write still does nothing unless a value changed.
  if (!m_writeBack) {
    return;
  }
  try {
    write(m_backup);
  } catch (...) {
    // Destructors must not throw; an allocation failure here only loses the write-back, and the old
    // file stays as it was.
  }
}

void CIniEx::clear() {
  m_path.clear();
  // Clearing leaves the unnamed section, so readText always has a section 0 to add keys to. The
  // write-back, case and backup settings and m_lastError are left for open to set.
  m_sections.assign(1, CKSection{});
  m_modified = false;
  m_holdsBinaryData = false;
  m_hasByteOrderMark = false;
  m_backupName.clear();
}

bool CIniEx::open(const std::string &path, bool writeBack, bool createIfMissing, bool caseInsensitive,
                  bool backup) {
  // Changes promised to the old file are not dropped by reading another one.
  if (m_writeBack && m_modified && !m_path.empty()) {
    write(m_backup);
  }
  clear();
  m_lastError.clear();
  m_writeBack = writeBack;
  m_caseInsensitive = caseInsensitive;
  m_backup = backup;

  std::string text;
  // With createIfMissing, a missing file is created empty and then read as empty text, giving only
  // the unnamed section.
  FileOutcome read = readWholeFile(path, kMaxSettingsFileBytes, text);
  if (!read.ok) {
    if (read.errorNumber != ENOENT || !createIfMissing) {
      m_lastError = read.message;
      return false;
    }
    FileOutcome created = createEmptyFile(path);
    if (!created.ok) {
      m_lastError = created.message;
      return false;
    }
  }
  try {
    readText(text);
  } catch (const std::bad_alloc &) {
    clear();
    m_lastError = "not enough memory to read " + path;
    return false;
  }
  // m_path is set only here, so after any failed open, write and the destructor touch no file.
  m_path = path;
  return true;
}

void CIniEx::readText(std::string_view text) {
  // A byte order mark is remembered so that fileText writes it back. Any NUL byte marks the file
  // as binary, and write then refuses to rewrite it.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    m_hasByteOrderMark = true;
    text.remove_prefix(kByteOrderMark.size());
  }
  m_holdsBinaryData = text.find('\0') != std::string_view::npos;

  std::size_t current = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Files written by other installations end their lines with CR LF.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // "[]" is a section with an empty name. A repeated header starts a second section, but
    // findSection only ever finds the first one.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      m_sections.push_back(CKSection{std::string(line.substr(1, line.size() - 2)), {}, {}});
      current = m_sections.size() - 1;
      continue;
    }
    // A line without '=' becomes a key with an empty value. A blank line, or a line starting with
    // '=', has an empty key and is dropped.
    std::size_t equals = line.find('=');
    std::string_view key = line.substr(0, equals);
    if (key.empty()) {
      continue;
    }
    std::string_view value = equals == std::string_view::npos ? std::string_view{} : line.substr(equals + 1);
    m_sections[current].keys.emplace_back(key);
    m_sections[current].values.emplace_back(value);
  }
}

const CKSection *CIniEx::findSection(std::string_view name) const {
  for (const CKSection &section : m_sections) {
    if (namesEqual(section.name, name, m_caseInsensitive)) {
      return &section;
    }
  }
  return nullptr;
}

CKSection *CIniEx::findSection(std::string_view name) {
  // One search serves both overloads. The non-const one casts const away from a result that points
  // into this object's own m_sections.
  return const_cast<CKSection *>(std::as_const(*this).findSection(name));
}

std::string CIniEx::getValue(std::string_view section, std::string_view key,
                             std::string_view defaultValue) const {
  const CKSection *found = findSection(section);
  if (found == nullptr) {
    return std::string(defaultValue);
  }
  std::optional<std::size_t> index = found->findKey(key, m_caseInsensitive);
  if (!index) {
    return std::string(defaultValue);
  }
  return std::string(withoutComment(found->values[*index]));
}

int CIniEx::getInt(std::string_view section, std::string_view key, int defaultValue) const {
  // The default goes through text and back. A missing key gives exactly defaultValue, while a
  // present non-numeric value gives 0.
  return parseLeadingInt(getValue(section, key, std::to_string(defaultValue)));
}

bool CIniEx::hasKey(std::string_view section, std::string_view key) const {
  const CKSection *found = findSection(section);
  return found != nullptr && found->findKey(key, m_caseInsensitive).has_value();
}

bool CIniEx::setValue(std::string_view section, std::string_view key, std::string_view value) {
  // An empty key would be dropped, and '=' in a key would move the split, when the file is read back.
  if (key.empty() || key.find('=') != std::string_view::npos || holdsLineBreakOrNul(section) ||
      holdsLineBreakOrNul(key) || holdsLineBreakOrNul(value)) {
    return false;
  }
  CKSection *found = findSection(section);
  std::optional<std::size_t> index;
  if (found != nullptr) {
    index = found->findKey(key, m_caseInsensitive);
  }
  // An existing trailing comment is carried over. "2 ;com" set to 3 is stored as "3;com", because
  // the space belonged to the old value.
  std::string stored(value);
  if (index) {
    stored += commentOf(found->values[*index]);
  }
  // "[a=b]" would read back as a section header.
  if (key.front() == '[' && !stored.empty() && stored.back() == ']') {
    return false;
  }

  // A new section goes after all others, and a new key after its section's last key.
  if (found == nullptr) {
    m_sections.push_back(CKSection{std::string(section), {}, {}});
    found = &m_sections.back();
    m_modified = true;
  }
  if (!index) {
    found->keys.emplace_back(key);
    found->values.push_back(std::move(stored));
    m_modified = true;
    return true;
  }
  // Compared exactly, whatever the file's case rule for names: a value whose only change is its
  // letter case (a survey name typed again in capitals) must still reach the file.
  if (withoutComment(found->values[*index]) != value) {
    m_modified = true;
  }
  found->values[*index] = std::move(stored);
  return true;
}

bool CIniEx::setInt(std::string_view section, std::string_view key, int value) {
  return setValue(section, key, std::to_string(value));
}

std::string CIniEx::fileText() const {
  // The estimate covers "[", "]" and two line ends per header, plus '=' and CR LF per key, so the
  // string is reserved once.
  std::size_t estimate = kByteOrderMark.size();
  for (const CKSection &section : m_sections) {
    estimate += section.name.size() + 6;
    for (std::size_t i = 0; i < section.keys.size(); ++i) {
      estimate += section.keys[i].size() + section.values[i].size() + 3;
    }
  }
  std::string text;
  text.reserve(estimate);
  if (m_hasByteOrderMark) {
    text += kByteOrderMark;
  }
  for (std::size_t s = 0; s < m_sections.size(); ++s) {
    const CKSection &section = m_sections[s];
    // Every section after the unnamed one gets its header, "[]" included: without it the keys of a
    // section with an empty name would join the section in front of it.
    if (s >= 1) {
      // A blank line goes before each header after the first, so the first header directly follows
      // the unnamed section's keys.
      if (s >= 2) {
        text += kLineEnd;
      }
      text += '[';
      text += section.name;
      text += ']';
      text += kLineEnd;
    }
    for (std::size_t i = 0; i < section.keys.size(); ++i) {
      text += section.keys[i];
      text += '=';
      text += section.values[i];
      text += kLineEnd;
    }
  }
  return text;
}

bool CIniEx::makeBackupName() {
  namespace fs = std::filesystem;
  const std::string fileName = fs::path(m_path).filename().string();
  const std::string folderPrefix = m_path.substr(0, m_path.size() - fileName.size());
  // Only a dot inside the file name starts its extension: "~/.config/Emtrak" has none.
  std::size_t dot = fileName.rfind('.');
  const std::string baseName = (dot == std::string::npos || dot == 0) ? fileName : fileName.substr(0, dot);

  int highest = 0;
  std::error_code ec;
  // A bare file name lists the current folder.
  const fs::path folder = folderPrefix.empty() ? fs::path(".") : fs::path(folderPrefix);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Every name starting with the base counts, and only its last three characters are parsed:
    // "Emtrak.004" gives 4 and "Emtrak.ini" gives 0.
    if (name.compare(0, baseName.size(), baseName) == 0) {
      std::string_view lastThree(name);
      lastThree.remove_prefix(lastThree.size() > 3 ? lastThree.size() - 3 : 0);
      highest = std::max(highest, parseLeadingInt(lastThree));
    }
  }
  if (ec) {
    m_lastError = "cannot list the folder for a backup of " + m_path + ": " + ec.message();
    return false;
  }
  std::string number = std::to_string(highest + 1);
  if (number.size() < 3) {
    number.insert(0, 3 - number.size(), '0');
  }
  // Example: "/cfg/Emtrak.ini" with "Emtrak.004" present becomes "/cfg/Emtrak.005".
  m_backupName = folderPrefix + baseName + "." + number;
  return true;
}

// Returns the written path, or empty when nothing was written. m_lastError stays empty when
// nothing changed and holds the reason for any other empty return. The backup name is made once
// per open and reused by later writes.
std::string CIniEx::write(bool backup) {
  m_lastError.clear();
  if (m_path.empty() || !m_modified) {
    return {};
  }
  if (m_holdsBinaryData) {
    m_lastError = "not a settings file (it holds NUL bytes), not rewritten: " + m_path;
    return {};
  }
  if (backup) {
    if (m_backupName.empty() && !makeBackupName()) {
      return {};
    }
    std::string old;
    FileOutcome read = readWholeFile(m_path, kMaxSettingsFileBytes, old);
    if (!read.ok && read.errorNumber != ENOENT) {
      m_lastError = "no backup made, file not rewritten: " + read.message;
      return {};
    }
    // A file that has vanished since open gets no backup but is still written.
    if (read.ok) {
      FileOutcome copied = replaceFileContents(m_backupName, old);
      if (!copied.ok) {
        m_lastError = "no backup made, file not rewritten: " + copied.message;
        return {};
      }
    }
  }
  FileOutcome written = replaceFileContents(m_path, fileText());
  if (!written.ok) {
    m_lastError = written.message;
    return {};
  }
  // m_modified is cleared only after a successful write, so with write-back on, a failed write is
  // tried again by the destructor.
  m_modified = false;
  return m_path;
}

} // namespace tul
