// How the program stands in front of PAPPL 1.3: it defines functions of the
// names that libpappl.so calls through the dynamic linker (PAPPL's exported
// functions, its calls into libcups and Avahi). The program's definitions
// come first in the linker's search, also for calls from inside the library;
// each checks or mends, and hands on to the library's own, found here.
#pragma once

#include <dlfcn.h>

namespace printer_app {

/// The library's own function of this name (the next definition after the
/// program's in the dynamic linker's search), or nullptr when there is none.
template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace printer_app
