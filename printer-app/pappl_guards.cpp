// Guards in front of PAPPL 1.3 (pappl_interpose.h says how the program's
// functions stand in front of the library's own).
//
// - The machine's name: PAPPL's papplSystemSetHostName, called for the
//   server-hostname option and by its web interface's host name form, does
//   not only set the name the printers' URIs and DNS-SD records use; it also
//   writes /etc/hostname, calls sethostname and renames the Avahi host. The
//   app never changes the machine's name: those three calls are refused
//   here, and PAPPL keeps the name for itself.
// - Printer defaults: PAPPL stores any value of a vendor default and any
//   print-quality-default, answers "set", and the value is then not stored in
//   the printer's file. Set-Printer-Attributes (and Create-Printer) with a
//   vendor default of the wrong syntax or a value the model does not offer
//   is answered client-error-attributes-or-values-not-supported, naming the
//   attribute, and nothing changes; the web interface's defaults form, which
//   passes text only, is refused the same way (PAPPL shows "Bad printer
//   defaults.").
// - Job attributes: PAPPL takes vendor job attributes of any syntax. A job
//   whose vendor attribute has the wrong syntax or a value the model does not
//   offer is refused when it is submitted, as PAPPL refuses the standard
//   attributes.
//
// - The job's PIN: PAPPL neither checks job-password nor keeps it (it keeps
//   only the job group of a request, and job-password is an operation
//   attribute). A password the printer cannot take is refused when the job
//   is submitted or validated, and names are cut to IPP's 255 octets; the
//   password of a created job is kept by the app for the job's filter.
//
// - The state: PAPPL's state writer writes into memory while the app saves
//   (cupsFileOpen, cupsFileClose, papplJobOpenFile), and the app replaces
//   the files whole; the raster abort path and job cleaning are kept apart
//   from the writer (_papplJobCopyDocumentData, _papplJobProcessRaster,
//   papplSystemCleanJobs; see pappl_state.cpp).
//   A streamed raster job refused because the printer is printing stays
//   in the history, aborted: it says that the printer was busy and the
//   client was asked to send it again. A change of a printer
//   (Set-Printer-Attributes, Create-Printer, the web defaults form) is
//   stored before it is answered: one that cannot be stored is undone and
//   answered with an error. A job is stored when its document is in
//   (_papplJobSubmitFile), a Create-Job's job when it is made.
//
// The functions with a leading underscore are PAPPL 1.3's own (exported,
// not in its headers); CMake accepts PAPPL 1.3 only.
#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "app_context.h"
#include "pappl_conformance.h"
#include "pappl_dnssd.h"
#include "job_choices.h"
#include "pappl_interpose.h"

namespace printer_app {
namespace {

// What a raster job refused as busy says in the job history.
constexpr const char* kBusyRasterMessage =
    "The printer was busy printing another job; the client was asked to send this job again "
    "(server-error-busy)";

const ModelCapabilities* ModelOf(const pappl_pr_driver_data_t& data) {
  const auto* entry = static_cast<const DriverEntry*>(data.extension);
  return entry ? entry->model : nullptr;
}

const ModelCapabilities* ModelOf(pappl_printer_t* printer) {
  pappl_pr_driver_data_t data;
  if (!printer || !papplPrinterGetDriverData(printer, &data)) return nullptr;
  return ModelOf(data);
}

// Refuses each vendor attribute of the request (named as the setting with
// suffix) that cannot set its setting; false when one was refused.
bool CheckVendorAttributes(pappl_client_t* client, pappl_printer_t* printer, const ModelCapabilities& model,
                           std::string_view suffix) {
  ipp_t* request = papplClientGetRequest(client);
  bool valid = true;
  for (const VendorSetting& setting : model.vendor) {
    const std::string name = setting.ippName + std::string(suffix);
    ipp_attribute_t* attr = ippFindAttribute(request, name.c_str(), IPP_TAG_ZERO);
    if (!attr || ippGetGroupTag(attr) == IPP_TAG_OPERATION) continue;
    std::string text;
    if (std::string why = CheckVendorAttribute(setting, attr, text); !why.empty()) {
      papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Refused %s: %s.", name.c_str(), why.c_str());
      papplClientRespondIPPUnsupported(client, attr);
      valid = false;
    }
  }
  return valid;
}


// Which printer defaults and settings a change may touch, to undo it.
struct PrinterSnapshot {
  pappl_pr_driver_data_t data{};
  ipp_t* attrs = nullptr;
  pappl_contact_t contact{};
  std::string geoLocation;
  bool hasGeoLocation = false;

