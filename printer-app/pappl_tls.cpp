// The server's TLS certificate, in front of PAPPL 1.3 (see
// pappl_interpose.h). PAPPL gives libcups no place for it (cupsSetServer-
// Credentials with no path): libcups then keeps it in ~/.cups/ssl, or in
// /etc/cups/ssl for root, which the service can neither write (a system
// user without a home, a read-only /etc) nor find documented. The app's
// tls-directory is given instead.
#include "pappl_tls.h"

#include <cups/cups.h>

#include <mutex>

#include "pappl_interpose.h"

namespace printer_app {
namespace {

std::mutex gDirectoryMutex;
std::string gDirectory;

}  // namespace

void UseTlsDirectory(const std::string& directory) {
  std::lock_guard lock(gDirectoryMutex);
  gDirectory = directory;
}

}  // namespace printer_app

extern "C" {

int cupsSetServerCredentials(const char* path, const char* common_name, int auto_create) {
  static auto* const next = printer_app::Next<int(const char*, const char*, int)>("cupsSetServerCredentials");
  if (!next) return 0;
  std::string directory;
  {
    std::lock_guard lock(printer_app::gDirectoryMutex);
    directory = printer_app::gDirectory;
  }
  return next(path || directory.empty() ? path : directory.c_str(), common_name, auto_create);
}

}  // extern "C"
