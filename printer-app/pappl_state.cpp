// PAPPL's state kept safe: written whole (never in place), at the moments a
// change or a job must be kept, without PAPPL's lock-order deadlock; jobs
// of a server that was killed restored or reported at the next start, and
// their files cleared from the spool.
//
// The lock order, and the one path of PAPPL's that breaks it, are told in
// pappl_locks.h. That path is kept apart from every save by a gate
// (AppContext::saveGate):
// - a request that carries raster passes the gate (Gate::Pass) before
//   PAPPL's function, holding no PAPPL lock then, and leaves it when PAPPL
//   starts printing the stream (_papplJobProcessRaster, past the busy
//   check) or when the function returns (the abort path done);
// - a save keeps the gate (Gate::Keep) around papplSystemSaveState, holding
//   no PAPPL lock while it waits for it. While the gate is kept, no thread
//   is on the abort path, and a raster request waits in front of the gate,
//   holding nothing.
// A keeper waits only for passers, which wait only for PAPPL's locks and
// never for a keeper; so the gate adds no cycle. PAPPL's job cleaning
// (papplSystemCleanJobs: system lock, then each printer's for writing) meets
// the same path and keeps the gate too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "app_context.h"
#include "state_store.h"

extern "C" {
// PAPPL 1.3's own functions (exported, not declared in its headers).
void _papplJobSetState(pappl_job_t* job, ipp_jstate_t state);
void _papplPrinterCheckJobs(pappl_printer_t* printer);
pappl_job_t* _papplJobCreate(pappl_printer_t* printer, int jobId, const char* username, const char* format,
                             const char* jobName, ipp_t* attrs);
}

