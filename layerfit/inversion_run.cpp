/*
 * Inverts each sample of an EM data file with the strata library into layer resistivities,
 * thicknesses and a fit error, one output line per sample. DataLineSource turns input lines into
 * self-contained DataLine copies, SampleInverter fits them, and OutputSink writes results in input
 * order, counts them and reports progress. With one job, invertInOrder drives these on the calling
 * thread with one inverter. With more, BlockPipeline reads blocks on the calling thread, has
 * worker threads invert them with their own inverters, and writes finished lines in order.
 * runInversion opens the files, writes the header and turns the loop's end into the RunReport.
 */
#include "layerfit/inversion_run.h"

#include "common/io/number_format.h"
#include "layerfit/run_files.h"
#include "strata/strata.hpp"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace tul::layerfit {

namespace {

using Clock = std::chrono::steady_clock;

enum class LineKind { Sample, Skipped, Rejected };

// One data line as read on the calling thread: what the inversion needs and where the line ended.
struct DataLine {
  std::uint64_t lineNumber = 0;
  // Input bytes consumed after this line; the percentage is taken from it when the line is
  // written, which in the pipeline is well after it was read.
  std::uint64_t bytesAfter = 0;
  LineKind kind = LineKind::Skipped;
  // Own copies, so the line survives the reuse of the source's EmLine while it waits in a block.
  std::string prefix;
  std::vector<double> inPhase;
  std::vector<double> quadrature;
  std::string warning;
};

// What one data line gives: an output line, or a warning when the line was rejected.
struct LineResult {
  bool hasOutput = false;
  std::string text;
  std::vector<double> fitted; // N resistivities, then N-1 thicknesses
  double fitError = 0.0;
  std::string warning;
};

class DataLineSource {
public:
  DataLineSource(TextLineReader &reader, const EmFileHeader &header, bool includeEmData)
      : reader_(reader), header_(header), includeEmData_(includeEmData) {}

  // Reads the next data line; false at the end of the input or when it cannot be read on.
  bool next(DataLine &out) {
    if (!reader_.next(raw_)) {
      return false;
    }
    ++lineNumber_;
    out.lineNumber = lineNumber_;
    out.bytesAfter = reader_.bytesRead();
    out.warning.clear();
    // An overlong line is rejected without being parsed.
    if (reader_.truncated()) {
      out.kind = LineKind::Rejected;
      out.warning = format("line %u is longer than %u bytes; skipped", lineNumber_, kMaxLineLength);
      return true;
    }
    switch (parseEmLine(raw_, header_, line_)) {
    case LineStatus::Sample:
      out.kind = LineKind::Sample;
      // The same choice as outputHeader: up to the last quadrature number with includeEmData,
      // otherwise only the leading columns.
      out.prefix = includeEmData_ ? line_.withData() : line_.leadingText();
      out.inPhase = line_.inPhase;
      out.quadrature = line_.quadrature;
      break;
    case LineStatus::ZeroQuadrature:
      out.kind = LineKind::Skipped;
      break;
    case LineStatus::NotANumber:
      out.kind = LineKind::Rejected;
      out.warning = format("line %u: the %s value of %d Hz is not a number; skipped", lineNumber_,
                           line_.badField % 2 == 0 ? "in-phase" : "quadrature",
                           header_.frequencies[line_.badField / 2]);
      break;
    }
    return true;
  }

  bool failed() const { return !reader_.error().empty(); }

private:
  TextLineReader &reader_;
  const EmFileHeader &header_;
  bool includeEmData_;
  std::string raw_;
  EmLine line_;
  std::uint64_t lineNumber_ = 1; // the header
};

// The inversion of consecutive samples. Its half-space record and, with reuseSeed, its model carry
// over from sample to sample until restart().
class SampleInverter {
public:
  SampleInverter(const InversionParameters &parameters, std::span<const double> frequencies)
      : parameters_(parameters), geometry_(parameters.geometry()), start_(parameters.startingModel()),
        weights_(parameters.modelWeights()), model_(start_), data_(2 * frequencies.size()),
        dataWeights_(2 * frequencies.size(), 1.0) {
    // data_ holds two entries per frequency, in-phase at even and quadrature at odd indices, with
    // all data weights 1; invert() refills data_ in place and passes sounding_, which is set up
    // from these members here.
    sounding_.sensor.configuration = parameters.configuration();
    sounding_.sensor.geometry = strata::Geometry::fromArray(geometry_.data());
    sounding_.frequencies = frequencies;
    sounding_.data = data_;
    sounding_.dataWeights = dataWeights_;
  }

