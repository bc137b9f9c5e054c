// PAPPL's job callbacks: client rasters (PWG, URF, JPEG, PNG) fed line by
// line to rasterfilter, and PDF or PostScript rendered by Ghostscript into it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>
#include <cstring>

#include "app_context.h"
#include "page_feed.h"

namespace printer_app {

namespace {

// The driver data is copied into a local, but the returned pointer is its extension, not an
// address inside that copy, so it stays usable after the return. Null when the printer has no
// driver data; callers check before they use it.
DriverEntry* EntryOfJob(pappl_job_t* job) {
  pappl_pr_driver_data_t data;
  if (!papplPrinterGetDriverData(papplJobGetPrinter(job), &data)) return nullptr;
  return static_cast<DriverEntry*>(data.extension);
}

// Reads the first value only. A missing attribute and one whose value is not a string both give
// "", which RequestOf takes as "not asked for".
std::string StringAttr(pappl_job_t* job, const char* name) {
  ipp_attribute_t* attr = papplJobGetAttribute(job, name);
  const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return value ? value : "";
}

// As StringAttr, for a member of a collection. A null collection gives "", so RequestOf can pass
// on what ippGetCollection returned without a check. IPP_TAG_ZERO matches a member of whatever
// type, keyword or name.
std::string StringIn(ipp_t* collection, const char* name) {
  ipp_attribute_t* attr = collection ? ippFindAttribute(collection, name, IPP_TAG_ZERO) : nullptr;
  const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return value ? value : "";
}

// What the job itself asked for; what it did not ask for comes from the
// printer's resource file.
JobRequest RequestOf(pappl_job_t* job, const ModelCapabilities& model) {
  JobRequest request;
  request.mediaName = StringAttr(job, "media");
  // What media-col says wins over the job's plain attributes: its size name replaces "media", and
  // the plain media-source and media-type are read further down only where the collection left
  // them empty.
  if (ipp_attribute_t* col = papplJobGetAttribute(job, "media-col")) {
    ipp_t* media = ippGetCollection(col, 0);
    if (ipp_attribute_t* size = media ? ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr) {
      ipp_t* dims = ippGetCollection(size, 0);
      ipp_attribute_t* x = ippFindAttribute(dims, "x-dimension", IPP_TAG_INTEGER);
      ipp_attribute_t* y = ippFindAttribute(dims, "y-dimension", IPP_TAG_INTEGER);
      // Both dimensions must be single integers, in hundredths of a millimetre as IPP has them: A4
      // is 21000 by 29700. With one missing, or given as a range, mediaSize stays unset.
      if (x && y) request.mediaSize = std::pair(ippGetInteger(x, 0), ippGetInteger(y, 0));
    }
    if (std::string name = StringIn(media, "media-size-name"); !name.empty()) request.mediaName = name;
    request.mediaSource = StringIn(media, "media-source");
    request.mediaType = StringIn(media, "media-type");
  }
  if (request.mediaSource.empty()) request.mediaSource = StringAttr(job, "media-source");
  if (request.mediaType.empty()) request.mediaType = StringAttr(job, "media-type");
  request.colorMode = StringAttr(job, "print-color-mode");
  request.sides = StringAttr(job, "sides");
  if (ipp_attribute_t* attr = papplJobGetAttribute(job, "print-quality")) request.quality = ippGetInteger(attr, 0);
  if (ipp_attribute_t* attr = papplJobGetAttribute(job, "copies")) request.copies = ippGetInteger(attr, 0);
  // collate is touched only when the job names a handling. Only the uncollated keyword turns it
  // off, so "separate-documents-collated-copies" gives true.
  if (std::string handling = StringAttr(job, "multiple-document-handling"); !handling.empty()) {
    request.collate = handling != "separate-documents-uncollated-copies";
  }
  request.outputBin = StringAttr(job, "output-bin");
  for (const VendorSetting& setting : model.vendor) {
    ipp_attribute_t* attr = papplJobGetAttribute(job, setting.ippName.c_str());
    if (!attr) continue;
    std::string text;
    // A refused value never reaches request.vendor. The loop goes on to the other settings, but
    // only the first reason is kept; it travels in the request to PlanJob rather than ending the
    // job here.
    if (std::string why = CheckVendorAttribute(setting, attr, text); !why.empty()) {
      if (request.refused.empty()) request.refused = why;
      continue;
    }
    request.vendor.emplace_back(setting.ippName, text);
  }
  if (const char* user = papplJobGetUsername(job)) request.user = user;
  if (const char* name = papplJobGetName(job)) request.title = name;
  // The password is not read from the job's attributes: NoteJobCreated handed it to the app when
  // the job was made, and JobEvent drops it when the job ends.
  if (DriverEntry* entry = EntryOfJob(job)) request.password = entry->app->JobPassword(job);
  return request;
}

// The hooks of a filter job; the turn outlives it.
JobHooks HooksFor(pappl_job_t* job, const DeviceTurn& turn) {
  // The lambdas hold the job pointer by value but the turn by reference, so a caller must keep the
  // DeviceTurn alive until the FilterJob that got these hooks is gone.
  return JobHooks{
      .toPrinter =
          [job, &turn](std::span<const std::uint8_t> bytes) {
            if (papplDeviceWrite(turn.device(), bytes.data(), bytes.size()) >= 0) return true;
            // A write also fails when the output was stopped on purpose, through stopOutput for
            // instance. That says nothing about the printer, so offline is reported only for other
            // failures.
            if (turn.watch().ended() != OutputEnd::kStopped) {
              papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
            }
            return false;
          },
      .message =
          [job](const std::string& text) {
            papplJobSetMessage(job, "%s", text.c_str());
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", text.c_str());
          },
      .log = [job](const std::string& text) { papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%s", text.c_str()); },
      .canceled = [job] { return papplJobIsCanceled(job); },
      .stopOutput = [&turn] { turn.watch().Stop(); },
      .printerFault = [&turn] { return turn.PrinterFault(); },
      .sides = [job](int sides) { papplJobSetImpressionsCompleted(job, sides); },
  };
}

// The printer's default output bin, for jobs that name none.
std::string DefaultBin(pappl_job_t* job) {
  pappl_pr_driver_data_t data;
  if (!papplPrinterGetDriverData(papplJobGetPrinter(job), &data)) return {};
  // The index is checked against the list before use: a printer without bins has num_bin 0, so
  // even the index 0 is out of range and the result is empty.
  if (data.bin_default < 0 || data.bin_default >= data.num_bin || !data.bin[data.bin_default]) return {};
  return data.bin[data.bin_default];
}

// Not a plain getter: it may write the printer's settings file. The order matters, since the path
// put into printerRcPath below is handed to the filter and the file has to be there by then.
JobSetup SetupFor(pappl_job_t* job, AppContext& app) {
  // Each job's settings start from the printer's file: one that was emptied
  // or removed is made again first.
  EnsurePrinterSettings(papplJobGetPrinter(job), app);
  return JobSetup{.rasterfilter = app.rasterfilter,
                  .ghostscript = app.ghostscript,
                  .workBase = app.spoolDir,
                  .printerRcPath = app.PrinterRcPath(papplPrinterGetID(papplJobGetPrinter(job))),
                  .printersRoot = app.printersRoot(),
                  .jobId = papplJobGetID(job),
                  .limits = app.limits};
}

// Only records the reason; it does not end the job, so callers still have to return false. The
// text goes through "%s" because it can hold client data, such as a format name with a percent
// sign.
void Refuse(pappl_job_t* job, const std::string& why) {
  papplJobSetMessage(job, "%s", why.c_str());
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
}

// Lends the pointer: the app keeps the RasterJob until TakeRasterJob. Null after Abandon, which is
// how later callbacks of an abandoned job come to fail at their first check.
RasterJob* FindRasterJob(pappl_job_t* job) {
  DriverEntry* entry = EntryOfJob(job);
  return entry ? entry->app->RasterJobOf(job) : nullptr;
}

// Passes ownership to the caller, so the RasterJob is destroyed when the caller lets go of the
// result.
std::unique_ptr<RasterJob> TakeRasterJob(pappl_job_t* job) {
  DriverEntry* entry = EntryOfJob(job);
  return entry ? entry->app->TakeRasterJob(job) : nullptr;
}

// A job that cannot go on: its message, and its children and files gone now.
bool Abandon(pappl_job_t* job, const std::string& why) {
  Refuse(job, why);
  // The result is dropped, which destroys the RasterJob at once. A RasterJob pointer the caller
  // still has dangles from here on, so callers return straight away with this function's false.
  TakeRasterJob(job);
  return false;
}

// The page layout of a client raster page, or the reason it is refused.
std::optional<ClientPixels> PixelsOf(const cups_page_header2_t& header, std::string& why) {
  // Both the bits per colour and the bits per pixel must match, so 16-bit RGB (48 bits per pixel)
  // is refused. The three RGB spaces give the same layout, and nothing here converts between them.
  if (header.cupsBitsPerColor == 8 && header.cupsBitsPerPixel == 24 &&
      (header.cupsColorSpace == CUPS_CSPACE_RGB || header.cupsColorSpace == CUPS_CSPACE_SRGB ||
       header.cupsColorSpace == CUPS_CSPACE_ADOBERGB)) {
    return ClientPixels::kRgb8;
  }
  // Only spaces where 0 is black count as grey. CUPS_CSPACE_K also comes with 8 bits but runs the
  // other way, with 0 as white, and is refused.
  if (header.cupsBitsPerColor == 8 && header.cupsBitsPerPixel == 8 &&
      (header.cupsColorSpace == CUPS_CSPACE_W || header.cupsColorSpace == CUPS_CSPACE_SW)) {
    return ClientPixels::kGrey8;
  }
  why = "Unsupported raster page: colour space " + std::to_string(header.cupsColorSpace) + ", " +
        std::to_string(header.cupsBitsPerPixel) + " bits per pixel (8-bit grey or 24-bit RGB only)";
  return std::nullopt;
}

}  // namespace

// Returns the reason for a refusal, or an empty string when the value is accepted. Integers are
// turned into decimal text, so RefusedVendorValue and the request handle a string whatever the IPP
// type was.
std::string CheckVendorAttribute(const VendorSetting& setting, ipp_attribute_t* attr, std::string& text) {
  ValueSyntax syntax = ValueSyntax::kOther;
  switch (ippGetValueTag(attr)) {
    case IPP_TAG_INTEGER:
      syntax = ValueSyntax::kInteger;
      text = std::to_string(ippGetInteger(attr, 0));
      break;
    case IPP_TAG_KEYWORD:
      syntax = ValueSyntax::kKeyword;
      break;
    case IPP_TAG_NAME:
    case IPP_TAG_NAMELANG:
      syntax = ValueSyntax::kName;
      break;
    // Other types keep kOther and leave text as the caller passed it; the verdict on them is left
    // to RefusedVendorValue.
    default:
      break;
  }
  if (syntax == ValueSyntax::kKeyword || syntax == ValueSyntax::kName) {
    const char* value = ippGetString(attr, 0, nullptr);
    text = value ? value : "";
  }
  // The count goes along because only the first value was read into text; a list of several values
  // could not be told from a single one otherwise.
  return RefusedVendorValue(setting, syntax, static_cast<int>(ippGetCount(attr)), text);
}

// Shortens names in the request itself, then checks the password attributes. It does not stop at
// the first bad one, so both can be named in one response. On false the client has already been
// answered.
bool CheckJobRequest(pappl_client_t* client) {
  ipp_t* request = papplClientGetRequest(client);
  bool valid = true;
  // IPP names are at most 255 octets; PAPPL takes longer ones into the job,
  // and shows them to clients, as they came.
  for (const char* name : {"job-name", "requesting-user-name"}) {
    ipp_attribute_t* attr = ippFindAttribute(request, name, IPP_TAG_ZERO);
    const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    // A name of exactly 255 octets stays as it is; 256 is the first length that is cut.
    if (!value || std::strlen(value) <= kMaxIppNameOctets) continue;
    const std::string cut = CutAtCharacter(value, kMaxIppNameOctets);
    // Logged before ippSetString, which releases the old string that value points to. The cut text
    // is a copy of its own and is still good afterwards.
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "%s of %zu octets cut to %zu.", name, std::strlen(value), cut.size());
    ippSetString(request, &attr, 0, cut.c_str());
  }
  // Searched with IPP_TAG_ZERO so that a password of the wrong type is found and refused.
  // NoteJobCreated looks for an octetString only and would pass over it without a word.
  if (ipp_attribute_t* attr = ippFindAttribute(request, "job-password", IPP_TAG_ZERO)) {
    int length = 0;
    // The order of the tests matters: the octets are fetched, and length set, only for a single
    // value of the right type. The refusal is made from the length alone, so the password does not
    // get into the log.
    const bool octets = ippGetCount(attr) == 1 && ippGetValueTag(attr) == IPP_TAG_STRING &&
                        ippGetOctetString(attr, 0, &length) != nullptr;
    const std::string why = octets ? RefusedJobPassword(static_cast<std::size_t>(length))
                                   : "job-password must be one octetString";
    if (!why.empty()) {
      papplClientRespondIPPUnsupported(client, attr);
      papplLogClient(client, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
      valid = false;
    }
  }
  if (ipp_attribute_t* attr = ippFindAttribute(request, "job-password-encryption", IPP_TAG_ZERO)) {
    const char* value = ippGetString(attr, 0, nullptr);
    // Only "none" is taken, since NoteJobCreated keeps the octets just as they came and decrypts
    // nothing. The null test must come before the string_view, which may not be built from a null
    // pointer.
    if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_KEYWORD || !value || std::string_view(value) != "none") {
      papplClientRespondIPPUnsupported(client, attr);
      valid = false;
    }
  }
  return valid;
}

void NoteJobCreated(pappl_job_t* job, ipp_t* request) {
  ipp_attribute_t* attr = request ? ippFindAttribute(request, "job-password", IPP_TAG_STRING) : nullptr;
  int length = 0;
  const void* bytes = attr ? ippGetOctetString(attr, 0, &length) : nullptr;
  // A request without a password, or with an empty one, keeps nothing for the job.
  if (!bytes || length <= 0) return;
  DriverEntry* entry = EntryOfJob(job);
  if (!entry) return;
  // Copied with its explicit length: an octetString may hold zero bytes, and the octets themselves
  // belong to the request.
  entry->app->KeepJobPassword(job, std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length)));
}

