// The processes of one job and the wrapper's watch over them.
#include "job_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "write_all.h"

namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaddset(&set, sig);
  return set;
}

// A child of the pipeline and when it is due to be killed.
struct Watched {
  std::optional<Child> child;
  std::chrono::steady_clock::time_point killAt = std::chrono::steady_clock::time_point::max();

  bool Running() const { return child && !child->WaitStatus(); }
  void Reap() {
    if (child) child->Poll();
  }
  void Terminate(std::chrono::seconds grace) {
    if (!Running()) return;
    child->Signal(SIGTERM);
    killAt = std::min(killAt, std::chrono::steady_clock::now() + grace);
  }
  void KillIfDue(std::chrono::steady_clock::time_point now) {
    if (Running() && now >= killAt) child->Signal(SIGKILL);
  }
  // A process that could not be started counts as one that could not run.
  ProcessEnd End() const {
    return child ? ProcessEnd::FromWaitStatus(*child->WaitStatus()) : ProcessEnd{true, 127, 0};
  }
};

// Starts one process of the pipeline; one that cannot start is reported.
void Start(Watched& watched, Child::Launch& launch) {
  // The cancel signals reach the whole process group; only the wrapper
  // answers them.
  launch.inheritEnvironment = true;
  launch.ignoredSignals = {SIGHUP, SIGINT, SIGQUIT};
  std::string error;
  if (auto child = Child::Spawn(launch, error)) {
    watched.child.emplace(std::move(*child));
  } else {
    const std::string name = launch.argv.empty() ? std::string() : launch.argv[0];
    WriteAll(2, "ostrel-lprng-filter: cannot run " + name + "\n");
  }
}

}  // namespace

SignalWatch::SignalWatch() {
  const sigset_t set = WatchedSignals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  fd_ = UniqueFd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

bool SignalWatch::TakeCancel() {
  bool cancel = false;
  signalfd_siginfo info;
  while (::read(fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo != SIGCHLD) cancel = true;
  }
  return cancel;
}

bool CopyUntilCancel(int from, int to, SignalWatch& signals, bool* pCancelled) {
  std::uint8_t buffer[64 * 1024];
  while (true) {
    pollfd fds[2] = {{from, POLLIN, 0}, {signals.Fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0 && signals.TakeCancel()) {
      *pCancelled = true;
      return false;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, std::span(buffer, static_cast<std::size_t>(n)))) return false;
  }
}

PipelineEnd RunPipeline(Child::Launch ghostscript, Child::Launch filter, SignalWatch& signals,
                        void (*onCancel)(), std::chrono::seconds grace) {
  PipelineEnd end;
  auto pages = Pipe::Make();
  auto errors = Pipe::Make();
  if (!pages || !errors) {
    end.ghostscript.status = end.filter.status = 127;
    end.ghostscript.exited = end.filter.exited = true;
    return end;
  }
  UniqueFd& errorsRead = errors->read;
  ::fcntl(errorsRead.Get(), F_SETFL, O_NONBLOCK);

  // A cancel before the processes start ends the job with nothing printed.
  if (signals.TakeCancel()) {
    end.cancelled = true;
    onCancel();
    return end;
  }

  ghostscript.stdoutFd = pages->write.Get();
  ghostscript.stderrFd = STDERR_FILENO;
  filter.stdinFd = pages->read.Get();
  filter.stdoutFd = STDOUT_FILENO;
  filter.stderrFd = errors->write.Get();
  // A Ghostscript that cannot start leaves the filter without pages: it ends
  // the job with its own words.
  Watched gs, rf;
  Start(gs, ghostscript);
  Start(rf, filter);
  // Only the children hold the pipes now: each side sees the other's end.
  pages->read.Close();
  pages->write.Close();
  errors->write.Close();
  if (!rf.Running()) gs.Terminate(grace);

  bool gsStopped = false;
  char buffer[4096];
  while (gs.Running() || rf.Running() || errorsRead.Valid()) {
    const auto now = std::chrono::steady_clock::now();
    gs.KillIfDue(now);
    rf.KillIfDue(now);
    pollfd fds[2] = {{signals.Fd(), POLLIN, 0}, {errorsRead.Get(), POLLIN, 0}};
    // The timeout bounds every wait: kills fall due even without an event.
    const int ready = ::poll(fds, errorsRead.Get() >= 0 ? 2 : 1, 200);
    if (ready < 0 && errno != EINTR) ::usleep(200 * 1000);
    if (signals.TakeCancel() && !end.cancelled) {
      end.cancelled = true;
      onCancel();
      // rasterfilter ends the page and the job; Ghostscript has nothing more to say.
      rf.Terminate(grace);
      gs.Terminate(grace);
    }
    if (errorsRead.Get() >= 0 && fds[1].revents != 0) {
      const ssize_t n = ::read(errorsRead.Get(), buffer, sizeof buffer);
      if (n > 0) {
        WriteAll(2, std::string_view(buffer, static_cast<std::size_t>(n)));
        end.messages.Take(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        errorsRead.Close();
      }
    }
    gs.Reap();
    rf.Reap();
    // Should rasterfilter end early, Ghostscript must not go on alone.
    if (!rf.Running() && gs.Running() && !gsStopped) {
      gsStopped = true;
      gs.Terminate(grace);
    }
    // The error pipe of a filter that has ended is drained, not waited for.
    if (!rf.Running() && !gs.Running() && errorsRead.Valid() && ready == 0) errorsRead.Close();
  }
  end.messages.Finish();
  end.ghostscript = gs.End();
  end.filter = rf.End();
  return end;
}
