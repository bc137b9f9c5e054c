// The server: its options, directories, listeners, state and formats.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app_context.h"
#include "control_socket.h"
#include "directories.h"
#include "pappl_held_shutdown.h"
#include "pappl_tls.h"

namespace printer_app {
namespace {

constexpr const char* kFooterHtml =
    "Ostrel printer application. Printer settings are kept in each printer's resource file.";

// An option given with an empty value counts as not given, so "log-file=" still yields the
// fallback. The fallback is computed by the caller in either case.
std::string Option(const char* name, int numOptions, cups_option_t* options, std::string fallback) {
  const char* value = cupsGetOption(name, numOptions, options);
  return value && *value ? value : fallback;
}

// The state directory: the option, else systemd's STATE_DIRECTORY, else
// $XDG_STATE_HOME or ~/.local/state, named after the program.
std::string DefaultStateDir() {
  // Taken as it stands, without the program's name, since systemd already names the directory for
  // the service. An empty variable is passed over like an unset one.
  if (const char* dir = std::getenv("STATE_DIRECTORY"); dir && *dir) return dir;
  if (const char* dir = std::getenv("XDG_STATE_HOME"); dir && *dir) return std::string(dir) + "/ostrel-printer-app";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/state/ostrel-printer-app";
  return "/tmp/ostrel-printer-app-" + std::to_string(::getuid());
}

// Creates the missing parents from the top down: "/a/b/c" makes "/a", "/a/b" and then the whole
// path. The mode applies to directories made here; existing ones keep theirs. An empty path ends
// in false, because stat fails on it.
bool MakeDirs(const std::string& path, mode_t mode) {
  std::string partial;
  for (std::size_t pos = 0; pos != std::string::npos;) {
    // Searching from pos + 1 steps over a leading slash. At the last component find gives npos,
    // which makes substr return the whole path and also ends the loop.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    // EEXIST is also what mkdir reports for a plain file of that name, hence the directory test
    // after the loop. On failure errno is left for the caller's message.
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// rasterfilter beside this program, else where the build put it.
std::string DefaultRasterfilter() {
  // The first executable candidate wins. The path fixed at build time is returned without a test,
  // so a missing filter does not show up here.
  if (const std::string dir = OwnDirectory(); !dir.empty()) {
    for (const std::string& candidate : {dir + "/rasterfilter", dir + "/../filter/rasterfilter"}) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return OSTREL_RASTERFILTER_PATH;
}

// The test page beside this program (the build tree), else the installed one.
std::string DefaultTestPage() {
  if (const std::string dir = OwnDirectory(); !dir.empty()) {
    const std::string candidate = dir + "/ostrel-testpage.ps";
    if (::access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return OSTREL_TESTPAGE_PATH;
}

// The options of the config-file option's file (one "name=value" a line,
// blanks around both ignored, "#" comments) added to options where the
// command line has none; a message when the file cannot be read or has a
// line without "=".
std::string AddFileOptions(const std::string& path, int& numOptions, cups_option_t*& options) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return "cannot read " + path + ": " + std::strerror(errno);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, std::fclose);
  char line[1024];
  for (int number = 1; std::fgets(line, sizeof line, file); ++number) {
    std::string text = line;
    const auto trim = [](std::string value) {
      const std::size_t first = value.find_first_not_of(" \t\r\n");
      const std::size_t last = value.find_last_not_of(" \t\r\n");
      return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    };
    text = trim(text);
    if (text.empty() || text.front() == '#') continue;
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      return path + " line " + std::to_string(number) + ": not name=value";
    }
    const std::string name = trim(text.substr(0, equals));
    if (!cupsGetOption(name.c_str(), numOptions, options)) {
      numOptions = cupsAddOption(name.c_str(), trim(text.substr(equals + 1)).c_str(), numOptions, &options);
    }
  }
  return {};
}

}  // namespace

pappl_system_t* CreateSystem(int numOptions, cups_option_t* givenOptions, void* context) {
  auto& app = *static_cast<AppContext*>(context);
  // The command line's options and the config file's, in a copy of their own.
  cups_option_t* options = nullptr;
  int given = 0;
  for (int i = 0; i < numOptions; ++i) {
    given = cupsAddOption(givenOptions[i].name, givenOptions[i].value, given, &options);
  }
  numOptions = given;
  struct OptionsOwner {
    int& count;
    cups_option_t*& options;
    ~OptionsOwner() { cupsFreeOptions(count, options); }
  } optionsOwner{numOptions, options};
  if (const std::string file = Option("config-file", numOptions, options, ""); !file.empty()) {
    if (const std::string why = AddFileOptions(file, numOptions, options); !why.empty()) {
      std::fprintf(stderr, "ostrel-printer-app: %s\n", why.c_str());
      return nullptr;
    }
  }
  app.stateDir = Option("state-directory", numOptions, options, DefaultStateDir());
  app.spoolDir = Option("spool-directory", numOptions, options, app.stateDir + "/spool");
  app.rasterfilter = Option("rasterfilter", numOptions, options, DefaultRasterfilter());
  app.ghostscript = Option("ghostscript", numOptions, options, "gs");
  const std::string hostName = Option("server-hostname", numOptions, options, "");
  const std::string listen = Option("listen-hostname", numOptions, options, "localhost");
  const std::string logFile = Option("log-file", numOptions, options, "-");
  const std::string logLevel = Option("log-level", numOptions, options, "info");
  const std::string authService = Option("auth-service", numOptions, options, "");
  const std::string adminGroup = Option("admin-group", numOptions, options, "");
  const int port = std::atoi(Option("server-port", numOptions, options, "8631").c_str());
  if (port < 1 || port > 65535) {
    std::fprintf(stderr, "ostrel-printer-app: bad server-port\n");
    return nullptr;
  }
  const std::string offerPdf = Option("offer-pdf", numOptions, options, "yes");
  if (offerPdf != "yes" && offerPdf != "no") {
    std::fprintf(stderr, "ostrel-printer-app: offer-pdf must be yes or no\n");
    return nullptr;
  }
  app.offerPdf = offerPdf == "yes";
  // The limits of one job: whole numbers, 0 for none.
  for (auto [name, limit] : {std::pair{"job-time-limit", &app.limits.seconds}, std::pair{"job-page-limit", &app.limits.pages},
                             std::pair{"picture-limit", &app.limits.megapixels},
                             std::pair{"printer-stall-limit", &app.limits.stallSeconds}}) {
    const std::string text = Option(name, numOptions, options, std::to_string(*limit));
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > INT_MAX) {
      std::fprintf(stderr, "ostrel-printer-app: %s must be a whole number, 0 for no limit\n", name);
      return nullptr;
    }
    *limit = static_cast<int>(value);
  }
  SetUnwatchedStallLimit(app.limits.stallSeconds);
  app.testPage = DefaultTestPage();
  const std::string remoteAdmin = Option("remote-admin", numOptions, options, "no");
  const std::string allowRoot = Option("allow-root", numOptions, options, "no");
  const std::string printSignIn = Option("print-sign-in", numOptions, options, "no");
  for (auto [name, value] : {std::pair{"remote-admin", &remoteAdmin}, std::pair{"allow-root", &allowRoot},
                             std::pair{"print-sign-in", &printSignIn}}) {
    if (*value != "yes" && *value != "no") {
      std::fprintf(stderr, "ostrel-printer-app: %s must be yes or no\n", name);
      return nullptr;
    }
  }
  app.access.remoteAdmin = remoteAdmin == "yes";
  app.access.authService = authService;
  app.access.printSignIn = printSignIn == "yes";
  if (app.access.printSignIn && authService.empty()) {
    std::fprintf(stderr, "ostrel-printer-app: print-sign-in=yes needs an auth-service\n");
    return nullptr;
  }
  app.access.fileDeviceDirectory = Option("file-device-directory", numOptions, options, "");
  if (!app.serving) {
    // Only the driver list is wanted: no directories, listeners or state.
    pappl_system_t* system = papplSystemCreate(PAPPL_SOPTIONS_MULTI_QUEUE, "Ostrel Printer App", port, nullptr,
                                               nullptr, "-", PAPPL_LOGLEVEL_ERROR, nullptr, false);
    if (system) {
      papplSystemSetPrinterDrivers(system, static_cast<int>(app.drivers().size()), app.drivers().data(),
                                   AutoAddCallback, PrinterCreated, DriverCallback, &app);
    }
    return system;
  }
  // The server needs no privilege: it reads the model files, writes its own
  // directories and talks to printers.
  if (::geteuid() == 0 && allowRoot != "yes") {
    std::fprintf(stderr,
                 "ostrel-printer-app: the server does not run as root; run it as a user of its own "
                 "(or give -o allow-root=yes)\n");
    return nullptr;
  }
  if (const std::string& dir = app.access.fileDeviceDirectory; !dir.empty()) {
    struct stat info {};
    if (dir.front() != '/' || ::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "ostrel-printer-app: file-device-directory must be an existing directory's full path\n");
      return nullptr;
    }
  }
  // The sub-commands' socket, when not PAPPL's per-user one (the service's).
  if (const std::string socket = Option("control-socket", numOptions, options, ""); !socket.empty()) {
    if (const std::string why = UseControlSocket(socket); !why.empty()) {
      std::fprintf(stderr, "ostrel-printer-app: %s\n", why.c_str());
      return nullptr;
    }
  }
  const std::string tlsDir = Option("tls-directory", numOptions, options, app.stateDir + "/tls");
  for (const std::string& dir : {app.stateDir, app.spoolDir, tlsDir}) {
    if (!MakeDirs(dir, 0700)) {
      std::fprintf(stderr, "ostrel-printer-app: cannot create directory %s: %s\n", dir.c_str(), std::strerror(errno));
      return nullptr;
    }
  }
  UseTlsDirectory(tlsDir);
  if (app.models().empty()) {
    std::fprintf(stderr, "ostrel-printer-app: no printer model under %s\n", app.printersRoot().c_str());
  }