// Claims the device and notes what the job asked for, but starts no filter: the paper can depend
// on the size of the first page, which RasterStartPage sees.
bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  DriverEntry* entry = EntryOfJob(job);
  if (!entry) return false;
  std::unique_ptr<DeviceTurn> turn = entry->app->TakeDevice(job, device);
  if (!turn) return false;
  auto raster = std::make_unique<RasterJob>();
  raster->turn = std::move(turn);
  raster->app = entry->app;
  raster->model = entry->model;
  raster->request = RequestOf(job, *entry->model);
  papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
  // Must come last, as it gives raster away. PAPPL hands the later callbacks only the job, and
  // they find this state again through the app.
  entry->app->KeepRasterJob(job, std::move(raster));
  return true;
}

bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  RasterJob* raster = FindRasterJob(job);
  if (!raster) return false;
  // Counts from 1 and before the checks, so messages name the refused page itself. With a limit of
  // 100, page 100 still prints and page 101 abandons the job; a limit of 0 means none.
  const int page = ++raster->pages;
  const cups_page_header2_t& header = options->header;
  const int pageLimit = raster->app->limits.pages;
  if (pageLimit > 0 && page > pageLimit) return Abandon(job, PageLimitText(pageLimit));
  std::string why;
  const auto pixels = PixelsOf(header, why);
  if (!pixels) return Abandon(job, why);
  const int width = static_cast<int>(header.cupsWidth);
  const int height = static_cast<int>(header.cupsHeight);
  papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Page %d: %dx%d pixels, %u bits, colour space %d", page, width, height,
              header.cupsBitsPerPixel, static_cast<int>(header.cupsColorSpace));
  // Nothing is scaled here: for a 600 dpi model, a page at 300x300 or 600x300 dpi is refused.
  if (header.HWResolution[0] != static_cast<unsigned>(raster->model->dpi) ||
      header.HWResolution[1] != static_cast<unsigned>(raster->model->dpi)) {
    return Abandon(job, "Page " + std::to_string(page) + " is at " + std::to_string(header.HWResolution[0]) + "x" +
                            std::to_string(header.HWResolution[1]) + " dpi; this printer takes " +
                            std::to_string(raster->model->dpi) + " dpi only");
  }

  // Done for the first page only. The filter then serves the whole job, so media, plan and paper
  // are settled here and later pages cannot change them.
  if (!raster->filter) {
    // The paper: the job's media, else the size of its first page, else
    // the printer's default.
    const PaperSize* paper = nullptr;
    if (raster->request.mediaName.empty() && !raster->request.mediaSize) {
      paper = PaperForRaster(*raster->model, width, height);
    }
    const JobPlan plan = PlanJob(*raster->model, raster->request, DefaultBin(job));
    raster->filter = FilterJob::Start(*raster->model, SetupFor(job, *raster->app), plan, paper,
                                      HooksFor(job, *raster->turn), why);
    if (!raster->filter) return Abandon(job, why);
    // Asked before the first page is fed, because RasterEndJob sends the further copies from the
    // pages kept by then.
    if (!raster->filter->KeepForCopies()) return Abandon(job, "The job's pages cannot be kept for its copies");
  }
  const PaperSize& paper = raster->filter->paper();
  // Later pages are held against the paper chosen at the first one, so a document of mixed sizes
  // is abandoned at the first page that does not fit.
  if (!FitsRaster(paper, width, height)) {
    return Abandon(job, "Page " + std::to_string(page) + " is " + std::to_string(width) + "x" +
                            std::to_string(height) + " pixels; paper " + paper.pageSize + " takes " +
                            std::to_string(paper.rasterWidth) + "x" + std::to_string(paper.rasterHeight));
  }
  // The feed's callback holds this bare pointer, so a PageFeed must not be used after its filter
  // is gone; RasterEndJob drops the page before it finishes the filter.
  FilterJob* filter = raster->filter.get();
  raster->page = std::make_unique<PageFeed>(width, *pixels, paper.rasterWidth, paper.rasterHeight,
                                            [filter](std::span<const std::uint8_t> bytes) { return filter->Feed(bytes); });
  if (!raster->page->ok()) return Abandon(job, "The printer driver stopped taking pages");
  // PAPPL counts each client page as one side; the filter prints it once
  // per uncollated copy. Collated copies are counted as they are fed again.
  if (!raster->filter->collated()) papplJobSetImpressionsCompleted(job, raster->filter->copies() - 1);
  return true;
}

