// The shared things that keep the lock rules of pappl_locks.h.
#include "pappl_locks.h"

#include <chrono>
#include <string_view>

#include "app_context.h"

namespace printer_app {

// Gives jobs ids that outlive their pointers, and on those ids builds turns at a printer's device,
// the table of raster jobs and the messages set later. A job's path runs from
// AppContext::TakeDevice through DeviceTurns::Take, which blocks until the printer's id is free,
// to the DeviceTurn destructor, which frees it again. Raster entries are kept, found and taken
// under one mutex.
JobKey JobKey::Of(pappl_job_t* job) { return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)}; }

pappl_job_t* FindJob(pappl_system_t* system, JobKey key) {
  pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, key.printerId, nullptr);
  return printer ? papplPrinterFindJob(printer, key.jobId) : nullptr;
}

std::vector<pappl_printer_t*> PrintersOf(pappl_system_t* system) {
  // Only the ids are taken inside the iteration (papplPrinterGetID locks
  // nothing); each printer is then looked up with the system's lock held only
  // for the lookup.
  std::vector<int> ids;
  papplSystemIteratePrinters(
      system, [](pappl_printer_t* printer, void* data) { static_cast<std::vector<int>*>(data)->push_back(papplPrinterGetID(printer)); },
      &ids);
  std::vector<pappl_printer_t*> printers;
  for (const int id : ids) {
    // A printer that is gone between the two steps is left out, so the result can be shorter than
    // ids.
    if (pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, id, nullptr)) printers.push_back(printer);
  }
  return printers;
}

bool DeviceTurns::Take(int printerId, pappl_job_t* job) {
  std::unique_lock lock(mutex_);
  bool waited = false;
  // Tested again after each wake, since a wake can be a timeout or another printer's turn ending.
  // With printer 3 taken, a job for printer 5 passes at once, while a second job for 3 stays here
  // until Give(3) or its cancel.
  while (taken_.contains(printerId)) {
    if (papplJobIsCanceled(job)) return false;
    if (!waited) papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Waiting for the job that is printing to end.");
    waited = true;
    // A cancel comes without a signal: it is looked at twice a second.
    freed_.wait_for(lock, std::chrono::milliseconds(500));
  }
  taken_.insert(printerId);
  return true;
}

void DeviceTurns::Give(int printerId) {
  {
    std::lock_guard lock(mutex_);
    taken_.erase(printerId);
  }
  // All waiters share one condition variable whatever their printer, so waking just one could pick
  // a job of another printer and leave the right one asleep until its timeout.
  freed_.notify_all();
}

std::unique_ptr<DeviceTurn> DeviceTurn::Take(DeviceTurns& turns, int stallSeconds, pappl_job_t* job,
                                             pappl_device_t* given) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  const int id = papplPrinterGetID(printer);
  if (!turns.Take(id, job)) return nullptr;
  // Made as soon as the turn is taken: from here an early return runs the destructor, which gives
  // the turn back.
  auto turn = std::make_unique<DeviceTurn>(Key{}, turns, id, given);
  turn->watch_ = std::make_shared<OutputWatch>(std::chrono::seconds(stallSeconds),
                                               [job] { return papplJobIsCanceled(job); });
  const char* uri = papplPrinterGetDeviceURI(printer);
  if (uri && std::string_view(uri).starts_with("file:")) {
    turn->own_ = papplDeviceOpen(uri, papplJobGetName(job), papplLogDevice, papplPrinterGetSystem(printer));
    if (!turn->own_) {
      const std::string why = std::string("Cannot open the output file of ") + uri;
      papplJobSetMessage(job, "%s", why.c_str());
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
      return nullptr;
    }
  }
  // Comes after the open above, because device() answers own_ once that is set.
  turn->watched_ = std::make_unique<WatchedDevice>(turn->device(), turn->watch_);
  return turn;
}

std::string DeviceTurn::PrinterFault() const {
  if (watch_->ended() != OutputEnd::kStalled) return {};
  return StallLimitText(watch_->stallSeconds());
}

DeviceTurn::~DeviceTurn() {
  // What PAPPL still buffers for the printer goes while the watch bounds it,
  // not later when PAPPL closes the device.
  if (!own_) papplDeviceFlush(given_);
  // The watch is taken off before the device is closed, and the turn is given last, so the next
  // job cannot start while this one still flushes.
  watched_.reset();
  papplDeviceClose(own_);
  turns_.Give(printerId_);
}

// Defined here because the header only declares RasterJob, and destroying the map's unique_ptrs
// needs the whole type.
RasterJobs::RasterJobs() = default;
RasterJobs::~RasterJobs() = default;

void RasterJobs::Keep(JobKey key, std::unique_ptr<RasterJob> job) {
  std::lock_guard lock(mutex_);
  // An entry already under this key is destroyed, and pointers Find gave for it with it.
  jobs_[key] = std::move(job);
}

RasterJob* RasterJobs::Find(JobKey key) {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(key);
  return it == jobs_.end() ? nullptr : it->second.get();
}

std::unique_ptr<RasterJob> RasterJobs::Take(JobKey key) {
  std::lock_guard lock(mutex_);
  auto node = jobs_.extract(key);
  return node.empty() ? nullptr : std::move(node.mapped());
}

void AppContext::KeepRasterJob(pappl_job_t* job, std::unique_ptr<RasterJob> raster) {
  rasterJobs_.Keep(JobKey::Of(job), std::move(raster));
}

RasterJob* AppContext::RasterJobOf(pappl_job_t* job) { return rasterJobs_.Find(JobKey::Of(job)); }

std::unique_ptr<RasterJob> AppContext::TakeRasterJob(pappl_job_t* job) { return rasterJobs_.Take(JobKey::Of(job)); }

std::unique_ptr<DeviceTurn> AppContext::TakeDevice(pappl_job_t* job, pappl_device_t* given) {
  return DeviceTurn::Take(deviceTurns_, limits.stallSeconds, job, given);
}

void AppThreads::DeferJobMessage(pappl_system_t* system, pappl_job_t* job, std::string text) {
  // The ids are read now, while the job's pointer is still good; the pointer itself is not
  // captured.
  tasks_.Post([system, key = JobKey::Of(job), text = std::move(text)] {
    if (pappl_job_t* found = FindJob(system, key)) papplJobSetMessage(found, "%s", text.c_str());
  });
}

void AppThreads::End() {
  // Both refuse first: a call running on one may post to the other.
  tasks_.Close();
  saver_.Close();
  // A call drained here that asks for a save is refused, as the saver is already closed.
  tasks_.Drain();
  saver_.Drain();
}

}  // namespace printer_app
