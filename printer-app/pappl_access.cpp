// Who may administer the server, in front of PAPPL 1.3 (see pappl_interpose.h
// for how these functions stand in front of the library's own).
//
// PAPPL 1.3.1 lets every client on the local socket or a loopback address
// administer the server when no auth service is set, whoever it is; the web
// interface's access password takes any password (the stored nonce is cut
// at the wrong character); remote-admin is never looked at; anyone may
// cancel, hold or release anyone's job; and file:// devices may write
// anywhere the server can. Here:
//
// - Administration (IPP requests PAPPL authorizes as such, Enable- and
//   Disable-Printer, and every administration page of the web interface,
//   including the printer page's actions) is allowed to root, the server's
//   own user and members of the admin group. A client on the local socket
//   or on loopback is known by its account (the kernel tells); any other
//   client, and a local one of another account, must sign in through the
//   auth service as such an account (or, on the web without an auth
//   service, give the access password). Clients from other hosts are
//   refused unless remote-admin is on.
// - A job is acted on (cancelled, held, released, closed, added to) only by
//   its owner or an administrator. The requester is the signed-in user, else
//   the local account, else (from other hosts, unverifiable) the
//   requesting-user-name. A local account that submitted a job for another
//   user (a spooler on the machine forwarding its users' jobs) acts on it
//   too.
// - Sign-in (with an auth service) is checked here, through PAM, and not by
//   PAPPL: PAPPL keeps no user name when it checks without a group, and with
//   a group it takes getgrouplist's count of groups for a failure ("Unable
//   to lookup groups ... No such process"), so that only the primary
//   members of the admin group got in. From other hosts a sign-in needs TLS
//   (the web interface is sent to its https:// page, IPP clients are asked
//   to upgrade); the signed-in user must then be an administrator as above.
// - Printing stays open to whoever reaches a printer unless print-sign-in
//   is on (PAPPL asks every printing client to sign in once an auth service
//   is set). A job printed without signing in belongs to the name its
//   client gave; acting on another's job asks for a sign-in as an
//   administrator (from other hosts with remote-admin on). With
//   print-sign-in, a job belongs to the user who signed in to print it.
// - A web form sent from another site's page (its Origin is not the
//   server's) is refused, beside PAPPL's own per-form token.
// - file:// devices are taken only below the file-device-directory.
// - Browsing or resolving DNS-SD without a running Avahi daemon gives
//   nothing instead of ending the server on Avahi's assertion.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <dlfcn.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <string_view>
#include <utility>

#include "access_policy.h"
#include "app_context.h"
#include "pappl_interpose.h"

