// Stopping with held jobs, in front of PAPPL 1.3 (see pappl_interpose.h for
// how these functions stand in front of the library's own).
//
// PAPPL's main loop stops, once asked (SIGTERM, or Shutdown-All-Printers from
// the shutdown sub-command), when no printer has an active job, or after 60
// seconds. A held job is an active job, so a server with one took a minute
// to stop, although PAPPL writes held jobs to its state file either way and
// holds them again after the next start. Here, once a stop is asked and
// every active job is held with its document spooled, the printers' lists of
// active jobs count as empty (PAPPL counts them with cupsArrayCount), and the
// main loop stops within a second or two. A job that prints or is pending,
// or a held one whose document is still arriving, is waited for as before.
//
// Held jobs read back at the next start keep their own attributes once each
// (see ippReadFile in pappl_guards.cpp).
#include "pappl_held_shutdown.h"

#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <atomic>
#include <ctime>
#include <vector>

#include "app_context.h"
#include "pappl_interpose.h"

namespace printer_app {
namespace {

// PAPPL's own SIGTERM handler, and whether SIGTERM came: PAPPL keeps its
// note of the signal to itself. Process-wide, as signals are.
struct sigaction gPapplTerm {};
std::atomic<bool> gTermReceived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnTerm(int sig) {
  gTermReceived.store(true);
  if (gPapplTerm.sa_handler != SIG_DFL && gPapplTerm.sa_handler != SIG_IGN) gPapplTerm.sa_handler(sig);
}

// The active-job lists that count as empty once gStopping is set; written
// once, by the main loop's thread, before gStopping, and never again.
std::vector<cups_array_t*> gHeldOnly;
std::atomic<bool> gStopping{false};

// Set while this thread asks PAPPL for a printer's count of active jobs: the
// list PAPPL counts is the printer's list of active jobs.
thread_local cups_array_t** tCountedList = nullptr;

struct HeldCheck {
  int held = 0;
  bool others = false;
};

void CheckJob(pappl_job_t* job, void* data) {
  auto& check = *static_cast<HeldCheck*>(data);
  // A held job's document is spooled once PAPPL has its file name.
  if (papplJobGetState(job) == IPP_JSTATE_HELD && papplJobGetFilename(job)) {
    ++check.held;
  } else {
    check.others = true;
  }
}

// Puts OnTerm in front of PAPPL's SIGTERM handler, which PAPPL sets when
// the server runs, before its main loop.
void ChainTerm() {
  struct sigaction own {};
  own.sa_handler = OnTerm;
  sigemptyset(&own.sa_mask);
  ::sigaction(SIGTERM, &own, &gPapplTerm);
}

// Runs on the main loop's thread, once a second.
bool WatchStop(pappl_system_t* system, void* data) {
  if (auto& chained = *static_cast<bool*>(data); !chained) {
    ChainTerm();
    chained = true;
  }
  if (gStopping.load()) return true;
  if (gTermReceived.load() && !papplSystemIsShutdown(system)) {
    // As after Shutdown-All-Printers: no new jobs from here on.
    papplSystemShutdown(system);
  }
  if (!papplSystemIsShutdown(system)) return true;
  HeldCheck check;
  std::vector<cups_array_t*> lists;
  for (pappl_printer_t* printer : PrintersOf(system)) {
    papplPrinterIterateActiveJobs(printer, CheckJob, &check, 1, 0);
    cups_array_t* list = nullptr;
    tCountedList = &list;
    papplPrinterGetNumberOfActiveJobs(printer);
    tCountedList = nullptr;
    if (list) lists.push_back(list);
  }
  if (check.others || check.held == 0) return true;
  papplLog(system, PAPPL_LOGLEVEL_INFO, "Stopping with %d held job(s), kept for the next start.", check.held);
  gHeldOnly = std::move(lists);
  gStopping.store(true);
  return true;
}

}  // namespace

void WatchHeldShutdown(pappl_system_t* system) {
  // One timer for the server's life (PAPPL 1.3 frees no timer that ends);
  // its first round, at once, chains the SIGTERM handler.
  static bool chained = false;
  papplSystemAddTimerCallback(system, std::time(nullptr), 1, WatchStop, &chained);
}

}  // namespace printer_app

extern "C" {

int cupsArrayCount(cups_array_t* a) {
  static auto* next = printer_app::Next<int(cups_array_t*)>("cupsArrayCount");
  if (printer_app::tCountedList) {
    *printer_app::tCountedList = a;
  } else if (printer_app::gStopping.load(std::memory_order_acquire) &&
             std::find(printer_app::gHeldOnly.begin(), printer_app::gHeldOnly.end(), a) !=
                 printer_app::gHeldOnly.end()) {
    return 0;
  }
  return next(a);
}

}  // extern "C"
