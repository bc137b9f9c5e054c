// The process toolkit's child launcher: a program started with fork and exec
// from an argument vector (no shell sees any argument), given exactly the
// descriptors and signal dispositions asked for, and owned by a Child that
// never leaves it running or unreaped.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

/// The path of a program: name itself when it has a "/", else the first
/// executable of that name in the directories of PATH (this process's, or
/// "/usr/local/bin:/usr/bin:/bin" when it is unset or empty). Empty when
/// there is none.
std::string FindProgram(const std::string& name);

/// A started child process. The destructor kills (SIGKILL) and reaps a child
/// that has not been waited for, so no path leaves one behind.
class Child {
 public:
  /// What the child gets.
  struct Launch {
    /// argv[0] is the program, found as FindProgram finds it.
    std::vector<std::string> argv{};
    /// The whole environment of the child, unless inheritEnvironment.
    std::vector<std::string> env{};
    /// The child gets this process's environment (env is not used).
    bool inheritEnvironment = false;
    /// Become the child's standard input, output and error; -1: /dev/null.
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
    /// Becomes the child's descriptor 3; -1: none. Nothing else of this
    /// process is open in the child, whatever its close-on-exec flag.
    int fd3 = -1;
    /// Sent to the child when the thread that started it ends (0: nothing).
    int deathSignal = SIGKILL;
    /// Signals the child ignores; every other signal this process may have
    /// caught, ignored or blocked starts at its default, unblocked.
    std::vector<int> ignoredSignals{};
  };

  /// Starts the child; empty optional and the reason in error ("cannot start
  /// <argv[0]>: <cause>") when it could not be started or its exec failed.
  static std::optional<Child> Spawn(const Launch& launch, std::string& error);

  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), waitStatus_(other.waitStatus_) {}
  Child& operator=(Child&&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  /// Sends a signal while the child has not been reaped.
  void Signal(int sig) const;
  /// The exit status once the child has ended (128 + signal number when a
  /// signal ended it); empty while it runs. Reaps it, without blocking.
  std::optional<int> Poll();
  /// Waits for the end of the child and returns its status as Poll does.
  int Wait();
  /// The wait status (as waitpid gives it) once Poll or Wait has reaped the
  /// child; empty before.
  std::optional<int> WaitStatus() const { return waitStatus_; }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  // Takes a result of waitpid(pid_); true once the child is reaped.
  bool Reaped(pid_t done, int waitStatus);
  pid_t pid_ = -1;
  std::optional<int> waitStatus_;
};
