// Waitable objects for the hand-over between threads: events (manual and auto reset), counting
// semaphores, and a wait on several of them with a time-out. Each is an eventfd, so a wait is one
// poll() and the same objects can sit beside file descriptors (a serial device) in one wait.
//
// Callers may rely on:
//  - set() on an event wakes every waiter of a manual-reset event and exactly one waiter of an
//    auto-reset event (the one whose wait returns it); setting a set event changes nothing;
//  - release(n) on a semaphore lets n waits through, counting is never lost;
//  - waitAny() returns the index of the first object that was signalled (an auto-reset event or a
//    semaphore is taken by that wait), WaitTimeout, or WaitFailed when the objects cannot be waited on.
// Objects are not copyable; they may be shared between threads by reference.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <thread>

namespace tul {

class Waitable {
public:
  Waitable(const Waitable &) = delete;
  Waitable &operator=(const Waitable &) = delete;
  virtual ~Waitable();

  // The descriptor that becomes readable when the object is signalled (for poll loops).
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Called by waitAny when fd() polled readable: takes the signal when this kind of object is
  // consumed by a wait. Returns false when another waiter took it first.
  virtual bool take() = 0;

protected:
  explicit Waitable(unsigned flags);
  int fd_ = -1;
};

class Event final : public Waitable {
public:
  enum class Reset { Manual, Auto };
  explicit Event(Reset reset, bool initiallySet = false);

  void set();
  void reset();
  bool isSet() const;
  bool take() override;

private:
  Reset reset_;
};

class Semaphore final : public Waitable {
public:
  explicit Semaphore(uint32_t initialCount = 0);
  void release(uint32_t count = 1);
  bool take() override;
};

inline constexpr int WaitTimeout = -1;
inline constexpr int WaitFailed = -2;
inline constexpr int WaitForever = -1; // as a time-out in milliseconds

// Waits until one of the objects is signalled or timeoutMs (WaitForever: no limit) has passed.
int waitAny(std::span<Waitable *const> objects, int timeoutMs);
inline int waitAny(std::initializer_list<Waitable *> objects, int timeoutMs) {
  return waitAny(std::span<Waitable *const>(objects.begin(), objects.size()), timeoutMs);
}
inline bool waitFor(Waitable &object, int timeoutMs) {
  return waitAny({&object}, timeoutMs) == 0;
}

// Milliseconds left until a deadline, clamped to [0, INT_MAX]; for loops that wait repeatedly.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline);

// Thread priorities where the operating system allows them. TimeCritical asks for a real-time
// scheduling class; without the privilege the thread keeps its normal priority and the call says so.
enum class ThreadPriority { Normal, AboveNormal, TimeCritical };
bool setThreadPriority(std::thread &thread, ThreadPriority priority);
// Names a thread for debuggers and `top -H` (at most 15 characters are kept).
void setThreadName(std::thread &thread, const char *name);

} // namespace tul
