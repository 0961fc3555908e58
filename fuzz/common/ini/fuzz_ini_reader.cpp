// INI files of arbitrary bytes: read, look up, change, write back, read again. The file must always
// open, a written file must read back to exactly the text that was written, and a value that was
// set must be found again.
#include "common/ini/ini_ex.h"
#include "common/io/whole_file.h"
#include "fuzz/common/ini/fuzz_scratch_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Names the broken property before aborting, so a crash report says what went wrong.
void require(bool condition, const char *property) {
  if (!condition) {
    (void)std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

bool sameName(std::string_view a, std::string_view b, bool caseInsensitive) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return caseInsensitive ? lower(x) == lower(y) : x == y;
         });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const tul::fuzzing::ScratchFolder scratch;
  const std::string path = scratch.file("fuzz.ini");
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  require(tul::replaceFileContents(path, bytes).ok, "tul::replaceFileContents(path, bytes).ok");

  const bool caseInsensitive = size > 0 && (data[0] & 1) != 0;
  tul::CIniEx ini;
  require(ini.open(path, false, false, caseInsensitive), "ini.open(path, false, false, caseInsensitive)");

  // Look-ups with the names the file itself uses.
  // Only the first section of a name can be looked up (a later "[COMM]" or "[]" is shadowed).
  const auto &sections = ini.sections();
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const tul::CKSection &section = sections[s];
    const bool shadowed = std::any_of(
        sections.begin(), sections.begin() + static_cast<std::ptrdiff_t>(s),
        [&](const tul::CKSection &earlier) { return sameName(earlier.name, section.name, caseInsensitive); });
    if (shadowed) {
      continue;
    }
    for (const std::string &key : section.keys) {
      require(ini.hasKey(section.name, key), "ini.hasKey(section.name, key)");
      (void)ini.getValue(section.name, key, "default");
      (void)ini.getInt(section.name, key, -1);
    }
  }

  // Change a key the file holds, with a value taken from the input, and add one of our own.
  if (ini.sectionCount() > 0 && !ini.sections()[1].keys.empty()) {
    const std::string section = ini.sections()[1].name;
    const std::string key = ini.sections()[1].keys.front();
    const std::string value(bytes.substr(0, std::min<std::size_t>(size, 16)));
    // The old value's comment, if any, now follows the new value, so the cut falls behind it or
    // inside it.
    if (ini.setValue(section, key, value)) {
      const std::string found = ini.getValue(section, key);
      require(found == value || found == value.substr(0, value.rfind(';')),
              "found == value || found == value.substr(0, value.rfind(';'))");
    }
  }
  require(ini.setValue("FuzzSection", "FuzzKey", "set;comment"),
          "ini.setValue(\"FuzzSection\", \"FuzzKey\", \"set;comment\")");
  require(ini.setInt("FuzzSection", "FuzzNumber", -12345),
          "ini.setInt(\"FuzzSection\", \"FuzzNumber\", -12345)");
  require(ini.isModified(), "ini.isModified()");

  const std::string expected = ini.fileText();
  const std::string written = ini.write(false);
  if (ini.holdsBinaryData()) {
    require(written.empty(), "written.empty()");
    return 0;
  }
  require(written == path, "written == path");

  std::string onDisk;
  require(tul::readWholeFile(path, tul::kMaxSettingsFileBytes, onDisk).ok,
          "tul::readWholeFile(path, tul::kMaxSettingsFileBytes, onDisk).ok");
  require(onDisk == expected, "onDisk == expected");

  tul::CIniEx back;
  require(back.open(path, false, false, caseInsensitive), "back.open(path, false, false, caseInsensitive)");
  require(back.getInt("FuzzSection", "FuzzNumber", 0) == -12345,
          "back.getInt(\"FuzzSection\", \"FuzzNumber\", 0) == -12345");
  // The one text that cannot come back unchanged: a first line starting with the bytes of a byte
  // order mark in a file that had none (its earlier lines were dropped), which then reads as one.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (expected.substr(0, 3) == kByteOrderMark && bytes.substr(0, 3) != kByteOrderMark) {
    return 0;
  }
  require(back.fileText() == expected, "back.fileText() == expected");
  return 0;
}
