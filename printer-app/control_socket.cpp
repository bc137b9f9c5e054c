// The local control socket: where the server listens for its own
// sub-commands (printers, add, delete, jobs, shutdown, ...), and where they
// look for it.
//
// PAPPL 1.3 puts the socket of a server that does not run as root in
// $TMPDIR (root's in /run/<name>.sock), and a sub-command that finds no
// server there starts a private one of its own. With the packaged service
// that goes wrong twice: the service's /tmp is private to it (PrivateTmp=),
// and root's sub-command quietly starts a second server, as root, which then
// takes the printers meant for the service. So:
// - the server listens at -o control-socket=PATH when given (the unit gives
//   the path in the service's runtime directory) instead of PAPPL's path;
// - the service file, installed with the unit, says that a service is
//   installed and where its socket is ("control-socket=PATH"). Where it
//   exists, sub-commands connect to that path only; when the service does not
//   answer they fail with a message and status 1, and never start a server.
// Without a service file, PAPPL's behaviour stays (a developer's build, the
// test suite). OSTREL_PRINTER_APP_SERVICE_FILE names another service file;
// set empty, no service file is read.
//
// Both functions below are PAPPL 1.3's own (exported, not in its headers):
// defined here, the program's definitions come first in the dynamic linker's
// search, also for PAPPL's calls from inside the library.
#include "control_socket.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <pappl/pappl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pappl_interpose.h"

namespace printer_app {
namespace {

constexpr std::string_view kSocketKey = "control-socket";

// The socket of this server when told one (-o control-socket). PAPPL asks
// for its socket through a function without any context, so the path is
// kept here, set once while the server is created and read after.
std::string& ServerSocket() {
  static std::string path;
  return path;
}

// Why path cannot be a socket's address, or empty.
std::string CheckSocketPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "the control socket must be an absolute path";
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return "the control socket's path is longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
           " bytes";
  }
  if (path.back() == '/') return "the control socket must name a file, not a directory";
  return {};
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The service file's path: the environment's, else the installed one.
std::string ServiceFilePath() {
  if (const char* path = std::getenv("OSTREL_PRINTER_APP_SERVICE_FILE")) return path;
  return OSTREL_APP_SERVICE_FILE;
}

// Why nothing answers at the socket path: libcups' failed connect does not
// keep the cause (errno is its close's), so one plain connect tells it.
std::string WhyNoAnswer(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  const int status = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  return status == 0 ? "it answers now: try again" : std::strerror(error);
}

}  // namespace

std::string UseControlSocket(std::string_view path) {
  if (std::string why = CheckSocketPath(path); !why.empty()) return why;
  const std::string file(path);
  const std::string dir = file.substr(0, file.rfind('/'));
  struct stat info {};
  if (::stat(dir.empty() ? "/" : dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "the control socket's directory " + dir + " does not exist";
  }
  // PAPPL removes whatever is at the path before it listens there.
  if (::lstat(file.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
    return file + " exists and is not a socket";
  }
  ServerSocket() = file;
  return {};
}

ServiceFile ReadServiceFile(const std::string& path) {
  ServiceFile result;
  if (path.empty()) return result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      result.installed = true;
      result.error = "cannot read the service file " + path + ": " + std::strerror(errno);
    }
    return result;
  }
  result.installed = true;
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  // A service file is a few lines; anything beyond 64 KiB is not one.
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536) text.append(buffer, n);
  const int readError = n < 0 ? errno : 0;
  ::close(fd);
  if (readError != 0) {
    result.error = "cannot read the service file " + path + ": " + std::strerror(readError);
    return result;
  }
  std::string_view rest(text);
  for (int line = 1; !rest.empty(); ++line) {
    const auto end = rest.find('\n');
    const std::string_view entry = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (entry.empty() || entry.front() == '#') continue;
    const auto equals = entry.find('=');
    const std::string where = path + ":" + std::to_string(line) + ": ";
    if (equals == std::string_view::npos || Trim(entry.substr(0, equals)) != kSocketKey) {
      result.error = where + "expected " + std::string(kSocketKey) + "=PATH";
      return result;
    }
    const std::string_view socket = Trim(entry.substr(equals + 1));
    if (std::string why = CheckSocketPath(socket); !why.empty()) {
      result.error = where + why;
      return result;
    }
    result.socket = socket;
  }
  if (result.socket.empty()) result.error = path + " names no " + std::string(kSocketKey);
  return result;
}

}  // namespace printer_app

extern "C" {

char* _papplMainloopGetServerPath(const char* base_name, uid_t uid, char* buffer, size_t bufsize);
http_t* _papplMainloopConnect(const char* base_name, bool auto_start);
int _papplMainloopGetServerPort(const char* base_name);

// The server's socket (asked for by PAPPL's server when it adds its local
// listener, and by PAPPL's own connect below).
char* _papplMainloopGetServerPath(const char* base_name, uid_t uid, char* buffer, size_t bufsize) {
  static auto* const next =
      printer_app::Next<char*(const char*, uid_t, char*, size_t)>("_papplMainloopGetServerPath");
  if (const std::string& own = printer_app::ServerSocket(); !own.empty() || !next) {
    std::snprintf(buffer, bufsize, "%s", own.c_str());
    return buffer;
  }
  return next(base_name, uid, buffer, bufsize);
}

// A sub-command's connection to the local server.
http_t* _papplMainloopConnect(const char* base_name, bool auto_start) {
  static auto* const next = printer_app::Next<http_t*(const char*, bool)>("_papplMainloopConnect");
  const std::string servicePath = printer_app::ServiceFilePath();
  const printer_app::ServiceFile service = printer_app::ReadServiceFile(servicePath);
  if (!service.installed) {
    if (next) return next(base_name, auto_start);
    std::fprintf(stderr, "%s: PAPPL's connect function is missing\n", base_name);
    return nullptr;
  }
  if (!service.error.empty()) {
    std::fprintf(stderr, "%s: %s; no server is started.\n", base_name, service.error.c_str());
    return nullptr;
  }
  http_t* http = httpConnect2(service.socket.c_str(), _papplMainloopGetServerPort(base_name), nullptr, AF_UNSPEC,
                              HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  if (!http) {
    std::fprintf(stderr,
                 "%s: the printer application's service does not answer at %s (%s). Start it with "
                 "\"systemctl start ostrel-printer-app\". A service is installed (%s), so no other server is "
                 "started.\n",
                 base_name, service.socket.c_str(), printer_app::WhyNoAnswer(service.socket).c_str(),
                 servicePath.c_str());
  }
  return http;
}

}  // extern "C"
