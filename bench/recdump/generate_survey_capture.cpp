// Writes a generated GPS-survey capture of at least the given size (MB) for timing the recdump program:
//   generate_survey_capture 100 /tmp/survey.cap
#include "common/io/text_file.h"
#include "survey_capture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: generate_survey_capture MEGABYTES PATH\n");
    return 2;
  }
  const auto capture = tul::bench::makeSurveyCapture(static_cast<size_t>(std::atoi(argv[1])) << 20);
  std::string error;
  if (!tul::writeFileAtomically(
          argv[2], std::string_view(reinterpret_cast<const char *>(capture.data()), capture.size()), false,
          &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%zu bytes in %s\n", capture.size(), argv[2]);
  return 0;
}
