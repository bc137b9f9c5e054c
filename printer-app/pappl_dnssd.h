// The printers' DNS-SD announcements, in front of PAPPL 1.3: a printer made
// while the server runs is announced, and the records say what clients look
// for (pappl_dnssd.cpp).
#pragma once

#include <pappl/pappl.h>

namespace printer_app {

/// Announces a printer that Create-Printer made on the running server
/// (PAPPL announces those of its web form only). Takes the printer's lock.
void AnnounceCreatedPrinter(pappl_printer_t* printer);

}  // namespace printer_app