  // Runs at the start of each block, so a block's results depend only on its own lines, not on the
  // worker that inverts it.
  void restart() {
    record_ = strata::HalfSpaceRecord{};
    model_ = start_;
  }

  void invert(const DataLine &line, LineResult &result) {
    result.hasOutput = false;
    result.warning.clear();
    // Without reuseSeed each sample starts from the starting model; the half-space record still
    // carries over.
    if (!parameters_.reuseSeed) {
      model_ = start_;
    }
    for (std::size_t i = 0; i < line.inPhase.size(); ++i) {
      // usable() turns NaN and readings below 0.01 ppm in size into 0.1: 0.004 and -0.005 both
      // become 0.1, while 0.02 stays.
      data_[2 * i] = usable(line.inPhase[i]);
      data_[2 * i + 1] = usable(line.quadrature[i]);
    }
    strata::InversionResult fit;
    const Clock::time_point begin = Clock::now();
    // Only InvalidInput becomes a per-line warning; any other exception leaves invert() and ends
    // the run.
    try {
      fit = strata::invertSample(sounding_, model_, weights_, record_);
    } catch (const strata::InvalidInput &error) {
      libraryTime_ += Clock::now() - begin;
      result.warning =
          format("line %u: the inversion refused the sample (%s); skipped", line.lineNumber, error.what());
      return;
    }
    libraryTime_ += Clock::now() - begin;

    // Resistivities are model_[0, n) and thicknesses model_[3n, 4n - 1); for n = 3 that is entries
    // 0, 1, 2 and then 9, 10.
    const auto n = static_cast<std::size_t>(parameters_.layerCount);
    result.fitted.clear();
    result.text = line.prefix;
    for (std::size_t i = 0; i < n; ++i) {
      result.fitted.push_back(model_[i]);
      appendFormat(result.text, ", %.3f", model_[i]);
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
      result.fitted.push_back(model_[3 * n + i]);
      appendFormat(result.text, ", %.3f", model_[3 * n + i]);
    }
    // Each line carries its own line end, unlike the conductivity output.
    appendFormat(result.text, ", %.2f\n", fit.fitError);
    result.fitError = fit.fitError;
    result.hasOutput = true;
  }

  std::chrono::nanoseconds libraryTime() const { return libraryTime_; }

private:
  // Readings too small for the logarithmic fit (or not a number) stand in as 0.1 ppm.
  static double usable(double value) { return std::isnan(value) || std::fabs(value) < 0.01 ? 0.1 : value; }

  const InversionParameters &parameters_;
  std::array<double, 5> geometry_;
  std::vector<double> start_;
  std::vector<double> weights_;
  std::vector<double> model_;
  std::vector<double> data_;
  std::vector<double> dataWeights_;
  strata::Sounding sounding_;
  strata::HalfSpaceRecord record_;
  std::chrono::nanoseconds libraryTime_{0};
};

// Writes the lines in input order, counts them, and tells the caller.
class OutputSink {
public:
  OutputSink(TextFileWriter &writer, RunReport &report, std::uint64_t fileSize, std::size_t layerCount,
             const ProgressCallback &progress, const SampleCallback &onSample)
      : writer_(writer), report_(report), layerCount_(layerCount), progress_(progress), onSample_(onSample) {
    state_.fileSize = fileSize;
  }

  // Returns false when the output cannot be written (see writer.error()).
  bool take(const DataLine &line, const LineResult *result) {
    // Every line counts as read whatever its kind, and moves the progress position to its end.
    ++report_.linesRead;
    state_.linesHandled = report_.linesRead;
    state_.bytesConsumed = line.bytesAfter;
    if (line.kind == LineKind::Skipped) {
      ++report_.linesSkipped;
    } else if (line.kind == LineKind::Rejected) {
      reject(line.warning);
    } else if (result == nullptr || !result->hasOutput) {
      reject(result != nullptr ? result->warning : std::string());
    } else {
      if (!writer_.write(result->text)) {
        return false;
      }
      ++report_.linesWritten;
      if (onSample_) {
        InvertedSample sample;
        sample.lineNumber = line.lineNumber;
        sample.abscissa = 0.1 * static_cast<double>(line.lineNumber - 1);
        // The spans point into result->fitted: layerCount resistivities, then layerCount - 1
        // thicknesses; they hold this sample only during the call, since results are reused.
        sample.resistivities = std::span<const double>(result->fitted).first(layerCount_);
        sample.thicknesses = std::span<const double>(result->fitted).subspan(layerCount_);
        sample.fitError = result->fitError;
        onSample_(sample);
      }
    }
    return true;
  }

