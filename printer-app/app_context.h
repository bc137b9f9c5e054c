// The printer application's state shared by PAPPL's callbacks: the models
// and their drivers, where things are, and the raster jobs in progress. Its
// locks keep the order of pappl_locks.h.
#pragma once

#include <pappl/pappl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access_policy.h"
#include "device_writes.h"
#include "job_runner.h"
#include "model_catalog.h"
#include "page_feed.h"
#include "pappl_locks.h"
#include "state_store.h"

namespace printer_app {

class AppContext;

/// What a driver's "extension" points to: the model behind it.
struct DriverEntry {
  AppContext* app = nullptr;
  const ModelCapabilities* model = nullptr;
};

/// A raster job in progress (PWG, URF, JPEG, PNG through PAPPL).
struct RasterJob {
  AppContext* app = nullptr;
  const ModelCapabilities* model = nullptr;
  JobRequest request;
  /// Held from the job's start to its end; declared before the filter, whose
  /// output thread writes through it, so that it goes after the filter.
  std::unique_ptr<DeviceTurn> turn;
  std::unique_ptr<FilterJob> filter;  ///< started at the first page
  std::unique_ptr<PageFeed> page;     ///< the page being fed
  bool failed = false;                ///< a page was incomplete: the job is aborted
  int pages = 0;                      ///< pages started, for messages
};

/// Everything the callbacks share. One object per program, made by main.
class AppContext {
 public:
  /// Loads the models under printersRoot.
  explicit AppContext(std::string printersRoot);
  ~AppContext();

  const std::string& printersRoot() const { return printersRoot_; }
  const std::vector<ModelCapabilities>& models() const { return models_; }
  const std::vector<std::string>& modelErrors() const { return modelErrors_; }
  /// The driver list for PAPPL (names and descriptions point into this object).
  std::vector<pappl_pr_driver_t>& drivers() { return drivers_; }
  /// Labels of the vendor attributes for the web interface (a strings file).
  const std::string& vendorStrings() const { return vendorStrings_; }
  /// The driver entry of a driver name, or nullptr.
  DriverEntry* FindDriver(const char* driverName);

  /// Set from the server's options (system callback).
  std::string stateDir, spoolDir, rasterfilter, ghostscript = "gs";
  /// The bundled test page (PostScript), and whether PDF and PostScript are
  /// taken (server option offer-pdf).
  std::string testPage;
  bool offerPdf = true;
  /// What one job may take (server options job-time-limit, job-page-limit,
  /// picture-limit).
  JobLimits limits;
  /// Who may administer and where file devices may write (server options
  /// remote-admin, file-device-directory); pappl_access.cpp reads it through
  /// CurrentApp().
  AccessPolicy access;
  /// True in the "server" sub-command; other sub-commands that create a
  /// system (to list drivers) get one without listeners or state.
  bool serving = false;

  /// The printer's own resource file in the state directory.
  std::string PrinterRcPath(int printerId) const;

  /// A hold of one of the app's locks (Tag names which), and the proof of it
  /// for the functions that need it held; made by AppContext only.
  template <typename Tag>
  class Held {
   public:
    Held(Held&&) = default;

   private:
    friend class AppContext;
    explicit Held(std::mutex& mutex) : lock_(mutex) {}
    std::unique_lock<std::mutex> lock_;
  };

  /// Held while a printer's resource file is read or rewritten, and while
  /// what was read or written is recorded (a leaf lock, taken above the
  /// settings tool's file lock).
  using SettingsLock = Held<struct SettingsFilesTag>;
  [[nodiscard]] SettingsLock HoldSettingsFiles() { return SettingsLock(settingsMutex_); }
  /// The defaults last read from or written to the printer's resource file,
  /// and the file's modification time then (in nanoseconds).
  void RecordSettings(const SettingsLock&, int printerId, std::vector<Choice> defaults, std::int64_t fileTime);
  const std::vector<Choice>& RecordedDefaults(const SettingsLock&, int printerId);
  /// Takes the lock.
  std::int64_t RecordedFileTime(int printerId);

  /// The raster jobs in progress, from RasterStartJob to RasterEndJob.
  void KeepRasterJob(pappl_job_t* job, std::unique_ptr<RasterJob> raster);
  /// The job's own thread only; valid until TakeRasterJob.
  RasterJob* RasterJobOf(pappl_job_t* job);
  std::unique_ptr<RasterJob> TakeRasterJob(pappl_job_t* job);
  /// Waits for the job's turn at its printer's device and takes it (see
  /// DeviceTurn::Take).
  std::unique_ptr<DeviceTurn> TakeDevice(pappl_job_t* job, pappl_device_t* given);

