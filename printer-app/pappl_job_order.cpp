// Jobs print in the order they came (see pappl_interpose.h for how these
// functions stand in front of the libraries' own).
//
// PAPPL 1.3.1 keeps a printer's active jobs sorted newest first and starts
// the first pending one it finds there, so jobs queued behind a printing one
// print last first. The printer's list of active jobs is made in
// papplPrinterCreate right after its list of all jobs, the one array PAPPL
// makes with _papplJobDelete as the elements' free function; the list made
// next on the same thread gets an oldest-first order here. Get-Jobs then
// lists the active jobs in the order they will print, as IPP asks.
#include <cups/array.h>
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <cstdint>

#include "pappl_interpose.h"

namespace printer_app {
namespace {

// Set on a thread that has just made a printer's list of all jobs.
thread_local bool tNextIsActiveJobs = false;

int OldestFirst(void* a, void* b, void*) {
  return papplJobGetID(static_cast<pappl_job_t*>(a)) - papplJobGetID(static_cast<pappl_job_t*>(b));
}

}  // namespace
}  // namespace printer_app

extern "C" {

void _papplJobDelete(pappl_job_t* job);

cups_array_t* cupsArrayNew3(cups_array_func_t compare, void* data, cups_ahash_func_t hash, int hashSize,
                            cups_acopy_func_t copy, cups_afree_func_t free) {
  using New = cups_array_t*(cups_array_func_t, void*, cups_ahash_func_t, int, cups_acopy_func_t, cups_afree_func_t);
  static auto* const next = printer_app::Next<New>("cupsArrayNew3");
  static auto* const libraryJobDelete = printer_app::Next<void(pappl_job_t*)>("_papplJobDelete");
  if (!next) return nullptr;
  if (printer_app::tNextIsActiveJobs) {
    printer_app::tNextIsActiveJobs = false;
    if (compare && !free) compare = printer_app::OldestFirst;
  }
  // The free function as an address: PAPPL's own, or the program's that
  // stands in front of it (pappl_access.cpp), whichever PAPPL's reference
  // was bound to.
  const auto address = [](auto* function) { return reinterpret_cast<std::uintptr_t>(function); };
  if (free && (address(free) == address(&_papplJobDelete) || address(free) == address(libraryJobDelete))) {
    printer_app::tNextIsActiveJobs = true;
  }
  return next(compare, data, hash, hashSize, copy, free);
}

}  // extern "C"