// False tells PAPPL to stop. There is no page before RasterStartPage has made one, nor after
// RasterEndPage has finished it, and a line that comes then is refused.
bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y, const unsigned char* line) {
  RasterJob* raster = FindRasterJob(job);
  if (!raster || !raster->page) return false;
  if (papplJobIsCanceled(job)) {
    raster->filter->Cancel();
    return false;
  }
  if (!raster->filter->WithinTime()) {
    // The flag tells RasterEndPage to skip its check for missing lines, which would otherwise
    // blame the document for a job that ran out of time, and makes RasterEndJob report failure.
    raster->failed = true;
    return false;
  }
  if (!raster->page->Line(y, line)) {
    raster->filter->Cancel();
    return false;
  }
  return true;
}

bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  RasterJob* raster = FindRasterJob(job);
  if (!raster || !raster->page) return false;
  if (papplJobIsCanceled(job)) {
    raster->filter->Cancel();
    // A cancel is not an error of the page, so this is true; RasterEndJob finishes the canceled
    // job.
    return true;
  }
  if (raster->failed) return false;  // over the time limit
  // A stream that ends inside a page (a truncated or corrupt document) ends
  // the job: the filter stops with the PJL trailer, the job is aborted.
  if (raster->page->ClientLines() < options->header.cupsHeight) {
    raster->failed = true;
    raster->filter->Cancel();
    // For a header of 7016 lines and a stream that stops after 3000, the message reads "ends after
    // 3000 of its 7016 lines".
    Refuse(job, "Page " + std::to_string(raster->pages) + " ends after " + std::to_string(raster->page->ClientLines()) +
                    " of its " + std::to_string(options->header.cupsHeight) + " lines: the document is truncated or corrupt");
    return false;
  }
  const bool ok = raster->page->Finish();
  raster->page.reset();
  return ok;
}