  /// The job-password of each job that was sent one, from the request that
  /// created the job until the job ends. PAPPL keeps only the job group of a
  /// request, and the password (an operation attribute) is kept here, out of
  /// the job's attributes, so no client is ever shown it.
  void KeepJobPassword(pappl_job_t* job, std::string password);
  std::optional<std::string> JobPassword(pappl_job_t* job);
  void ForgetJobPassword(pappl_job_t* job);

  /// Runs call on the task thread, once PAPPL has let go of the locks it
  /// holds around a callback; false once the threads are ended.
  bool Defer(std::function<void()> call) { return threads_.Defer(std::move(call)); }
  /// Sets the job's message from the task thread (see AppThreads).
  void DeferJobMessage(pappl_system_t* system, pappl_job_t* job, std::string text) {
    threads_.DeferJobMessage(system, job, std::move(text));
  }
  /// Runs save on the saver thread; false once the threads are ended.
  bool QueueSave(std::function<void()> save) { return threads_.QueueSave(std::move(save)); }
  /// When PAPPL deletes the system: the task threads take no more calls,
  /// and those they took have run.
  void EndThreads() { threads_.End(); }

  /// Keeping the state (pappl_state.cpp): one save at a time (the save
  /// lock, above PAPPL's, see pappl_locks.h) and the failure being reported;
  /// the gate between PAPPL's state writer and its raster abort path;
  /// whether the last save failed and when a save was last tried again.
  using SaveLock = Held<struct SaveTag>;
  [[nodiscard]] SaveLock HoldSave() { return SaveLock(saveMutex_); }
  FailureNote& SaveFailure(const SaveLock&) { return saveFailure_; }
  Gate saveGate;
  std::atomic<bool> lastSaveFailed{false};
  std::atomic<bool> savePending{false};
  std::chrono::steady_clock::time_point lastRetry;  ///< the task thread's
  /// Jobs restored at the start wait for the first tick to be started.
  bool restoredJobs = false;
  /// Names of jobs made again at the start to report them lost (PAPPL keeps
  /// the pointer).
  std::deque<std::string> lostJobNames;
  /// The timer's work is queued once at a time.
  std::atomic<bool> tickPending{false};
  bool tickedOnce = false;  ///< the task thread's

