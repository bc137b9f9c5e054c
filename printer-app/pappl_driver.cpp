// PAPPL drivers of the models: capabilities, and printer defaults kept in
// each printer's own resource file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app_context.h"
#include "pappl_conformance.h"
#include "settings_store.h"

namespace printer_app {
namespace {

template <std::size_t N>
void CopyTo(char (&dst)[N], std::string_view src) {
  const std::size_t n = std::min(src.size(), N - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

DriverEntry* EntryOf(pappl_printer_t* printer) {
  pappl_pr_driver_data_t data;
  if (!papplPrinterGetDriverData(printer, &data)) return nullptr;
  return static_cast<DriverEntry*>(data.extension);
}

pappl_color_mode_t ColorBit(std::string_view ipp) {
  if (ipp == "color") return PAPPL_COLOR_MODE_COLOR;
  if (ipp == "monochrome") return PAPPL_COLOR_MODE_MONOCHROME;
  return PAPPL_COLOR_MODE_AUTO;
}

std::string_view ColorKeyword(pappl_color_mode_t bit) {
  if (bit == PAPPL_COLOR_MODE_COLOR) return "color";
  if (bit & (PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_AUTO_MONOCHROME | PAPPL_COLOR_MODE_BI_LEVEL |
             PAPPL_COLOR_MODE_PROCESS_MONOCHROME)) {
    return "monochrome";
  }
  return "auto";
}

pappl_sides_t SidesBit(std::string_view ipp) {
  if (ipp == "two-sided-long-edge") return PAPPL_SIDES_TWO_SIDED_LONG_EDGE;
  if (ipp == "two-sided-short-edge") return PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
  return PAPPL_SIDES_ONE_SIDED;
}

std::string_view SidesKeyword(pappl_sides_t bit) {
  if (bit == PAPPL_SIDES_TWO_SIDED_LONG_EDGE) return "two-sided-long-edge";
  if (bit == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE) return "two-sided-short-edge";
  return "one-sided";
}

// The media entry of a paper with the model's margins, source and type.
pappl_media_col_t MediaCol(const ModelCapabilities& model, const PaperSize& paper, std::string_view source,
                           std::string_view type) {
  pappl_media_col_t media{};
  CopyTo(media.size_name, paper.pwgName);
  if (const pwg_media_t* pwg = pwgMediaForPWG(paper.pwgName.c_str())) {
    media.size_width = pwg->width;
    media.size_length = pwg->length;
  }
  media.left_margin = media.right_margin = model.marginLeftRight;
  media.bottom_margin = media.top_margin = model.marginBottomTop;
  CopyTo(media.source, source);
  CopyTo(media.type, type);
  return media;
}

// Fills the defaults of data (and the vendor defaults) from a settings table.
void DefaultsFromTable(const ModelCapabilities& model, const RcInfo& table, pappl_pr_driver_data_t& data,
                       std::vector<std::pair<std::string, std::string>>& vendor) {
  const PaperSize* paper = model.FindPaper(CurrentValue(table, kRowPageSize));
  if (!paper) paper = &model.papers.front();
  const std::string_view source = IppFor(kMediaSourceNames, CurrentValue(table, kRowInputSlot));
  const std::string_view type = IppFor(kMediaTypeNames, CurrentValue(table, kRowMediaType));
  data.media_default = MediaCol(model, *paper, source, type);
  for (int i = 0; i < data.num_source; ++i) {
    data.media_ready[i] = MediaCol(model, *paper, data.source[i], type);
  }
  data.color_default = ColorBit(IppFor(kColorModeNames, CurrentValue(table, kRowMonoColor)));
  data.sides_default = SidesBit(IppFor(kSidesNames, CurrentValue(table, kRowDuplex)));
  data.quality_default = CurrentValue(table, kRowResolution) == "Fine" ? IPP_QUALITY_HIGH : IPP_QUALITY_NORMAL;
  for (const VendorSetting& setting : model.vendor) {
    const std::string value = CurrentValue(table, setting.nRow);
    vendor.emplace_back(setting.ippName, setting.numeric ? value : IppKeyword(value));
  }
}

// The vendor settings' values and defaults, shown on the Printing Defaults
// page and in Get-Printer-Attributes, and the PIN a held job takes. The
// caller owns the result.
ipp_t* VendorAttributes(const ModelCapabilities& model, const RcInfo& table) {
  ipp_t* attrs = ippNew();
  // Clients that offer a PIN (job-password) ask for one of at most this
  // length; it travels as it is (no encryption).
  ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "job-password-supported",
                static_cast<int>(kMaxJobPasswordOctets));
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-password-encryption-supported", nullptr, "none");
  for (const VendorSetting& setting : model.vendor) {
    const std::string supported = setting.ippName + "-supported";
    const std::string defaultName = setting.ippName + "-default";
    const std::string value = CurrentValue(table, setting.nRow);
    if (setting.numeric) {
      ippAddRange(attrs, IPP_TAG_PRINTER, supported.c_str(), setting.min, setting.max);
      ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, defaultName.c_str(), std::atoi(value.c_str()));
    } else {
      std::vector<std::string> keywords;
      for (const std::string& item : setting.values) keywords.push_back(IppKeyword(item));
      std::vector<const char*> pointers;
      for (const std::string& keyword : keywords) pointers.push_back(keyword.c_str());
      ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(), static_cast<int>(pointers.size()),
                    nullptr, pointers.data());
      ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, defaultName.c_str(), nullptr, IppKeyword(value).c_str());
    }
  }
  return attrs;
}

