// Job driver: installs the model's job hooks and runs the job through them,
// page copy by page copy, with uncollated copies, the band buffer and SIGTERM.
#pragma once

#include <cstdint>

#include "job_settings.h"
#include "print_func_table.h"

/// Printer model code of the build.
inline constexpr int nPrinterModel = 5;

/// Installs the hooks of model code nModel (3, 4, 5); 1 for any other code.
int SetPrintFuncTable(int nModel = nPrinterModel);
/// Empties all hook slots.
void ClearPrintFuncTable();
/// The installed hooks.
PrintFuncTable& ThePrintFuncTable();

/// Runs the job with the hooks of the build's model (SetPrintFuncTable),
/// emptying the table afterwards. 1 when the table cannot be set; otherwise
/// the result of RunJob with those hooks.
std::int16_t RunJob(JobSettings* pSettings);

/// Runs the job through `hooks` (every slot filled; a test may pass its own):
/// 0 when it was written; 1 when no page was found, the printer went away, or
/// a page was lost to a local fault (a page file or the temporary raster file
/// failing, no memory).
std::int16_t RunJob(JobSettings* pSettings, const PrintFuncTable& hooks);
