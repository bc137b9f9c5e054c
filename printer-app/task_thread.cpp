#include "task_thread.h"

namespace printer_app {

// The thread is the last member: it is stopped and joined before the queue
// and its locks go.
TaskThread::~TaskThread() = default;

bool TaskThread::Post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  wake_.notify_one();
  return true;
}

void TaskThread::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void TaskThread::Drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return tasks_.empty() && !running_; });
}

void TaskThread::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (wake_.wait(lock, stop, [this] { return !tasks_.empty(); }) && !stop.stop_requested()) {
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    lock.unlock();
    task();
    lock.lock();
    running_ = false;
    if (tasks_.empty()) idle_.notify_all();
  }
  // Stopped: what was not run is dropped.
  tasks_.clear();
  idle_.notify_all();
}

}  // namespace printer_app
