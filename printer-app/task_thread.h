// A thread of the app's own that runs posted calls one after another, once
// the poster has let go of what it holds (pappl_locks.h tells why the app
// needs that).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace printer_app {

class TaskThread {
 public:
  TaskThread() = default;
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;
  /// Stops the thread; calls not yet started are dropped (what they refer
  /// to may be gone by then).
  ~TaskThread();

  /// Queues a call; the thread starts with the first one. False, and the
  /// call is dropped, once the thread is closed: whether it is closed and
  /// the queueing are one step under the queue's lock, so a call is either
  /// taken before Close or refused, never queued behind a Drain that has
  /// returned.
  bool Post(std::function<void()> task);
  /// Refuses every call posted from now on; those taken still run.
  void Close();
  /// Waits until every call taken so far has run (those a running call
  /// posts as well).
  void Drain();

 private:
  void Run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;  ///< a call is being run
  bool closed_ = false;
  std::jthread thread_;
};

}  // namespace printer_app
