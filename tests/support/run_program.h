// Test helpers: run a built program with arguments, environment and standard
// input, and collect its exit status, standard output and standard error.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct ProgramResult {
  int status = -1;       ///< exit status, or -1 when it did not exit normally
  int signal = 0;        ///< terminating signal, 0 when it exited
  std::string out;       ///< standard output
  std::string err;       ///< standard error
};

struct ProgramRun {
  std::vector<std::string> argv;            ///< argv[0] is the program path
  std::optional<std::string> argv0;         ///< name passed as argv[0] when set
  std::string input;                        ///< bytes on standard input
  std::map<std::string, std::string> env;   ///< environment (nothing is inherited but PATH)
};

/// The programs under test: the build's own, unless the environment of the
/// test program names other builds of them, such as a cross build that runs
/// under an emulator:
///   OSTREL_TEST_RASTERFILTER, OSTREL_TEST_CAVRELO, OSTREL_TEST_JOB_OPTIONS
///     paths of the programs;
///   OSTREL_TEST_EXEC_PREFIX  the command that runs them: the absolute path of
///     an emulator and its arguments, separated by spaces.
const std::string& RasterfilterPath();
/// Empty when the build has no settings tool and none is named.
const std::string& CavreloPath();
/// Empty when the build has no per-job options tool and none is named.
const std::string& JobOptionsPath();

/// argv as it is to be executed: behind the exec prefix when argv[0] is one
/// of the programs under test or a link to one (the program then sees the
/// path it was given as its argv[0]), unchanged otherwise. RunProgram and
/// RunningProgram do this themselves; tests that start a program in their own
/// way (a shell that execs it, fork and execve) call it.
std::vector<std::string> ExecCommand(std::vector<std::string> argv);

/// Runs the program to completion. Standard input is a pipe fed with input.
ProgramResult RunProgram(const ProgramRun& run);

/// How long a test waits for an event (a program taking its input, ending,
/// blocking) before it reports a hang. Far beyond what any event takes on a
/// loaded machine or under an emulator: only a hang reaches it, never a slow run.
inline constexpr std::chrono::seconds kHangLimit{120};

/// Checks condition() every few milliseconds until it holds. Fails, naming
/// `what`, once kHangLimit has passed.
testing::AssertionResult WaitUntil(const std::function<bool()>& condition, const std::string& what);

/// A system call a thread sleeps in, as /proc/PID/syscall shows it. Under a
/// user-mode emulator it is the emulator's own call on the host, which for
/// reads, writes and waits names the same descriptors as the program's.
struct BlockedCall {
  long number = -1;                    ///< host system call number (SYS_*)
  std::array<unsigned long, 6> args{};  ///< its arguments
};

/// The call thread (or process) tid sleeps in; empty while it runs, when it
/// sleeps outside a call, and once it is gone. The caller must be allowed to
/// trace it (its parent is).
std::optional<BlockedCall> BlockedIn(int tid);

/// A started program whose standard input is written in steps, for tests that
/// act on it (signals, a closed output) at chosen points of its run. The
/// destructor kills and reaps a program that Finish was not called for.
class RunningProgram {
 public:
  /// When the test reads the program's standard output and error.
  enum class Output {
    kDrained,  ///< whenever the test writes or waits: the program never blocks on them
    kHeld,     ///< only in Finish: the program blocks once a pipe is full
  };

  /// Starts run.argv with run.env; run.input is ignored.
  explicit RunningProgram(const ProgramRun& run, Output output = Output::kDrained);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  /// Writes all bytes to standard input; false when the pipe broke (the
  /// program ended or closed it) or nothing was taken for kHangLimit.
  bool Write(const std::string& bytes);
  /// Closes standard input: the program sees the end of its input.
  void CloseInput();
  /// Closes our end of its standard output, so its writes there fail.
  void CloseOutput();
  /// Waits until the program has taken every byte written so far and sleeps
  /// in a read of its standard input, or in a poll for it (nothing else
  /// wakes it but more input or a signal). Fails at once when the program
  /// ends, and at kHangLimit.
  testing::AssertionResult WaitUntilInputTaken();
  /// Waits until the program has taken every byte written so far and sleeps
  /// in a write to its standard output (a full pipe: Output::kHeld). Fails at
  /// once when the program ends, and at kHangLimit.
  testing::AssertionResult WaitUntilBlockedWritingOutput();
  /// Sends a signal.
  void Signal(int sig);
  /// Waits until the program ends by itself (its status is kept for Finish);
  /// its input stays open. Fails at kHangLimit.
  testing::AssertionResult WaitForExit();
  /// Closes standard input, collects standard output and error to their end
  /// and reaps the program. A program that is still running kHangLimit after
  /// its last output is killed, and the test fails.
  ProgramResult Finish();

 private:
  // Reads what the program wrote, waiting up to timeoutMs for it (drained
  // output only; with held output it just waits).
  void Pump(int timeoutMs);
  // True once the program has ended (not reaped).
  bool Ended() const;
  // Bytes written to standard input that the program has not read.
  int Pending() const;
  testing::AssertionResult WaitUntilBlocked(const std::function<bool(const BlockedCall&)>& in,
                                            const std::string& what);

  int pid_ = -1;
  Output output_;
  int exitStatus_ = -1;  ///< wait status once reaped by WaitForExit
  int inFd_ = -1, outFd_ = -1, errFd_ = -1;
  std::string out_, err_;  ///< drained so far
};

/// A fresh directory under the build tree's temporary area, removed with its
/// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// Writes a file below the directory and returns its path.
  std::string Write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

/// Whole contents of a file; empty optional when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

/// Describes where two byte strings differ first, with a hex window, for test failures.
std::string FirstDifference(const std::string& expected, const std::string& actual);
