#include "platform/sync.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include <poll.h>

namespace tul {

Waitable::Waitable(unsigned flags) : fd_(::eventfd(0, static_cast<int>(flags | EFD_CLOEXEC | EFD_NONBLOCK))) {
}

Waitable::~Waitable() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

namespace {

void addToCounter(int fd, uint64_t n) {
  // The counter cannot overflow in practice (it would need 2^64 - 2 unsignalled sets); EINTR is the
  // only failure worth repeating.
  while (::write(fd, &n, sizeof n) < 0 && errno == EINTR) {
  }
}

bool takeFromCounter(int fd) {
  uint64_t value = 0;
  for (;;) {
    if (::read(fd, &value, sizeof value) == sizeof value) {
      return true;
    }
    if (errno != EINTR) {
      return false; // EAGAIN: another waiter took it
    }
  }
}

} // namespace

Event::Event(Reset reset, bool initiallySet) : Waitable(0), reset_(reset) {
  if (initiallySet) {
    set();
  }
}

void Event::set() {
  addToCounter(fd_, 1);
}

void Event::reset() {
  takeFromCounter(fd_);
}

bool Event::isSet() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool Event::take() {
  // A manual-reset event stays set for every waiter; an auto-reset one is consumed by the wait that
  // sees it. Both kinds keep a counter that may exceed 1 after repeated sets; reading empties it.
  return reset_ == Reset::Manual || takeFromCounter(fd_);
}

Semaphore::Semaphore(uint32_t initialCount) : Waitable(EFD_SEMAPHORE) {
  if (initialCount > 0) {
    release(initialCount);
  }
}

void Semaphore::release(uint32_t count) {
  if (count > 0) {
    addToCounter(fd_, count);
  }
}

bool Semaphore::take() {
  return takeFromCounter(fd_); // EFD_SEMAPHORE: one read takes one count
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

int waitAny(std::span<Waitable *const> objects, int timeoutMs) {
  std::vector<pollfd> fds(objects.size());
  for (size_t k = 0; k < objects.size(); ++k) {
    if (objects[k] == nullptr || !objects[k]->valid()) {
      return WaitFailed;
    }
    fds[k] = {objects[k]->fd(), POLLIN, 0};
  }
  const bool forever = timeoutMs < 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  for (;;) {
    const int wait = forever ? -1 : millisecondsUntil(deadline);
    const int ready = ::poll(fds.data(), fds.size(), wait);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return WaitFailed;
    }
    if (ready == 0) {
      if (!forever && millisecondsUntil(deadline) == 0) {
        return WaitTimeout;
      }
      continue;
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      if ((fds[k].revents & (POLLERR | POLLNVAL)) != 0) {
        return WaitFailed;
      }
      if ((fds[k].revents & POLLIN) != 0 && objects[k]->take()) {
        return static_cast<int>(k);
      }
    }
    // Every ready object was taken by another waiter first: wait again for what is left of the time.
  }
}

bool setThreadPriority(std::thread &thread, ThreadPriority priority) {
  if (priority == ThreadPriority::Normal) {
    return true;
  }
  // A modest real-time level is enough to be scheduled before ordinary work; the top levels are left
  // to the system's own threads, so a runaway thread of ours cannot starve them.
  sched_param param{};
  const int policy = priority == ThreadPriority::TimeCritical ? SCHED_FIFO : SCHED_RR;
  param.sched_priority = sched_get_priority_min(policy) + (priority == ThreadPriority::TimeCritical ? 9 : 0);
  return pthread_setschedparam(thread.native_handle(), policy, &param) == 0;
}

void setThreadName(std::thread &thread, const char *name) {
  char shortName[16] = {};
  for (size_t k = 0; k < sizeof shortName - 1 && name[k] != '\0'; ++k) {
    shortName[k] = name[k];
  }
  pthread_setname_np(thread.native_handle(), shortName);
}

} // namespace tul
