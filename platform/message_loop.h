// The message loop of an owner thread: the one thread that owns a program's state (main frame,
// document, command queue) runs its messages and timers here, and other threads reach that state only
// by handing it messages.
//
// Messages are typed at the edges: a component that talks to an owner defines one small struct per
// kind of message, named for what happened, and hands the owner a callable that carries that struct
// (its payload owned by the message). The loop itself only runs callables, in the order they arrived.
//
// Callers may rely on:
//  - post() from any thread queues a message; messages run on the loop thread in arrival order;
//  - send() runs a message on the loop thread and returns only once it has run; from the loop thread
//    itself it runs at once. A send can be cancelled by an event (a stop event of the sending thread):
//    it then returns false and the message never runs, so a thread that is being stopped is never
//    kept waiting for a busy owner;
//  - timers are identified by an owner pointer and a number, repeat every interval until killed, and
//    run on the loop thread like messages; setting a running timer again restarts it;
//  - pumpFor(ms) runs messages and timers for that long, also from inside a message (the short waits
//    that keep messages running);
//  - wakeFd() becomes readable whenever a message is queued, so another event loop (the Qt front end)
//    can drive this one by calling runPending() when it fires.
// After shutdown() every waiting and later send returns false and nothing more runs.
#pragma once

#include "platform/sync.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tul {

class MessageLoop {
public:
  using Message = std::function<void()>;

  // The constructing thread becomes the loop thread.
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop &) = delete;
  MessageLoop &operator=(const MessageLoop &) = delete;

  // Makes the calling thread the loop thread (for a loop created on one thread and run on another).
  void bindToCurrentThread();
  bool isLoopThread() const { return std::this_thread::get_id() == loopThread_; }

  void post(Message message);
  bool send(Message message, Waitable *cancel = nullptr);

  // Timers: onTick runs on the loop thread every intervalMs (at least 1) until killTimer.
  void setTimer(const void *owner, int id, int intervalMs, Message onTick);
  void killTimer(const void *owner, int id);
  bool timerRunning(const void *owner, int id) const;

  // Runs messages and timers until quit().
  void run();
  void quit();
  bool quitRequested() const;
  // Runs messages and timers for ms milliseconds (returns early when quit() is called).
  void pumpFor(int ms);
  // Runs the messages that are queued and the timers that are due, without waiting. Returns whether
  // anything ran.
  bool runPending();
  int wakeFd() const { return wake_.fd(); }

  // Stops the loop for good: queued messages are dropped (their senders get false).
  void shutdown();

private:
  struct Timer {
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point due;
    std::shared_ptr<Message> onTick;
  };
  using TimerKey = std::pair<const void *, int>;

  bool runOneMessage();
  bool runDueTimers();
  int millisecondsToNextTimer() const;
  void runUntil(std::chrono::steady_clock::time_point deadline, bool forever);

  std::thread::id loopThread_;
  mutable std::mutex mutex_;
  std::deque<Message> queue_;
  std::map<TimerKey, Timer> timers_;
  bool quit_ = false;
  bool shutdown_ = false;
  Event wake_{Event::Reset::Auto};
};

} // namespace tul
