/*
 * Implements the two output factories. FileOutputFactory opens a TextFileWriter in replace mode at
 * creation and returns null if that fails; the returned FileOutput forwards append, commit and
 * discard to that writer. MemoryOutputFactory returns MemoryOutputFile objects that gather bytes
 * in a string and, on commit, store them in the factory's files_ map under their path. A path
 * passed to refuse() gets null and a message instead.
 */
#include "recdump/output_files.h"

#include "common/io/number_format.h"
#include "common/io/text_file.h"

namespace tul {

namespace {

// Messages carry the system's error number first, as the exporter has always reported them.
class FileOutput : public OutputFile {
public:
  bool open(const std::string &path) { return noteError(writer_.open(path, TextFileWriter::Mode::Replace)); }
  bool append(std::string_view bytes) override { return noteError(writer_.writeRaw(bytes)); }
  bool commit() override { return noteError(writer_.commit()); }
  void discard() override { writer_.discard(); }
  const std::string &error() const override { return error_; }

private:
  // Only the first failure's text is kept, so later failing calls cannot hide the cause. The flag
  // is returned unchanged so every forwarding method can wrap its call.
  bool noteError(bool ok) {
    if (!ok && error_.empty()) {
      error_ = format("Error #%ld: ", static_cast<long>(writer_.errorNumber())) + writer_.error();
    }
    return ok;
  }

  TextFileWriter writer_;
  std::string error_;
};

} // namespace

class MemoryOutputFile : public OutputFile {
public:
  MemoryOutputFile(MemoryOutputFactory &owner, std::string path) : owner_(owner), path_(std::move(path)) {}
  bool append(std::string_view bytes) override {
    contents_.append(bytes);
    return true;
  }
  bool commit() override {
    // A second commit under the same path replaces the stored contents. The clear() after the move
    // leaves contents_ empty.
    owner_.files_[path_] = std::move(contents_);
    contents_.clear();
    return true;
  }
  void discard() override { contents_.clear(); }
  const std::string &error() const override { return error_; }

private:
  MemoryOutputFactory &owner_;
  std::string path_;
  std::string contents_;
  std::string error_;
};

std::unique_ptr<OutputFile> FileOutputFactory::create(const std::string &path, std::string &error) {
  auto file = std::make_unique<FileOutput>();
  if (!file->open(path)) {
    // The open failure's text is copied out before the file object is destroyed.
    error = file->error();
    return nullptr;
  }
  return file;
}

std::unique_ptr<OutputFile> MemoryOutputFactory::create(const std::string &path, std::string &error) {
  if (refused_.count(path) != 0) {
    error = "cannot create " + path;
    return nullptr;
  }
  return std::make_unique<MemoryOutputFile>(*this, path);
}

} // namespace tul
