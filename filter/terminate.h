// Signal bookkeeping of the filter. SIGTERM: the handler only records the
// request; the job driver acts on it at the next safe point of the main flow.
// SIGHUP, SIGINT, SIGQUIT: the handler removes the job's temporary files and
// the filter then dies by the signal.
#pragma once

#include <csignal>

/// True once SIGTERM arrived while a page copy was being produced.
bool TerminationRequested();

/// Installs the recording SIGTERM handler (no SA_RESTART, so blocking reads
/// and writes return EINTR and the flow reaches a safe point promptly).
void HandleTerminate();
/// Makes SIGTERM ignored.
void IgnoreTerminate();

/// Marks a termination as requested (what the handler does; tests use it).
void RequestTermination();
/// Forgets a requested termination (tests that run more than one job).
void ForgetTermination();

/// Installs the handler of SIGHUP, SIGINT and SIGQUIT: it removes every
/// registered job file, then the filter dies by the signal. A signal that the
/// filter was started with ignored stays ignored (a spooler's wrapper that
/// cancels by SIGTERM relies on it).
void HandleInterrupts();

/// Holds SIGHUP, SIGINT and SIGQUIT back while it lives, so that a file is
/// never created or removed without its registration following at once.
class InterruptBlock {
 public:
  InterruptBlock();
  ~InterruptBlock();
  InterruptBlock(const InterruptBlock&) = delete;
  InterruptBlock& operator=(const InterruptBlock&) = delete;

 private:
  sigset_t saved_;  // the mask to restore
};

/// Registers a job file that a fatal signal removes. Call it inside an
/// InterruptBlock, right after the file was created. Returns the slot, or -1
/// when every slot is taken (the file is then not removed on a signal).
int RegisterJobFile(const char* pszPath);
/// Forgets slot nSlot (-1 is ignored). Call it inside an InterruptBlock, with
/// the removal of the file.
void UnregisterJobFile(int nSlot);