namespace printer_app {
namespace {

constexpr const char* kStateFileName = "ostrel-printer-app.state";
// The name PAPPL's writer is given: its open is caught (CapturedFileOpen)
// and it writes into memory. Nothing of that name is ever made on disk.
constexpr const char* kCaptureSuffix = ".capture";

// What one save of PAPPL's state wrote, caught in memory files.
struct Capture {
  std::string statePath;           ///< the name PAPPL was given
  int stateFd = -1;                ///< the state, in a memory file
  cups_file_t* stateFile = nullptr;
  std::string openError;
  bool closeFailed = false;
  std::vector<std::pair<std::string, int>> jobFiles;  ///< job attribute files
};
thread_local Capture* tCapture = nullptr;

AppContext* gApp = nullptr;

int MemoryFile() { return ::memfd_create("ostrel-state", MFD_CLOEXEC); }

// PAPPL's state and the job attribute files written by papplSystemSaveState,
// each replaced whole.
std::string WritePapplState(const AppContext::SaveLock&, pappl_system_t* system, AppContext& app) {
  Capture capture;
  capture.statePath = app.stateDir + "/" + kStateFileName + kCaptureSuffix;
  {
    Gate::Kept kept(app.saveGate);
    tCapture = &capture;
    papplSystemSaveState(system, capture.statePath.c_str());
    tCapture = nullptr;
  }
  std::string why;
  // The job attribute files first: the state names the jobs.
  for (auto& [path, fd] : capture.jobFiles) {
    const std::optional<std::string> contents = ReadAll(fd);
    ::close(fd);
    if (!contents) {
      if (why.empty()) why = "cannot keep the attributes of a job in memory";
      continue;
    }
    if (ReadFile(path) == contents) continue;
    if (std::string failed = ReplaceFile(path, *contents, 0600); !failed.empty() && why.empty()) why = failed;
  }
  if (capture.stateFd < 0) {
    return "cannot write the state: " + (capture.openError.empty() ? std::string("PAPPL did not write it") : capture.openError);
  }
  const std::optional<std::string> contents = ReadAll(capture.stateFd);
  ::close(capture.stateFd);
  if (!contents || capture.closeFailed || contents->empty()) return "cannot keep the state in memory";
  if (!why.empty()) return why;
  return ReplaceFile(app.stateDir + "/" + kStateFileName, *contents, 0600);
}

// A literal of a document format for a job made again from its spool file.
const char* FormatOf(const std::string& extension) {
  if (extension == "pdf") return "application/pdf";
  if (extension == "ps") return "application/postscript";
  if (extension == "png") return "image/png";
  if (extension == "jpg") return "image/jpeg";
  if (extension == "pwg") return "image/pwg-raster";
  if (extension == "urf") return "image/urf";
  if (extension == "prn") return kNativeFormat;
  return "application/octet-stream";
}

// Ends a job that cannot print again (it is in no list, or was printing
// when the server died): aborted, its document removed, with a message.
void EndLostJob(pappl_job_t* job, const std::string& why) {
  // papplJobCancel moves a job that is not printing to the ended jobs and
  // removes its document; the state is then set to aborted.
  if (papplJobGetState(job) == IPP_JSTATE_PROCESSING) _papplJobSetState(job, IPP_JSTATE_PENDING);
  papplJobCancel(job);
  _papplJobSetState(job, IPP_JSTATE_ABORTED);
  papplJobSetMessage(job, "%s", why.c_str());
  papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", why.c_str());
}

void Collect(pappl_job_t* job, void* data) { static_cast<std::vector<pappl_job_t*>*>(data)->push_back(job); }

std::vector<pappl_job_t*> Jobs(pappl_printer_t* printer, void (*iterate)(pappl_printer_t*, pappl_job_cb_t, void*, int, int)) {
  std::vector<pappl_job_t*> jobs;
  iterate(printer, Collect, &jobs, 1, 0);
  return jobs;
}

}  // namespace

thread_local bool tLoadingState = false;

AppContext* CurrentApp() { return gApp; }

void SetCurrentApp(AppContext* app) { gApp = app; }

std::string StatePath(const AppContext& app) { return app.stateDir + "/" + kStateFileName; }

std::string SaveStateNow(pappl_system_t* system, AppContext& app) {
  const AppContext::SaveLock saving = app.HoldSave();
  // PAPPL's state first, then the printers' resource files: a default is
  // kept once its resource file has it (the files win at the next start).
  std::string why = WritePapplState(saving, system, app);
  for (pappl_printer_t* printer : PrintersOf(system)) {
    if (std::string failed = StorePrinterDefaults(printer, app); !failed.empty() && why.empty()) why = failed;
  }
  if (!why.empty()) {
    if (app.SaveFailure(saving).Failed(why)) {
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "The server's state was not stored (its last stored state is kept): %s.",
               why.c_str());
    }
    app.lastSaveFailed = true;
  } else {
    if (app.SaveFailure(saving).Succeeded()) papplLog(system, PAPPL_LOGLEVEL_INFO, "The server's state is stored again.");
    app.lastSaveFailed = false;
  }
  return why;
}

void RequestSave(pappl_system_t* system, AppContext& app) {
  if (app.savePending.exchange(true)) return;
  const bool queued = app.QueueSave([system, &app] {
    app.savePending = false;
    SaveStateNow(system, app);
  });
  if (!queued) app.savePending = false;
}

bool SaveCallback(pappl_system_t* system, void* context) {
  auto& app = *static_cast<AppContext*>(context);
  // PAPPL's main loop: the save is the saver thread's. At shutdown (the loop
  // has ended, no client is served) it is written before the server ends.
  if (!papplSystemIsRunning(system)) return SaveStateNow(system, app).empty();
  RequestSave(system, app);
  return true;
}

bool CapturedFileOpen(const char* filename, const char* mode, cups_file_t** file) {
  Capture* capture = tCapture;
  if (!capture || !filename || !mode || capture->statePath != filename) return false;
  *file = nullptr;
  const int fd = MemoryFile();
  const int given = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (given < 0) {
    capture->openError = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return true;
  }
  *file = cupsFileOpenFd(given, "w");
  if (!*file) {
    capture->openError = "cannot open a memory file";
    ::close(given);
    ::close(fd);
    return true;
  }
  capture->stateFd = fd;
  capture->stateFile = *file;
  return true;
}

bool CapturedFileClose(cups_file_t* file, int result) {
  Capture* capture = tCapture;
  if (!capture || file != capture->stateFile) return false;
  if (result != 0) capture->closeFailed = true;
  capture->stateFile = nullptr;
  return true;
}