// Takes the RasterJob out of the app, so filter and device turn are released on every way out.
// False when the job was abandoned or had no page, since there is then no state or no filter.
bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  std::unique_ptr<RasterJob> raster = TakeRasterJob(job);
  if (!raster || !raster->filter) return false;
  raster->page.reset();
  bool canceled = papplJobIsCanceled(job);
  // FeedCopies can fail because the user canceled meanwhile, so the job is asked again. When it
  // failed for another reason, canceled stays false and Finish gives the verdict.
  if (!canceled && !raster->failed && !raster->filter->FeedCopies()) canceled = papplJobIsCanceled(job);
  if (canceled) raster->filter->Cancel();
  // A failure found here outranks a cancel: Finish is told of a cancel only when the job had not
  // failed already.
  const JobEnd end = raster->filter->Finish(canceled && !raster->failed);
  papplDeviceFlush(raster->turn->device());
  // Ends other than kAborted count as success here, whereas PrintDocument accepts kCompleted only.
  return !raster->failed && end != JobEnd::kAborted;
}

void JobEvent(pappl_system_t* system, pappl_printer_t*, pappl_job_t* job, pappl_event_t event, void* context) {
  // With PAPPL's locks held (pappl_locks.h): only calls that take no lock
  // are made here (a job's state, message, format and printer, the driver
  // data, logging), and the job's message is deferred.
  if (!job) return;
  auto& app = *static_cast<AppContext*>(context);
  const ipp_jstate_t state = papplJobGetState(job);
  if (!(event & PAPPL_EVENT_JOB_COMPLETED)) return;
  // Done before the state is looked at, so the password goes whether the job completed, was
  // canceled or was aborted.
  app.ForgetJobPassword(job);
  // A message already set, by Refuse for example, is more exact than the guess made from the
  // format below, so it stays.
  if (state != IPP_JSTATE_ABORTED || papplJobGetMessage(job)) return;
  // PAPPL ended the job before any of this program's code saw it: a format
  // without a filter, or raster data its reader refused.
  const DriverEntry* entry = EntryOfJob(job);
  // The 600 only fills in the text when the printer's driver entry cannot be had.
  const int dpi = entry ? entry->model->dpi : 600;
  const char* format = papplJobGetFormat(job);
  const std::string_view kind = format ? format : "";
  std::string why;
  if (kind == "image/pwg-raster" || kind == "image/urf") {
    why = std::string(kind == "image/urf" ? "Apple" : "PWG") +
          " raster data that cannot be read: a damaged page header or a page type the printer does not take "
          "(8-bit grey or RGB, " + std::to_string(dpi) + " dpi)";
  } else {
    why = kind == "application/octet-stream" ? "The document's format was not recognised"
                                             : "Unsupported document format '" + std::string(kind) + "'";
    why += app.offerPdf ? "; the printer takes PWG raster, Apple raster, JPEG, PNG, PDF and PostScript"
                        : "; the printer takes PWG raster, Apple raster, JPEG and PNG";
  }
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  app.DeferJobMessage(system, job, why);
}

