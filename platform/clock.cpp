/*
 * Keeps a time of day as an atomic offset added to the steady clock, so it advances smoothly and
 * does not follow changes to the system clock after construction. The offset starts from local
 * time and is replaced by setMsOfDay; msOfDay folds the sum into one day.
 */
#include "platform/clock.h"

#include "common/io/number_format.h"

#include <ctime>

namespace tul {

namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t localMsOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // std::tm holds whole seconds only, so the milliseconds are taken from the system clock count;
  // 13:05:07.250 gives 47,107,250.
  localtime_r(&seconds, &local);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + ms;
}

} // namespace

uint64_t steadyMicroseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

HighResClock::HighResClock() : offsetMs_(localMsOfDay() - steadyMs()) {
}

uint64_t HighResClock::msOfDay() const {
  const int64_t t = (steadyMs() + offsetMs_.load()) % kDayMs;
  // The result always lies within one day; a negative sum is moved up by a day rather than left
  // negative.
  return static_cast<uint64_t>(t < 0 ? t + kDayMs : t);
}

void HighResClock::setMsOfDay(uint32_t ms) {
  // Values beyond a day are folded first, so 90,000,000 sets 3,600,000 (01:00:00.000).
  offsetMs_.store(static_cast<int64_t>(ms % kDayMs) - steadyMs());
}

std::string HighResClock::formatMsOfDay(uint64_t ms) {
  // Wraps a time past midnight into the day before formatting.
  ms %= static_cast<uint64_t>(kDayMs);
  return format("%02u:%02u:%02u.%03u", static_cast<unsigned>(ms / 3600000),
                static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                static_cast<unsigned>(ms % 1000));
}

} // namespace tul
