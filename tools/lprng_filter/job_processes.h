// The processes of one job: Ghostscript writing pages into a pipe that
// rasterfilter reads, both watched by the wrapper, which answers LPRng's cancel
// signals and never leaves a process of the job behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "filter_outcome.h"

/// LPRng's cancel signals (HUP, INT, QUIT, and TERM) and SIGCHLD, blocked for
/// the whole life of the wrapper and read from a descriptor instead, so that
/// no signal can arrive between a check and a wait.
class SignalWatch {
 public:
  SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

  /// The descriptor that becomes readable when a signal is pending.
  int Fd() const { return fd_; }
  /// Reads the pending signals; true when one of them was a cancel signal.
  bool TakeCancel();

 private:
  int fd_ = -1;
};

/// One child process: its argument vector and where its descriptors go.
struct ChildLaunch {
  std::vector<std::string> argv;  ///< argv[0] is looked up in PATH when it has no '/'
  int stdinFd = -1;
  int stdoutFd = 1;
  int stderrFd = 2;
  int fd3 = -1;                   ///< becomes the child's descriptor 3, or -1 for none
  int deathSignal = 0;            ///< sent to the child when the wrapper dies
};

/// How the job's processes ended.
struct PipelineEnd {
  bool cancelled = false;  ///< a cancel signal came
  ProcessEnd ghostscript;
  ProcessEnd filter;
  FilterMessages messages;  ///< what rasterfilter said (also copied to standard error)
};

/// Runs Ghostscript (stdout into the page pipe) and rasterfilter (stdin from
/// it, stdout the printer, stderr through the wrapper) until both have ended.
/// On a cancel signal both get one SIGTERM; a process still there after
/// `grace` is killed. `onCancel` runs once, at the first cancel signal.
PipelineEnd RunPipeline(ChildLaunch ghostscript, ChildLaunch filter, SignalWatch& signals,
                        void (*onCancel)(), std::chrono::seconds grace);

/// Copies `from` to `to` until its end, or until a cancel signal (false, with
/// *pCancelled set) or a failure (false).
bool CopyUntilCancel(int from, int to, SignalWatch& signals, bool* pCancelled);

/// Writes all of `data` to `fd`, retrying short writes and EINTR.
bool WriteAllFd(int fd, const void* data, std::size_t size);