  explicit PrinterSnapshot(pappl_printer_t* printer) {
    papplPrinterGetDriverData(printer, &data);
    attrs = papplPrinterGetDriverAttributes(printer);
    papplPrinterGetContact(printer, &contact);
    char geo[1024];
    if (papplPrinterGetGeoLocation(printer, geo, sizeof geo)) {
      geoLocation = geo;
      hasGeoLocation = true;
    }
  }
  ~PrinterSnapshot() { ippDelete(attrs); }
  PrinterSnapshot(const PrinterSnapshot&) = delete;
  PrinterSnapshot& operator=(const PrinterSnapshot&) = delete;

  void Restore(pappl_printer_t* printer) {
    papplPrinterSetDriverData(printer, &data, attrs);
    papplPrinterSetContact(printer, &contact);
    papplPrinterSetGeoLocation(printer, hasGeoLocation ? geoLocation.c_str() : nullptr);
  }
};

// Set while this thread is in _papplPrinterSetAttributes (which stores the
// change itself), and while it has passed the save gate.
thread_local bool tSettingAttributes = false;
thread_local AppContext* tPassedGate = nullptr;

void LeaveGate() {
  if (AppContext* app = std::exchange(tPassedGate, nullptr)) app->saveGate.PassDone();
}

// A change stored, or undone: empty, or why it could not be stored.
std::string StoreOrUndo(pappl_printer_t* printer, AppContext& app, PrinterSnapshot& before) {
  pappl_system_t* system = papplPrinterGetSystem(printer);
  std::string why = SaveStateNow(system, app);
  if (why.empty()) return why;
  before.Restore(printer);
  // A resource file that took the change gets the old defaults back; the
  // state is stored again when it can be.
  StorePrinterDefaults(printer, app);
  RequestSave(system, app);
  papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Change undone, since it cannot be stored: %s.", why.c_str());
  return why;
}
}  // namespace
}  // namespace printer_app

using printer_app::ModelOf;

extern "C" {

// PAPPL 1.3's own functions (exported, not declared in its headers).
bool _papplPrinterSetAttributes(pappl_client_t* client, pappl_printer_t* printer);
bool _papplJobValidateDocumentAttributes(pappl_client_t* client);
pappl_job_t* _papplJobCreate(pappl_printer_t* printer, int jobId, const char* username, const char* format,
                             const char* jobName, ipp_t* attrs);
void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job);
void _papplJobProcessRaster(pappl_job_t* job, pappl_client_t* client);
void _papplJobSubmitFile(pappl_job_t* job, const char* filename);

int sethostname(const char*, std::size_t) noexcept {
  errno = EPERM;
  return -1;
}

int avahi_client_set_host_name(AvahiClient*, const char*) { return AVAHI_ERR_NOT_PERMITTED; }

cups_file_t* cupsFileOpen(const char* filename, const char* mode) {
  static auto* const next = printer_app::Next<cups_file_t*(const char*, const char*)>("cupsFileOpen");
  if (cups_file_t* file = nullptr; printer_app::CapturedFileOpen(filename, mode, &file)) return file;
  if (filename && mode && std::string_view(filename) == "/etc/hostname" && std::strpbrk(mode, "wa")) {
    errno = EPERM;
    return nullptr;
  }
  if (!next) {
    errno = ENOSYS;
    return nullptr;
  }
  return next(filename, mode);
}