// Modification time of a file in nanoseconds, 0 when it is missing.
std::int64_t ModifiedTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The printer's defaults as PAPPL holds them, as settings-table choices.
std::vector<Choice> PapplDefaults(pappl_printer_t* printer, const ModelCapabilities& model) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  std::vector<Choice> choices;
  for (const PaperSize& paper : model.papers) {
    if (paper.pwgName == data.media_default.size_name) choices.push_back({kRowPageSize, paper.pageSize});
  }
  if (auto value = ValueFor(kMediaSourceNames, data.media_default.source); !value.empty()) {
    choices.push_back({kRowInputSlot, std::string(value)});
  }
  if (auto value = ValueFor(kMediaTypeNames, data.media_default.type); !value.empty()) {
    choices.push_back({kRowMediaType, std::string(value)});
  }
  if (auto value = ValueFor(kColorModeNames, ColorKeyword(data.color_default)); !value.empty()) {
    choices.push_back({kRowMonoColor, std::string(value)});
  }
  if (auto value = ValueFor(kSidesNames, SidesKeyword(data.sides_default)); !value.empty()) {
    choices.push_back({kRowDuplex, std::string(value)});
  }
  choices.push_back({kRowResolution, data.quality_default == IPP_QUALITY_HIGH ? "Fine" : "Normal"});
  if (ipp_t* attrs = papplPrinterGetDriverAttributes(printer)) {
    for (const VendorSetting& setting : model.vendor) {
      const std::string name = setting.ippName + "-default";
      ipp_attribute_t* attr = ippFindAttribute(attrs, name.c_str(), IPP_TAG_ZERO);
      if (!attr) continue;
      const std::string ipp = setting.numeric ? std::to_string(ippGetInteger(attr, 0))
                                              : std::string(ippGetString(attr, 0, nullptr) ? ippGetString(attr, 0, nullptr) : "");
      const std::string value = VendorValue(setting, ipp);
      if (!value.empty()) choices.push_back({setting.nRow, value});
    }
    ippDelete(attrs);
  }

  return choices;
}

// Reads the printer's own file into table: false when it is missing, empty,
// unreadable or a file of another model (a printer of another model had the
// same number), and table then holds what could be read.
bool ReadPrinterFile(const std::string& path, const ModelCapabilities& model, RcInfo& table) {
  // A missing file is no failure here: the settings library keeps it quiet.
  OpenFailureKept missingKept(OpenFailureKept::Keep::kMissing);
  table.szPrinterName[0] = '\0';
  return ReadSettings(path, table, missingKept).empty() && model.model == table.szPrinterName;
}

