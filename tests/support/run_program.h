// Test helpers: run a built program with arguments, environment and standard
// input, and collect its exit status, standard output and standard error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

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

/// A started program whose standard input is written in steps, for tests that
/// act on it (signals, a closed output) while it runs. The destructor kills
/// and reaps a program that Finish was not called for.
class RunningProgram {
 public:
  /// Starts run.argv with run.env; run.input is ignored.
  explicit RunningProgram(const ProgramRun& run);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  /// Writes all bytes to standard input (blocking); false when the pipe broke.
  bool Write(const std::string& bytes);
  /// Closes standard input: the program sees the end of its input.
  void CloseInput();
  /// Closes our end of its standard output, so its writes there fail.
  void CloseOutput();
  /// Waits until the program has taken every byte written so far and sleeps
  /// (blocked waiting for more input). False after timeoutMs.
  bool WaitUntilInputTaken(int timeoutMs = 5000);
  /// Sends a signal.
  void Signal(int sig);
  /// Waits up to timeoutMs for the program to end (its status is kept for
  /// Finish). Standard output is not drained meanwhile. False on timeout.
  bool WaitForExit(int timeoutMs);
  /// Closes standard input, collects standard output and error to their end
  /// and reaps the program.
  ProgramResult Finish();

 private:
  int pid_ = -1;
  int exitStatus_ = -1;  ///< wait status once reaped by WaitForExit
  int inFd_ = -1, outFd_ = -1, errFd_ = -1;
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