  // Tells the caller where the run stands; false when it asks to stop. `afterLine` marks the call
  // that follows a line (every 10th of those is due for display).
  bool report(bool afterLine) {
    // Calls after a timed-out wait pass false and never set due; percent is rounded, so 335 of
    // 1000 bytes gives 34.
    state_.due = afterLine && state_.linesHandled % 10 == 0;
    state_.percent = state_.fileSize == 0
                         ? 0
                         : static_cast<int>(std::lround(100.0 * static_cast<double>(state_.bytesConsumed) /
                                                        static_cast<double>(state_.fileSize)));
    return !progress_ || progress_(state_);
  }

private:
  void reject(const std::string &warning) {
    ++report_.linesRejected;
    // A rejected line always counts; an empty warning is just not added.
    if (!warning.empty()) {
      addWarning(report_, warning);
    }
  }

  TextFileWriter &writer_;
  RunReport &report_;
  std::size_t layerCount_;
  const ProgressCallback &progress_;
  const SampleCallback &onSample_;
  RunProgress state_;
};

std::string outputHeader(const EmFileHeader &header, const InversionParameters &parameters) {
  // Must match DataLineSource's prefix choice. For layerCount 3 the header ends in ResLayer_1..3,
  // ThiLayer_1..2 and FitError(%) with a line end.
  std::string text = parameters.includeEmData ? header.dataPrefix : header.leadingPrefix;
  for (int i = 1; i <= parameters.layerCount; ++i) {
    appendFormat(text, ", ResLayer_%d", i);
  }
  for (int i = 1; i < parameters.layerCount; ++i) {
    appendFormat(text, ", ThiLayer_%d", i);
  }
  text += ",FitError(%)\n";
  return text;
}

enum class LoopEnd { InputEnded, Stopped, WriteFailed, ReadFailed };

LoopEnd invertInOrder(DataLineSource &source, SampleInverter &inverter, OutputSink &sink) {
  // One inverter serves the whole file with no restart, so the half-space record and, with
  // reuseSeed, the model run from sample to sample.
  DataLine line;
  LineResult result;
  while (source.next(line)) {
    if (line.kind == LineKind::Sample) {
      inverter.invert(line, result);
    }
    if (!sink.take(line, line.kind == LineKind::Sample ? &result : nullptr)) {
      return LoopEnd::WriteFailed;
    }
    if (!sink.report(true)) {
      return LoopEnd::Stopped;
    }
  }
  // next() returns false at the end of input and on a read error alike; failed() tells them apart.
  return source.failed() ? LoopEnd::ReadFailed : LoopEnd::InputEnded;
}

// Blocks of consecutive lines inverted on worker threads, written in input order by the calling thread.
class BlockPipeline {
public:
  BlockPipeline(const InversionRunSettings &settings, std::span<const double> frequencies)
      : settings_(settings), frequencies_(frequencies) {}

  // Joins the workers even when run() leaves through an exception.
  ~BlockPipeline() { stopWorkers(); }
  BlockPipeline(const BlockPipeline &) = delete;
  BlockPipeline &operator=(const BlockPipeline &) = delete;

