// Bounded writes of a job's output to a printer's connection.
#include "output_watch.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace printer_app {

std::string StallLimitText(int seconds) {
  return "The printer took no data for " + std::to_string(seconds) +
         " seconds (printer-stall-limit); the job was stopped";
}

OutputWatch::OutputWatch(std::chrono::milliseconds stall, std::function<bool()> stopped,
                         std::chrono::milliseconds drain)
    : stall_(stall), drain_(drain), stopped_(std::move(stopped)) {}

// Whole seconds by truncation: a limit of 1500 ms gives 1.
int OutputWatch::stallSeconds() const {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(stall_).count());
}

void OutputWatch::Stop() {
  Clock::rep expected = kNotStopped;
  // The exchange succeeds only while stopAt_ still holds kNotStopped, so a repeated Stop cannot
  // push the end of the drain time back.
  stopAt_.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
}

bool OutputWatch::Stopping() {
  // The callback is asked only until it first returns true; from then on stopAt_ alone answers.
  if (stopAt_.load() == kNotStopped && stopped_ && stopped_()) Stop();
  return stopAt_.load() != kNotStopped;
}

bool OutputWatch::End(OutputEnd why, int error) {
  OutputEnd expected = OutputEnd::kNone;
  // The first reason stays; a later call changes only errno.
  ended_.compare_exchange_strong(expected, why);
  errno = error;
  return false;
}

bool OutputWatch::Write(int fd, std::span<const std::uint8_t> bytes) {
  if (ended_.load() != OutputEnd::kNone) {
    // An output that ended with kFailed also gives ECANCELED here, not the first error.
    errno = ended_.load() == OutputEnd::kStalled ? ETIMEDOUT : ECANCELED;
    return false;
  }
  // The stall time starts afresh with each Write, so pauses between writes do not count.
  Clock::time_point lastTaken = Clock::now();
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      lastTaken = Clock::now();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return End(OutputEnd::kFailed, errno);
    // The printer's side is full: wait for room a slice at a time, looking
    // at the job and the clocks in between.
    const Clock::time_point now = Clock::now();
    // Tested only when send took nothing. With a stop at 10 s and a drain of 5 s, the first such
    // look from 15 s on ends the output, as kStopped even if the stall limit is also reached.
    if (Stopping() && now >= Clock::time_point(Clock::duration(stopAt_.load())) + drain_) {
      return End(OutputEnd::kStopped, ECANCELED);
    }
    if (stall_.count() > 0 && now - lastTaken >= stall_) return End(OutputEnd::kStalled, ETIMEDOUT);
    pollfd polled{fd, POLLOUT, 0};
    // Timeout, readiness and EINTR all lead back to send, which reports any socket error.
    if (::poll(&polled, 1, static_cast<int>(kSlice.count())) < 0 && errno != EINTR) {
      return End(OutputEnd::kFailed, errno);
    }
  }
  return true;
}

}  // namespace printer_app
