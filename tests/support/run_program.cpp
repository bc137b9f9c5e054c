// Runs built programs for whole-program tests.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string EnvironmentOr(const char* pszName, const char* pszDefault) {
  const char* pszValue = std::getenv(pszName);
  return pszValue != nullptr && pszValue[0] != '\0' ? pszValue : pszDefault;
}

// The words of OSTREL_TEST_EXEC_PREFIX; the first is an absolute path, since
// programs are started without a search of PATH.
const std::vector<std::string>& ExecPrefix() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> split;
    std::istringstream in(EnvironmentOr("OSTREL_TEST_EXEC_PREFIX", ""));
    for (std::string word; in >> word;) split.push_back(word);
    if (!split.empty() && !split.front().starts_with("/")) {
      throw std::runtime_error("OSTREL_TEST_EXEC_PREFIX must start with an absolute path");
    }
    return split;
  }();
  return words;
}

// True when path is one of the programs under test, or a link to one.
bool IsProgramUnderTest(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return false;
  for (const std::string* program : {&RasterfilterPath(), &CavreloPath(), &JobOptionsPath()}) {
    if (program->empty()) continue;
    const std::filesystem::path resolved = std::filesystem::canonical(*program, ec);
    if (!ec && resolved == target) return true;
  }
  return false;
}

// Starts the program with its standard streams on three new pipes; fills
// fds with our ends (input write end, output and error read ends).
pid_t Spawn(const ProgramRun& run, int fds[3]) {
  const std::vector<std::string> command = ExecCommand(run.argv);
  std::vector<std::string> args = command;
  if (run.argv0) {
    // An emulator gives the program the path it runs as its argv[0].
    if (command.size() != run.argv.size()) {
      throw std::runtime_error("argv0 cannot be set through the exec prefix");
    }
    args[0] = *run.argv0;
  }
  // A program that ends before reading all its input must not end the test
  // program with SIGPIPE when it is fed; the child gets the default back below.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  // The child starts with default signal dispositions (SIGPIPE, SIGTERM, and
  // the interrupts, which a test runner may have been started with ignored).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : {SIGPIPE, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  if (const char* path = std::getenv("PATH")) envStrings.push_back(std::string("PATH=") + path);
  for (const auto& [k, v] : run.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, command[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed for " + run.argv[0]);

  fds[0] = inPipe[1];
  fds[1] = outPipe[0];
  fds[2] = errPipe[0];
  return pid;
}

}  // namespace

const std::string& RasterfilterPath() {
  static const std::string path = EnvironmentOr("OSTREL_TEST_RASTERFILTER", RASTERFILTER_PATH);
  return path;
}

const std::string& CavreloPath() {
#ifdef CAVRELO_PATH
  static const std::string path = EnvironmentOr("OSTREL_TEST_CAVRELO", CAVRELO_PATH);
#else
  static const std::string path = EnvironmentOr("OSTREL_TEST_CAVRELO", "");
#endif
  return path;
}

const std::string& JobOptionsPath() {
#ifdef JOB_OPTIONS_PATH
  static const std::string path = EnvironmentOr("OSTREL_TEST_JOB_OPTIONS", JOB_OPTIONS_PATH);
#else
  static const std::string path = EnvironmentOr("OSTREL_TEST_JOB_OPTIONS", "");
#endif
  return path;
}

std::vector<std::string> ExecCommand(std::vector<std::string> argv) {
  const std::vector<std::string>& prefix = ExecPrefix();
  if (prefix.empty() || argv.empty() || !IsProgramUnderTest(argv[0])) return argv;
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}

ProgramResult RunProgram(const ProgramRun& run) {
  int pipes[3];
  const pid_t pid = Spawn(run, pipes);
  // Feed standard input and drain both outputs without deadlocking.
  ProgramResult result;
  std::size_t written = 0;
  int inFd = pipes[0];
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (run.input.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = pipes[1], errFd = pipes[2];
  std::array<char, 65536> buf;
  while (outFd >= 0 || errFd >= 0) {
    std::vector<pollfd> fds;
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        const ssize_t n = write(inFd, run.input.data() + written, run.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == run.input.size()) {
          close(inFd);
          inFd = -1;
        }
      } else {
        const ssize_t n = read(p.fd, buf.data(), buf.size());
        std::string& target = p.fd == outFd ? result.out : result.err;
        if (n > 0) {
          target.append(buf.data(), static_cast<std::size_t>(n));
        } else {
          close(p.fd);
          (p.fd == outFd ? outFd : errFd) = -1;
        }
      }
    }
  }
  if (inFd >= 0) close(inFd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

RunningProgram::RunningProgram(const ProgramRun& run) {
  int pipes[3];
  pid_ = Spawn(run, pipes);
  inFd_ = pipes[0];
  outFd_ = pipes[1];
  errFd_ = pipes[2];
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0 && exitStatus_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {inFd_, outFd_, errFd_}) {
    if (fd >= 0) close(fd);
  }
}

bool RunningProgram::Write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(inFd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void RunningProgram::CloseInput() {
  if (inFd_ >= 0) close(inFd_);
  inFd_ = -1;
}

void RunningProgram::CloseOutput() {
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
}

bool RunningProgram::WaitUntilInputTaken(int timeoutMs) {
  const std::string statPath = "/proc/" + std::to_string(pid_) + "/stat";
  int sleepingChecks = 0;
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    int pending = 0;
    if (inFd_ >= 0) ioctl(inFd_, FIONREAD, &pending);
    // The state is the field after the parenthesised command name.
    const std::string stat = ReadFileBytes(statPath).value_or("");
    const std::size_t paren = stat.rfind(')');
    const bool sleeping = paren != std::string::npos && paren + 2 < stat.size() &&
                          stat[paren + 2] == 'S';
    sleepingChecks = pending == 0 && sleeping ? sleepingChecks + 1 : 0;
    if (sleepingChecks == 5) return true;
    usleep(10000);
  }
  return false;
}

void RunningProgram::Signal(int sig) { kill(pid_, sig); }

bool RunningProgram::WaitForExit(int timeoutMs) {
  for (int waited = 0; exitStatus_ < 0; waited += 10) {
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      exitStatus_ = wstatus;
      break;
    }
    if (waited >= timeoutMs) return false;
    usleep(10000);
  }
  return true;
}

