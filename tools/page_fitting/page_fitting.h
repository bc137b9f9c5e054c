// How Ghostscript places a document's pages on the fixed sheet of a job: the
// placements a user can choose and the Ghostscript arguments of each. Shared
// by every front end that renders PDF or PostScript for the filter.
#pragma once

#include <string>
#include <vector>

/// How Ghostscript places a document page on the sheet.
enum class Scaling {
  kAuto,  ///< turn to the sheet's orientation; shrink pages larger than the sheet, centred
  kFit,   ///< turn, and scale every page to fill the sheet, centred
  kNone,  ///< 100 %, from the sheet's lower left corner; what does not fit is cut off
};

/// The Ghostscript arguments that place pages as scaling says. They go after
/// the device and sheet arguments (-g, -r, -dFIXEDMEDIA) and before the first
/// "-f DOCUMENT".
std::vector<std::string> PageFittingArgs(Scaling scaling);
