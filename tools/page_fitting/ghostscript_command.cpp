// The Ghostscript command of a job and the rule for its collated copies.
#include "ghostscript_command.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// BlankBackAfter inside one Ghostscript run, which alone knows a copy's
// pages: a blank page when the pages so far are odd. Each copy starts after
// an even count (the blank back sees to that), so the count is odd exactly
// when the copy's own pages are.
constexpr const char* kBlankBackAfterOddPage = "currentpagedevice /PageCount get 2 mod 1 eq { showpage } if";

}  // namespace

CopyPlan CopyPlan::Make(int copies, bool collate, bool twoSided) {
  CopyPlan plan;
  plan.copies = std::max(1, copies);
  plan.collated = collate && plan.copies > 1;
  plan.twoSided = twoSided;
  return plan;
}

int CopyPlan::Passes() const { return collated ? std::min(copies, kMaxCollatedCopies) : 1; }

bool CopyPlan::BlankBackAfter(int pages) const { return collated && twoSided && pages % 2 != 0; }

std::vector<std::string> GhostscriptArgs(const GhostscriptRender& render) {
  std::vector<std::string> argv = {render.program, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"};
  if (!render.interpolateImages) argv.push_back("-dNOINTERPOLATE");
  const std::string sheet[] = {"-sDEVICE=ppmraw",
                               "-r" + std::to_string(render.dpi),
                               "-g" + std::to_string(render.width) + "x" + std::to_string(render.height),
                               "-dFIXEDMEDIA",
                               "-sstdout=%stderr",
                               "-sOutputFile=-"};
  argv.insert(argv.end(), std::begin(sheet), std::end(sheet));
  for (std::string& arg : PageFittingArgs(render.scaling)) argv.push_back(std::move(arg));
  const int passes = render.allPasses ? render.plan.Passes() : 1;
  for (int pass = 0; pass < passes; ++pass) {
    if (pass > 0 && render.plan.twoSided) {
      argv.push_back("-c");
      argv.push_back(kBlankBackAfterOddPage);
    }
    argv.push_back("-f");
    argv.push_back(render.document);
  }
  return argv;
}
