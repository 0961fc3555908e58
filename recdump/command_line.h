// The recdump command line: switches, their values, the help text and the texts of the return codes
// that go to Recdump.log.
//
// Arguments are taken one by one. An argument starting with '-' or '/' is a switch (its name, without
// that character, matched without regard to case); any other argument is the value of the switch before
// it. Two adaptations keep paths and numbers usable: an argument starting with '/' that names no switch
// is a value (an absolute path, "/I /data/x.cap"), and so is one starting with '-' followed by a digit
// or a point (a negative coordinate, "/LX -250"). A switch that takes a value is reset to its default
// when given, and the value after it sets it (floats and integers read as the C library's atof and
// atol read them, so "/LH" alone leaves horizontal unset). Every other switch, and a value after a
// switch that takes none, is an invalid parameter: code 10 with "..ERROR(10): Invalid parameter " and
// the argument, lower-cased, on a line of the error text.
//
// Besides the switches of the help text, two stand in for the parameters dialog until it exists:
// /AUX n chooses how data of AUX ports other than 1 and 4 is exported (0 magnetometer, 1 spectrometer,
// 2 text, the default, 3 binary) and /NS marks the sensor as not synchronised to GPS.
#pragma once

#include "recdump/capture_export.h"

#include <string>
#include <vector>

namespace tul {

struct RecdumpCommandLine {
  int code = 0;          // 0, or 10 for an invalid parameter
  bool help = false;     // /H or /?
  std::string errorText; // the log text of the invalid parameters
  ExportOptions options;
};

RecdumpCommandLine parseRecdumpCommandLine(const std::vector<std::string> &arguments);

// The help text, exactly as the program has always shown it (lines separated by '\n', no final one).
std::string recdumpHelpText();

// The log text of a return code ("..ERROR(20): Inputfile not found\n"); empty for 0 and 10 (whose text
// names the argument).
std::string recdumpReturnCodeText(int code);

// The command line as one text, for the log: arguments separated by blanks, quoted when they hold a
// blank or are empty.
std::string recdumpCommandLineText(const std::vector<std::string> &argv);

} // namespace tul