namespace printer_app {
namespace {

// The server's policy, from the app of the server (CurrentApp: PAPPL passes
// no context to the functions it calls by name). Without one (before the
// server serves, after it ends) nothing is allowed beyond PAPPL's defaults:
// no remote administration, no file devices.
const AccessPolicy kNoPolicy{};

const AccessPolicy& Policy() {
  const AppContext* app = CurrentApp();
  return app ? app->access : kNoPolicy;
}

// The local account that submitted each job, from its creation until PAPPL
// frees it; the submitting request's account is handed from the check of the
// request to the job's creation on the client's thread.
thread_local std::optional<uid_t> tSubmitter;
std::mutex gSubmittersMutex;
std::map<const pappl_job_t*, uid_t> gSubmitters;

bool SubmittedBy(const pappl_job_t* job, uid_t uid) {
  std::lock_guard lock(gSubmittersMutex);
  const auto found = gSubmitters.find(job);
  return found != gSubmitters.end() && found->second == uid;
}

Peer PeerOf(pappl_client_t* client) {
  http_t* http = papplClientGetHTTP(client);
  return http ? PeerOfSocket(httpGetFd(http)) : Peer{};
}

// The admin group PAPPL holds now (the admin-group option, or the state's).
std::string AdminGroup(pappl_system_t* system) {
  char group[256] = "";
  papplSystemGetAdminGroup(system, group, sizeof group);
  return std::string_view(group) == "none" ? std::string() : std::string(group);
}

bool HasSignIn(pappl_system_t* system) { return papplSystemGetAuthService(system) != nullptr; }

// PAM's questions, answered with the name and password of the request.
struct PamAnswers {
  const char* user;
  const char* password;
};

int AnswerPam(int count, const pam_message** messages, pam_response** responses, void* data) {
  const auto* answers = static_cast<const PamAnswers*>(data);
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_CONV_ERR;
  for (int i = 0; i < count; ++i) {
    // Information and error messages need no answer.
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) replies[i].resp = ::strdup(answers->user);
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) replies[i].resp = ::strdup(answers->password);
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// Whether the auth service takes the user's password (and the account).
bool PamAccepts(const char* service, const std::string& user, const std::string& password, const char* host) {
  PamAnswers answers{user.c_str(), password.c_str()};
  const pam_conv conversation{AnswerPam, &answers};
  pam_handle_t* pam = nullptr;
  int status = ::pam_start(service, user.c_str(), &conversation, &pam);
  if (status == PAM_SUCCESS && host) status = ::pam_set_item(pam, PAM_RHOST, host);
  if (status == PAM_SUCCESS) status = ::pam_authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (status == PAM_SUCCESS) status = ::pam_acct_mgmt(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (pam) ::pam_end(pam, status);
  return status == PAM_SUCCESS;
}

// The client's sign-in through the auth service: HTTP_STATUS_CONTINUE with
// the client's user name set, or the status to answer (upgrade-required
// from another host without TLS; unauthorized without right credentials;
// bad-request for an Authorization that is not Basic).
http_status_t SignIn(pappl_client_t* client, const Peer& peer) {
  pappl_system_t* system = papplClientGetSystem(client);
  http_t* http = papplClientGetHTTP(client);
  const char* service = papplSystemGetAuthService(system);
  if (!service || !http) return HTTP_STATUS_FORBIDDEN;
  if (peer.kind == PeerKind::kRemote && !httpIsEncrypted(http)) return HTTP_STATUS_UPGRADE_REQUIRED;
  const char* field = httpGetField(http, HTTP_FIELD_AUTHORIZATION);
  if (!field || !*field) return HTTP_STATUS_UNAUTHORIZED;
  if (std::strncmp(field, "Basic ", 6) != 0) return HTTP_STATUS_BAD_REQUEST;
  char decoded[1024];
  int length = sizeof decoded - 1;
  httpDecode64_2(decoded, &length, field + 6);
  decoded[std::max(0, std::min(length, static_cast<int>(sizeof decoded) - 1))] = '\0';
  const std::string_view pair(decoded);
  const std::size_t colon = pair.find(':');
  if (colon == std::string_view::npos || colon == 0) return HTTP_STATUS_BAD_REQUEST;
  const std::string user(pair.substr(0, colon));
  if (!PamAccepts(service, user, std::string(pair.substr(colon + 1)), papplClientGetHostName(client))) {
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Sign-in of \"%s\" refused by the auth service \"%s\".",
                   user.c_str(), service);
    return HTTP_STATUS_UNAUTHORIZED;
  }
  papplClientSetUsername(client, user.c_str());
  return HTTP_STATUS_CONTINUE;
}

bool HasAccessPassword(pappl_system_t* system) {
  char hash[100] = "";
  papplSystemGetPassword(system, hash, sizeof hash);
  return hash[0] != '\0';
}

// Whether the client may administer: HTTP_STATUS_CONTINUE, or the status to
// answer (forbidden, or unauthorized/upgrade-required where signing in
// would help).
http_status_t AdminStatus(pappl_client_t* client) {
  const AccessPolicy& policy = Policy();
  pappl_system_t* system = papplClientGetSystem(client);
  const std::string adminGroup = AdminGroup(system);
  const Peer peer = PeerOf(client);
  if (peer.kind != PeerKind::kRemote && peer.uid && IsAdministrator(*peer.uid, adminGroup)) {
    return HTTP_STATUS_CONTINUE;
  }
  // There is no signing in on the local socket, and none from other hosts
  // unless remote administration is on.
  if (peer.kind == PeerKind::kLocalSocket) return HTTP_STATUS_FORBIDDEN;
  if (peer.kind == PeerKind::kRemote && !policy.remoteAdmin) return HTTP_STATUS_FORBIDDEN;
  if (!HasSignIn(system)) return HTTP_STATUS_FORBIDDEN;
  // A signed-in account must be an administrator.
  const http_status_t status = SignIn(client, peer);
  if (status != HTTP_STATUS_CONTINUE) return status;
  const char* user = papplClientGetUsername(client);
  if (!user || !IsAdministrator(std::string(user), adminGroup)) {
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "\"%s\" is not an administrator of this server.", user ? user : "");
    return HTTP_STATUS_FORBIDDEN;
  }
  return HTTP_STATUS_CONTINUE;
}

// Whether a request comes from a page of this server, or from no page: a
// browser names the page's origin (RFC 6454) in every POST.
bool FromOwnPage(pappl_client_t* client) {
  http_t* http = papplClientGetHTTP(client);
  const char* origin = http ? httpGetField(http, HTTP_FIELD_ORIGIN) : nullptr;
  if (!origin || !*origin) return true;
  const char* host = httpGetField(http, HTTP_FIELD_HOST);
  const std::string own = std::string(httpIsEncrypted(http) ? "https://" : "http://") + (host ? host : "");
  return ::strcasecmp(origin, own.c_str()) == 0;
}

// A refused POST's form, read and dropped before the answer: a connection
// closed with data unread is reset, and the client may lose the answer.
void DiscardForm(pappl_client_t* client) {
  if (papplClientGetMethod(client) != HTTP_STATE_POST) return;
  cups_option_t* form = nullptr;
  const int count = papplClientGetForm(client, &form);
  cupsFreeOptions(count, form);
}

// The web interface's answer to a client that has not signed in: HTTP's
// request for credentials (the browser asks for them), with a page that
// says what is asked, shown when the browser's question is dismissed.
void RespondSignIn(pappl_client_t* client) {
  if (!papplClientRespond(client, HTTP_STATUS_UNAUTHORIZED, nullptr, "text/html", 0, 0)) return;
  papplClientHTMLHeader(client, "Sign In", 0);
  papplClientHTMLPuts(client, "    <div class=\"content\">\n      <div class=\"row\">\n        <div class=\"col-12\">\n"
                              "          <h1 class=\"title\">Sign In</h1>\n"
                              "          <p>This page administers the printer application. Sign in as an "
                              "administrator of this server: your browser asks for your user name and password.</p>\n"
                              "          <p><a class=\"btn\" href=\"");
  papplClientHTMLEscape(client, papplClientGetURI(client), 0);
  papplClientHTMLPuts(client, "\">Sign In</a></p>\n        </div>\n      </div>\n    </div>\n");
  papplClientHTMLFooter(client);
}

// The one who asks: the signed-in user, else the local account, else the
// name the request gives.
std::string Requester(pappl_client_t* client) {
  if (const char* user = papplClientGetUsername(client)) return user;
  if (const Peer peer = PeerOf(client); peer.kind != PeerKind::kRemote && peer.uid) return AccountName(*peer.uid);
  ipp_attribute_t* name = ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
  const char* text = name ? ippGetString(name, 0, nullptr) : nullptr;
  return text ? text : "";
}

// The job a job operation acts on: the request's, or the one printing for
// Cancel-Current-Job.
pappl_job_t* TargetJob(pappl_client_t* client) {
  if (papplClientGetOperation(client) != IPP_OP_CANCEL_CURRENT_JOB) return papplClientGetJob(client);
  pappl_printer_t* printer = papplClientGetPrinter(client);
  pappl_job_t* processing = nullptr;
  if (printer) {
    papplPrinterIterateActiveJobs(
        printer,
        [](pappl_job_t* job, void* data) {
          if (papplJobGetState(job) == IPP_JSTATE_PROCESSING) *static_cast<pappl_job_t**>(data) = job;
        },
        &processing, 1, 0);
  }
  return processing;
}

// The path of a file:// URI, decoded; nullopt for another scheme.
std::optional<std::string> FileDevicePath(const char* uri) {
  if (!uri || std::strncmp(uri, "file:", 5) != 0) return std::nullopt;
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host, &port,
                      resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    return std::string();
  }
  std::string path = resource;
  if (const std::size_t query = path.find('?'); query != std::string::npos) path.resize(query);
  return path;
}

