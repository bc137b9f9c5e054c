// Signal handlers of the filter and the table of job files that a fatal
// signal removes. Everything the handlers touch is async-signal-safe.
#include "terminate.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {
volatile std::sig_atomic_t g_terminateRequested = 0;

extern "C" void RecordTerminate(int /*signal*/) { g_terminateRequested = 1; }

void SetTermAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocked reads return EINTR
  sigaction(SIGTERM, &action, nullptr);
}

constexpr int kInterrupts[] = {SIGHUP, SIGINT, SIGQUIT};

// At most two page files and the temporary raster file exist at once.
constexpr int kJobFileSlots = 4;
constexpr std::size_t kJobFilePathSize = 1024;

struct JobFileSlot {
  volatile std::sig_atomic_t used;
  char szPath[kJobFilePathSize];
};
// Changed only while the interrupts are blocked, so the handler never sees a
// slot half written.
JobFileSlot g_jobFiles[kJobFileSlots];

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kInterrupts) sigaddset(&set, sig);
  return set;
}

extern "C" void RemoveJobFilesAndDie(int sig) {
  for (JobFileSlot& slot : g_jobFiles) {
    if (slot.used != 0) ::unlink(slot.szPath);
  }
  // The signal is blocked while its handler runs: raised again with its
  // default action, it ends the filter as soon as the handler returns.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);
}
}  // namespace

bool TerminationRequested() { return g_terminateRequested != 0; }
void HandleTerminate() { SetTermAction(RecordTerminate); }
void IgnoreTerminate() { SetTermAction(SIG_IGN); }
void RequestTermination() { g_terminateRequested = 1; }
void ForgetTermination() { g_terminateRequested = 0; }

void HandleInterrupts() {
  for (const int sig : kInterrupts) {
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveJobFilesAndDie;
    action.sa_mask = InterruptSet();
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
  }
}

InterruptBlock::InterruptBlock() {
  const sigset_t set = InterruptSet();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

InterruptBlock::~InterruptBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

int RegisterJobFile(const char* pszPath) {
  if (std::strlen(pszPath) >= kJobFilePathSize) return -1;
  for (int i = 0; i < kJobFileSlots; ++i) {
    if (g_jobFiles[i].used != 0) continue;
    std::strcpy(g_jobFiles[i].szPath, pszPath);
    g_jobFiles[i].used = 1;
    return i;
  }
  return -1;
}

void UnregisterJobFile(int nSlot) {
  if (nSlot < 0 || nSlot >= kJobFileSlots) return;
  g_jobFiles[nSlot].used = 0;
}