  pappl_loglevel_t level = PAPPL_LOGLEVEL_INFO;
  if (logLevel == "debug") level = PAPPL_LOGLEVEL_DEBUG;
  if (logLevel == "warn") level = PAPPL_LOGLEVEL_WARN;
  if (logLevel == "error") level = PAPPL_LOGLEVEL_ERROR;

  pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG |
                              PAPPL_SOPTIONS_WEB_SECURITY;
  if (app.access.remoteAdmin) soptions |= PAPPL_SOPTIONS_WEB_REMOTE;
  pappl_system_t* system =
      papplSystemCreate(soptions, "Ostrel Printer App", port, "_print,_universal", app.spoolDir.c_str(),
                        logFile.c_str(), level, authService.empty() ? nullptr : authService.c_str(), false);
  if (!system) return nullptr;

  // Loopback unless told otherwise; "*" listens on every address.
  if (!papplSystemAddListeners(system, listen == "*" ? nullptr : listen.c_str())) {
    std::fprintf(stderr, "ostrel-printer-app: cannot listen on %s port %d\n", listen.c_str(), port);
    papplSystemDelete(system);
    return nullptr;
  }
  // The name in the printers' URIs and DNS-SD records. PAPPL's call would
  // rename the machine as well; pappl_guards.cpp refuses that part.
  // Without one: localhost when listening on loopback only, else the
  // machine's own name on the network (its Avahi name, NAME.local).
  papplSystemSetHostName(system, !hostName.empty() ? hostName.c_str() : listen == "localhost" ? "localhost" : nullptr);
  papplSystemSetFooterHTML(system, kFooterHtml);
  papplSystemAddStringsData(system, "/ostrel-en.strings", "en", app.vendorStrings().c_str());
  if (!adminGroup.empty()) papplSystemSetAdminGroup(system, adminGroup.c_str());
  papplSystemSetPrinterDrivers(system, static_cast<int>(app.drivers().size()), app.drivers().data(), AutoAddCallback,
                               PrinterCreated, DriverCallback, &app);
  papplSystemAddMIMEFilter(system, "image/png", kNativeFormat, PrintPng, &app);
  papplSystemAddMIMEFilter(system, "image/jpeg", kNativeFormat, PrintJpeg, &app);
  // offer-pdf=no: PDF and PostScript are neither listed nor taken, so that
  // clients such as CUPS render documents themselves and send raster.
  if (offerPdf == "yes") {
    papplSystemAddMIMEFilter(system, "application/pdf", kNativeFormat, PrintDocument, &app);
    papplSystemAddMIMEFilter(system, "application/postscript", kNativeFormat, PrintDocument, &app);
  }

  // Printers and their defaults from the last run; the resource files win
  // over PAPPL's copy of the defaults.
  tLoadingState = true;
  papplSystemLoadState(system, StatePath(app).c_str());
  tLoadingState = false;
  for (pappl_printer_t* printer : PrintersOf(system)) LoadPrinterDefaults(printer, app);
  // Jobs of a server that was killed: restored, or reported; the spool
  // cleared of what no job needs.
  RecoverJobs(system, app);
  SetCurrentApp(&app);
  papplSystemSetSaveCallback(system, SaveCallback, &app);
  papplSystemSetEventCallback(system, JobEvent, &app);
  papplSystemAddTimerCallback(system, 0, 2, ReloadChangedDefaults, &app);
  WatchHeldShutdown(system);
  return system;
}

}  // namespace printer_app