// Why a device URI may not be used, or empty.
std::string RefusedDevice(const char* uri) {
  const std::optional<std::string> path = FileDevicePath(uri);
  return path ? RefusedFileDevice(Policy(), *path) : std::string();
}

}  // namespace

bool PrinterDeviceAllowed(pappl_system_t* system, const char* printerName, const char* deviceUri) {
  // Printers of the state file are the administrator's own from before, and
  // are made even where their device is refused now (their jobs are refused
  // when the device is opened).
  if (tLoadingState) return true;
  const std::string why = RefusedDevice(deviceUri);
  if (why.empty()) return true;
  papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer '%s' not added: %s.", printerName ? printerName : "", why.c_str());
  errno = EPERM;
  return false;
}

void NoteJobSubmitter(const pappl_job_t* job) {
  const std::optional<uid_t> submitter = std::exchange(tSubmitter, std::nullopt);
  if (!job || !submitter) return;
  std::lock_guard lock(gSubmittersMutex);
  gSubmitters[job] = *submitter;
}

}  // namespace printer_app

using printer_app::AdminStatus;

extern "C" {

// PAPPL 1.3's own functions (exported, not declared in its headers).
http_status_t _papplClientIsAuthorizedForGroup(pappl_client_t* client, bool allowRemote, const char* group,
                                               gid_t groupId);
bool _papplPrinterIsAuthorized(pappl_client_t* client);
void _papplPrinterWebHome(pappl_client_t* client, pappl_printer_t* printer);
void _papplJobDelete(pappl_job_t* job);

// PAPPL's check of every administrative request (papplClientIsAuthorized),
// and (allowRemote set) of the printers' operations for users: printing,
// the jobs' operations, subscriptions. Those are open unless print-sign-in
// is on; then a client signs in unless the kernel tells its local account.
http_status_t _papplClientIsAuthorizedForGroup(pappl_client_t* client, bool allowRemote, const char*, gid_t) {
  if (!client) return HTTP_STATUS_BAD_REQUEST;
  if (!allowRemote) return AdminStatus(client);
  if (!printer_app::Policy().printSignIn || !printer_app::HasSignIn(papplClientGetSystem(client))) {
    return HTTP_STATUS_CONTINUE;
  }
  const printer_app::Peer peer = printer_app::PeerOf(client);
  if (peer.kind == printer_app::PeerKind::kLocalSocket || (peer.kind == printer_app::PeerKind::kLoopback && peer.uid)) {
    return HTTP_STATUS_CONTINUE;
  }
  return printer_app::SignIn(client, peer);
}

// PAPPL's check of printer and job operations: PAPPL's printing rules, then
// the owner of the job acted on, and administration for Enable- and
// Disable-Printer.
bool _papplPrinterIsAuthorized(pappl_client_t* client) {
  static auto* const next = printer_app::Next<bool(pappl_client_t*)>("_papplPrinterIsAuthorized");
  printer_app::tSubmitter.reset();
  if (!next || !next(client)) return false;
  bool administers = false;
  switch (papplClientGetOperation(client)) {
    case IPP_OP_ENABLE_PRINTER:
    case IPP_OP_DISABLE_PRINTER:
      administers = true;
      break;
    case IPP_OP_CANCEL_JOB:
    case IPP_OP_CANCEL_CURRENT_JOB:
    case IPP_OP_HOLD_JOB:
    case IPP_OP_RELEASE_JOB:
    case IPP_OP_CLOSE_JOB:
    case IPP_OP_SEND_DOCUMENT:
    case IPP_OP_SEND_URI: {
      pappl_job_t* job = printer_app::TargetJob(client);
      const char* owner = job ? papplJobGetUsername(job) : nullptr;
      const printer_app::Peer peer = printer_app::PeerOf(client);
      const bool submitter = job && peer.kind != printer_app::PeerKind::kRemote && peer.uid &&
                             printer_app::SubmittedBy(job, *peer.uid);
      administers = job && !submitter && (!owner || printer_app::Requester(client) != owner);
      break;
    }
    case IPP_OP_PRINT_JOB:
    case IPP_OP_PRINT_URI:
    case IPP_OP_CREATE_JOB:
      if (const printer_app::Peer peer = printer_app::PeerOf(client); peer.kind != printer_app::PeerKind::kRemote) {
        printer_app::tSubmitter = peer.uid;
      }
      break;
    default:
      break;
  }
  if (!administers) return true;
  const http_status_t status = AdminStatus(client);
  if (status == HTTP_STATUS_CONTINUE) return true;
  const ipp_op_t operation = papplClientGetOperation(client);
  const bool printerOperation = operation == IPP_OP_ENABLE_PRINTER || operation == IPP_OP_DISABLE_PRINTER;
  papplLogClient(client, PAPPL_LOGLEVEL_WARN, "%s refused: not %san administrator.", ippOpString(operation),
                 printerOperation ? "" : "the job's owner or ");
  papplClientRespond(client, status, nullptr, nullptr, 0, 0);
  return false;
}

// Every administration page of the web interface.
bool papplClientHTMLAuthorize(pappl_client_t* client) {
  static auto* const next = printer_app::Next<bool(pappl_client_t*)>("papplClientHTMLAuthorize");
  if (!client || !next) return false;
  const printer_app::AccessPolicy& policy = printer_app::Policy();
  pappl_system_t* system = papplClientGetSystem(client);
  const printer_app::Peer peer = printer_app::PeerOf(client);
  http_status_t status = HTTP_STATUS_FORBIDDEN;
  if (papplClientGetMethod(client) == HTTP_STATE_POST && !printer_app::FromOwnPage(client)) {
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Form from another site's page (Origin %s) refused.",
                   httpGetField(papplClientGetHTTP(client), HTTP_FIELD_ORIGIN));
  } else if (peer.kind == printer_app::PeerKind::kRemote && !policy.remoteAdmin) {
    status = HTTP_STATUS_FORBIDDEN;
  } else if (peer.kind != printer_app::PeerKind::kRemote && peer.uid &&
             printer_app::IsAdministrator(*peer.uid, printer_app::AdminGroup(system))) {
    papplClientSetUsername(client, printer_app::AccountName(*peer.uid).c_str());
    return true;
  } else if (printer_app::HasSignIn(system)) {
    status = AdminStatus(client);
    if (status == HTTP_STATUS_CONTINUE) return true;
    if (status == HTTP_STATUS_UNAUTHORIZED) {
      printer_app::DiscardForm(client);
      printer_app::RespondSignIn(client);
      return false;
    }
  } else if (printer_app::HasAccessPassword(system)) {
    // PAPPL's login form and cookie, with the password's hash mended below.
    return next(client);
  }
  printer_app::DiscardForm(client);
  papplClientRespond(client, status, nullptr, nullptr, 0, 0);
  return false;
}

