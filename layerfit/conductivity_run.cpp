/*
 * Maps sensor names and configuration codes to preset rows and converts one EM data file with
 * libtrc.so. runConductivity reads the header through openRunInput, prepares the library once with
 * PrepareTRC and then opens the output. It then passes each accepted sample to ProcessTRC in input
 * order, writes its line, and reports progress after every input line. Counts, warnings, library
 * time and the outcome collect in the returned RunReport.
 */
#include "layerfit/conductivity_run.h"

#include "common/io/number_format.h"
#include "layerfit/run_files.h"
#include "trc/trc.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <vector>

namespace tul::layerfit {

namespace {

using Clock = std::chrono::steady_clock;

// Row i is the preset of radio index i, matching presetIndexFor; each code appears once, so
// presetIndexForCode finds at most one row.
constexpr std::array<ConductivityPreset, 4> kPresets = {{
    {21, 1.0F, 1.66F},
    {22, 1.0F, 1.66F},
    {3, 0.2F, 0.2F},
    {5, 0.5F, 2.0F},
}};

// The folder of the running program, with its separator at the end.
std::string programDirectory() {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If /proc/self/exe cannot be resolved, the current folder "./" is used.
  if (ec) {
    return "./";
  }
  std::string folder = executable.parent_path().string();
  if (folder.empty() || folder.back() != '/') {
    folder += '/';
  }
  return folder;
}

// The library takes single-precision readings.
bool fitsFloat(double value) {
  // NaN passes and reaches the library as a float NaN; infinities and finite values beyond the
  // float range fail.
  return std::isnan(value) || std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

} // namespace

ConductivityPreset conductivityPreset(int index) {
  // Indices outside 0..3 fall back to row 0, so index 7 gives code 21.
  return kPresets[static_cast<std::size_t>(index >= 0 && index < 4 ? index : 0)];
}

int presetIndexFor(SensorModel sensor) {
  switch (sensor) {
  case SensorModel::TUL3:
    return 2;
  case SensorModel::TUL5:
    return 3;
  default:
    return 0;
  }
}

std::optional<int> presetIndexForCode(int configurationCode) {
  for (std::size_t i = 0; i < kPresets.size(); ++i) {
    if (kPresets[i].configurationCode == configurationCode) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

std::optional<SensorModel> sensorModelNamed(std::string_view name) {
  std::string upper(name);
  // Only ASCII letters are upper-cased: "tul5" gives TUL5, while "TUL 5" gives nullopt.
  for (char &c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (upper == "TUL2") {
    return SensorModel::TUL2;
  }
  if (upper == "TUL3") {
    return SensorModel::TUL3;
  }
  if (upper == "TUL5") {
    return SensorModel::TUL5;
  }
  return std::nullopt;
}

RunReport runConductivity(const std::string &inputPath, const ConductivityRunSettings &settings,
                          const ProgressCallback &progress, const ConductivitySampleCallback &onSample) {
  RunReport report;
  report.outputPath = outputPathFor(inputPath, kConductivitySuffix);
  try {
    TextLineReader reader;
    EmFileHeader header;
    if (!openRunInput(inputPath, reader, header, report)) {
      return report;
    }
    const std::size_t count = header.frequencies.size();
    std::vector<float> frequencies(header.frequencies.begin(), header.frequencies.end());
    const std::string folder = programDirectory();
    // A zero result ends the run before openRunOutput is called; the separation is passed twice
    // and the folder is the program's own.
    if (PrepareTRC(settings.configurationCode, settings.height, settings.separation, settings.separation,
                   static_cast<int>(count), frequencies.data(), folder.c_str(),
                   settings.skipEnds ? 1 : 0) == 0) {
      report.outcome = RunOutcome::Failed;
      report.message = "Error opening file!";
      report.detail = "the conductivity library cannot use these sensor settings and frequencies";
      return report;
    }
    TextFileWriter writer;
    if (!openRunOutput(inputPath, writer, report)) {
      return report;
    }
    // The header gets no line end; each sample line begins with one, so the file ends without one.
    std::string text = header.dataPrefix;
    for (int f : header.frequencies) {
      appendFormat(text, ",EC%dHz[mS/m]", f);
    }
    text += ",TotalEC[mS/m]";
    for (int f : header.frequencies) {
      appendFormat(text, ",MSusc%dHz[1/1000]", f);
    }
    if (!writer.write(text)) {
      failWriting(writer, report);
      return report;
    }

    std::vector<float> inPhase(count);
    std::vector<float> quadrature(count);
    std::vector<float> conductivity(count);
    std::vector<float> susceptibility(count);
    std::string raw;
    EmLine line;
    RunProgress state;
    state.fileSize = reader.fileSize();
    // 1 is the header, so the first data line is number 2.
    std::uint64_t lineNumber = 1;
    bool stopped = false;
    while (reader.next(raw)) {
      ++lineNumber;
      ++report.linesRead;
      if (reader.truncated()) {
        ++report.linesRejected;
        addWarning(report, format("line %u is longer than %u bytes; skipped", lineNumber, kMaxLineLength));
      } else {
        const LineStatus status = parseEmLine(raw, header, line);
        bool zero = status == LineStatus::ZeroQuadrature;
        bool outOfRange = false;
        // outOfRange is sticky: from the first reading that fails fitsFloat on, all readings of
        // the line become 0, and such a zero quadrature also sets zero.
        for (std::size_t i = 0; i < count; ++i) {
          outOfRange = outOfRange || !fitsFloat(line.inPhase[i]) || !fitsFloat(line.quadrature[i]);
          inPhase[i] = outOfRange ? 0.0F : static_cast<float>(line.inPhase[i]);
          quadrature[i] = outOfRange ? 0.0F : static_cast<float>(line.quadrature[i]);
          zero = zero || quadrature[i] == 0.0F;
        }
        // Order matters: an out-of-range Sample and a NotANumber line are rejected with a warning
        // (badField 3 names the quadrature of the second frequency), while a zero or missing
        // quadrature, even one zeroed above, only counts as skipped.
        if (outOfRange && status == LineStatus::Sample) {
          ++report.linesRejected;
          addWarning(report, format("line %u: a reading is too large for the conductivity library; skipped",
                                    lineNumber));
        } else if (status == LineStatus::NotANumber) {
          ++report.linesRejected;
          addWarning(report, format("line %u: the %s value of %d Hz is not a number; skipped", lineNumber,
                                    line.badField % 2 == 0 ? "in-phase" : "quadrature",
                                    header.frequencies[line.badField / 2]));
        } else if (zero) {
          ++report.linesSkipped;
        } else {
          const Clock::time_point begin = Clock::now();
          const float total = ProcessTRC(static_cast<int>(count), inPhase.data(), quadrature.data(),
                                         conductivity.data(), susceptibility.data());
          report.libraryTime += Clock::now() - begin;
          text.assign("\n");
          text.append(line.withData());
          for (std::size_t i = 0; i < count; ++i) {
            // Values are written times 1000; the blank flag of "% 12.5e" keeps a sign position for
            // positive numbers.
            appendFormat(text, ",% 12.5e", 1000.0 * static_cast<double>(conductivity[i]));
          }
          appendFormat(text, ",% 12.5e", 1000.0 * static_cast<double>(total));
          for (std::size_t i = 0; i < count; ++i) {
            appendFormat(text, ",% 12.5e", 1000.0 * static_cast<double>(susceptibility[i]));
          }
          if (!writer.write(text)) {
            failWriting(writer, report);
            return report;
          }
          ++report.linesWritten;
          if (onSample) {
            // Scaled only after the line is written; the spans point into buffers the next sample
            // overwrites, so they hold this sample only during the call.
            for (std::size_t i = 0; i < count; ++i) {
              conductivity[i] *= 1000.0F;
              susceptibility[i] *= 1000.0F;
            }
            ConductivitySample sample;
            sample.lineNumber = lineNumber;
            sample.abscissa = 0.1 * static_cast<double>(lineNumber - 1);
            sample.conductivity = conductivity;
            sample.susceptibility = susceptibility;
            sample.totalConductivity = 1000.0 * static_cast<double>(total);
            onSample(sample);
          }
        }
      }
      state.linesHandled = report.linesRead;
      state.bytesConsumed = reader.bytesRead();
      // Percent truncates, and due is set on every 10th line read, whatever became of the line.
      state.percent = state.fileSize == 0 ? 0 : static_cast<int>(100 * state.bytesConsumed / state.fileSize);
      state.due = state.linesHandled % 10 == 0;
      // A false return stops reading; the lines written so far are still committed below, with
      // outcome Stopped.
      if (progress && !progress(state)) {
        stopped = true;
        break;
      }
    }
    // A read error counts only when the run was not stopped, and the output is then not committed.
    if (!stopped && !reader.error().empty()) {
      report.outcome = RunOutcome::Failed;
      report.message = format("Error reading file %s!", inputPath);
      report.detail = reader.error();
      return report;
    }
    if (!writer.commit()) {
      failWriting(writer, report);
      return report;
    }
    report.outcome = stopped ? RunOutcome::Stopped : RunOutcome::Completed;
  } catch (const std::bad_alloc &) {
    report.outcome = RunOutcome::Failed;
    report.message = "Out of memory! Exiting.";
  } catch (const std::exception &error) {
    report.outcome = RunOutcome::Failed;
    report.message = format("Conductivity run failed: %s", error.what());
  }
  return report;
}

} // namespace tul::layerfit