int CapturedJobFile(const char* fname, const char* mode) {
  Capture* capture = tCapture;
  if (!capture || !fname || !mode || std::strcmp(mode, "w") != 0) return -2;
  const int fd = MemoryFile();
  const int given = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (given < 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  capture->jobFiles.emplace_back(fname, fd);
  return given;
}

void RecoverJobs(pappl_system_t* system, AppContext& app) {
  std::set<std::string> kept;
  std::map<int, pappl_printer_t*> printers;
  std::map<int, std::set<int>> known;  // job ids PAPPL has, by printer
  for (pappl_printer_t* printer : PrintersOf(system)) {
    const int printerId = papplPrinterGetID(printer);
    printers[printerId] = printer;
    const std::vector<pappl_job_t*> all = Jobs(printer, papplPrinterIterateAllJobs);
    const std::vector<pappl_job_t*> active = Jobs(printer, papplPrinterIterateActiveJobs);
    const std::vector<pappl_job_t*> ended = Jobs(printer, papplPrinterIterateCompletedJobs);
    for (pappl_job_t* job : all) {
      known[printerId].insert(papplJobGetID(job));
      const bool isActive = std::find(active.begin(), active.end(), job) != active.end();
      const bool isEnded = std::find(ended.begin(), ended.end(), job) != ended.end();
      if (isEnded) continue;
      if (isActive && papplJobGetState(job) == IPP_JSTATE_PROCESSING) {
        // Printed again, a job that killed the server would kill it at every start.
        EndLostJob(job, "The server stopped while this job was printing; it was not finished. Send it again to print it.");
      } else if (isActive) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Restored from the server's state; it prints again.");
        if (const char* document = papplJobGetFilename(job)) kept.insert(document);
        char attrs[1024];
        papplJobOpenFile(job, attrs, sizeof attrs, app.spoolDir.c_str(), "ipp", "name");
        kept.insert(attrs);
        app.restoredJobs = true;
      } else {
        // PAPPL's loader keeps a job whose document or attributes are gone
        // in no list: it would stay pending for ever.
        EndLostJob(job, "The server stopped before this job's document and attributes were kept; it was not printed. Send it again to print it.");
      }
    }
  }
  // The spool: the documents and attributes of restored jobs stay, anything
  // else of PAPPL's or the app's goes (a killed server's leftovers). A job
  // whose document is there but that the state does not know (the server
  // died before its state was stored) is listed as aborted, with its id.
  DIR* dir = ::opendir(app.spoolDir.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = app.spoolDir + "/" + name;
    if (IsJobWorkDir(name)) {
      RemoveWorkDir(path);
      papplLog(system, PAPPL_LOGLEVEL_INFO, "Removed the work directory %s of a job of a server that stopped.", path.c_str());
      continue;
    }
    const std::optional<SpoolName> spool = ParseSpoolName(name);
    if (!spool || kept.contains(path)) continue;
    ::unlink(path.c_str());
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Removed %s, a file of a job that does not print again.", path.c_str());
    const auto printer = printers.find(spool->printerId);
    if (printer == printers.end() || spool->extension == "ipp" || known[spool->printerId].contains(spool->jobId)) continue;
    known[spool->printerId].insert(spool->jobId);
    app.lostJobNames.push_back(spool->title.empty() ? "untitled" : spool->title);
    pappl_job_t* job = _papplJobCreate(printer->second, spool->jobId, "unknown", FormatOf(spool->extension),
                                       app.lostJobNames.back().c_str(), nullptr);
    if (!job) continue;
    if (papplPrinterGetNextJobID(printer->second) <= spool->jobId) papplPrinterSetNextJobID(printer->second, spool->jobId + 1);
    EndLostJob(job, "The server stopped before this job was stored; it was not printed and its document was removed. Send it again to print it.");
  }
}

void StartRestoredJobs(pappl_system_t* system) {
  for (pappl_printer_t* printer : PrintersOf(system)) _papplPrinterCheckJobs(printer);
}

void RetrySaveIfDue(pappl_system_t* system, AppContext& app) {
  if (!app.lastSaveFailed) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - app.lastRetry < std::chrono::seconds(10)) return;
  app.lastRetry = now;
  RequestSave(system, app);
}

}  // namespace printer_app