// The printer's web page: its actions (pause, hold new jobs, test page,
// identify) are administration; showing it is not.
void _papplPrinterWebHome(pappl_client_t* client, pappl_printer_t* printer) {
  static auto* const next = printer_app::Next<void(pappl_client_t*, pappl_printer_t*)>("_papplPrinterWebHome");
  if (!next) return;
  if (papplClientGetMethod(client) == HTTP_STATE_POST && !papplClientHTMLAuthorize(client)) return;
  next(client, printer);
}

// The access password's hash, with the stored hash's nonce taken up to its
// '~' (PAPPL 1.3.1 cuts it at ':', which makes every password match).
char* papplSystemHashPassword(pappl_system_t* system, const char* salt, const char* password, char* buffer,
                              std::size_t bufsize) {
  if (!buffer || bufsize == 0) return buffer;
  *buffer = '\0';
  if (!system || !password) return buffer;
  char nonce[32];
  std::snprintf(nonce, sizeof nonce, "%08x%08x", papplGetRand(), papplGetRand());
  const std::string hash = printer_app::HashAccessPassword(salt ? salt : "", password, nonce);
  if (hash.size() < bufsize) std::memcpy(buffer, hash.c_str(), hash.size() + 1);
  return buffer;
}

// Create-Printer's check of the device URI.
bool papplDeviceIsSupported(const char* uri) {
  static auto* const next = printer_app::Next<bool(const char*)>("papplDeviceIsSupported");
  if (!next) return false;
  if (const std::string why = printer_app::RefusedDevice(uri); !why.empty()) return false;
  return next(uri);
}