// Makes the printer's file anew: the model's file with the defaults given
// (those the model offers), written beside it (0600) and renamed into place,
// so that it is never partial. A file that was there but could not be used
// is a warning. False, logged, when it cannot be made.
bool RemakePrinterFile(const AppContext::SettingsLock&, pappl_printer_t* printer, const ModelCapabilities& model,
                       const std::string& path, const std::vector<Choice>& defaults) {
  std::vector<Choice> offered;
  for (const Choice& choice : defaults) {
    if (Offers(model.offer, choice.nRow, choice.value)) offered.push_back(choice);
  }
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  const std::string fresh = path + ".new";
  ::unlink(fresh.c_str());
  std::string why = WriteJobSettings(model.options, model.rcPath, fresh, offered);
  if (why.empty() && ::rename(fresh.c_str(), path.c_str()) != 0) why = "cannot create " + path;
  if (!why.empty()) {
    ::unlink(fresh.c_str());
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    return false;
  }
  if (existed) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                    "Settings file %s was empty, unreadable or not one of %s; made again with the printer's "
                    "last known defaults.",
                    path.c_str(), model.model.c_str());
  } else {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Settings file %s made from %s and the printer's defaults.",
                    path.c_str(), model.rcPath.c_str());
  }
  return true;
}

}  // namespace

AppContext::AppContext(std::string printersRoot) : printersRoot_(std::move(printersRoot)) {
  models_ = LoadModels(printersRoot_, modelErrors_);
  vendorStrings_ = VendorStrings(models_);
  entries_.reserve(models_.size());
  for (const ModelCapabilities& model : models_) {
    descriptions_.push_back("Ostrel " + model.model);
    deviceIds_.push_back("MFG:Ostrel;MDL:" + model.model + ";CMD:PJL,PWGRASTER;");
  }
  for (std::size_t i = 0; i < models_.size(); ++i) {
    entries_.push_back({this, &models_[i]});
    drivers_.push_back({models_[i].driverName.c_str(), descriptions_[i].c_str(), deviceIds_[i].c_str(), &entries_[i]});
  }
}

AppContext::~AppContext() = default;

void AppContext::KeepJobPassword(pappl_job_t* job, std::string password) {
  std::lock_guard lock(passwordsMutex_);
  passwords_[JobKey::Of(job)] = std::move(password);
}

std::optional<std::string> AppContext::JobPassword(pappl_job_t* job) {
  std::lock_guard lock(passwordsMutex_);
  const auto it = passwords_.find(JobKey::Of(job));
  if (it == passwords_.end()) return std::nullopt;
  return it->second;
}

void AppContext::ForgetJobPassword(pappl_job_t* job) {
  std::lock_guard lock(passwordsMutex_);
  passwords_.erase(JobKey::Of(job));
}

void AppContext::RecordSettings(const SettingsLock&, int printerId, std::vector<Choice> defaults,
                                std::int64_t fileTime) {
  settingsFiles_[printerId] = {std::move(defaults), fileTime};
}

const std::vector<Choice>& AppContext::RecordedDefaults(const SettingsLock&, int printerId) {
  return settingsFiles_[printerId].defaults;
}

std::int64_t AppContext::RecordedFileTime(int printerId) {
  std::lock_guard lock(settingsMutex_);
  return settingsFiles_[printerId].time;
}

DriverEntry* AppContext::FindDriver(const char* driverName) {
  for (DriverEntry& entry : entries_) {
    if (driverName && entry.model->driverName == driverName) return &entry;
  }
  return nullptr;
}

std::string AppContext::PrinterRcPath(int printerId) const {
  return stateDir + "/printer-" + std::to_string(printerId) + ".rc";
}

