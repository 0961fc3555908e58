// Where the exporter's files go. A real run writes each file through TextFileWriter in replace mode:
// the data goes to a temporary file that is renamed over the target only when the whole export
// succeeded, so a failed or cancelled run never leaves a file that looks complete. Tests and the
// fuzz target write into memory instead.
//
// Callers hand over bytes exactly as they belong in the file: the exporter writes its CR LF line ends
// itself, so nothing is translated here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tul {

class OutputFile {
public:
  virtual ~OutputFile() = default;
  // False once anything failed; the first error stays in error().
  virtual bool append(std::string_view bytes) = 0;
  // Makes the file visible under its name. False (and the old file, if any, kept) on failure.
  virtual bool commit() = 0;
  // Forgets everything written; an earlier file of the same name stays as it was.
  virtual void discard() = 0;
  virtual const std::string &error() const = 0;
};

class OutputFactory {
public:
  virtual ~OutputFactory() = default;
  // Null with a message in error when the file cannot be created.
  virtual std::unique_ptr<OutputFile> create(const std::string &path, std::string &error) = 0;
};

// Files on disk, replaced atomically on commit.
class FileOutputFactory : public OutputFactory {
public:
  std::unique_ptr<OutputFile> create(const std::string &path, std::string &error) override;
};

// Files kept in memory: committed ones in files(), by path. For tests and fuzzing.
class MemoryOutputFactory : public OutputFactory {
public:
  std::unique_ptr<OutputFile> create(const std::string &path, std::string &error) override;
  const std::map<std::string, std::string> &files() const { return files_; }
  // Paths that create() refuses, to exercise the error paths.
  void refuse(const std::string &path) { refused_[path] = true; }

private:
  friend class MemoryOutputFile;
  std::map<std::string, std::string> files_;
  std::map<std::string, bool> refused_;
};

} // namespace tul
