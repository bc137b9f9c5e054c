// Guards in front of PAPPL 1.3: functions with the names of functions that
// PAPPL's library calls through the dynamic linker. Defined in the program,
// they come first in the linker's search, so PAPPL's calls reach them; each
// refuses, or hands what it lets through to the library's own function
// (found with dlsym(RTLD_NEXT)).
//
// - The machine's name: PAPPL's papplSystemSetHostName, called for the
//   server-hostname option and by its web interface's host name form, does
//   not only set the name the printers' URIs and DNS-SD records use; it also
//   writes /etc/hostname, calls sethostname and renames the Avahi host. The
//   app never changes the machine's name: those three calls are refused
//   here, and PAPPL keeps the name for itself.
#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <cups/cups.h>

namespace printer_app {
namespace {

// The library's own function of this name.
template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace
}  // namespace printer_app

extern "C" {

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

}  // extern "C"