bool DriverCallback(pappl_system_t* system, const char* driverName, const char*, const char*,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* context) {
  auto& app = *static_cast<AppContext*>(context);
  DriverEntry* entry = app.FindDriver(driverName);
  if (!entry) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "No driver named '%s'.", driverName ? driverName : "");
    return false;
  }
  const ModelCapabilities& model = *entry->model;
  data->extension = entry;
  data->rstartjob_cb = RasterStartJob;
  data->rstartpage_cb = RasterStartPage;
  data->rwriteline_cb = RasterWriteLine;
  data->rendpage_cb = RasterEndPage;
  data->rendjob_cb = RasterEndJob;
  // The printer's own language; PNG, PDF and PostScript are filtered to it
  // by this program (PAPPL looks for filters to the driver's format first).
  data->format = kNativeFormat;
  data->printfile_cb = PrintRaw;
  data->identify_cb = IdentifyPrinter;
  data->identify_default = data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->status_cb = PrinterStatus;
  data->testpage_cb = TestPage;
  // The toner cartridges (SetTonerSupplies): PAPPL then serves the page that
  // printer-supply-info-uri names.
  data->has_supplies = true;

  CopyTo(data->make_and_model, "Ostrel " + model.model);
  data->ppm = 20;
  data->ppm_color = 20;
  data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE | PAPPL_KIND_POSTCARD;
  // Portrait: RFC 8011's values are 3 to 6, and clients preset their own
  // orientation choice from this. Pages of PDF and PostScript documents are
  // placed by the page fitting as ever, and pictures whose job names no
  // orientation are still turned to fit (pappl_images.cpp).
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->num_resolution = 1;
  data->x_resolution[0] = data->y_resolution[0] = model.dpi;
  data->x_default = data->y_default = model.dpi;
  data->raster_types = PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->color_supported = 0;
  for (const std::string& value : model.colorModes) data->color_supported |= ColorBit(IppFor(kColorModeNames, value));
  if (!data->color_supported) data->color_supported = PAPPL_COLOR_MODE_AUTO;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  for (const std::string& value : model.sides) data->sides_supported |= SidesBit(IppFor(kSidesNames, value));
  data->duplex = data->sides_supported != PAPPL_SIDES_ONE_SIDED ? PAPPL_DUPLEX_NORMAL : PAPPL_DUPLEX_NONE;
  data->left_right = model.marginLeftRight;
  data->bottom_top = model.marginBottomTop;

  data->num_media = 0;
  for (const PaperSize& paper : model.papers) {
    if (data->num_media < PAPPL_MAX_MEDIA) data->media[data->num_media++] = paper.pwgName.c_str();
  }
  // AutoSelect ("auto") is listed too, last: PAPPL's web forms offer only
  // the listed sources, and without it a default of AutoSelect would be
  // saved as the first tray. (PAPPL adds "auto" to media-source-supported
  // by itself as well.)
  data->num_source = 0;
  for (const std::string& value : model.sources) {
    const std::string_view ipp = IppFor(kMediaSourceNames, value);
    if (!ipp.empty() && ipp != "auto" && data->num_source < PAPPL_MAX_SOURCE) {
      data->source[data->num_source++] = ipp.data();
    }
  }
  if (std::find(model.sources.begin(), model.sources.end(), "AutoSelect") != model.sources.end() &&
      data->num_source < PAPPL_MAX_SOURCE) {
    data->source[data->num_source++] = "auto";
  }
  data->num_type = 0;
  for (const std::string& value : model.types) {
    const std::string_view ipp = IppFor(kMediaTypeNames, value);
    if (!ipp.empty() && data->num_type < PAPPL_MAX_TYPE) data->type[data->num_type++] = ipp.data();
  }
  data->num_bin = 0;
  for (const IppName& bin : kOutputBins) data->bin[data->num_bin++] = bin.ipp.data();
  data->bin_default = 0;

  RcInfo table = model.offer;
  ReadSettings(model.rcPath, table);
  std::vector<std::pair<std::string, std::string>> vendorDefaults;
  DefaultsFromTable(model, table, *data, vendorDefaults);
  data->num_vendor = 0;
  for (const VendorSetting& setting : model.vendor) {
    if (data->num_vendor < PAPPL_MAX_VENDOR) data->vendor[data->num_vendor++] = setting.ippName.c_str();
  }
  if (*attrs) ippDelete(*attrs);
  *attrs = VendorAttributes(model, table);
  AddEverywhereAttributes(*attrs);
  return true;
}

const char* AutoAddCallback(const char*, const char*, const char* deviceId, void* context) {
  auto& app = *static_cast<AppContext*>(context);
  if (!deviceId) return nullptr;
  cups_option_t* pairs = nullptr;
  const int count = papplDeviceParseID(deviceId, &pairs);
  const char* model = cupsGetOption("MODEL", count, pairs);
  if (!model) model = cupsGetOption("MDL", count, pairs);
  const char* driver = nullptr;
  for (const ModelCapabilities& caps : app.models()) {
    if (model && caps.model == model) driver = caps.driverName.c_str();
  }
  cupsFreeOptions(count, pairs);
  return driver;
}

