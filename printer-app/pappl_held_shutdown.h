// Stopping the server while jobs are held: at once, the held jobs kept for
// the next start (see pappl_held_shutdown.cpp).
#pragma once

#include <pappl/pappl.h>

namespace printer_app {

/// Watches the server (once a second, from its main loop) for a stop asked
/// (SIGTERM or Shutdown-All-Printers) while every active job is held; call
/// once, before the server runs.
void WatchHeldShutdown(pappl_system_t* system);

}  // namespace printer_app
