// The printers' DNS-SD announcements, in front of PAPPL 1.3 (see
// pappl_interpose.h for how these functions stand in front of the library's
// own).
//
// - PAPPL announces the printers of its state when the server starts and a
//   printer made by its web form, but not one made by Create-Printer (the
//   add sub-command) on the running server, which stayed unannounced until
//   the next start. Such a printer is announced once it is made.
// - The IPP and IPPS records' adminurl is PAPPL's http:// printer page. With
//   sign-in (an auth service), where administration needs TLS from other
//   hosts, it is the https:// page instead.
#include "pappl_dnssd.h"

#include <avahi-client/publish.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app_context.h"
#include "pappl_interpose.h"

namespace printer_app {
namespace {

bool SignInIsOn() {
  const AppContext* app = CurrentApp();
  return app && !app->access.authService.empty();
}

// The TXT record of an IPP or IPPS service, mended: a new list the caller
// frees, in the order of txt.
AvahiStringList* MendedPrinterTxt(AvahiStringList* txt) {
  AvahiStringList* mended = nullptr;
  for (AvahiStringList* entry = txt; entry; entry = avahi_string_list_get_next(entry)) {
    char* key = nullptr;
    char* value = nullptr;
    if (avahi_string_list_get_pair(entry, &key, &value, nullptr) != 0) continue;
    std::string text = value ? value : "";
    if (std::string_view(key) == "adminurl" && SignInIsOn() && text.rfind("http://", 0) == 0) {
      text = "https://" + text.substr(7);
    }
    mended = value ? avahi_string_list_add_pair(mended, key, text.c_str()) : avahi_string_list_add(mended, key);
    avahi_free(key);
    avahi_free(value);
  }
  // Entries were taken from the head and put at the head: turned back.
  return avahi_string_list_reverse(mended);
}

}  // namespace

void AnnounceCreatedPrinter(pappl_printer_t* printer) {
  char name[256] = "";
  if (!papplPrinterGetDNSSDName(printer, name, sizeof name)) return;
  // Setting the name announces the printer under it.
  papplPrinterSetDNSSDName(printer, name);
}

}  // namespace printer_app

extern "C" {

int avahi_entry_group_add_service_strlst(AvahiEntryGroup* group, AvahiIfIndex interface, AvahiProtocol protocol,
                                         AvahiPublishFlags flags, const char* name, const char* type,
                                         const char* domain, const char* host, uint16_t port, AvahiStringList* txt) {
  using Add = int(AvahiEntryGroup*, AvahiIfIndex, AvahiProtocol, AvahiPublishFlags, const char*, const char*,
                  const char*, const char*, uint16_t, AvahiStringList*);
  static auto* const next = printer_app::Next<Add>("avahi_entry_group_add_service_strlst");
  if (!next) return -1;
  const std::string_view service = type ? type : "";
  if (service != "_ipp._tcp" && service != "_ipps._tcp") {
    return next(group, interface, protocol, flags, name, type, domain, host, port, txt);
  }
  AvahiStringList* mended = printer_app::MendedPrinterTxt(txt);
  const int status = next(group, interface, protocol, flags, name, type, domain, host, port, mended);
  avahi_string_list_free(mended);
  return status;
}

}  // extern "C"