void PrinterCreated(pappl_printer_t* printer, void* context) {
  auto& app = *static_cast<AppContext*>(context);
  LoadPrinterDefaults(printer, app);
}

void LoadPrinterDefaults(pappl_printer_t* printer, AppContext& app) {
  DriverEntry* entry = EntryOf(printer);
  if (!entry) return;
  const ModelCapabilities& model = *entry->model;
  const std::string path = app.PrinterRcPath(papplPrinterGetID(printer));
  // What PAPPL holds: the state's last known defaults, or for a new printer
  // those of the model's file (read by the driver callback).
  const std::vector<Choice> known = PapplDefaults(printer, model);
  RcInfo table = model.offer;
  // The file's time is taken before it is read and recorded with what was
  // read: a change made to the file (by the settings tool) once it is read,
  // or stored by a save meanwhile, is read at the next tick.
  std::int64_t readTime = 0;
  {
    const AppContext::SettingsLock lock = app.HoldSettingsFiles();
    readTime = ModifiedTime(path);
    if (!ReadPrinterFile(path, model, table)) {
      if (!RemakePrinterFile(lock, printer, model, path, known)) return;
      readTime = ModifiedTime(path);
      table = model.offer;
      if (std::string why = ReadSettings(path, table); !why.empty()) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
        return;
      }
    }
  }
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  std::vector<std::pair<std::string, std::string>> vendor;
  DefaultsFromTable(model, table, data, vendor);
  // The whole driver data again, so that the vendor attributes stay with it.
  ipp_t* attrs = VendorAttributes(model, table);
  AddEverywhereAttributes(attrs);
  papplPrinterSetDriverData(printer, &data, attrs);
  ippDelete(attrs);
  SetTonerSupplies(printer, model);
  // PAPPL's defaults are read before the settings lock is taken (a leaf).
  std::vector<Choice> loaded = PapplDefaults(printer, model);
  const AppContext::SettingsLock lock = app.HoldSettingsFiles();
  app.RecordSettings(lock, papplPrinterGetID(printer), std::move(loaded), readTime);
}

void EnsurePrinterSettings(pappl_printer_t* printer, AppContext& app) {
  DriverEntry* entry = EntryOf(printer);
  if (!entry) return;
  const ModelCapabilities& model = *entry->model;
  const int id = papplPrinterGetID(printer);
  const std::string path = app.PrinterRcPath(id);
  {
    const AppContext::SettingsLock lock = app.HoldSettingsFiles();
    RcInfo table = model.offer;
    if (ReadPrinterFile(path, model, table)) return;
  }
  // PAPPL's defaults are read with the settings lock let go (a leaf), and
  // the file is looked at again once it is held.
  const std::vector<Choice> known = PapplDefaults(printer, model);
  const AppContext::SettingsLock lock = app.HoldSettingsFiles();
  RcInfo table = model.offer;
  if (ReadPrinterFile(path, model, table) || !RemakePrinterFile(lock, printer, model, path, known)) return;
  // The file now holds what PAPPL holds: nothing to read back into PAPPL.
  app.RecordSettings(lock, id, known, ModifiedTime(path));
}

