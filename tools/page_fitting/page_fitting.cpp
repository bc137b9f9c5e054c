// Ghostscript's page placement for each scaling.
#include "page_fitting.h"

// The PostScript of scaling=auto (auto_scaling.ps, built in).
extern const char* const kAutoScalingPostScript;

std::vector<std::string> PageFittingArgs(Scaling scaling) {
  switch (scaling) {
    case Scaling::kAuto:
      return {"-c", kAutoScalingPostScript};
    case Scaling::kFit:
      return {"-dFitPage"};
    case Scaling::kNone:
      break;
  }
  return {};
}
