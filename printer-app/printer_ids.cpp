// The "printer-id" of a printer made while the server runs.
//
// PAPPL 1.3's papplPrinterCreate adds the printer's "printer-id" attribute
// with the id it was asked for, which is 0 for a new printer, before the
// system assigns the real one. Get-Printer-Attributes, Get-Printers and the
// Create-Printer response then tell 0 until the server restarts, and PAPPL's
// own delete and default sub-commands, which look the id up that way, fail
// ("Unable to get information for printer"). Here the attribute gets the id
// the printer is given: new printers are made one at a time, so that is the
// system's next id when the creation starts.
//
// Both functions are interposed (the program's definitions come first in the
// dynamic linker's search, also for calls from inside PAPPL), and hand on to
// the libraries' own.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <cstring>
#include <mutex>

#include "app_context.h"
#include "pappl_interpose.h"

namespace printer_app {
namespace {

// The id of the new printer this thread is making, else 0. The attribute is
// added deep inside papplPrinterCreate, with no handle of ours: the id can
// only reach that call through the thread.
thread_local int creatingId = 0;

// New printers are made one at a time, so that the system's next id is the
// one the printer gets.
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace
}  // namespace printer_app

extern "C" {

pappl_printer_t* papplPrinterCreate(pappl_system_t* system, int printer_id, const char* printer_name,
                                    const char* driver_name, const char* device_id, const char* device_uri) {
  using Create = pappl_printer_t*(pappl_system_t*, int, const char*, const char*, const char*, const char*);
  static auto* const next = printer_app::Next<Create>("papplPrinterCreate");
  if (!next) return nullptr;
  // Every printer made (IPP, the web interface, the state file): its device
  // must be one the server's rules allow.
  if (!printer_app::PrinterDeviceAllowed(system, printer_name, device_uri)) return nullptr;
  if (printer_id != 0 || !system) return next(system, printer_id, printer_name, driver_name, device_id, device_uri);
  const std::lock_guard lock(printer_app::CreationLock());
  printer_app::creatingId = papplSystemGetNextPrinterID(system);
  pappl_printer_t* printer = next(system, 0, printer_name, driver_name, device_id, device_uri);
  printer_app::creatingId = 0;
  return printer;
}

ipp_attribute_t* ippAddInteger(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int value) {
  using Add = ipp_attribute_t*(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, int);
  static auto* const next = printer_app::Next<Add>("ippAddInteger");
  if (!next) return nullptr;
  if (printer_app::creatingId != 0 && value == 0 && group == IPP_TAG_PRINTER && name &&
      std::strcmp(name, "printer-id") == 0) {
    value = printer_app::creatingId;
  }
  return next(ipp, group, value_tag, name, value);
}

}  // extern "C"