// Every change of a printer's defaults: by IPP, the web interface's form,
// the app.
bool papplPrinterSetDriverDefaults(pappl_printer_t* printer, pappl_pr_driver_data_t* data, int num_vendor,
                                   cups_option_t* vendor) {
  static auto* const next = printer_app::Next<bool(pappl_printer_t*, pappl_pr_driver_data_t*, int, cups_option_t*)>(
      "papplPrinterSetDriverDefaults");
  if (!next) return false;
  if (const printer_app::ModelCapabilities* model = data ? ModelOf(*data) : nullptr) {
    printer_app::DefaultsChange change;
    change.quality = static_cast<int>(data->quality_default);
    change.mediaSource = data->media_default.source;
    change.mediaType = data->media_default.type;
    for (int i = 0; i < num_vendor; ++i) change.vendor.emplace_back(vendor[i].name, vendor[i].value);
    if (std::string why = printer_app::RefusedDefaults(*model, change); !why.empty()) {
      papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Defaults refused: %s.", why.c_str());
      return false;
    }
  }
  printer_app::AppContext* app = printer_app::CurrentApp();
  if (!app || printer_app::tSettingAttributes || !papplSystemIsRunning(papplPrinterGetSystem(printer))) {
    return next(printer, data, num_vendor, vendor);
  }
  // The web interface's defaults form: stored before it is answered.
  printer_app::PrinterSnapshot before(printer);
  if (!next(printer, data, num_vendor, vendor)) return false;
  return printer_app::StoreOrUndo(printer, *app, before).empty();
}

// Set-Printer-Attributes and Create-Printer: the request's vendor defaults
// and print-quality-default, each refused by name.
bool _papplPrinterSetAttributes(pappl_client_t* client, pappl_printer_t* printer) {
  static auto* const next =
      printer_app::Next<bool(pappl_client_t*, pappl_printer_t*)>("_papplPrinterSetAttributes");
  if (!next) return false;
  if (const printer_app::ModelCapabilities* model = ModelOf(printer)) {
    bool valid = printer_app::CheckVendorAttributes(client, printer, *model, "-default");
    ipp_attribute_t* quality = ippFindAttribute(papplClientGetRequest(client), "print-quality-default", IPP_TAG_ENUM);
    printer_app::DefaultsChange change;
    change.quality = quality && ippGetCount(quality) == 1 ? ippGetInteger(quality, 0) : 0;
    if (!printer_app::RefusedDefaults(*model, change).empty()) {
      papplClientRespondIPPUnsupported(client, quality);
      valid = false;
    }
    if (!valid) return false;
  }
  printer_app::AppContext* app = printer_app::CurrentApp();
  pappl_system_t* system = papplPrinterGetSystem(printer);
  if (!app || !papplSystemIsRunning(system)) return next(client, printer);
  // Stored before it is answered; a change that cannot be stored is undone
  // (a printer being created is deleted again) and answered with an error.
  const bool creating = ippGetOperation(papplClientGetRequest(client)) == IPP_OP_CREATE_PRINTER;
  printer_app::PrinterSnapshot before(printer);
  printer_app::tSettingAttributes = true;
  const bool set = next(client, printer);
  printer_app::tSettingAttributes = false;
  if (!set) return false;
  if (creating) {
    const std::string why = printer_app::SaveStateNow(system, *app);
    if (why.empty()) {
      printer_app::AnnounceCreatedPrinter(printer);
      return true;
    }
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Printer not created, since it cannot be stored: %s.", why.c_str());
    const std::string rc = app->PrinterRcPath(papplPrinterGetID(printer));
    papplPrinterDelete(printer);
    ::unlink(rc.c_str());
    printer_app::RequestSave(system, *app);
    papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL, "The printer cannot be stored, so it was not created: %s.",
                          why.c_str());
    return false;
  }
  const std::string why = printer_app::StoreOrUndo(printer, *app, before);
  if (why.empty()) return true;
  papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL, "The change cannot be stored, so nothing was changed: %s.",
                        why.c_str());
  return false;
}

