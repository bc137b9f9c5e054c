// The app's threads beside PAPPL 1.3's: every lock rule in one place, and the
// shared things that keep them (device turns, raster jobs in progress, task
// threads, the printer listing, deferred job messages).
//
// THE LOCK ORDER. A thread that holds a lock takes only locks further down:
//
//   1. the printer-creation lock (printer_ids.cpp: one new printer at a time)
//   2. the cancel registry (pappl_job_cancel.cpp: held across PAPPL's cancel)
//   3. the save lock (AppContext::SaveLock: one save at a time)
//   4. the save gate, kept (Gate in state_store.h; see below)
//   5. PAPPL's system lock
//   6. a printer's lock
//   7. a job's lock
//   8. the app's leaf locks: the device turns, the raster jobs, the printers'
//      settings files (held across the settings tool's own file lock,
//      settool/rc_lock.h), the job passwords, each task thread's queue, and
//      the registries of pappl_access.cpp, pappl_conformance.cpp and
//      pappl_device_writes.cpp.
//
// 5 to 7 are PAPPL 1.3.1's own pthread rwlocks (glibc's default: readers go
// in while a writer waits), taken by PAPPL in this order. Under a leaf lock
// the app makes only PAPPL calls that take no lock (papplJobIsCanceled,
// papplJobGetState, papplJobGetID, papplPrinterGetID, the papplLog
// functions), so a leaf lock never waits for PAPPL. A function that must be
// called with a lock already held takes the lock's proof as a parameter
// (AppContext::Held) or says so in its name, as PAPPL's do: ...NoLock,
// the caller holds the lock.
//
// PAPPL breaks its own order on one path: _papplJobCopyDocumentData, when
// raster (PWG or Apple) reaches a printer that is busy or holding jobs, takes
// the printer's lock and the job's for writing and then waits for the
// system's for writing. A save (system, then each printer, then each job, all
// for reading) or PAPPL's job cleaning (system, then each printer for
// writing) meeting it waits for ever. Other writers of a printer or a job
// that also want the system's lock ask for it for reading only (PAPPL's event
// delivery, with a job and its printer held for writing), and readers go in
// while a save holds it for reading: they finish, and the save goes on. So
// that one path is all that can meet a save. The save gate keeps them apart
// (pappl_state.cpp): a raster request passes it holding no PAPPL lock, a save
// or a cleaning keeps it before taking any.
//
// THE RULES AT PAPPL'S EDGE that follow from it:
//
// - PAPPL calls its event callback with the job's and the printer's locks
//   held for writing (when a job ends), and its rwlocks are not recursive: a
//   PAPPL call from there that takes one of them again (setting a job's
//   message, say) fails to take it, its release frees the caller's hold, and
//   the caller's own release later corrupts the lock. Such calls are deferred
//   to the task thread (AppContext::Defer, AppContext::DeferJobMessage).
// - PAPPL runs its timers holding the system's lock (read), and
//   papplSystemIteratePrinters calls back holding it too, while client
//   threads take a printer's lock before the system's. A timer's work that
//   takes a printer's lock is deferred to the task thread; printers are
//   listed by id and looked up one at a time (PrintersOf).
// - Saves run on the saver thread or on a client's thread for a change it
//   answers: never in PAPPL's main loop (a save may wait for the gate while
//   a refused upload is read to its end) nor in a timer.
// - A job's pointer is good while PAPPL is in a callback about it. Work
//   deferred past it looks the job up again by its ids (FindJob), since job
//   cleaning and Delete-Printer free jobs, and the app's tables of jobs are
//   keyed by ids (the registries in front of PAPPL's job functions keep a
//   pointer only while PAPPL runs the job's worker or until it frees the job).
// - PAPPL 1.3 gives a printer's one device to two jobs at once (a streamed
//   raster job passes its busy check while a spooled job is being started):
//   a job writes only during its device turn (DeviceTurn).
// - PAPPL's main loop stops waiting for running jobs after 60 seconds, so job
//   threads may still call back while PAPPL deletes the system: the task
//   threads are ended first (AppContext::EndThreads), after which they take
//   no call.
#pragma once

#include <pappl/pappl.h>

#include <compare>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device_writes.h"
#include "task_thread.h"

