// Job attributes to settings-table choices and the filter's environment.
#include "job_choices.h"

#include <gtest/gtest.h>

namespace printer_app {
namespace {

// Loads the model on the first call and hands the same object to every test here, so pointers from
// FindPaper and FindVendor stay valid for the whole run. If loading fails, the initializer throws,
// the static stays unset, and the next call tries again.
const ModelCapabilities& Lx6000() {
  static const ModelCapabilities model = [] {
    std::string error;
    auto loaded = LoadModel(MODELS_DIR, "LX6000", error);
    if (!loaded) throw std::runtime_error(error);
    return *loaded;
  }();
  return model;
}

// One request and the plan it should give. When error is not empty it is the only thing compared,
// so choices and env are left empty in those rows.
struct PlanCase {
  const char* what;
  JobRequest request;
  std::vector<Choice> choices;
  std::vector<std::string> env;
  std::string error;
};

// Choices and env are compared as vectors, so their order counts as well as their content. A
// request field that is not set adds nothing to either, as the first row shows.
TEST(PlanJob, RequestsBecomeChoicesTable) {
  const PlanCase cases[] = {
      {"nothing asked", {}, {}, {}, ""},
      {"media name, source, type",
       {.mediaName = "na_letter_8.5x11in", .mediaSource = "tray-2", .mediaType = "stationery-heavyweight"},
       {{kRowPageSize, "Letter"}, {kRowInputSlot, "Tray2"}, {kRowMediaType, "Thick"}},
       {},
       ""},
      {"media-col size from CUPS", {.mediaSize = std::pair(21000, 29700)}, {{kRowPageSize, "A4"}}, {}, ""},
      {"colour, sides, quality",
       {.colorMode = "auto-monochrome", .sides = "two-sided-short-edge", .quality = 3},
       {{kRowMonoColor, "Mono"}, {kRowDuplex, "DuplexTumble"}, {kRowResolution, "Normal"}},
       {},
       ""},
      {"copies collated, high quality",
       {.quality = 5, .copies = 3, .collate = true},
       {{kRowResolution, "Fine"}, {kRowCopies, "3"}, {kRowCollate, "ON"}},
       {},
       ""},
      {"vendor keyword and number",
       {.vendor = {{"ostrel-improve-output", "less-paper-curl"}, {"ostrel-red-key", "-7"}, {"other", "x"}}},
       {{kRowImproveOutput, "ZVLessPaperCurl"}, {kRowRedKey, "-7"}},
       {},
       ""},
      {"user, title, password, bin",
       {.outputBin = "top", .user = "alice", .title = "Q3 \"report\"", .password = "4321"},
       {},
       {"OUTPUTTRAY=OFF", "OWNER=alice", "TITLE=Q3 \"report\"", "PASSWORD=4321"},
       ""},
      {"empty password is none", {.password = ""}, {}, {}, ""},
      {"longest password", {.password = "0000"}, {}, {"PASSWORD=0000"}, ""},
      {"password too long", {.password = "12345"}, {}, {},
       "job-password of 5 octets is longer than the 4 octets this printer takes"},
      {"unknown size", {.mediaName = "iso_a3_297x420mm"}, {}, {}, "media iso_a3_297x420mm is not supported by this printer"},
      {"vendor number out of range", {.vendor = {{"ostrel-brightness", "21"}}}, {}, {}, "ostrel-brightness=21 is not supported"},
      {"unknown bin", {.outputBin = "side"}, {}, {}, "output-bin side is not supported"},
  };
  for (const PlanCase& c : cases) {
    // The empty third argument means no default bin, so OUTPUTTRAY appears only in the row whose
    // request names a bin.
    const JobPlan plan = PlanJob(Lx6000(), c.request, "");
    EXPECT_EQ(plan.error, c.error) << c.what;
    // A refused job has no plan to compare; only its message matters.
    if (!c.error.empty()) continue;
    EXPECT_EQ(plan.choices, c.choices) << c.what;
    EXPECT_EQ(plan.env, c.env) << c.what;
  }
}

// IPP names are at most 255 octets; longer ones are cut before they reach
// the filter's PJL header, never inside a character.
TEST(PlanJob, NamesCutTo255OctetsAtACharacter) {
  const std::string e = "\xc3\xa9";   // é, two octets
  const std::string euro = "\xe2\x82\xac";  // three octets
  // 254 octets leave room for one more, so the two-octet character that follows would be split at
  // 255. It is dropped whole, and "tail" goes with it, leaving 254 octets. The title is plain
  // ASCII and keeps exactly 255 of its 300.
  const std::string a254 = std::string(254, 'a');
  const JobPlan plan = PlanJob(Lx6000(), {.user = a254 + e + "tail", .title = std::string(300, 't')}, "");
  EXPECT_EQ(plan.env, (std::vector<std::string>{"OWNER=" + a254, "TITLE=" + std::string(255, 't')}));

  struct Case {
    std::string in;
    std::string out;
  };
  // The rows sit on either side of the limit. 253 + 2 octets is exactly 255, so the character
  // stays; 253 + 3 is 256, so the cut backs up to 253; 252 + 3 fits again. In the last row the
  // octet after the cut is a plain "y", not a continuation octet, so the cut stays at 255 and the
  // lone \xc3 is kept.
  const Case cases[] = {
      {std::string(255, 'x'), std::string(255, 'x')},
      {std::string(253, 'x') + e + "y", std::string(253, 'x') + e},
      {std::string(253, 'x') + euro, std::string(253, 'x')},
      {std::string(252, 'x') + euro + "z", std::string(252, 'x') + euro},
      {std::string(254, 'x') + e, std::string(254, 'x')},
      {std::string(254, 'x') + "\xc3y", std::string(254, 'x') + "\xc3"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutAtCharacter(c.in, kMaxIppNameOctets), c.out) << c.in.size();
}

TEST(PlanJob, DefaultBinWhenNotAsked) {
  // The third argument fills in only for a request without a bin: "auto" gives AUTO here, while
  // the request for "top" in the next check wins over it and gives OFF.
  EXPECT_EQ(PlanJob(Lx6000(), {}, "auto").env, (std::vector<std::string>{"OUTPUTTRAY=AUTO"}));
  EXPECT_EQ(PlanJob(Lx6000(), {.outputBin = "top"}, "auto").env, (std::vector<std::string>{"OUTPUTTRAY=OFF"}));
}

// A vendor attribute of a job or a default: one value, of the setting's
// syntax (names as CUPS sends options it knows no syntax for), offered.
TEST(VendorChoices, SyntaxCountAndValueTable) {
  const ModelCapabilities& model = Lx6000();
  // Both settings are references into the shared model, one numeric and one with a keyword list,
  // so that each kind of syntax check is exercised.
  const VendorSetting& brightness = *model.FindVendor("ostrel-brightness");
  const VendorSetting& reverse = *model.FindVendor("ostrel-reverse");
  const struct {
    const VendorSetting& setting;
    ValueSyntax syntax;
    // Number of values the attribute carries; a count of 2 is refused even though the value "5" is
    // in range.
    int count;
    // An empty refused means that the value is accepted.
    std::string text, refused;
  } cases[] = {
      {brightness, ValueSyntax::kInteger, 1, "-20", ""},
      {brightness, ValueSyntax::kName, 1, "5", ""},
      {brightness, ValueSyntax::kKeyword, 1, "abc", "ostrel-brightness takes one integer"},
      {brightness, ValueSyntax::kKeyword, 1, "5", "ostrel-brightness takes one integer"},
      {brightness, ValueSyntax::kInteger, 2, "5", "ostrel-brightness takes one integer"},
      {brightness, ValueSyntax::kInteger, 1, "21", "ostrel-brightness=21 is not supported"},
      {brightness, ValueSyntax::kName, 1, "abc", "ostrel-brightness=abc is not supported"},
      {reverse, ValueSyntax::kKeyword, 1, "on", ""},
      {reverse, ValueSyntax::kName, 1, "off", ""},
      {reverse, ValueSyntax::kInteger, 1, "1", "ostrel-reverse takes one keyword"},
      {reverse, ValueSyntax::kOther, 1, "true", "ostrel-reverse takes one keyword"},
      {reverse, ValueSyntax::kKeyword, 1, "maybe", "ostrel-reverse=maybe is not supported"},
  };
  for (const auto& c : cases) {
    // Syntax and count are judged before the value. So "abc" sent as a keyword gets the "takes one
    // integer" message, while "abc" sent as a name passes that step and is refused as an
    // unsupported value. A name is accepted for both kinds of setting.
    EXPECT_EQ(RefusedVendorValue(c.setting, c.syntax, c.count, c.text), c.refused)
        << c.setting.ippName << " " << static_cast<int>(c.syntax) << " " << c.text;
  }
}

// Defaults are taken only when the model offers every one of them.
TEST(DefaultChoices, OnlyOfferedValuesTable) {
  const struct {
    const char* what;
    DefaultsChange change;
    // Vendor and quality messages name the attribute with its -default suffix, unlike the messages
    // for a job; media messages carry no suffix.
    std::string refused;
  } cases[] = {
      {"nothing", {}, ""},
      {"draft", {.quality = 3}, ""},
      {"high", {.quality = 5, .mediaSource = "auto", .mediaType = "stationery"}, ""},
      {"quality 99", {.quality = 99}, "print-quality-default=99 is not supported"},
      {"unknown tray", {.mediaSource = "tray-9"}, "media-source tray-9 is not supported"},
      {"unknown type", {.mediaType = "vellum"}, "media-type vellum is not supported"},
      {"vendor in range and offered",
       {.vendor = {{"ostrel-brightness", "-20"}, {"ostrel-reverse", "on"}}}, ""},
      {"brightness 100", {.vendor = {{"ostrel-brightness", "100"}}}, "ostrel-brightness-default=100 is not supported"},
      {"reverse maybe",
       {.vendor = {{"ostrel-brightness", "3"}, {"ostrel-reverse", "maybe"}}},
       "ostrel-reverse-default=maybe is not supported"},
  };
  // In the last row brightness 3 is in range, yet the change is still refused because of "maybe",
  // and the message names the value at fault.
  for (const auto& c : cases) EXPECT_EQ(RefusedDefaults(Lx6000(), c.change), c.refused) << c.what;
}

// A job attribute refused for its syntax (found while reading the job)
// refuses the whole job.
TEST(PlanJob, RefusedAttributeRefusesTheJob) {
  // Two copies would be fine alone, so the error can come only from the refused field, whose text
  // is passed on unchanged.
  const JobPlan plan = PlanJob(Lx6000(), {.copies = 2, .refused = "ostrel-brightness takes one integer"}, "");
  EXPECT_EQ(plan.error, "ostrel-brightness takes one integer");
}

// A client may round a paper size to pixels differently, so a raster a pixel or two off still
// fits. Both dimensions have to be close: 3000x7016 has the height of A4 but is refused for its
// width.
TEST(Rasters, CloseSizesFitOthersDoNot) {
  const PaperSize& a4 = *Lx6000().FindPaper("A4");
  const struct {
    int width, height;
    bool fits;
  } cases[] = {{4960, 7016, true},  {4958, 7017, true},  {4960, 7015, true}, {4961, 7016, true},
               {5100, 6600, false}, {3000, 7016, false}, {4960, 100000, false}, {0, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(FitsRaster(a4, c.width, c.height), c.fits) << c.width << "x" << c.height;
  // Compares addresses: the result points at the model's own entry, not at a copy.
  EXPECT_EQ(PaperForRaster(Lx6000(), 4958, 7017), &a4);
  // Letter at 600 dpi is 8.5 * 600 = 5100 by 11 * 600 = 6600 pixels.
  EXPECT_EQ(PaperForRaster(Lx6000(), 5100, 6600)->pageSize, "Letter");
  // A raster close to no offered paper gives null, so callers must check the result before using
  // it.
  EXPECT_EQ(PaperForRaster(Lx6000(), 1000, 1000), nullptr);
}

}  // namespace
}  // namespace printer_app