// Print-Job, Create-Job, Validate-Job (and Send-Document): the job's vendor
// attributes, after PAPPL's checks of the document attributes.
bool _papplJobValidateDocumentAttributes(pappl_client_t* client) {
  static auto* const next = printer_app::Next<bool(pappl_client_t*)>("_papplJobValidateDocumentAttributes");
  if (!next) return false;
  bool valid = next(client);
  pappl_printer_t* printer = papplClientGetPrinter(client);
  if (const printer_app::ModelCapabilities* model = ModelOf(printer)) {
    valid = printer_app::CheckVendorAttributes(client, printer, *model, "") && valid;
  }
  return printer_app::CheckJobRequest(client) && valid;
}

// Every job PAPPL creates, from a request or from its state file.
pappl_job_t* _papplJobCreate(pappl_printer_t* printer, int jobId, const char* username, const char* format,
                             const char* jobName, ipp_t* attrs) {
  using Create = pappl_job_t*(pappl_printer_t*, int, const char*, const char*, const char*, ipp_t*);
  static auto* const next = printer_app::Next<Create>("_papplJobCreate");
  if (!next) return nullptr;
  pappl_job_t* job = next(printer, jobId, username, format, jobName, attrs);
  if (!job) return job;
  printer_app::NoteJobCreated(job, attrs);
  printer_app::NoteJobSubmitter(job);
  printer_app::AppContext* app = printer_app::CurrentApp();
  pappl_system_t* system = papplPrinterGetSystem(printer);
  if (app && papplSystemIsRunning(system)) {
    // A Create-Job's id is answered before any document comes: stored now,
    // so that it is never given again. A Print-Job's job is stored when its
    // document is in (its spool file, named with the id, comes first).
    if (attrs && ippGetOperation(attrs) == IPP_OP_CREATE_JOB) {
      printer_app::SaveStateNow(system, *app);
    } else {
      printer_app::RequestSave(system, *app);
    }
  }
  return job;
}

// A job whose document is in: stored before it is answered, so that a
// server killed from then on restores it (or reports it, when it was printing).
void _papplJobSubmitFile(pappl_job_t* job, const char* filename) {
  static auto* const next = printer_app::Next<void(pappl_job_t*, const char*)>("_papplJobSubmitFile");
  if (!next) return;
  next(job, filename);
  printer_app::AppContext* app = printer_app::CurrentApp();
  pappl_system_t* system = papplPrinterGetSystem(papplJobGetPrinter(job));
  if (app && papplSystemIsRunning(system)) printer_app::SaveStateNow(system, *app);
}

// Raster sent to a printer: the busy check and its abort path, which waits
// for the system's lock while holding the printer's, run past the save gate
// (see pappl_state.cpp); the gate is left as the stream starts printing.
void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job) {
  static auto* const next = printer_app::Next<void(pappl_client_t*, pappl_job_t*)>("_papplJobCopyDocumentData");
  if (!next) return;
  if (job && printer_app::RefusedHeldRaster(client, job)) return;
  const char* format = job ? papplJobGetFormat(job) : nullptr;
  const std::string_view kind = format ? format : "";
  printer_app::AppContext* app = printer_app::CurrentApp();
  if (app && (kind == "image/pwg-raster" || kind == "image/urf")) {
    app->saveGate.Pass();
    printer_app::tPassedGate = app;
  }
  next(client, job);
  printer_app::LeaveGate();
  // Refused because the printer is printing: PAPPL answers server-error-busy,
  // which tells the client to send the job again, and keeps the refused job
  // among the ended ones, aborted, with no message of its own.
  ipp_t* response = papplClientGetResponse(client);
  if (app && (kind == "image/pwg-raster" || kind == "image/urf") && response &&
      ippGetStatusCode(response) == IPP_STATUS_ERROR_BUSY && papplJobGetState(job) == IPP_JSTATE_ABORTED &&
      !papplJobGetMessage(job)) {
    papplJobSetMessage(job, "%s", printer_app::kBusyRasterMessage);
  }
}