 private:
  std::string printersRoot_;
  std::vector<ModelCapabilities> models_;
  std::vector<std::string> modelErrors_;
  std::string vendorStrings_;
  std::vector<std::string> descriptions_;
  std::vector<std::string> deviceIds_;
  std::vector<DriverEntry> entries_;
  std::vector<pappl_pr_driver_t> drivers_;
  struct SyncedFile {
    std::vector<Choice> defaults;
    std::int64_t time = 0;
  };
  std::mutex saveMutex_;
  FailureNote saveFailure_;
  std::mutex settingsMutex_;
  std::map<int, SyncedFile> settingsFiles_;  ///< by printer id
  DeviceTurns deviceTurns_;
  RasterJobs rasterJobs_;
  std::mutex passwordsMutex_;
  std::map<JobKey, std::string> passwords_;
  /// Declared last so that they stop first.
  AppThreads threads_;
};

/// The printers' own job format (PJL with PWG raster), printed unchanged.
inline constexpr const char* kNativeFormat = "application/vnd.ostrel-pjl";

/// PAPPL's driver callback: fills a printer's capabilities from its model.
bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* context);
/// PAPPL's auto-add callback: the driver whose model the device ID names.
const char* AutoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* context);
/// PAPPL's printer creation callback: makes the printer's resource file (a
/// copy of the model's) when it has none and takes its defaults from it.
void PrinterCreated(pappl_printer_t* printer, void* context);
/// Reads the printer's resource file into its PAPPL defaults.
void LoadPrinterDefaults(pappl_printer_t* printer, AppContext& app);
/// Makes the printer's resource file again when it is missing, empty or
/// unreadable, from the defaults PAPPL holds for the printer (its state's
/// last known defaults), and logs a warning. Nothing happens to a usable file.
void EnsurePrinterSettings(pappl_printer_t* printer, AppContext& app);
/// Why a vendor attribute of a request or job cannot set the setting (its
/// syntax, number of values or value), or empty; text gets the value's text.
std::string CheckVendorAttribute(const VendorSetting& setting, ipp_attribute_t* attr, std::string& text);
/// Writes the printer's PAPPL defaults into its resource file when they
/// differ; empty, or why they could not be written (logged).
std::string StorePrinterDefaults(pappl_printer_t* printer, AppContext& app);
/// PAPPL's timer callback: takes the defaults of resource files changed from
/// outside (the settings tool) into PAPPL.
bool ReloadChangedDefaults(pappl_system_t* system, void* context);
/// PAPPL's Identify-Printer callback: logged only (the printers have no
/// action that the app could start).
void IdentifyPrinter(pappl_printer_t* printer, pappl_identify_actions_t actions, const char* message);
/// PAPPL's status callback: a USB printer's port status as printer state
/// reasons, when no job uses the device.
bool PrinterStatus(pappl_printer_t* printer);
/// PAPPL's test page callback: the bundled test page, printed as a job.
const char* TestPage(pappl_printer_t* printer, char* buffer, std::size_t bufsize);
/// PAPPL's save callback: asks the saver thread for a save (at shutdown,
/// saves at once).
bool SaveCallback(pappl_system_t* system, void* context);
/// Stores PAPPL's state (replaced whole) and the printers' resource files
/// now; empty, or why not (logged once per failure). Called with no PAPPL
/// lock held and not in PAPPL's main loop.
std::string SaveStateNow(pappl_system_t* system, AppContext& app);
/// Queues a save on the saver thread (one queued at a time).
void RequestSave(pappl_system_t* system, AppContext& app);
/// Asks for a save again while the last one failed, every 10 s at most.
void RetrySaveIfDue(pappl_system_t* system, AppContext& app);
/// The state file in the state directory.
std::string StatePath(const AppContext& app);
/// The app of the server (set by CreateSystem), for PAPPL's functions the
/// app stands in front of.
AppContext* CurrentApp();
void SetCurrentApp(AppContext* app);
/// While this thread saves PAPPL's state, the files PAPPL's writer opens go
/// to memory: the interposed cupsFileOpen, cupsFileClose and
/// papplJobOpenFile call these first (false, or -2: not a file of a save).
bool CapturedFileOpen(const char* filename, const char* mode, cups_file_t** file);
bool CapturedFileClose(cups_file_t* file, int result);
int CapturedJobFile(const char* fname, const char* mode);
/// Set around papplSystemLoadState (see the interposed ippReadFile).
extern thread_local bool tLoadingState;
/// After papplSystemLoadState: a job that was printing when the server died
/// is aborted with a message, queued jobs stay to print, a job in no list or
/// known only by its spool file is listed as aborted with a message (its id
/// never given again), and the spool keeps only the restored jobs' files.
void RecoverJobs(pappl_system_t* system, AppContext& app);
/// Starts the restored jobs (once the server runs).
void StartRestoredJobs(pappl_system_t* system);

/// PAPPL's raster job callbacks.
bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                     const unsigned char* line);
bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
/// PAPPL's event callback: a job that PAPPL aborted without a reason (a
/// format it has no filter for, raster data its reader refused) gets one.
void JobEvent(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job, pappl_event_t event, void* context);
/// PAPPL's MIME filter for PDF and PostScript: Ghostscript into rasterfilter.
bool PrintDocument(pappl_job_t* job, pappl_device_t* device, void* context);

/// PAPPL's callback for jobs already in the printer's language: copied to the device.
bool PrintRaw(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
/// PAPPL's MIME filters for PNG and JPEG: libpng's and libjpeg's checked
/// decoding, then PAPPL's image path.
bool PrintPng(pappl_job_t* job, pappl_device_t* device, void* context);
bool PrintJpeg(pappl_job_t* job, pappl_device_t* device, void* context);

/// Checks of a job request that PAPPL does not make (called in front of
/// PAPPL's checks of Print-Job, Create-Job and Validate-Job): a job-password
/// must be one octetString the printer can take, and job-password-encryption
/// "none"; otherwise answers client-error-attributes-or-values-not-supported
/// and returns false. A job-name or requesting-user-name over 255 octets is
/// cut to 255 (at a character) in the request, before PAPPL makes the job.
bool CheckJobRequest(pappl_client_t* client);
/// Keeps the job-password of the request that created job (see
/// AppContext::KeepJobPassword).
void NoteJobCreated(pappl_job_t* job, ipp_t* request);

/// Whether a printer may be made with deviceUri (file:// devices only below
/// the file-device-directory; printers of the state file always); logs why
/// not and sets errno to EPERM.
bool PrinterDeviceAllowed(pappl_system_t* system, const char* printerName, const char* deviceUri);
/// Keeps the local account whose request (on this thread) made job, so that
/// the account may act on the job it submitted for another user.
void NoteJobSubmitter(const pappl_job_t* job);

/// PAPPL's system callback: the server from its options.
pappl_system_t* CreateSystem(int numOptions, cups_option_t* options, void* context);

}  // namespace printer_app
