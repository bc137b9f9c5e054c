// The processes of one job and the wrapper's watch over them.
#include "job_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaddset(&set, sig);
  return set;
}

// Owns a descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.Release();
    }
    return *this;
  }
  ~Fd() { Close(); }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const ChildLaunch& child, char* const* argv, pid_t parent) {
  if (child.deathSignal != 0) ::prctl(PR_SET_PDEATHSIG, child.deathSignal);
  if (::getppid() != parent) ::_exit(127);
  // Descriptor 3 first: its source may be descriptor 0.
  if (child.fd3 >= 0 && ::dup2(child.fd3, 3) < 0) ::_exit(127);
  if (child.stdinFd >= 0 && child.stdinFd != 0 && ::dup2(child.stdinFd, 0) < 0) ::_exit(127);
  if (child.stdoutFd != 1 && ::dup2(child.stdoutFd, 1) < 0) ::_exit(127);
  if (child.stderrFd != 2 && ::dup2(child.stderrFd, 2) < 0) ::_exit(127);
  if (child.fd3 < 0) ::close(3);
  // The cancel signals reach the whole process group; only the wrapper
  // answers them. A signal already pending is dropped by SIG_IGN.
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvp(argv[0], argv);
  static constexpr char kPrefix[] = "ostrel-lprng-filter: cannot run ";
  WriteAllFd(2, kPrefix, sizeof kPrefix - 1);
  WriteAllFd(2, argv[0], std::strlen(argv[0]));
  WriteAllFd(2, "\n", 1);
  ::_exit(127);
}

pid_t StartChild(const ChildLaunch& child) {
  std::vector<char*> argv;
  for (const std::string& arg : child.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) ExecChild(child, argv.data(), parent);
  return pid;
}

struct Child {
  pid_t pid = -1;
  bool running = false;
  int waitStatus = 0;
  std::chrono::steady_clock::time_point killAt = std::chrono::steady_clock::time_point::max();

  void Reap() {
    if (!running) return;
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      running = false;
      waitStatus = status;
    }
  }
  void Terminate(std::chrono::seconds grace) {
    if (!running) return;
    ::kill(pid, SIGTERM);
    killAt = std::min(killAt, std::chrono::steady_clock::now() + grace);
  }
  void KillIfDue(std::chrono::steady_clock::time_point now) {
    if (running && now >= killAt) ::kill(pid, SIGKILL);
  }
};

}  // namespace

bool WriteAllFd(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

SignalWatch::SignalWatch() {
  const sigset_t set = WatchedSignals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

SignalWatch::~SignalWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool SignalWatch::TakeCancel() {
  bool cancel = false;
  signalfd_siginfo info;
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo != SIGCHLD) cancel = true;
  }
  return cancel;
}

bool CopyUntilCancel(int from, int to, SignalWatch& signals, bool* pCancelled) {
  char buffer[64 * 1024];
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
    if (!WriteAllFd(to, buffer, static_cast<std::size_t>(n))) return false;
  }
}

PipelineEnd RunPipeline(ChildLaunch ghostscript, ChildLaunch filter, SignalWatch& signals,
                        void (*onCancel)(), std::chrono::seconds grace) {
  PipelineEnd end;
  int pages[2];
  int errors[2];
  if (::pipe2(pages, O_CLOEXEC) != 0) {
    end.ghostscript.status = end.filter.status = 127;
    end.ghostscript.exited = end.filter.exited = true;
    return end;
  }
  Fd pagesRead(pages[0]), pagesWrite(pages[1]);
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    end.ghostscript.status = end.filter.status = 127;
    end.ghostscript.exited = end.filter.exited = true;
    return end;
  }
  Fd errorsRead(errors[0]), errorsWrite(errors[1]);
  ::fcntl(errorsRead.Get(), F_SETFL, O_NONBLOCK);

  // A cancel before the processes start ends the job with nothing printed.
  if (signals.TakeCancel()) {
    end.cancelled = true;
    onCancel();
    return end;
  }

  ghostscript.stdoutFd = pagesWrite.Get();
  filter.stdinFd = pagesRead.Get();
  filter.stderrFd = errorsWrite.Get();
  Child gs, rf;
  gs.pid = StartChild(ghostscript);
  gs.running = gs.pid > 0;
  if (gs.running) {
    rf.pid = StartChild(filter);
    rf.running = rf.pid > 0;
  }
  // Only the children hold the pipes now: each side sees the other's end.
  pagesRead.Close();
  pagesWrite.Close();
  errorsWrite.Close();
  if (!rf.running) gs.Terminate(grace);

  bool gsStopped = false;
  char buffer[4096];
  while (gs.running || rf.running || errorsRead.Get() >= 0) {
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
        WriteAllFd(2, buffer, static_cast<std::size_t>(n));
        end.messages.Take(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        errorsRead.Close();
      }
    }
    gs.Reap();
    rf.Reap();
    // Should rasterfilter end early, Ghostscript must not go on alone.
    if (!rf.running && gs.running && !gsStopped) {
      gsStopped = true;
      gs.Terminate(grace);
    }
    // The error pipe of a filter that has ended is drained, not waited for.
    if (!rf.running && !gs.running && errorsRead.Get() >= 0 && ready == 0) errorsRead.Close();
  }
  end.messages.Finish();
  // A process that could not be started counts as one that could not run.
  end.ghostscript = gs.pid > 0 ? ProcessEnd::FromWaitStatus(gs.waitStatus) : ProcessEnd{true, 127, 0};
  end.filter = rf.pid > 0 ? ProcessEnd::FromWaitStatus(rf.waitStatus) : ProcessEnd{true, 127, 0};
  return end;
}