pappl_device_t* papplDeviceOpen(const char* uri, const char* name, pappl_deverror_cb_t errorCallback,
                                void* errorData) {
  using Open = pappl_device_t*(const char*, const char*, pappl_deverror_cb_t, void*);
  static auto* const next = printer_app::Next<Open>("papplDeviceOpen");
  if (!next) return nullptr;
  if (const std::string why = printer_app::RefusedDevice(uri); !why.empty()) {
    if (errorCallback) errorCallback(("Unable to open the device: " + why + ".").c_str(), errorData);
    errno = EPERM;
    return nullptr;
  }
  return next(uri, name, errorCallback, errorData);
}

// Every job PAPPL frees.
void _papplJobDelete(pappl_job_t* job) {
  static auto* const next = printer_app::Next<void(pappl_job_t*)>("_papplJobDelete");
  {
    std::lock_guard lock(printer_app::gSubmittersMutex);
    printer_app::gSubmitters.erase(job);
  }
  if (next) next(job);
}

// Without a running Avahi daemon PAPPL's DNS-SD client is null, and PAPPL
// still browses and resolves with it (the web interface's device list,
// dnssd:// devices), which Avahi answers with an assertion that ends the
// program. Null gives null here: nothing found.
AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                               const char* type, const char* domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback, void* userdata) {
  using Browse = AvahiServiceBrowser*(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, const char*,
                                      AvahiLookupFlags, AvahiServiceBrowserCallback, void*);
  static auto* const next = printer_app::Next<Browse>("avahi_service_browser_new");
  if (!client || !next) return nullptr;
  return next(client, interface, protocol, type, domain, flags, callback, userdata);
}

