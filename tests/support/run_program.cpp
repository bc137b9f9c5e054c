// Runs built programs for whole-program tests.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <thread>

namespace {

// A variable set to the empty string counts as unset, so pszDefault is returned for it as well.
std::string EnvironmentOr(const char* pszName, const char* pszDefault) {
  const char* pszValue = std::getenv(pszName);
  return pszValue != nullptr && pszValue[0] != '\0' ? pszValue : pszDefault;
}

// The words of OSTREL_TEST_EXEC_PREFIX; the first is an absolute path, since
// programs are started without a search of PATH.
const std::vector<std::string>& ExecPrefix() {
  // The variable is read and split once, on the first call; a later change to the environment has
  // no effect. Words end at white space and quotes mean nothing, so a path with a space in it
  // becomes two words. If the check below throws, the static stays uninitialised and the next call
  // tries again.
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
  // Both sides are resolved to their real paths, so a symbolic link made by a test still matches.
  // A path that does not exist sets ec and counts as no match.
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return false;
  for (const std::string* program : {&RasterfilterPath(), &CavreloPath(), &JobOptionsPath()}) {
    // An empty path stands for a program with neither an environment variable nor a built-in path.
    if (program->empty()) continue;
    const std::filesystem::path resolved = std::filesystem::canonical(*program, ec);
    if (!ec && resolved == target) return true;
  }
  return false;
}

// Starts the program with its standard streams on three new pipes; fills
// fds with our ends (input write end, output and error read ends).
pid_t Spawn(const ProgramRun& run, int fds[3]) {
  // command keeps the path that is executed, while args is what the program sees, so argv[0] can
  // be changed without changing which file is run.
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
  // Close-on-exec keeps our pipe ends out of the child. If it inherited the write end of its own
  // input, it would never see end of file there. The dup2 copies on 0, 1 and 2 do not carry the
  // flag and stay open.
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
  // A signal mask survives exec, so without this a signal blocked in the test program would stay
  // blocked in the child.
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // argv and envp hold pointers into args and envStrings, so neither vector of strings may change
  // from here until posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  // The child gets only PATH and the entries of run.env; no other variable of the test's
  // environment reaches it.
  if (const char* path = std::getenv("PATH")) envStrings.push_back(std::string("PATH=") + path);
  for (const auto& [k, v] : run.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number itself and takes the path as given, without searching
  // PATH.
  const int rc = posix_spawn(&pid, command[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copies of the child's ends must go, above all the two write ends: while one is open here,
  // reading that output never reaches its end.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed for " + run.argv[0]);

  // The caller now owns the three descriptors and has to reap the process.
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

// With the prefix words "/bin/p" and "q", the command {prog, a} becomes {/bin/p, q, prog, a} if
// prog is one of the programs under test. Any other command comes back unchanged, so helper tools
// run directly.
std::vector<std::string> ExecCommand(std::vector<std::string> argv) {
  const std::vector<std::string>& prefix = ExecPrefix();
  if (prefix.empty() || argv.empty() || !IsProgramUnderTest(argv[0])) return argv;
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads once from *pFd into sink; closes it and sets it to -1 at its end.
// True when the read made progress (bytes or the end).
bool ReadSome(int* pFd, std::string& sink) {
  std::array<char, 65536> buf;
  const ssize_t n = read(*pFd, buf.data(), buf.size());
  // Neither case says anything about the end of the stream, so the descriptor stays open for a
  // later try.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n > 0) {
    sink.append(buf.data(), static_cast<std::size_t>(n));
  } else {
    // End of file and every other read error land here. The -1 is what takes the stream out of the
    // callers' poll sets and lets their loops finish.
    close(*pFd);
    *pFd = -1;
  }
  return true;
}

// Collects standard output and error to their end. A program that writes
// nothing and keeps them open for kHangLimit is killed, and the test fails.
void DrainToEnd(pid_t pid, int* pOutFd, int* pErrFd, std::string& out, std::string& err) {
  auto lastProgress = Clock::now();
  bool killed = false;
  // The loop ends when both streams are closed, not when the process exits, so output still in the
  // pipes after an exit or a kill is collected too.
  while (*pOutFd >= 0 || *pErrFd >= 0) {
    std::vector<pollfd> fds;
    if (*pOutFd >= 0) fds.push_back({*pOutFd, POLLIN, 0});
    if (*pErrFd >= 0) fds.push_back({*pErrFd, POLLIN, 0});
    // The 100 ms limit lets the hang check below run even while nothing arrives.
    if (poll(fds.data(), fds.size(), 100) > 0) {
      for (const pollfd& p : fds) {
        // Testing for any event rather than POLLIN matters: a closed pipe may report only POLLHUP,
        // and the read that follows is what notices the end and closes our side.
        if (p.revents == 0) continue;
        int* pFd = p.fd == *pOutFd ? pOutFd : pErrFd;
        if (ReadSome(pFd, pFd == pOutFd ? out : err)) lastProgress = Clock::now();
      }
    }
    // killed keeps the failure and the signal to one each, as the loop goes on until the dead
    // program's pipes reach their end.
    if (!killed && Clock::now() - lastProgress > kHangLimit) {
      ADD_FAILURE() << "program " << pid << " wrote nothing and kept its output open for "
                    << kHangLimit.count() << " s: killed";
      kill(pid, SIGKILL);
      killed = true;
    }
  }
}

// A process either exits or is killed by a signal, so one of status and signal is set here and the
// other keeps its default.
ProgramResult ResultOf(int wstatus, std::string out, std::string err) {
  ProgramResult result;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.out = std::move(out);
  result.err = std::move(err);
  return result;
}

// A call that reads standard input, or polls it for reading.
bool ReadsInput(int pid, const BlockedCall& call) {
  // For read and readv the first argument is the descriptor, here standard input.
  if (call.number == SYS_read || call.number == SYS_readv) return call.args[0] == 0;
  bool polls = call.number == SYS_ppoll;
#ifdef SYS_poll
  polls = polls || call.number == SYS_poll;
#endif
  // For poll and ppoll, args[0] is the address of the pollfd array and args[1] its length. The
  // length comes from another process, so the bound of 64 also limits the allocation below.
  if (!polls || call.args[1] == 0 || call.args[1] > 64) return false;
  // The descriptors polled, read from the process's memory.
  std::vector<pollfd> fds(call.args[1]);
  // An offset in /proc/PID/mem is an address in that process. If the open fails or the read is
  // short, the answer is false, and a waiting caller simply looks again.
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  const std::size_t size = fds.size() * sizeof(pollfd);
  const bool read = pread(mem, fds.data(), size, static_cast<off_t>(call.args[0])) == static_cast<ssize_t>(size);
  close(mem);
  if (!read) return false;
  for (const pollfd& p : fds) {
    if (p.fd == 0 && (p.events & POLLIN) != 0) return true;
  }
  return false;
}

// A call that writes standard output.
bool WritesOutput(const BlockedCall& call) {
  // The first argument is the descriptor written to for all three calls, sendfile included.
  return (call.number == SYS_write || call.number == SYS_writev || call.number == SYS_sendfile) &&
         call.args[0] == 1;
}

}  // namespace

testing::AssertionResult WaitUntil(const std::function<bool()>& condition, const std::string& what) {
  const auto deadline = Clock::now() + kHangLimit;
  // The condition is tested before the clock, so one that already holds succeeds without a sleep.
  while (!condition()) {
    if (Clock::now() > deadline) {
      return testing::AssertionFailure() << what << ": not so after " << kHangLimit.count() << " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return testing::AssertionSuccess();
}

std::optional<BlockedCall> BlockedIn(int tid) {
  // "running", "-1 sp pc" outside a call, or "number arg1 ... arg6 sp pc".
  std::istringstream in(ReadFileBytes("/proc/" + std::to_string(tid) + "/syscall").value_or("running"));
  std::string word;
  if (!(in >> word) || word == "running" || word == "-1") return std::nullopt;
  BlockedCall call;
  try {
    // The call number is decimal and the arguments are hexadecimal with a 0x prefix, which stoul
    // accepts in base 16. A line starting "0 0x3 0x7f00" gives number 0, args[0] = 3 and args[1] =
    // 0x7f00.
    call.number = std::stol(word);
    for (unsigned long& arg : call.args) {
      if (!(in >> word)) return std::nullopt;
      arg = std::stoul(word, nullptr, 16);
    }
  } catch (const std::exception&) {
    // stol and stoul throw on text that is no number or does not fit; such a line counts as no
    // blocked call.
    return std::nullopt;
  }
  return call;
}

ProgramResult RunProgram(const ProgramRun& run) {
  int pipes[3];
  const pid_t pid = Spawn(run, pipes);
  // Feed standard input and drain both outputs without deadlocking.
  std::string out, err;
  std::size_t written = 0;
  int inFd = pipes[0];
  // A blocking write larger than the room in the pipe would stop us here, while the program could
  // be stuck on an output pipe that we are not emptying. Non-blocking, the write takes what fits
  // and the loop goes back to reading.
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  // With nothing to send, closing at once gives the program end of file, and the feeding loop is
  // skipped.
  if (run.input.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = pipes[1], errFd = pipes[2];
  auto lastProgress = Clock::now();
  while (inFd >= 0) {
    if (Clock::now() - lastProgress > kHangLimit) {
      ADD_FAILURE() << "program " << pid << " took no input and wrote nothing for " << kHangLimit.count()
                    << " s: killed";
      kill(pid, SIGKILL);
      close(inFd);
      inFd = -1;
      break;
    }
    std::vector<pollfd> fds{{inFd, POLLOUT, 0}};
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      // Output counts as progress as well as input, so a program that writes for a long time
      // before reading more is not taken for hung.
      lastProgress = Clock::now();
      if (p.fd == inFd) {
        const ssize_t n = write(inFd, run.input.data() + written, run.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // With SIGPIPE ignored, a program that stopped reading shows up as a write error. That
        // ends the feeding but is no failure of the run: the remaining input is dropped and the
        // result is still collected.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == run.input.size()) {
          close(inFd);
          inFd = -1;
        }
      } else {
        ReadSome(p.fd == outFd ? &outFd : &errFd, p.fd == outFd ? out : err);
      }
    }
  }
  // The outputs are drained before waitpid, because a program blocked on a full pipe could not
  // exit.
  DrainToEnd(pid, &outFd, &errFd, out, err);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return ResultOf(wstatus, std::move(out), std::move(err));
}

RunningProgram::RunningProgram(const ProgramRun& run, Output output) : output_(output) {
  int pipes[3];
  pid_ = Spawn(run, pipes);
  inFd_ = pipes[0];
  outFd_ = pipes[1];
  errFd_ = pipes[2];
  // Our end only: the program's end of the pipe stays blocking.
  fcntl(inFd_, F_SETFL, O_NONBLOCK);
}

RunningProgram::~RunningProgram() {
  // A negative exitStatus_ means the process has not been reaped. Once it has, its number may
  // belong to another process, so it must not be signalled.
  if (pid_ > 0 && exitStatus_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {inFd_, outFd_, errFd_}) {
    if (fd >= 0) close(fd);
  }
}

void RunningProgram::Pump(int timeoutMs) {
  std::vector<pollfd> fds;
  // Unless the output is drained, fds stays empty and poll is just a sleep of timeoutMs. The
  // program's output then piles up in the pipes until it blocks.
  if (output_ == Output::kDrained) {
    if (outFd_ >= 0) fds.push_back({outFd_, POLLIN, 0});
    if (errFd_ >= 0) fds.push_back({errFd_, POLLIN, 0});
  }
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    if (p.fd == outFd_) {
      ReadSome(&outFd_, out_);
    } else {
      ReadSome(&errFd_, err_);
    }
  }
}

// Returns false if the input is closed, the write fails or no byte is accepted for kHangLimit;
// bytes sent before that stay sent. Unlike in RunProgram, output from the program does not restart
// the time limit.
bool RunningProgram::Write(const std::string& bytes) {
  std::size_t done = 0;
  auto lastProgress = Clock::now();
  while (done < bytes.size()) {
    if (inFd_ < 0) return false;
    const ssize_t n = write(inFd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      lastProgress = Clock::now();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() - lastProgress > kHangLimit) return false;
    // The pipe is full: read what the program wrote meanwhile, then try again
    // once it has room.
    std::vector<pollfd> fds{{inFd_, POLLOUT, 0}};
    if (output_ == Output::kDrained) {
      if (outFd_ >= 0) fds.push_back({outFd_, POLLIN, 0});
      if (errFd_ >= 0) fds.push_back({errFd_, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (const pollfd& p : fds) {
      // Room in the input pipe needs no action here: the write at the top of the loop uses it, and
      // also picks up any error.
      if (p.revents == 0 || p.fd == inFd_) continue;
      if (p.fd == outFd_) {
        ReadSome(&outFd_, out_);
      } else {
        ReadSome(&errFd_, err_);
      }
    }
  }
  return true;
}

void RunningProgram::CloseInput() {
  if (inFd_ >= 0) close(inFd_);
  inFd_ = -1;
}

// Once the read end is closed, a further write by the program raises SIGPIPE, or gives EPIPE if it
// ignores that signal.
void RunningProgram::CloseOutput() {
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
}

bool RunningProgram::Ended() const {
  if (exitStatus_ >= 0) return true;
  // With WNOHANG, waitid also returns 0 when the child still runs, leaving si_pid at the zero set
  // here, hence the comparison below. WNOWAIT leaves the ended child to be reaped by WaitForExit
  // or Finish.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

int RunningProgram::Pending() const {
  int pending = 0;
  // On Linux, FIONREAD on either end of a pipe gives the bytes not yet read from it.
  if (inFd_ >= 0) ioctl(inFd_, FIONREAD, &pending);
  return pending;
}

testing::AssertionResult RunningProgram::WaitUntilBlocked(const std::function<bool(const BlockedCall&)>& in,
                                                          const std::string& what) {
  const auto deadline = Clock::now() + kHangLimit;
  for (;;) {
    if (Ended()) return testing::AssertionFailure() << "the program ended instead of " << what;
    // Sleeping in such a call after our last write returned, it has found the
    // pipe empty after that write's bytes (the write woke any earlier sleep).
    const std::optional<BlockedCall> call = BlockedIn(pid_);
    // The call is sampled before the pipe is checked. An empty pipe alone would not do, since the
    // program may have taken the bytes and still be working on them.
    if (call && in(*call) && Pending() == 0) return testing::AssertionSuccess();
    if (Clock::now() > deadline) {
      return testing::AssertionFailure()
             << "the program was not " << what << " after " << kHangLimit.count() << " s ("
             << Pending() << " bytes of input not taken; in "
             << ReadFileBytes("/proc/" + std::to_string(pid_) + "/syscall").value_or("?\n") << ")";
    }
    // Besides spacing out the checks, this empties drained outputs, so the program is not held up
    // by a full pipe on its way to the awaited call.
    Pump(2);
  }
}

testing::AssertionResult RunningProgram::WaitUntilInputTaken() {
  return WaitUntilBlocked([this](const BlockedCall& call) { return ReadsInput(pid_, call); },
                          "waiting for more input");
}

// Success also needs the input pipe to be empty, as WaitUntilBlocked checks that for every kind of
// call.
testing::AssertionResult RunningProgram::WaitUntilBlockedWritingOutput() {
  return WaitUntilBlocked(WritesOutput, "blocked writing its output");
}

void RunningProgram::Signal(int sig) { kill(pid_, sig); }

// Stores the raw wait status for Finish to decode. A second call returns at once, since the
// process can be reaped only once.
testing::AssertionResult RunningProgram::WaitForExit() {
  const auto deadline = Clock::now() + kHangLimit;
  while (exitStatus_ < 0) {
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      exitStatus_ = wstatus;
      break;
    }
    if (Clock::now() > deadline) {
      return testing::AssertionFailure() << "the program still ran " << kHangLimit.count() << " s later";
    }
    // Drained outputs are read while waiting, so a program with much left to write can get to its
    // exit.
    Pump(2);
  }
  return testing::AssertionSuccess();
}

ProgramResult RunningProgram::Finish() {
  // End of file on its input is what lets a program that reads to the end finish, so this comes
  // before the draining.
  CloseInput();
  DrainToEnd(pid_, &outFd_, &errFd_, out_, err_);
  int wstatus = exitStatus_;
  if (wstatus < 0) waitpid(pid_, &wstatus, 0);
  exitStatus_ = wstatus;
  // Together with the stored status, this keeps the destructor from signalling or reaping the
  // process again.
  pid_ = -1;
  return ResultOf(wstatus, std::move(out_), std::move(err_));
}

TempDir::TempDir() {
  std::string base = std::string(TEST_BINARY_DIR) + "/tmp";
  std::filesystem::create_directories(base);
  std::string pattern = base + "/t.XXXXXX";
  // mkdtemp replaces the X characters in the string's own buffer, so pattern holds the real name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only directories of a test removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator opens a directory when it is advanced past its entry, so restoring the mode
    // here also lets it descend.
    if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

// name may contain subdirectories, which are created as needed, and an existing file is
// overwritten. The stream is closed on return, so the caller finds the contents in the file.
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
  // Copying to the end instead of asking for the size also works for /proc files, which report a
  // size of 0. An empty file gives an empty string, and only a failed open gives no value.
  ss << in.rdbuf();
  return ss.str();
}

std::string FirstDifference(const std::string& expected, const std::string& actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  // Reaching the end of just one string is a difference too, at the offset where the shorter one
  // stops.
  if (i == expected.size() && i == actual.size()) return "identical";
  auto window = [i](const std::string& s) {
    std::ostringstream os;
    // Shows up to 8 bytes before the difference and 8 from it on, with the differing byte in
    // brackets. "abc" against "abd" differs at offset 2 and gives "61 62 [63]" and "61 62 [64]". A
    // string that ends at that offset shows no brackets.
    const std::size_t from = i >= 8 ? i - 8 : 0;
    for (std::size_t k = from; k < std::min(s.size(), i + 8); ++k) {
      char hex[4];
      // Without the cast, a byte of 0x80 or more could be sign-extended and no longer print as two
      // digits.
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