std::string StorePrinterDefaults(pappl_printer_t* printer, AppContext& app) {
  DriverEntry* entry = EntryOf(printer);
  if (!entry) return {};
  const ModelCapabilities& model = *entry->model;
  const std::vector<Choice> choices = PapplDefaults(printer, model);
  const int id = papplPrinterGetID(printer);
  const std::string path = app.PrinterRcPath(id);
  const AppContext::SettingsLock lock = app.HoldSettingsFiles();
  RcInfo table = model.offer;
  if (!ReadPrinterFile(path, model, table)) {
    // Emptied or removed: made again with PAPPL's defaults, the change included.
    if (!RemakePrinterFile(lock, printer, model, path, choices)) return "cannot write " + path;
    app.RecordSettings(lock, id, choices, ModifiedTime(path));
    return {};
  }
  // Only the defaults changed in PAPPL since the file was last read or
  // written, that differ from the file and that the model offers are
  // written: a change made to the file meanwhile (the settings tool) is
  // kept, and a default the file cannot hold is logged and left out.
  const std::vector<Choice>& synced = app.RecordedDefaults(lock, id);
  std::vector<Choice> changes;
  for (const Choice& choice : choices) {
    if (std::find(synced.begin(), synced.end(), choice) != synced.end()) continue;
    if (CurrentValue(table, choice.nRow) == choice.value) continue;
    if (Offers(model.offer, choice.nRow, choice.value)) {
      changes.push_back(choice);
    } else {
      papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Default %s=%s is not offered by %s; not stored.",
                      model.offer.pParams[choice.nRow].pszName, choice.value.c_str(), model.model.c_str());
    }
  }
  if (changes.empty()) return {};
  if (std::string why = ChangePrinterDefaults(model.options, path, changes); !why.empty()) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    return why;
  }
  app.RecordSettings(lock, id, choices, ModifiedTime(path));
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Defaults written to %s.", path.c_str());
  return {};
}

namespace {

// The timer's work, on the app's task thread (pappl_locks.h: a timer holds
// the system's lock).
void Tick(pappl_system_t* system, AppContext& app) {
  if (!app.tickedOnce) {
    app.tickedOnce = true;
    if (app.restoredJobs) StartRestoredJobs(system);
    // What the start changed (jobs aborted or listed as lost, the next job
    // id) is stored, so that a second crash finds it.
    RequestSave(system, app);
  }
  for (pappl_printer_t* printer : PrintersOf(system)) {
    const int id = papplPrinterGetID(printer);
    if (ModifiedTime(app.PrinterRcPath(id)) != app.RecordedFileTime(id)) {
      papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Resource file changed; reading its defaults.");
      LoadPrinterDefaults(printer, app);
    }
  }
  RetrySaveIfDue(system, app);
}

}  // namespace

bool ReloadChangedDefaults(pappl_system_t* system, void* context) {
  auto& app = *static_cast<AppContext*>(context);
  // Queued once at a time.
  if (!app.tickPending.exchange(true)) {
    const bool queued = app.Defer([system, &app] {
      app.tickPending = false;
      Tick(system, app);
    });
    if (!queued) app.tickPending = false;
  }
  return true;
}

void IdentifyPrinter(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message && *message ? message : "(no message)");
}

bool PrinterStatus(pappl_printer_t* printer) {
  // Only a USB printer's state is read: its port status comes at once. A
  // file device has none (and opening one would make a file); opening a
  // network printer that is switched off would hold up the IPP client that
  // asked for the printer's attributes until the connection times out.
  const char* uri = papplPrinterGetDeviceURI(printer);
  if (!uri || !std::string_view(uri).starts_with("usb:")) return true;
  if (papplPrinterGetState(printer) == IPP_PSTATE_PROCESSING) return true;
  pappl_device_t* device = papplPrinterOpenDevice(printer);
  if (!device) {
    // Busy with a job, or not reachable: a job will tell which.
    return true;
  }
  const pappl_preason_t reasons = papplDeviceGetStatus(device);
  papplPrinterCloseDevice(printer);
  papplPrinterSetReasons(printer, reasons, PAPPL_PREASON_DEVICE_STATUS & ~reasons);
  return true;
}

const char* TestPage(pappl_printer_t* printer, char* buffer, std::size_t bufsize) {
  DriverEntry* entry = EntryOf(printer);
  if (!entry) return nullptr;
  const AppContext& app = *entry->app;
  if (!app.offerPdf) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The test page is PostScript, which this server does not take (offer-pdf=no).");
    return nullptr;
  }
  if (app.testPage.empty() || ::access(app.testPage.c_str(), R_OK) != 0 || app.testPage.size() >= bufsize) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No test page at '%s'.", app.testPage.c_str());
    return nullptr;
  }
  std::memcpy(buffer, app.testPage.c_str(), app.testPage.size() + 1);
  return buffer;
}

}  // namespace printer_app