AvahiRecordBrowser* avahi_record_browser_new(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                             const char* name, uint16_t clazz, uint16_t type, AvahiLookupFlags flags,
                                             AvahiRecordBrowserCallback callback, void* userdata) {
  using Browse = AvahiRecordBrowser*(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, uint16_t, uint16_t,
                                     AvahiLookupFlags, AvahiRecordBrowserCallback, void*);
  static auto* const next = printer_app::Next<Browse>("avahi_record_browser_new");
  if (!client || !next) return nullptr;
  return next(client, interface, protocol, name, clazz, type, flags, callback, userdata);
}

AvahiServiceResolver* avahi_service_resolver_new(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                                 const char* name, const char* type, const char* domain,
                                                 AvahiProtocol aprotocol, AvahiLookupFlags flags,
                                                 AvahiServiceResolverCallback callback, void* userdata) {
  using Resolve = AvahiServiceResolver*(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, const char*,
                                        const char*, AvahiProtocol, AvahiLookupFlags, AvahiServiceResolverCallback,
                                        void*);
  static auto* const next = printer_app::Next<Resolve>("avahi_service_resolver_new");
  if (!client || !next) return nullptr;
  return next(client, interface, protocol, name, type, domain, aprotocol, flags, callback, userdata);
}

}  // extern "C"
