// ostrel-lprng-filter: the LPRng input filter (printcap :if=) of the colour
// laser printers. It renders the job file with Ghostscript at the model's
// raster size and turns the pages into the printer's job with rasterfilter.
#pragma once

/// The whole wrapper; returns LPRng's exit code. `builtRasterfilter` is the
/// filter used when none lies beside the wrapper and none is named.
int LprngWrapperMain(int argc, char** argv, const char* builtRasterfilter);
