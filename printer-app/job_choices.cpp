// A job's IPP attributes as settings-table choices and filter environment.
#include "job_choices.h"

#include <algorithm>
#include <cstdlib>

namespace printer_app {
namespace {

// Turns what a job or a change of printer defaults asks for in IPP terms into the settings of one
// printer model, or into a text that says why it cannot. PlanJob walks the request, looks values
// up in the name tables or through PaperForMedia and VendorValue, and collects row choices and
// "NAME=value" strings. RefusedVendorValue and RefusedDefaults test vendor values with the same
// VendorValue, so they agree with PlanJob on what a setting takes. The functions keep no state
// between calls. An empty result means "no such value" from the lookups, but "no objection" from
// the Refused functions.
bool Near(int a, int b) { return std::abs(a - b) <= 100; }

// IPP's print-quality values.
constexpr int kQualityDraft = 3, kQualityNormal = 4, kQualityHigh = 5;

}  // namespace

// A name match wins; the size is compared only when no name was given or no paper has it. The
// result points into model.papers and is good only as long as that list stays unchanged.
const PaperSize* PaperForMedia(const ModelCapabilities& model, const JobRequest& request) {
  for (const PaperSize& paper : model.papers) {
    if (!request.mediaName.empty() && paper.pwgName == request.mediaName) return &paper;
  }
  if (request.mediaSize) {
    for (const PaperSize& paper : model.papers) {
      // Both directions must agree, each within 100 hundredths of a millimetre inclusive: a paper
      // 21000 wide takes requests from 20900 to 21100. Width is never compared with height, so a
      // turned size does not match.
      if (Near(PointsToHmm(paper.widthPt), request.mediaSize->first) &&
          Near(PointsToHmm(paper.heightPt), request.mediaSize->second)) {
        return &paper;
      }
    }
  }
  return nullptr;
}

bool FitsRaster(const PaperSize& paper, int width, int height) {
  // The tolerance comes from the paper's size, not the client's. A paper 4960 pixels wide allows
  // 49 (integer division), so 4911 to 5009 fit; one 600 wide would allow 6 and gets the minimum of
  // 8.
  const auto within = [](int got, int want) { return std::abs(got - want) <= std::max(8, want / 100); };
  return within(width, paper.rasterWidth) && within(height, paper.rasterHeight);
}

const PaperSize* PaperForRaster(const ModelCapabilities& model, int width, int height) {
  const PaperSize* best = nullptr;
  long bestDistance = 0;
  for (const PaperSize& paper : model.papers) {
    if (!FitsRaster(paper, width, height)) continue;
    const long distance = std::labs(width - paper.rasterWidth) + std::labs(height - paper.rasterHeight);
    // Several papers can lie within the tolerance, so the smallest sum of both differences
    // decides: 10 + 20 beats 35 + 0. On a tie the paper listed first stays.
    if (!best || distance < bestDistance) {
      best = &paper;
      bestDistance = distance;
    }
  }
  return best;
}

std::string VendorValue(const VendorSetting& setting, const std::string& ippValue) {
  if (setting.numeric) {
    char* end = nullptr;
    const long number = std::strtol(ippValue.c_str(), &end, 10);
    // The empty test is needed because strtol reads "" as 0 with end at the terminator, which
    // would pass as a number. Trailing text such as "5x" leaves end on the "x" and is refused.
    if (ippValue.empty() || *end != '\0' || number < setting.min || number > setting.max) return {};
    // Written afresh from the number, so "+07" becomes "7" in the settings.
    return std::to_string(number);
  }
  for (const std::string& value : setting.values) {
    // The comparison is made on the keyword form, but the model's own spelling is returned, since
    // that is what the settings table holds.
    if (IppKeyword(value) == ippValue) return value;
  }
  return {};
}

std::string RefusedVendorValue(const VendorSetting& setting, ValueSyntax syntax, int count,
                               const std::string& text) {
  // The syntax is judged before the text: a keyword "5" is refused for a number setting, while a
  // name "5" goes on to the range check.
  const bool syntaxTaken = syntax == ValueSyntax::kName ||
                           syntax == (setting.numeric ? ValueSyntax::kInteger : ValueSyntax::kKeyword);
  if (!syntaxTaken || count != 1) {
    return setting.ippName + " takes one " + (setting.numeric ? "integer" : "keyword");
  }
  if (VendorValue(setting, text).empty()) return setting.ippName + "=" + text + " is not supported";
  return {};
}

std::string RefusedDefaults(const ModelCapabilities& model, const DefaultsChange& change) {
  const auto offered = [](const std::vector<std::string>& values, std::string_view value) {
    // An empty value counts as not offered, which covers names that the tables do not know as well
    // as qualities other than 3, 4 and 5.
    return !value.empty() && std::find(values.begin(), values.end(), value) != values.end();
  };
  if (change.quality != 0) {
    // draft and normal print as Normal, high as Fine.
    const std::string_view value = change.quality == kQualityDraft || change.quality == kQualityNormal ? "Normal"
                                   : change.quality == kQualityHigh                                   ? "Fine"
                                                                                                      : "";
    if (!offered(model.qualities, value)) {
      return "print-quality-default=" + std::to_string(change.quality) + " is not supported";
    }
  }
  if (!change.mediaSource.empty() && !offered(model.sources, ValueFor(kMediaSourceNames, change.mediaSource))) {
    return "media-source " + change.mediaSource + " is not supported";
  }
  if (!change.mediaType.empty() && !offered(model.types, ValueFor(kMediaTypeNames, change.mediaType))) {
    return "media-type " + change.mediaType + " is not supported";
  }
  for (const auto& [name, text] : change.vendor) {
    const VendorSetting* setting = model.FindVendor(name);
    // Unlike PlanJob, which skips vendor attributes the model does not have, a default for an
    // unknown one is an error.
    if (!setting) return name + "-default is not supported";
    if (VendorValue(*setting, text).empty()) return name + "-default=" + text + " is not supported";
  }
  return {};
}

std::string CutAtCharacter(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // Whole characters from the start, as far as they fit: a lead byte and its
  // continuation bytes; any other byte stands alone.
  std::size_t end = 0;
  // The loop ends without a bounds test on end: the text is longer than maxBytes, end never passes
  // maxBytes, and each round moves on by at least one byte.
  for (;;) {
    const auto lead = static_cast<unsigned char>(text[end]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    for (std::size_t i = 1; i < length; ++i) {
      // Setting length to i also ends this inner loop. A lead byte that announces three bytes but
      // has one continuation byte counts as two, and the byte after it starts afresh.
      if (end + i >= text.size() || (static_cast<unsigned char>(text[end + i]) & 0xC0) != 0x80) length = i;
    }
    // A character that does not fit whole is left out: "abcé" is five bytes, so with maxBytes 4
    // the result is "abc".
    if (end + length > maxBytes) break;
    end += length;
  }
  return std::string(text.substr(0, end));
}

std::string RefusedJobPassword(std::size_t octets) {
  if (octets <= kMaxJobPasswordOctets) return {};
  // The text gives the length only, so the password itself does not get into messages.
  return "job-password of " + std::to_string(octets) + " octets is longer than the " +
         std::to_string(kMaxJobPasswordOctets) + " octets this printer takes";
}

JobPlan PlanJob(const ModelCapabilities& model, const JobRequest& request, const std::string& defaultBin) {
  JobPlan plan;
  const auto choose = [&](int nRow, std::string value) { plan.choices.push_back({nRow, std::move(value)}); };
  const auto refuse = [&](const std::string& what) {
    // Only the first refusal is kept; the mapping goes on after it, so choices may be filled
    // although error is set. Callers must look at error first, as FilterJob::Start does.
    if (plan.error.empty()) plan.error = what;
  };
  if (!request.refused.empty()) refuse(request.refused);

  if (!request.mediaName.empty() || request.mediaSize) {
    if (const PaperSize* paper = PaperForMedia(model, request)) {
      choose(kRowPageSize, paper->pageSize);
    } else {
      refuse("media " + (request.mediaName.empty() ? std::string("of this size") : request.mediaName) +
             " is not supported by this printer");
    }
  }
  if (!request.mediaSource.empty()) {
    const std::string_view value = ValueFor(kMediaSourceNames, request.mediaSource);
    value.empty() ? refuse("media-source " + request.mediaSource + " is not supported")
                  : choose(kRowInputSlot, std::string(value));
  }
  if (!request.mediaType.empty()) {
    const std::string_view value = ValueFor(kMediaTypeNames, request.mediaType);
    value.empty() ? refuse("media-type " + request.mediaType + " is not supported")
                  : choose(kRowMediaType, std::string(value));
  }
  if (!request.colorMode.empty()) {
    // Grey for every monochrome flavour a client may send.
    std::string mode = request.colorMode;
    if (mode == "auto-monochrome" || mode == "process-monochrome" || mode == "bi-level") mode = "monochrome";
    const std::string_view value = ValueFor(kColorModeNames, mode);
    // The refusal names the mode the client sent, not the one it was mapped to.
    value.empty() ? refuse("print-color-mode " + request.colorMode + " is not supported")
                  : choose(kRowMonoColor, std::string(value));
  }
  if (!request.sides.empty()) {
    const std::string_view value = ValueFor(kSidesNames, request.sides);
    value.empty() ? refuse("sides " + request.sides + " is not supported") : choose(kRowDuplex, std::string(value));
  }
  if (request.quality != 0) choose(kRowResolution, request.quality >= 5 ? "Fine" : "Normal");
  if (request.copies != 0) choose(kRowCopies, std::to_string(request.copies));
  // The optional tells an explicit "uncollated" (OFF) from no wish at all, which leaves the
  // printer's setting alone.
  if (request.collate) choose(kRowCollate, *request.collate ? "ON" : "OFF");
  for (const auto& [name, ippValue] : request.vendor) {
    const VendorSetting* setting = model.FindVendor(name);
    if (!setting) continue;  // not one of ours
    const std::string value = VendorValue(*setting, ippValue);
    value.empty() ? refuse(name + "=" + ippValue + " is not supported") : choose(setting->nRow, value);
  }

  const std::string bin = request.outputBin.empty() ? defaultBin : request.outputBin;
  if (!bin.empty()) {
    const std::string_view tray = ValueFor(kOutputBins, bin);
    tray.empty() ? refuse("output-bin " + bin + " is not supported")
                 : plan.env.push_back("OUTPUTTRAY=" + std::string(tray));
  }
  // Too long a user or title is shortened, as the job can still be printed; too long a password is
  // refused instead, since a shortened PIN would be a different one.
  if (!request.user.empty()) plan.env.push_back("OWNER=" + CutAtCharacter(request.user, kMaxIppNameOctets));
  if (!request.title.empty()) plan.env.push_back("TITLE=" + CutAtCharacter(request.title, kMaxIppNameOctets));
  if (request.password && !request.password->empty()) {
    const std::string why = RefusedJobPassword(request.password->size());
    why.empty() ? plan.env.push_back("PASSWORD=" + *request.password) : refuse(why);
  }
  return plan;
}

}  // namespace printer_app
