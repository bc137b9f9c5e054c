// What the printers say about themselves beyond PAPPL 1.3's own attributes:
// the attributes IPP Everywhere asks for that PAPPL does not make, and the
// toner cartridges as supplies.
#pragma once

#include <pappl/pappl.h>

#include "model_catalog.h"

namespace printer_app {

/// Adds the printer attributes IPP Everywhere requires and PAPPL 1.3 does
/// not make (preferred-attributes-supported, print-rendering-intent-*,
/// overrides-supported, ippget-event-life) to a driver's attributes.
void AddEverywhereAttributes(ipp_t* attrs);

/// Sets the printer's supplies: one toner cartridge per colorant the model
/// prints with, level unknown (the printer does not report it).
void SetTonerSupplies(pappl_printer_t* printer, const ModelCapabilities& model);

/// A raster job (PWG, Apple) sent with job-hold-until: PAPPL prints raster
/// as it arrives and cannot hold it, so the document is read to its end, the
/// job cancelled and the request answered
/// client-error-attributes-or-values-not-supported; true then. False (and
/// nothing done) for any other job.
bool RefusedHeldRaster(pappl_client_t* client, pappl_job_t* job);

}  // namespace printer_app
