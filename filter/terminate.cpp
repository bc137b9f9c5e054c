// SIGTERM handler that records the request in an async-signal-safe flag.
#include "terminate.h"

#include <csignal>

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
}  // namespace

bool TerminationRequested() { return g_terminateRequested != 0; }
void HandleTerminate() { SetTermAction(RecordTerminate); }
void IgnoreTerminate() { SetTermAction(SIG_IGN); }
void RequestTermination() { g_terminateRequested = 1; }