// Runs the whole job in one call. The turn is declared before the filter and therefore destroyed
// after it, as the filter's hooks refer to the turn.
bool PrintDocument(pappl_job_t* job, pappl_device_t* device, void* context) {
  auto& app = *static_cast<AppContext*>(context);
  DriverEntry* entry = EntryOfJob(job);
  if (!entry) return false;
  const std::unique_ptr<DeviceTurn> turn = app.TakeDevice(job, device);
  if (!turn) return false;
  papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
  const JobPlan plan = PlanJob(*entry->model, RequestOf(job, *entry->model), DefaultBin(job));
  std::string why;
  // The paper is null because there is no raster page to measure; the size has to come from the
  // plan.
  auto filter = FilterJob::Start(*entry->model, SetupFor(job, app), plan, nullptr, HooksFor(job, *turn), why);
  if (!filter) {
    Refuse(job, why);
    return false;
  }
  const char* document = papplJobGetFilename(job);
  const bool rendered = document && filter->RenderDocument(document);
  // Asked after rendering, so that a cancel during it is seen. Finish is called even when
  // rendering failed or there was no file name, so the filter is wound up in each case.
  const bool canceled = papplJobIsCanceled(job);
  if (canceled) filter->Cancel();
  const JobEnd end = filter->Finish(canceled);
  papplDeviceFlush(turn->device());
  return rendered && end == JobEnd::kCompleted;
}

}  // namespace printer_app

