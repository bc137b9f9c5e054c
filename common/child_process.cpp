// Child processes: the exec in the child and the wait in the parent.
#include "child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "unique_fd.h"

extern char** environ;

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* own = std::getenv("PATH");
  const std::string path = own && *own ? own : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find(':', at), path.size());
    const std::string dir = end > at ? path.substr(at, end - at) : ".";
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

namespace {

// Signals a server or a wrapper catches, ignores or reads from a descriptor:
// the child starts with each at its default.
constexpr std::array kResetSignals = {SIGTERM, SIGPIPE, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ};

// Descriptors 0 to 3 of the child.
constexpr int kChildFds = 4;

// In the child: errno to the report pipe, and the end.
[[noreturn]] void ReportFailure(int reportFd) {
  const int code = errno;
  (void)!::write(reportFd, &code, sizeof code);
  ::_exit(127);
}

// In the child, between fork and exec: only async-signal-safe calls. The
// exec's failure goes to reportFd as an errno value.
[[noreturn]] void ExecChild(const Child::Launch& launch, const char* program, char* const* argv,
                            char* const* envp, int reportFd, pid_t parent) {
  // The child dies with the thread that started it (a job's thread, the
  // wrapper), whatever ends it (SIGKILL too). One that ended before this
  // call is caught by getppid().
  if (launch.deathSignal != 0) ::prctl(PR_SET_PDEATHSIG, launch.deathSignal);
  if (::getppid() != parent) ::_exit(127);
  // Every source moved above the targets first, the report pipe too, so
  // that no dup2 overwrites another's source.
  reportFd = ::fcntl(reportFd, F_DUPFD_CLOEXEC, kChildFds);
  if (reportFd < 0) ::_exit(127);
  const int sources[kChildFds] = {launch.stdinFd, launch.stdoutFd, launch.stderrFd, launch.fd3};
  int moved[kChildFds];
  for (int target = 0; target < kChildFds; ++target) {
    moved[target] = sources[target] >= 0 ? ::fcntl(sources[target], F_DUPFD_CLOEXEC, kChildFds) : -1;
    if (sources[target] >= 0 && moved[target] < 0) ReportFailure(reportFd);
  }
  for (int target = 0; target < 3; ++target) {
    int source = moved[target];
    if (source < 0) source = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    if (source < 0 || ::dup2(source, target) < 0) ReportFailure(reportFd);
  }
  const int firstClosed = launch.fd3 >= 0 ? 4 : 3;
  if (launch.fd3 >= 0 && ::dup2(moved[3], 3) < 0) ReportFailure(reportFd);
  // Anything else of this process's stays behind (descriptors without
  // close-on-exec included), except the report pipe until the exec.
  if (reportFd > firstClosed) {
    ::close_range(static_cast<unsigned>(firstClosed), static_cast<unsigned>(reportFd - 1), 0);
  }
  ::close_range(static_cast<unsigned>(reportFd) + 1, ~0U, 0);
  // The parent's threads may block, catch or ignore signals; the child
  // starts clean, but for the ones it is to ignore. Those are set before
  // the mask is cleared, so that one the parent kept blocked (the wrapper
  // blocks its cancel signals) and that is already on its way is dropped,
  // not taken.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (const int sig : kResetSignals) ::sigaction(sig, &action, nullptr);
  action.sa_handler = SIG_IGN;
  for (const int sig : launch.ignoredSignals) ::sigaction(sig, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, envp);
  ReportFailure(reportFd);
}

int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 255;
}

// The wait status of a child whose wait failed: an exit with 255.
constexpr int kLostStatus = 255 << 8;

}  // namespace

std::optional<Child> Child::Spawn(const Launch& launch, std::string& error) {
  if (launch.argv.empty()) {
    error = "no program to start";
    return std::nullopt;
  }
  const auto failed = [&](int code) {
    error = "cannot start " + launch.argv[0] + ": " + std::strerror(code);
    return std::nullopt;
  };
  const std::string program = FindProgram(launch.argv[0]);
  if (program.empty()) return failed(ENOENT);
  // Everything the child needs is made before fork: between fork and exec
  // a child of a threaded program may only make async-signal-safe calls.
  std::vector<char*> argv, envp;
  for (const std::string& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& var : launch.env) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  // The exec's failure comes back through this pipe (close-on-exec: it
  // closes without a byte when the exec succeeds).
  auto report = Pipe::Make();
  if (!report) return failed(errno);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return failed(errno);
  if (pid == 0) {
    ExecChild(launch, program.c_str(), argv.data(), launch.inheritEnvironment ? environ : envp.data(),
              report->write.Get(), parent);
  }
  report->write.Close();
  int code = 0;
  ssize_t n = 0;
  do {
    n = ::read(report->read.Get(), &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof code)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return failed(code);
  }
  return Child(pid);
}

Child::~Child() {
  if (pid_ > 0 && !waitStatus_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

void Child::Signal(int sig) const {
  if (pid_ > 0 && !waitStatus_) ::kill(pid_, sig);
}

bool Child::Reaped(pid_t done, int waitStatus) {
  if (done == pid_) waitStatus_ = waitStatus;
  if (done < 0 && errno != EINTR) waitStatus_ = kLostStatus;
  return waitStatus_.has_value();
}

std::optional<int> Child::Poll() {
  if (pid_ <= 0) return std::nullopt;
  if (!waitStatus_) {
    int waitStatus = 0;
    const pid_t done = ::waitpid(pid_, &waitStatus, WNOHANG);
    if (!Reaped(done, waitStatus)) return std::nullopt;
  }
  return StatusOf(*waitStatus_);
}

int Child::Wait() {
  while (pid_ > 0 && !waitStatus_) {
    int waitStatus = 0;
    const pid_t done = ::waitpid(pid_, &waitStatus, 0);
    Reaped(done, waitStatus);
  }
  return waitStatus_ ? StatusOf(*waitStatus_) : 255;
}