ProgramResult RunningProgram::Finish() {
  CloseInput();
  ProgramResult result;
  std::array<char, 65536> buf;
  while (outFd_ >= 0 || errFd_ >= 0) {
    std::vector<pollfd> fds;
    if (outFd_ >= 0) fds.push_back({outFd_, POLLIN, 0});
    if (errFd_ >= 0) fds.push_back({errFd_, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      const ssize_t n = read(p.fd, buf.data(), buf.size());
      if (n > 0) {
        (p.fd == outFd_ ? result.out : result.err).append(buf.data(), static_cast<std::size_t>(n));
      } else {
        close(p.fd);
        (p.fd == outFd_ ? outFd_ : errFd_) = -1;
      }
    }
  }
  int wstatus = exitStatus_;
  if (wstatus < 0) waitpid(pid_, &wstatus, 0);
  pid_ = -1;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

TempDir::TempDir() {
  std::string base = std::string(TEST_BINARY_DIR) + "/tmp";
  std::filesystem::create_directories(base);
  std::string pattern = base + "/t.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only directories of a test removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& contents) const {
  const std::string full = path_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary);
  out << contents;
  return full;
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string FirstDifference(const std::string& expected, const std::string& actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  if (i == expected.size() && i == actual.size()) return "identical";
  auto window = [i](const std::string& s) {
    std::ostringstream os;
    const std::size_t from = i >= 8 ? i - 8 : 0;
    for (std::size_t k = from; k < std::min(s.size(), i + 8); ++k) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(s[k]));
      os << (k == i ? "[" : "") << hex << (k == i ? "]" : "") << ' ';
    }
    return os.str();
  };
  std::ostringstream os;
  os << "first difference at offset " << i << " (expected size " << expected.size()
     << ", actual size " << actual.size() << ")\n  expected: " << window(expected)
     << "\n  actual:   " << window(actual);
  return os.str();
}