namespace printer_app {

// Sends the document's bytes unchanged, with no filter. Writes go to the turn's device, not to the
// one PAPPL passed in.
bool PrintRaw(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* given) {
  DriverEntry* entry = EntryOfJob(job);
  if (!entry) return false;
  const std::unique_ptr<DeviceTurn> turn = entry->app->TakeDevice(job, given);
  if (!turn) return false;
  pappl_device_t* device = turn->device();
  const char* path = papplJobGetFilename(job);
  // O_CLOEXEC keeps the descriptor out of child processes that other threads may start meanwhile.
  // Without a file name the descriptor is -1 and the job is refused below.
  UniqueFd fd(path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1);
  if (!fd.Valid()) {
    Refuse(job, "Cannot open the job's document");
    return false;
  }
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    // Checked before each read, so after a cancel at most the buffer being written, 64 KiB, still
    // goes out. A read interrupted by a signal also comes back through here.
    if (papplJobIsCanceled(job)) return true;
    const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Refuse(job, "Cannot read the job's document");
      return false;
    }
    // End of file. An empty document gets here on the first round and counts as printed, with
    // nothing sent.
    if (n == 0) break;
    if (papplDeviceWrite(device, buffer.data(), static_cast<std::size_t>(n)) < 0) {
      // Canceled while the printer took no data: PAPPL ends the job canceled.
      if (papplJobIsCanceled(job)) return true;
      papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
      const std::string fault = turn->PrinterFault();
      // The printer's own account of the fault is preferred; the general sentence stands in when
      // it gives none.
      Refuse(job, fault.empty() ? "The printer does not take data any more; the job was stopped" : fault);
      return false;
    }
  }
  papplDeviceFlush(device);
  return true;
}

}  // namespace printer_app
