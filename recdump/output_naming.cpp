/*
 * Derives the exporter's file names from input and output paths, and classifies inputs by
 * extension, ignoring case. Each public function splits a path at its last '/' and edits only the
 * file-name part, then joins the directory prefix back unchanged. Three local helpers support
 * this: one finds where the file name starts, one compares suffixes ignoring case, and one
 * replaces substrings.
 */
#include "recdump/output_naming.h"

#include <algorithm>
#include <cctype>

namespace tul {
namespace {

// Without a '/', the whole path is the file name, so the index is 0.
size_t fileNameStart(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  // Compares only the last suffix.size() characters, lower-casing each through unsigned char so
  // bytes above 127 are valid inputs to tolower.
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

void replaceAll(std::string &text, std::string_view from, std::string_view to) {
  // The next search resumes past the inserted text, so a replacement that contains `from` is never
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

} // namespace

ExportInputKind exportInputKind(std::string_view path) {
  if (endsWithNoCase(path, ".gbf") || endsWithNoCase(path, ".cap")) {
    return ExportInputKind::Capture;
  }
  if (endsWithNoCase(path, ".csv")) {
    return ExportInputKind::SurveyCsv;
  }
  return ExportInputKind::Other;
}

std::string exportOutputPath(const std::string &inputPath, const std::string &outputPath,
                             bool deadReckoning) {
  const std::string &path = outputPath.empty() ? inputPath : outputPath;
  const size_t start = fileNameStart(path);
  std::string name = path.substr(start);
  for (char &c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  replaceAll(name, "-d-", deadReckoning ? "-xr-" : "-xg-");
  replaceAll(name, ".cap", ".csv");
  // Any ".csv" anywhere in the name prevents appending: "data.txt" becomes "data.txt.csv", but
  // "a.csv.bak" stays as it is.
  if (name.find(".csv") == std::string::npos) {
    name += ".csv";
  }
  return path.substr(0, start) + name;
}

std::string exportSideFilePath(const std::string &outputPath, std::string_view suffix) {
  const size_t start = fileNameStart(outputPath);
  std::string name = outputPath.substr(start);
  // "run_tul.csv" with "_gps" gives "run_gps.csv"; "run.csv" gives "run_gps.csv" as well, and
  // "run" gives "run_gps".
  if (name.find("_tul") != std::string::npos) {
    replaceAll(name, "_tul", suffix);
  } else if (const size_t dot = name.rfind('.'); dot != std::string::npos) {
    name.insert(dot, suffix);
  } else {
    name += suffix;
  }
  return outputPath.substr(0, start) + name;
}

std::string debugListingPath(const std::string &inputPath) {
  const size_t start = fileNameStart(inputPath);
  std::string path = inputPath;
  // Requiring dot >= start keeps a dot in a directory name from being taken as the extension;
  // other extensions are kept, so "a.txt" gives "a.txt_InH.txt".
  if (const size_t dot = path.rfind('.'); dot != std::string::npos && dot >= start &&
                                          (endsWithNoCase(path, ".cap") || endsWithNoCase(path, ".gbf"))) {
    path.erase(dot);
  }
  return path + "_InH.txt";
}

} // namespace tul
