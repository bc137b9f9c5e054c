// The printers' IPP answers mended where PAPPL 1.3.1 breaks the IPP rules
// (see pappl_interpose.h for how these functions stand in front of the
// library's own):
//
// - printer-strings-languages-supported: PAPPL's copy of a printer's
//   attributes adds it to the printer's stored attributes instead of the
//   response, under a read lock only, so every Get-Printer-Attributes that
//   asks for it stores one more copy (the response grows without bound, and
//   two clients at once write the same list). While PAPPL copies a printer's
//   attributes for a response, that add is sent to the response instead.
// - printer-uri-supported, uri-security-supported and
//   uri-authentication-supported are parallel lists (RFC 8011): PAPPL makes
//   the first per client (loopback clients get only the ipp URI) and the
//   second once per printer (none and tls). Both security lists are made
//   again from the URIs the client was given.
// - printer-up-time counts from 1 (RFC 8011: integer(1:MAX)); PAPPL answers
//   0 in the printer's first second.
// - job-state-reasons: PAPPL's list stops one reason short of
//   job-hold-until-specified, so a held job had none. It is added.
// - notify-subscription-uuid: PAPPL makes each subscription's UUID but puts
//   an empty one in its events. The UUID it made is kept here by
//   subscription id, until PAPPL deletes the subscription, and put in the
//   events.
// - A PWG or Apple raster document is printed while it arrives (PAPPL
//   does not spool it), so a job-hold-until asked with it cannot hold it:
//   such a job is refused (client-error-attributes-or-values-not-supported,
//   naming job-hold-until) and cancelled, instead of printing at once.
//
// And what IPP Everywhere asks for that PAPPL does not make: the attributes
// of AddEverywhereAttributes and the toner cartridges as supplies.
#include "pappl_conformance.h"
#include "app_context.h"
#include "pappl_interpose.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace printer_app {
namespace {

// The response PAPPL is copying a printer's attributes into, on this thread.
thread_local ipp_t* tCopyingFor = nullptr;

// The UUID PAPPL made for each subscription. PAPPL passes no context to its
// event code, and subscription ids are the one system's own.
std::mutex gUuidsMutex;
std::map<int, std::string> gSubscriptionUuids;

// The attributes of ipp after the first skip ones.
std::vector<ipp_attribute_t*> AttributesAfter(ipp_t* ipp, std::size_t skip) {
  std::vector<ipp_attribute_t*> found;
  std::size_t index = 0;
  for (ipp_attribute_t* attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp), ++index) {
    if (index >= skip) found.push_back(attr);
  }
  return found;
}

std::size_t AttributeCount(ipp_t* ipp) { return AttributesAfter(ipp, 0).size(); }

ipp_attribute_t* Named(const std::vector<ipp_attribute_t*>& attrs, std::string_view name) {
  for (ipp_attribute_t* attr : attrs) {
    if (const char* attrName = ippGetName(attr); attrName && name == attrName) return attr;
  }
  return nullptr;
}

bool Requested(cups_array_t* ra, const char* name) { return !ra || cupsArrayFind(ra, const_cast<char*>(name)); }

// Replaces attr (of response) by a keyword list of the same name.
void ReplaceKeywords(ipp_t* response, ipp_attribute_t* attr, const std::vector<const char*>& values) {
  const std::string name = ippGetName(attr);
  const ipp_tag_t group = ippGetGroupTag(attr);
  ippDeleteAttribute(response, attr);
  ippAddStrings(response, group, IPP_TAG_KEYWORD, name.c_str(), static_cast<int>(values.size()), nullptr,
                values.data());
}

// uri-security-supported and uri-authentication-supported, one value for
// each of the client's printer-uri-supported, by PAPPL's own rules for the
// URIs: ipp for loopback clients (and others unless TLS only), ipps for
// clients of other hosts unless TLS is off; authentication basic where
// printing needs a sign-in (print-sign-in; from other hosts over TLS, an
// ipp client is asked to upgrade), else none: a client would otherwise ask
// its user for a password that printing does not need.
void MakeUriListsParallel(pappl_client_t* client, ipp_t* response, const std::vector<ipp_attribute_t*>& added) {
  pappl_system_t* system = papplClientGetSystem(client);
  const bool loopback = httpAddrLocalhost(httpGetAddress(papplClientGetHTTP(client)));
  const bool tlsOnly = papplSystemGetTLSOnly(system);
  const bool noTls = (papplSystemGetOptions(system) & PAPPL_SOPTIONS_NO_TLS) != 0;
  const AppContext* app = CurrentApp();
  const bool signIn = papplSystemGetAuthService(system) != nullptr && app && app->access.printSignIn;
  std::vector<const char*> security, authentication;
  const char* scheme = signIn ? "basic" : "none";
  if (loopback || !tlsOnly) {
    security.push_back("none");
    authentication.push_back(scheme);
  }
  if (!loopback && !noTls) {
    security.push_back("tls");
    authentication.push_back(scheme);
  }
  if (security.empty()) return;
  // Both found before either is replaced (a replaced one is freed).
  ipp_attribute_t* securityAttr = Named(added, "uri-security-supported");
  ipp_attribute_t* authenticationAttr = Named(added, "uri-authentication-supported");
  if (securityAttr) ReplaceKeywords(response, securityAttr, security);
  if (authenticationAttr) ReplaceKeywords(response, authenticationAttr, authentication);
}

}  // namespace

