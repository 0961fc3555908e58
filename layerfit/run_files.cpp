/*
 * Builds output file names and carries out the steps both runs take before their loop: the input
 * must be a regular file whose first line parses as a header, and the output must not be the input
 * under another name. Each helper that fails sets the report's outcome to Failed, with a message
 * and, where one is known, the system's reason. It then returns false so the caller can stop
 * before any file is touched. openRunOutput and failWriting name report.outputPath in their
 * messages, so it must be set before they are called.
 */
#include "layerfit/run_files.h"

#include "common/io/number_format.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tul::layerfit {

std::string outputPathFor(std::string_view inputPath, std::string_view suffix) {
  // Only '/' separates folders, so the folder part is copied unchanged and only the name after the
  // last slash is lower-cased; a path without a slash is all name.
  const std::size_t slash = inputPath.rfind('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  std::string result(inputPath.substr(0, nameStart));
  std::string name(inputPath.substr(nameStart));
  for (char &c : name) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  bool replaced = false;
  std::size_t from = 0;
  // Each non-overlapping ".csv" is replaced, and the search goes on just past the previous match;
  // because the name is already lower-cased, ".CSV" matches too. For example, "a.csv.csv" with
  // ".inv.csv" gives "a.inv.csv.inv.csv".
  for (std::size_t at = name.find(".csv"); at != std::string::npos; at = name.find(".csv", from)) {
    result.append(name, from, at - from);
    result.append(suffix);
    from = at + 4;
    replaced = true;
  }
  result.append(name, from);
  if (!replaced) {
    result.append(suffix);
  }
  return result;
}

bool openRunInput(const std::string &inputPath, TextLineReader &reader, EmFileHeader &header,
                  RunReport &report) {
  const auto failOpening = [&](std::string detail) {
    report.outcome = RunOutcome::Failed;
    report.message = format("Error opening file %s!", inputPath);
    report.detail = std::move(detail);
    return false;
  };
  // A pipe or a device could block the open or never end; only regular files are read.
  struct stat info {};
  // stat follows links, so a link to a regular file is accepted; when stat fails, errno gives the
  // reason.
  if (::stat(inputPath.c_str(), &info) != 0) {
    return failOpening(std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return failOpening(S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
  }
  if (!reader.open(inputPath)) {
    return failOpening(reader.error());
  }
  // The limit is set before the header is read, so an overlong first line shows up as truncated
  // rather than being parsed.
  reader.setMaxLineLength(kMaxLineLength);
  std::string line;
  if (!reader.next(line) || reader.truncated()) {
    report.outcome = RunOutcome::Failed;
    // An error text from the reader means the file could not be read; without one, the file is
    // empty or its first line was cut.
    if (!reader.error().empty()) {
      report.message = format("Error opening file %s!", inputPath);
      report.detail = reader.error();
    } else {
      report.message = "Header missing or no freqs! Exiting.";
      report.detail =
          reader.truncated() ? "the first line is too long to be a column header" : "the file is empty";
    }
    return false;
  }
  HeaderResult parsed = parseEmHeader(line);
  // A header that does not parse fails with the parser's own message and no detail, and header is
  // left unchanged.
  if (parsed.status != HeaderStatus::Ok) {
    report.outcome = RunOutcome::Failed;
    report.message = parsed.message;
    return false;
  }
  header = std::move(parsed.header);
  return true;
}

bool openRunOutput(const std::string &inputPath, TextFileWriter &writer, RunReport &report) {
  const auto failCreating = [&](std::string detail) {
    report.outcome = RunOutcome::Failed;
    report.message = format("Error creating output file %s!", report.outputPath);
    report.detail = std::move(detail);
    return false;
  };
  // Replacing the output must never replace the input, whatever links join the two names.
  struct stat input {};
  struct stat output {};
  // The same device and inode means one file under two names, whether through a hard link, a
  // symlink or a different spelling of the path; when the output does not exist yet its stat fails
  // and the check is skipped.
  if (::stat(inputPath.c_str(), &input) == 0 && ::stat(report.outputPath.c_str(), &output) == 0 &&
      input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
    return failCreating("it is the input file itself");
  }
  if (!writer.open(report.outputPath, TextFileWriter::Mode::Replace)) {
    return failCreating(writer.error());
  }
  return true;
}

void failWriting(const TextFileWriter &writer, RunReport &report) {
  report.outcome = RunOutcome::Failed;
  report.message = format("Error writing output file %s!", report.outputPath);
  report.detail = writer.error();
}

void addWarning(RunReport &report, std::string warning) {
  // Later warnings are dropped without notice; linesRejected still counts every rejected line.
  if (report.warnings.size() < kMaxWarnings) {
    report.warnings.push_back(std::move(warning));
  }
}

} // namespace tul::layerfit
