// The processes of one job: Ghostscript writing pages into a pipe that
// rasterfilter reads, both watched by the wrapper, which answers LPRng's cancel
// signals and never leaves a process of the job behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "filter_outcome.h"
#include "unique_fd.h"

/// LPRng's cancel signals (HUP, INT, QUIT, and TERM) and SIGCHLD, blocked for
/// the whole life of the wrapper and read from a descriptor instead, so that
/// no signal can arrive between a check and a wait.
class SignalWatch {
 public:
  SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  /// The descriptor that becomes readable when a signal is pending.
  int Fd() const { return fd_.Get(); }
  /// Reads the pending signals; true when one of them was a cancel signal.
  bool TakeCancel();

 private:
  UniqueFd fd_;
};

/// How the job's processes ended.
struct PipelineEnd {
  bool cancelled = false;  ///< a cancel signal came
  ProcessEnd ghostscript;
  ProcessEnd filter;
  FilterMessages messages;  ///< what rasterfilter said (also copied to standard error)
};

/// Runs Ghostscript (stdout into the page pipe, stderr the wrapper's) and
/// rasterfilter (stdin from it, stdout the printer, stderr through the
/// wrapper) until both have ended; of the launches only the argument vector,
/// descriptor 3 and death signal are used. Both get the wrapper's
/// environment and ignore the cancel signals, which reach the whole process
/// group: only the wrapper answers them. On a cancel signal both get one
/// SIGTERM; a process still there after `grace` is killed. `onCancel` runs
/// once, at the first cancel signal. A process that cannot be started is
/// reported on standard error and counts as one that ended with 127.
PipelineEnd RunPipeline(Child::Launch ghostscript, Child::Launch filter, SignalWatch& signals,
                        void (*onCancel)(), std::chrono::seconds grace);

/// Copies `from` to `to` until its end, or until a cancel signal (false, with
/// *pCancelled set) or a failure (false).
bool CopyUntilCancel(int from, int to, SignalWatch& signals, bool* pCancelled);
