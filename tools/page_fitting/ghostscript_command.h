// The Ghostscript command of a job and the rule for its collated copies,
// shared by every front end that renders PDF or PostScript for the filter:
// Ghostscript writes binary PPM pages of the sheet's raster size, which
// rasterfilter reads.
#pragma once

#include <string>
#include <vector>

#include "page_fitting.h"

/// Most collated copies given to the filter for one job (the settings tool's
/// own limit of Copies).
inline constexpr int kMaxCollatedCopies = 999;

/// How a job's copies reach the filter. rasterfilter makes uncollated copies
/// itself, one page at a time; collated copies are the whole document given
/// to it once per copy (a pass).
struct CopyPlan {
  int copies = 1;         ///< copies of the job's resource file, at least 1
  bool collated = false;  ///< collated, and more than one copy
  bool twoSided = false;  ///< printed on both sides of the sheet

  /// The plan of a resource file's Copies, Collate (on or off) and Duplex
  /// (one of the two-sided values or not).
  static CopyPlan Make(int copies, bool collate, bool twoSided);
  /// Times the document goes to the filter: once per collated copy (at most
  /// kMaxCollatedCopies), else once.
  int Passes() const;
  /// Whether a collated copy of `pages` pages gets a blank back before the
  /// next copy: with two-sided printing, a copy that ends on a front side
  /// (an odd number of pages) does, so that the next copy starts on a new
  /// sheet. The filter prints the blank page as that sheet's back (a job that
  /// skips blank pages leaves it out).
  bool BlankBackAfter(int pages) const;
};

/// One Ghostscript run of a job.
struct GhostscriptRender {
  std::string program{};  ///< gs, or the path of a Ghostscript
  std::string document{};  ///< the PDF or PostScript file, as Ghostscript opens it
  int width = 0;         ///< raster size of the sheet, pixels
  int height = 0;
  int dpi = 600;
  Scaling scaling = Scaling::kAuto;
  /// False: images are drawn without interpolation (-dNOINTERPOLATE).
  bool interpolateImages = true;
  /// The job's copies. With allPasses the run renders the document
  /// plan.Passes() times, each copy after the first following the plan's
  /// blank back; else once, and the caller gives the filter the other
  /// passes and blank backs itself.
  CopyPlan plan{};
  bool allPasses = false;
};

/// The argument vector of the run (argv[0] is the program): the pages on
/// standard output, Ghostscript's own messages on standard error, placed on
/// the sheet as render.scaling says. The document is always the argument
/// after a "-f": no file name is taken for an option.
std::vector<std::string> GhostscriptArgs(const GhostscriptRender& render);