  LoopEnd run(DataLineSource &source, OutputSink &sink) {
    for (int i = 0; i < settings_.jobs; ++i) {
      workers_.emplace_back([this] { work(); });
    }
    // At most 2 * jobs + 2 blocks, 10 for 4 jobs, are read ahead of the writer, which bounds
    // memory while keeping the workers supplied.
    const std::size_t maxBlocks = 2 * static_cast<std::size_t>(settings_.jobs) + 2;
    bool inputEnded = false;
    for (;;) {
      while (!inputEnded && queuedBlocks() < maxBlocks) {
        auto block = std::make_unique<Block>();
        block->lines.resize(settings_.linesPerBlock);
        std::size_t count = 0;
        while (count < block->lines.size() && source.next(block->lines[count])) {
          ++count;
        }
        block->lines.resize(count);
        block->results.resize(count);
        // A short block means next() returned false: end of input or a read error.
        inputEnded = count < settings_.linesPerBlock;
        std::lock_guard lock(mutex_);
        // An empty block is not queued; inputComplete_ lets idle workers leave once nothing is
        // unclaimed.
        if (count > 0) {
          unclaimed_.push_back(block.get());
          unwritten_.push_back(std::move(block));
        }
        inputComplete_ = inputEnded;
        workReady_.notify_all();
      }
      // On a read error the run ends at once; lines read but not yet written are dropped.
      if (inputEnded && source.failed()) {
        stopWorkers();
        return LoopEnd::ReadFailed;
      }

      std::unique_lock lock(mutex_);
      // Nothing to write: go back to reading, or end once the input has ended.
      if (unwritten_.empty()) {
        if (inputEnded) {
          break;
        }
        continue;
      }
      Block &head = *unwritten_.front();
      // The 50 ms limit lets the progress callback run, and ask to stop, while a slow sample is
      // still being inverted.
      progressMade_.wait_for(lock, std::chrono::milliseconds(50),
                             [&] { return head.done > writtenInHead_ || head.ended || failure_; });
      if (failure_) {
        lock.unlock();
        stopWorkers();
        // A worker's exception is rethrown on the calling thread after all workers are joined, and
        // runInversion reports it as a failure.
        std::rethrow_exception(failure_);
      }
      // Lines below done are no longer touched by the worker, so they are written without the lock
      // while it carries on.
      const std::size_t done = head.done;
      const bool complete = head.ended && done == head.lines.size();
      lock.unlock();

      const bool linesWritten = done > writtenInHead_;
      while (writtenInHead_ < done) {
        const std::size_t i = writtenInHead_++;
        if (!sink.take(head.lines[i], &head.results[i])) {
          stopWorkers();
          return LoopEnd::WriteFailed;
        }
        if (!sink.report(true)) {
          return finishStopped(sink);
        }
      }
      // A wait that brought no new line still reports, with afterLine false.
      if (!linesWritten && !sink.report(false)) {
        return finishStopped(sink);
      }
      // A block is dropped only when its worker has left it and all its lines are written; that
      // frees room for reading ahead.
      if (complete) {
        lock.lock();
        unwritten_.pop_front();
        writtenInHead_ = 0;
      }
    }
    stopWorkers();
    return LoopEnd::InputEnded;
  }

  std::chrono::nanoseconds libraryTime() const { return libraryTime_; }

private:
  struct Block {
    std::vector<DataLine> lines;
    std::vector<LineResult> results;
    std::size_t done = 0; // lines finished, from the first; guarded by mutex_
    bool ended = false;   // the worker has left the block; guarded by mutex_
  };

  std::size_t queuedBlocks() {
    std::lock_guard lock(mutex_);
    // Counts blocks read but not yet fully written, including those being inverted.
    return unwritten_.size();
  }

  void work() {
    try {
      // Each worker has its own inverter, so no inverter state is shared between threads.
      SampleInverter inverter(settings_.parameters, frequencies_);
      for (;;) {
        Block *block = nullptr;
        {
          std::unique_lock lock(mutex_);
          workReady_.wait(lock, [&] { return stop_ || !unclaimed_.empty() || inputComplete_; });
          // A worker leaves when stopped, or when the input is complete and no block is unclaimed.
          if (stop_ || unclaimed_.empty()) {
            break;
          }
          // Claimed from the front, so blocks are taken in input order.
          block = unclaimed_.front();
          unclaimed_.pop_front();
        }
        inverter.restart();
        std::size_t i = 0;
        for (; i < block->lines.size(); ++i) {
          {
            // Checked before each line, so a stop takes effect within one sample.
            std::lock_guard lock(mutex_);
            if (stop_) {
              break;
            }
          }
          if (block->lines[i].kind == LineKind::Sample) {
            inverter.invert(block->lines[i], block->results[i]);
          }
          std::lock_guard lock(mutex_);
          // done is raised under the lock after the result is stored, so the writer never sees a
          // line without its result.
          block->done = i + 1;
          progressMade_.notify_all();
        }
        std::lock_guard lock(mutex_);
        // Also set after a stop, so the writer's wait ends; done then stays below the block size.
        block->ended = true;
        progressMade_.notify_all();
      }
      std::lock_guard lock(mutex_);
      // Only workers that leave normally add their library time.
      libraryTime_ += inverter.libraryTime();
    } catch (...) {
      std::lock_guard lock(mutex_);
      // Only the first exception is kept; stop_ and both notifications make the other workers and
      // the writer see it.
      if (!failure_) {
        failure_ = std::current_exception();
      }
      stop_ = true;
      progressMade_.notify_all();
      workReady_.notify_all();
    }
  }

