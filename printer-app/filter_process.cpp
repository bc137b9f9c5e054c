// Child processes of a job, their pipes and the thread that reads them.
#include "filter_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "page_fitting.h"

namespace printer_app {

std::optional<Pipe> Pipe::Make() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::optional<Child> Child::Spawn(const Launch& launch, std::string& error) {
  if (launch.argv.empty()) {
    error = "no program to start";
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Descriptors 0 to 2 of the child; anything else of ours stays behind.
  const std::array<int, 3> fds = {launch.stdinFd, launch.stdoutFd, launch.stderrFd};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The server's threads may block or ignore signals; the child starts clean.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGPIPE, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv, envp;
  for (const std::string& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& var : launch.env) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const bool search = launch.argv[0].find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                        : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = "cannot start " + launch.argv[0] + ": " + std::strerror(rc);
    return std::nullopt;
  }
  return Child(pid);
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

void Child::Signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

namespace {
int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 255;
}
}  // namespace

std::optional<int> Child::Poll() {
  if (status_ || pid_ <= 0) return status_;
  int waitStatus = 0;
  const pid_t done = ::waitpid(pid_, &waitStatus, WNOHANG);
  if (done == pid_) status_ = StatusOf(waitStatus);
  if (done < 0 && errno != EINTR) status_ = 255;
  return status_;
}

int Child::Wait() {
  while (!status_ && pid_ > 0) {
    int waitStatus = 0;
    const pid_t done = ::waitpid(pid_, &waitStatus, 0);
    if (done == pid_) status_ = StatusOf(waitStatus);
    if (done < 0 && errno != EINTR) status_ = 255;
  }
  return status_.value_or(255);
}

OutputPump::OutputPump(UniqueFd dataFd, std::vector<UniqueFd> lineFds, Sink sink, LineHandler onLine)
    : dataFd_(std::move(dataFd)), lineFds_(std::move(lineFds)), sink_(std::move(sink)), onLine_(std::move(onLine)) {
  thread_ = std::thread([this] { Run(); });
}

OutputPump::~OutputPump() { Join(); }

void OutputPump::Join() {
  if (thread_.joinable()) thread_.join();
}

void OutputPump::Run() {
  std::vector<std::string> pending(lineFds_.size());
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    std::vector<pollfd> polled;
    std::vector<int> source;  // -1: data, else line source
    if (dataFd_.Valid()) {
      polled.push_back({dataFd_.Get(), POLLIN, 0});
      source.push_back(-1);
    }
    for (std::size_t i = 0; i < lineFds_.size(); ++i) {
      if (!lineFds_[i].Valid()) continue;
      polled.push_back({lineFds_[i].Get(), POLLIN, 0});
      source.push_back(static_cast<int>(i));
    }
    if (polled.empty()) break;
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t p = 0; p < polled.size(); ++p) {
      if (polled[p].revents == 0) continue;
      const ssize_t n = ::read(polled[p].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      const int src = source[p];
      if (n <= 0) {
        if (src < 0) {
          dataFd_.Close();
        } else {
          if (!pending[src].empty()) onLine_(src, pending[src]);
          pending[src].clear();
          lineFds_[src].Close();
        }
        continue;
      }
      const std::span<const std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(n));
      if (src < 0) {
        if (!sinkFailed_ && sink_(bytes)) {
          written_ += bytes.size();
        } else {
          sinkFailed_ = true;
        }
        continue;
      }
      std::string& line = pending[src];
      for (std::uint8_t byte : bytes) {
        if (byte == '\n') {
          onLine_(src, line);
          line.clear();
        } else if (line.size() < 4096) {
          line += static_cast<char>(byte);
        }
      }
    }
  }
}

std::optional<std::string> FilterErrorText(const std::string& line) {
  constexpr std::string_view kPrefix = "ERROR:";
  if (line.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::string text = line.substr(kPrefix.size());
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, last - first + 1);
}

std::vector<std::string> GhostscriptArgs(const std::string& gs, const std::string& document, int width,
                                         int height, int dpi) {
  std::vector<std::string> argv = {gs,
                                   "-q",
                                   "-dSAFER",
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-dNOINTERPOLATE",
                                   "-sDEVICE=ppmraw",
                                   "-r" + std::to_string(dpi),
                                   "-g" + std::to_string(width) + "x" + std::to_string(height),
                                   "-dFIXEDMEDIA",
                                   "-sstdout=%stderr",
                                   "-sOutputFile=-"};
  for (std::string& arg : PageFittingArgs(Scaling::kAuto)) argv.push_back(std::move(arg));
  argv.push_back("-f");
  argv.push_back(document);
  return argv;
}

}  // namespace printer_app
