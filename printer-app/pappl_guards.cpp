// Guards in front of PAPPL 1.3: functions with the names of functions that
// PAPPL's library calls through the dynamic linker. Defined in the program,
// they come first in the linker's search, so PAPPL's calls reach them; each
// checks or refuses, and hands what it lets through to the library's own
// function (found with dlsym(RTLD_NEXT)).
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
// The functions with a leading underscore are PAPPL 1.3's own (exported,
// not in its headers); CMake accepts PAPPL 1.3 only.
#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "app_context.h"
#include "job_choices.h"

namespace printer_app {
namespace {

// The library's own function of this name.
template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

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

}  // namespace
}  // namespace printer_app

using printer_app::ModelOf;

extern "C" {

// PAPPL 1.3's own functions (exported, not declared in its headers).
bool _papplPrinterSetAttributes(pappl_client_t* client, pappl_printer_t* printer);
bool _papplJobValidateDocumentAttributes(pappl_client_t* client);
pappl_job_t* _papplJobCreate(pappl_printer_t* printer, int jobId, const char* username, const char* format,
                             const char* jobName, ipp_t* attrs);

int sethostname(const char*, std::size_t) noexcept {
  errno = EPERM;
  return -1;
}

int avahi_client_set_host_name(AvahiClient*, const char*) { return AVAHI_ERR_NOT_PERMITTED; }

cups_file_t* cupsFileOpen(const char* filename, const char* mode) {
  static auto* const next = printer_app::Next<cups_file_t*(const char*, const char*)>("cupsFileOpen");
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
  return next(printer, data, num_vendor, vendor);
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
  return next(client, printer);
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
  if (job) printer_app::NoteJobCreated(job, attrs);
  printer_app::NoteJobSubmitter(job);
  return job;
}

}  // extern "C"
