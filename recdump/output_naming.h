// How the exporter names its files. Only the file name part of a path is lower-cased or edited:
// directories keep their names, or the files would land in folders that do not exist.
//  - Output: the output path given, or else the input path; its file name lower-cased, "-d-" replaced
//    by "-xg-" (GPS survey) or "-xr-" (dead reckoning), ".cap" by ".csv", and ".csv" appended when the
//    name still holds none: "survey-d-1.CAP" gives "survey-xg-1.csv".
//  - Side files: "_tul" in the output's file name replaced by the suffix ("_aux", "_gps", "_gpr"), or
//    else the suffix inserted before the name's last '.', or appended to a name without one.
//  - Debug listing: the input's extension (.cap or .gbf, in any case) replaced by "_InH.txt".
#pragma once

#include <string>
#include <string_view>

namespace tul {

enum class ExportInputKind { Capture, SurveyCsv, Other };

// By extension, without regard to case: ".gbf" and ".cap" are captures, ".csv" a survey to re-position.
ExportInputKind exportInputKind(std::string_view path);

std::string exportOutputPath(const std::string &inputPath, const std::string &outputPath, bool deadReckoning);
std::string exportSideFilePath(const std::string &outputPath, std::string_view suffix);
std::string debugListingPath(const std::string &inputPath);

} // namespace tul