  void stopWorkers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    workReady_.notify_all();
    for (std::thread &worker : workers_) {
      // Joined threads are not joinable, so repeated calls, including the destructor's, do nothing
      // more.
      if (worker.joinable()) {
        worker.join();
      }
    }
  }

  // After a stop: every line computed in front of the first one that was not is written, in order.
  LoopEnd finishStopped(OutputSink &sink) {
    // After the join every done is final.
    stopWorkers();
    while (!unwritten_.empty()) {
      Block &head = *unwritten_.front();
      for (; writtenInHead_ < head.done; ++writtenInHead_) {
        if (!sink.take(head.lines[writtenInHead_], &head.results[writtenInHead_])) {
          return LoopEnd::WriteFailed;
        }
      }
      // Writing ends at the first block not fully inverted; finished lines of later blocks are
      // dropped so the output has no gap.
      if (head.done < head.lines.size()) {
        break;
      }
      unwritten_.pop_front();
      writtenInHead_ = 0;
    }
    return LoopEnd::Stopped;
  }

  const InversionRunSettings &settings_;
  std::span<const double> frequencies_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable progressMade_;
  std::deque<std::unique_ptr<Block>> unwritten_; // in input order; the front one is being written
  std::deque<Block *> unclaimed_;                // in input order; not yet taken by a worker
  std::size_t writtenInHead_ = 0;                // lines of the front block already written
  bool inputComplete_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::chrono::nanoseconds libraryTime_{0};
};

} // namespace

RunReport runInversion(const std::string &inputPath, const InversionRunSettings &settings,
                       const ProgressCallback &progress, const SampleCallback &onSample) {
  RunReport report;
  // Set first, so every returned report names the output path.
  report.outputPath = outputPathFor(inputPath, kInversionSuffix);
  try {
    TextLineReader reader;
    EmFileHeader header;
    if (!openRunInput(inputPath, reader, header, report)) {
      return report;
    }
    TextFileWriter writer;
    if (!openRunOutput(inputPath, writer, report)) {
      return report;
    }
    const InversionParameters &parameters = settings.parameters;
    if (!writer.write(outputHeader(header, parameters))) {
      failWriting(writer, report);
      return report;
    }
    const std::vector<double> frequencies(header.frequencies.begin(), header.frequencies.end());
    DataLineSource source(reader, header, parameters.includeEmData);
    OutputSink sink(writer, report, reader.fileSize(), static_cast<std::size_t>(parameters.layerCount),
                    progress, onSample);

    LoopEnd end;
    // A jobs value of 0 or less also takes this single-threaded path.
    if (settings.jobs <= 1) {
      SampleInverter inverter(parameters, frequencies);
      end = invertInOrder(source, inverter, sink);
      report.libraryTime = inverter.libraryTime();
    } else {
      InversionRunSettings checked = settings;
      // With 0 lines per block every read gets nothing and count < 0 never holds, so the pipeline
      // would never see the input end.
      checked.linesPerBlock = std::max<std::size_t>(settings.linesPerBlock, 1);
      BlockPipeline pipeline(checked, frequencies);
      end = pipeline.run(source, sink);
      report.libraryTime = pipeline.libraryTime();
    }

    switch (end) {
    case LoopEnd::WriteFailed:
      failWriting(writer, report);
      return report;
    case LoopEnd::ReadFailed:
      report.outcome = RunOutcome::Failed;
      report.message = format("Error reading file %s!", inputPath);
      report.detail = reader.error();
      return report;
    // A stopped run still commits the lines written so far.
    case LoopEnd::Stopped:
    case LoopEnd::InputEnded:
      break;
    }
    if (!writer.commit()) {
      failWriting(writer, report);
      return report;
    }
    report.outcome = end == LoopEnd::Stopped ? RunOutcome::Stopped : RunOutcome::Completed;
  } catch (const std::bad_alloc &) {
    // bad_alloc is caught first since it derives from std::exception; exceptions rethrown from
    // workers end up in these handlers too.
    report.outcome = RunOutcome::Failed;
    report.message = "Out of memory! Exiting.";
  } catch (const std::exception &error) {
    report.outcome = RunOutcome::Failed;
    report.message = format("Inversion failed: %s", error.what());
  }
  return report;
}

} // namespace tul::layerfit
