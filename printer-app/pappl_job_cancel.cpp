// A job the user cancels ends canceled, once (see pappl_interpose.h for how
// these functions stand in front of the library's own).
//
// PAPPL 1.3.1 hands a pending job to a new worker thread
// (_papplPrinterCheckJobs) and leaves it pending until that thread, a moment
// later, makes it processing. A cancel in between finds it pending: it ends
// the job canceled, deletes its document and moves it to the ended jobs; the
// worker then prints the job without its document, ends it aborted and moves
// it to the ended jobs a second time. Here the worker and the cancels take
// turns: a worker that finds its job already ended does not run it, and a
// cancel of a job whose worker has started waits until the job is
// processing, when PAPPL only marks it canceled and the worker ends it so.
//
// The registry is process-wide because PAPPL's thread entry takes nothing
// but the job.
#include <pappl/pappl.h>

#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <unordered_map>
#include "pappl_interpose.h"

namespace printer_app {
namespace {

// Jobs whose worker has started and may not yet have made them processing,
// with their printers.
struct Starting {
  std::mutex mutex;
  std::condition_variable ended;  // a worker has returned
  std::unordered_map<pappl_job_t*, pappl_printer_t*> jobs;
};

Starting& Registry() {
  static Starting registry;
  return registry;
}

bool Ended(ipp_jstate_t state) { return state >= IPP_JSTATE_CANCELED; }

// Waits (lock held) until no worker that has started is about to make a job
// processing that a cancel would otherwise end as pending. The job's state
// changes without a signal: it is looked at every millisecond, a wait that
// lasts while the worker takes the printer's lock.
// Returns whether it waited.
template <typename Matches>
bool AwaitStarted(std::unique_lock<std::mutex>& lock, Matches matches) {
  Starting& registry = Registry();
  const auto starting = [&] {
    for (const auto& [job, printer] : registry.jobs) {
      if (matches(job, printer) && papplJobGetState(job) == IPP_JSTATE_PENDING) return true;
    }
    return false;
  };
  bool waited = false;
  for (; starting(); waited = true) registry.ended.wait_for(lock, std::chrono::milliseconds(1));
  return waited;
}

}  // namespace
}  // namespace printer_app

extern "C" {

void* _papplJobProcess(pappl_job_t* job);
void _papplPrinterCheckJobs(pappl_printer_t* printer);

// The worker's thread entry (PAPPL passes this function's address to
// pthread_create).
void* _papplJobProcess(pappl_job_t* job) {
  static auto* const next = printer_app::Next<void*(pappl_job_t*)>("_papplJobProcess");
  static auto* const checkJobs = printer_app::Next<void(pappl_printer_t*)>("_papplPrinterCheckJobs");
  if (!next) return nullptr;
  printer_app::Starting& registry = printer_app::Registry();
  pappl_printer_t* printer = papplJobGetPrinter(job);
  bool run = false;
  {
    std::lock_guard lock(registry.mutex);
    // A second worker for a job that another has started: the first prints it.
    if (registry.jobs.contains(job)) return nullptr;
    run = !printer_app::Ended(papplJobGetState(job));
    if (run) registry.jobs.emplace(job, printer);
  }
  if (!run) {
    // Cancelled before its worker started: ended and listed already. The
    // printer's next job gets a worker of its own.
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Canceled before it started.");
    if (checkJobs && papplPrinterGetNumberOfActiveJobs(printer) > 0) checkJobs(printer);
    return nullptr;
  }
  void* result = next(job);
  {
    std::lock_guard lock(registry.mutex);
    registry.jobs.erase(job);
  }
  registry.ended.notify_all();
  return result;
}

void papplJobCancel(pappl_job_t* job) {
  static auto* const next = printer_app::Next<void(pappl_job_t*)>("papplJobCancel");
  if (!next || !job) return;
  std::unique_lock lock(printer_app::Registry().mutex);
  const bool endedBefore = printer_app::Ended(papplJobGetState(job));
  if (printer_app::AwaitStarted(lock, [job](pappl_job_t* starting, pappl_printer_t*) { return starting == job; })) {
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Cancel waited for the job's worker to start it.");
  }
  // Ended by its worker while the cancel waited: PAPPL would end it again.
  if (!endedBefore && printer_app::Ended(papplJobGetState(job))) return;
  next(job);
}

// Cancel-Jobs, Cancel-My-Jobs and the web page's "Cancel All Jobs": PAPPL cancels each
// job as papplJobCancel does, without calling it.
void papplPrinterCancelAllJobs(pappl_printer_t* printer) {
  static auto* const next = printer_app::Next<void(pappl_printer_t*)>("papplPrinterCancelAllJobs");
  if (!next) return;
  std::unique_lock lock(printer_app::Registry().mutex);
  printer_app::AwaitStarted(lock, [printer](pappl_job_t*, pappl_printer_t* of) { return of == printer; });
  next(printer);
}

}  // extern "C"
