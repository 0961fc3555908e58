#include "platform/message_loop.h"

#include <climits>

namespace tul {

namespace {

// The hand-shake between a sending thread and the loop. The message either runs (ran) or is dropped
// unrun; either way done is set exactly once, so the sender never waits for a message that is gone.
struct SendState {
  enum class Stage { Pending, Running, Finished, Withdrawn };
  std::mutex mutex;
  Stage stage = Stage::Pending;
  bool ran = false;
  Event done{Event::Reset::Manual};
};

// Lives inside the queued message; when the message is destroyed without having run (dropped by
// shutdown), it releases the sender.
struct SendGuard {
  std::shared_ptr<SendState> state;
  MessageLoop::Message message;
  ~SendGuard() {
    std::lock_guard lock(state->mutex);
    if (state->stage == SendState::Stage::Pending) {
      state->stage = SendState::Stage::Withdrawn;
      state->done.set();
    }
  }
};

} // namespace

MessageLoop::MessageLoop() : loopThread_(std::this_thread::get_id()) {
}

MessageLoop::~MessageLoop() {
  shutdown();
}

void MessageLoop::bindToCurrentThread() {
  loopThread_ = std::this_thread::get_id();
}

void MessageLoop::post(Message message) {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) {
      return;
    }
    queue_.push_back(std::move(message));
  }
  wake_.set();
}

bool MessageLoop::send(Message message, Waitable *cancel) {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) {
      return false;
    }
  }
  if (isLoopThread()) {
    message();
    return true;
  }
  auto state = std::make_shared<SendState>();
  auto guard = std::make_shared<SendGuard>();
  guard->state = state;
  guard->message = std::move(message);
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) {
      return false;
    }
    queue_.push_back([guard] {
      {
        std::lock_guard stageLock(guard->state->mutex);
        if (guard->state->stage != SendState::Stage::Pending) {
          return; // the sender gave up before the message was reached
        }
        guard->state->stage = SendState::Stage::Running;
      }
      guard->message();
      std::lock_guard stageLock(guard->state->mutex);
      guard->state->stage = SendState::Stage::Finished;
      guard->state->ran = true;
      guard->state->done.set();
    });
  }
  guard.reset(); // the queue holds the only reference now, so dropping the queue releases us
  wake_.set();

  const int woke =
      cancel != nullptr ? waitAny({&state->done, cancel}, WaitForever) : waitAny({&state->done}, WaitForever);
  if (woke != 0) {
    std::lock_guard lock(state->mutex);
    if (state->stage == SendState::Stage::Pending) {
      state->stage = SendState::Stage::Withdrawn;
      return false;
    }
  }
  // Running or finished: a message that has started is always let finish.
  waitFor(state->done, WaitForever);
  std::lock_guard lock(state->mutex);
  return state->ran;
}

void MessageLoop::setTimer(const void *owner, int id, int intervalMs, Message onTick) {
  const auto interval = std::chrono::milliseconds(intervalMs < 1 ? 1 : intervalMs);
  {
    std::lock_guard lock(mutex_);
    timers_[{owner, id}] = Timer{interval, std::chrono::steady_clock::now() + interval,
                                 std::make_shared<Message>(std::move(onTick))};
  }
  wake_.set(); // a loop thread waiting for a later timer must recompute its wait
}

void MessageLoop::killTimer(const void *owner, int id) {
  std::lock_guard lock(mutex_);
  timers_.erase({owner, id});
}

bool MessageLoop::timerRunning(const void *owner, int id) const {
  std::lock_guard lock(mutex_);
  return timers_.count({owner, id}) != 0;
}

bool MessageLoop::runOneMessage() {
  Message message;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      return false;
    }
    message = std::move(queue_.front());
    queue_.pop_front();
  }
  message();
  return true;
}

bool MessageLoop::runDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<TimerKey, std::shared_ptr<Message>>> due;
  {
    std::lock_guard lock(mutex_);
    for (auto &[key, timer] : timers_) {
      if (timer.due <= now) {
        due.emplace_back(key, timer.onTick);
        timer.due = now + timer.interval;
      }
    }
  }
  for (auto &[key, onTick] : due) {
    {
      // A tick handler may kill or restart another due timer: run only what is still set as it was.
      std::lock_guard lock(mutex_);
      auto it = timers_.find(key);
      if (it == timers_.end() || it->second.onTick != onTick) {
        continue;
      }
    }
    (*onTick)();
  }
  return !due.empty();
}

int MessageLoop::millisecondsToNextTimer() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) {
    return INT_MAX;
  }
  auto next = timers_.begin()->second.due;
  for (const auto &entry : timers_) {
    next = std::min(next, entry.second.due);
  }
  return millisecondsUntil(next);
}

bool MessageLoop::runPending() {
  bool any = runDueTimers();
  // Only the messages queued now: messages posted by these handlers wait for the next round, so a
  // handler that posts itself cannot keep this call from returning.
  size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = queue_.size();
  }
  for (size_t k = 0; k < count && !quitRequested(); ++k) {
    any = runOneMessage() || any;
  }
  return any;
}

void MessageLoop::runUntil(std::chrono::steady_clock::time_point deadline, bool forever) {
  while (!quitRequested()) {
    runPending();
    if (quitRequested()) {
      return;
    }
    int wait = millisecondsToNextTimer();
    if (!forever) {
      const int left = millisecondsUntil(deadline);
      if (left == 0) {
        return;
      }
      wait = std::min(wait, left);
    }
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        continue;
      }
    }
    waitAny({&wake_}, wait == INT_MAX ? WaitForever : wait);
  }
}

void MessageLoop::run() {
  runUntil({}, true);
  std::lock_guard lock(mutex_);
  quit_ = false;
}

void MessageLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.set();
}

bool MessageLoop::quitRequested() const {
  std::lock_guard lock(mutex_);
  return quit_ || shutdown_;
}

void MessageLoop::pumpFor(int ms) {
  runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), false);
}

void MessageLoop::shutdown() {
  std::deque<Message> dropped;
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
    dropped.swap(queue_);
    timers_.clear();
  }
  dropped.clear(); // outside the lock: releasing senders must not wait on us
  wake_.set();
}

} // namespace tul