void _papplJobProcessRaster(pappl_job_t* job, pappl_client_t* client) {
  static auto* const next = printer_app::Next<void(pappl_job_t*, pappl_client_t*)>("_papplJobProcessRaster");
  printer_app::LeaveGate();
  if (next) next(job, client);
}

// PAPPL's job cleaning holds the system's lock and takes each printer's for
// writing: kept apart from the raster abort path as a save is.
void papplSystemCleanJobs(pappl_system_t* system) {
  static auto* const next = printer_app::Next<void(pappl_system_t*)>("papplSystemCleanJobs");
  if (!next) return;
  printer_app::AppContext* app = printer_app::CurrentApp();
  if (!app) return next(system);
  printer_app::Gate::Kept kept(app->saveGate);
  next(system);
}

// PAPPL's loader reads a kept job's attribute file into attributes it has
// made for the job already (its name, user, id, URIs, a new UUID), so that a
// restored job would show each of those twice: the file's, the job's own
// (its first UUID among them), replace the ones made anew.
ipp_state_t ippReadFile(int fd, ipp_t* ipp) {
  static auto* const next = printer_app::Next<ipp_state_t(int, ipp_t*)>("ippReadFile");
  if (!next) return IPP_STATE_ERROR;
  if (!printer_app::tLoadingState || !ipp) return next(fd, ipp);
  ipp_t* read = ippNew();
  const ipp_state_t state = next(fd, read);
  for (ipp_attribute_t* attr = ippFirstAttribute(read); attr; attr = ippNextAttribute(read)) {
    const char* name = ippGetName(attr);
    if (!name) continue;
    if (ipp_attribute_t* made = ippFindAttribute(ipp, name, IPP_TAG_ZERO)) ippDeleteAttribute(ipp, made);
    ippCopyAttribute(ipp, attr, 0);
  }
  ippDelete(read);
  return state;
}

// The end of the server: the app's threads finish what refers to the system
// (a queued save, the timer's work) before PAPPL frees it, and take no more.
void papplSystemDelete(pappl_system_t* system) {
  static auto* const next = printer_app::Next<void(pappl_system_t*)>("papplSystemDelete");
  if (!next) return;
  if (printer_app::AppContext* app = printer_app::CurrentApp()) {
    app->EndThreads();
    printer_app::SetCurrentApp(nullptr);
  }
  next(system);
}

// While the app saves, PAPPL's writer's files go to memory.
int cupsFileClose(cups_file_t* file) {
  static auto* const next = printer_app::Next<int(cups_file_t*)>("cupsFileClose");
  if (!next) return -1;
  const int result = next(file);
  printer_app::CapturedFileClose(file, result);
  return result;
}

int papplJobOpenFile(pappl_job_t* job, char* fname, size_t fnamesize, const char* directory, const char* ext,
                     const char* mode) {
  using Open = int(pappl_job_t*, char*, size_t, const char*, const char*, const char*);
  static auto* const next = printer_app::Next<Open>("papplJobOpenFile");
  if (!next) return -1;
  if (!mode || std::string_view(mode) != "w" || !fname) return next(job, fname, fnamesize, directory, ext, mode);
  // The name only (PAPPL makes it for any other mode and opens nothing).
  next(job, fname, fnamesize, directory, ext, "name");
  const int captured = *fname ? printer_app::CapturedJobFile(fname, mode) : -2;
  if (captured != -2) return captured;
  return next(job, fname, fnamesize, directory, ext, mode);
}

}  // extern "C"