void AddEverywhereAttributes(ipp_t* attrs) {
  // Validate-Job answers no preferred-attributes.
  ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  // The printer renders colour one way; "auto" says the printer chooses.
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
  // The member attributes IPP Everywhere lists; the whole job prints with
  // the job's own attributes (see docs/printer-app.md).
  constexpr std::array<const char*, 2> kOverrides{"document-number", "pages"};
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", static_cast<int>(kOverrides.size()),
                nullptr, kOverrides.data());
  // PAPPL keeps a subscription's last events by number, not by age; 15 s is
  // RFC 3996's least event life.
  ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "ippget-event-life", 15);
}

void SetTonerSupplies(pappl_printer_t* printer, const ModelCapabilities& model) {
  struct Toner {
    pappl_supply_color_t color;
    const char* description;
  };
  constexpr std::array<Toner, 4> kColourToners{{{PAPPL_SUPPLY_COLOR_BLACK, "Black Toner"},
                                                {PAPPL_SUPPLY_COLOR_CYAN, "Cyan Toner"},
                                                {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta Toner"},
                                                {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow Toner"}}};
  const bool colour = std::find(model.colorModes.begin(), model.colorModes.end(), "FullColor") != model.colorModes.end();
  std::vector<pappl_supply_t> supplies;
  for (const Toner& toner : kColourToners) {
    pappl_supply_t supply{};
    supply.color = toner.color;
    std::snprintf(supply.description, sizeof supply.description, "%s", toner.description);
    supply.is_consumed = true;
    supply.level = -1;  // unknown: the printer does not report its toner
    supply.type = PAPPL_SUPPLY_TYPE_TONER_CARTRIDGE;
    supplies.push_back(supply);
    if (!colour) break;
  }
  papplPrinterSetSupplies(printer, static_cast<int>(supplies.size()), supplies.data());
}

}  // namespace printer_app

using printer_app::AttributesAfter;
using printer_app::Named;
using printer_app::Next;
using printer_app::Requested;

extern "C" {

// PAPPL 1.3's own functions (exported, not declared in its headers).
void _papplPrinterCopyAttributesNoLock(pappl_printer_t* printer, pappl_client_t* client, cups_array_t* ra,
                                       const char* format);
void _papplJobCopyStateNoLock(pappl_job_t* job, ipp_tag_t group_tag, ipp_t* ipp, cups_array_t* ra);
void _papplClientFlushDocumentData(pappl_client_t* client);
char* _papplSystemMakeUUID(pappl_system_t* system, const char* printer_name, int job_id, char* buffer,
                           size_t bufsize);
void _papplSubscriptionDelete(pappl_subscription_t* sub);

void _papplPrinterCopyAttributesNoLock(pappl_printer_t* printer, pappl_client_t* client, cups_array_t* ra,
                                       const char* format) {
  static auto* next = Next<void(pappl_printer_t*, pappl_client_t*, cups_array_t*, const char*)>(
      "_papplPrinterCopyAttributesNoLock");
  ipp_t* response = papplClientGetResponse(client);
  const std::size_t before = printer_app::AttributeCount(response);
  printer_app::tCopyingFor = response;
  next(printer, client, ra, format);
  printer_app::tCopyingFor = nullptr;

  const std::vector<ipp_attribute_t*> added = AttributesAfter(response, before);
  if (ipp_attribute_t* upTime = Named(added, "printer-up-time"); upTime && ippGetInteger(upTime, 0) < 1) {
    ippSetInteger(response, &upTime, 0, 1);
  }
  // Last: it deletes attributes of the list.
  printer_app::MakeUriListsParallel(client, response, added);
}

ipp_attribute_t* ippAddStrings(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int num_values,
                               const char* language, const char* const* values) {
  static auto* next =
      Next<ipp_attribute_t*(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, int, const char*, const char* const*)>(
          "ippAddStrings");
  // PAPPL's copy of a printer's attributes adds this one to the printer's
  // own attributes; it belongs in the response.
  if (printer_app::tCopyingFor && ipp != printer_app::tCopyingFor && name &&
      std::strcmp(name, "printer-strings-languages-supported") == 0) {
    ipp = printer_app::tCopyingFor;
  }
  return next(ipp, group, value_tag, name, num_values, language, values);
}

ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name,
                              const char* language, const char* value) {
  static auto* next =
      Next<ipp_attribute_t*(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, const char*, const char*)>("ippAddString");
  // An event's subscription UUID, which PAPPL leaves empty: the one it made
  // for the subscription named just before it.
  std::string uuid;
  if (group == IPP_TAG_EVENT_NOTIFICATION && (!value || !*value) && name &&
      std::strcmp(name, "notify-subscription-uuid") == 0) {
    const int id = ippGetInteger(ippFindAttribute(ipp, "notify-subscription-id", IPP_TAG_INTEGER), 0);
    std::lock_guard lock(printer_app::gUuidsMutex);
    if (auto it = printer_app::gSubscriptionUuids.find(id); it != printer_app::gSubscriptionUuids.end()) {
      uuid = it->second;
      value = uuid.c_str();
      value_tag = IPP_TAG_URI;
    }
  }
  return next(ipp, group, value_tag, name, language, value);
}

char* _papplSystemMakeUUID(pappl_system_t* system, const char* printer_name, int job_id, char* buffer,
                           size_t bufsize) {
  static auto* next = Next<char*(pappl_system_t*, const char*, int, char*, size_t)>("_papplSystemMakeUUID");
  char* made = next(system, printer_name, job_id, buffer, bufsize);
  // A negative id is a subscription's (PAPPL's convention).
  if (made && job_id < 0) {
    std::lock_guard lock(printer_app::gUuidsMutex);
    printer_app::gSubscriptionUuids[-job_id] = made;
  }
  return made;
}

void _papplSubscriptionDelete(pappl_subscription_t* sub) {
  static auto* next = Next<void(pappl_subscription_t*)>("_papplSubscriptionDelete");
  if (sub) {
    std::lock_guard lock(printer_app::gUuidsMutex);
    printer_app::gSubscriptionUuids.erase(papplSubscriptionGetID(sub));
  }
  next(sub);
}

void _papplJobCopyStateNoLock(pappl_job_t* job, ipp_tag_t group_tag, ipp_t* ipp, cups_array_t* ra) {
  static auto* next = Next<void(pappl_job_t*, ipp_tag_t, ipp_t*, cups_array_t*)>("_papplJobCopyStateNoLock");
  const std::size_t before = printer_app::AttributeCount(ipp);
  next(job, group_tag, ipp, ra);
  if (!Requested(ra, "job-state-reasons") || !(papplJobGetReasons(job) & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED)) return;
  // PAPPL's list of reasons ends before job-hold-until-specified.
  ipp_attribute_t* reasons = Named(AttributesAfter(ipp, before), "job-state-reasons");
  if (!reasons) {
    ippAddString(ipp, group_tag, IPP_TAG_KEYWORD, "job-state-reasons", nullptr, "job-hold-until-specified");
  } else if (!ippContainsString(reasons, "job-hold-until-specified")) {
    ippSetString(ipp, &reasons, ippGetCount(reasons), "job-hold-until-specified");
  }
}

}  // extern "C"

namespace printer_app {

bool RefusedHeldRaster(pappl_client_t* client, pappl_job_t* job) {
  const std::string_view format = papplJobGetFormat(job) ? papplJobGetFormat(job) : "";
  const bool raster = format == "image/pwg-raster" || format == "image/urf";
  if (!raster || !(papplJobGetReasons(job) & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED)) return false;
  // PAPPL prints a raster document while it arrives: it cannot be held.
  _papplClientFlushDocumentData(client);
  papplJobCancel(job);
  papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                        "A PWG or Apple raster document prints as it arrives and cannot be held; send it without "
                        "job-hold-until, or as PDF.");
  ipp_t* request = papplClientGetRequest(client);
  for (const char* name : {"job-hold-until", "job-hold-until-time"}) {
    if (ipp_attribute_t* attr = ippFindAttribute(request, name, IPP_TAG_ZERO)) {
      papplClientRespondIPPUnsupported(client, attr);
    }
  }
  papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Refused: a raster document cannot be held (job-hold-until).");
  return true;
}

}  // namespace printer_app