namespace printer_app {

struct RasterJob;

/// A job as the app keeps it across threads: PAPPL numbers jobs per printer,
/// and gives neither id again while the server runs.
struct JobKey {
  int printerId = 0;
  int jobId = 0;
  static JobKey Of(pappl_job_t* job);  ///< locks nothing
  auto operator<=>(const JobKey&) const = default;
};

/// The job of key as PAPPL holds it now, or nullptr once PAPPL has freed it
/// (or its printer). Takes the system's lock and the printer's, one at a time.
pappl_job_t* FindJob(pappl_system_t* system, JobKey key);

/// The system's printers, listed without holding the system's lock while a
/// printer's lock is taken.
std::vector<pappl_printer_t*> PrintersOf(pappl_system_t* system);

/// The printers (by id) whose device a job holds. A leaf lock.
class DeviceTurns {
 public:
  /// Waits until no other job holds the printer's device, then takes it for
  /// job; false when the job was canceled meanwhile. Logs once that it waits.
  bool Take(int printerId, pappl_job_t* job);
  /// Gives the printer's device to the next job waiting for it.
  void Give(int printerId);

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<int> taken_;
};

/// A job's turn at its printer's device: one job at a time writes to it.
/// A file device is also closed by PAPPL when any job of the printer ends, so
/// for a file device each job writes through a device of its own, opened with
/// the job's name as PAPPL opens it. While the turn lasts, writes to a
/// network printer go through the turn's OutputWatch: they end when the
/// printer takes no data for stallSeconds, or shortly after the job is
/// canceled or stopped.
class DeviceTurn {
  struct Key {
    explicit Key() = default;
  };

 public:
  /// Waits for the printer's turn (DeviceTurns::Take), then takes it. nullptr
  /// when the job was canceled meanwhile, or when the job's own file cannot
  /// be opened (the job's message says so).
  static std::unique_ptr<DeviceTurn> Take(DeviceTurns& turns, int stallSeconds, pappl_job_t* job,
                                          pappl_device_t* given);
  /// Made by Take only (Key is private).
  DeviceTurn(Key, DeviceTurns& turns, int printerId, pappl_device_t* given)
      : turns_(turns), printerId_(printerId), given_(given) {}
  DeviceTurn(const DeviceTurn&) = delete;
  DeviceTurn& operator=(const DeviceTurn&) = delete;
  /// Flushes the device (closes the job's own), and passes the turn on.
  ~DeviceTurn();
  /// Where the job's output goes.
  pappl_device_t* device() const { return own_ ? own_ : given_; }
  /// The bounds of the job's writes to a network printer.
  OutputWatch& watch() const { return *watch_; }
  /// Why the printer took no more of the job's output, for the job's
  /// message; empty while it takes it, or when the job stopped it.
  std::string PrinterFault() const;

 private:
  DeviceTurns& turns_;
  int printerId_;
  pappl_device_t* given_;
  pappl_device_t* own_ = nullptr;
  std::shared_ptr<OutputWatch> watch_;
  std::unique_ptr<WatchedDevice> watched_;
};

/// The raster jobs in progress, from their start callback to their end
/// callback. A leaf lock; a job's entry is used by the job's own thread only.
class RasterJobs {
 public:
  RasterJobs();
  ~RasterJobs();
  RasterJobs(const RasterJobs&) = delete;
  RasterJobs& operator=(const RasterJobs&) = delete;

  void Keep(JobKey key, std::unique_ptr<RasterJob> job);
  /// The job's entry, or nullptr; stays valid until Take.
  RasterJob* Find(JobKey key);
  /// The job's entry, no longer kept (nullptr when there is none).
  std::unique_ptr<RasterJob> Take(JobKey key);

 private:
  std::mutex mutex_;
  std::map<JobKey, std::unique_ptr<RasterJob>> jobs_;
};

/// The app's two task threads: the task thread, for work that must wait until
/// PAPPL has let go of the locks it holds around a callback, and the saver,
/// for saves asked for from PAPPL's callbacks.
class AppThreads {
 public:
  /// Runs call on the task thread; false, and dropped, once ended.
  bool Defer(std::function<void()> call) { return tasks_.Post(std::move(call)); }
  /// Sets the job's message from the task thread, the job looked up again by
  /// its ids there; dropped when PAPPL has freed the job by then.
  void DeferJobMessage(pappl_system_t* system, pappl_job_t* job, std::string text);
  /// Runs save on the saver thread; false, and dropped, once ended.
  bool QueueSave(std::function<void()> save) { return saver_.Post(std::move(save)); }
  /// Both threads take no more calls, and those they took have run.
  void End();

 private:
  TaskThread tasks_;
  /// Declared last so that it stops first.
  TaskThread saver_;
};

}  // namespace printer_app
