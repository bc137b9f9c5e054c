// Command line of the LPRng wrapper.
#include "wrapper_options.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// Turns the wrapper's argument list into one WrapperOptions value, without opening a file or
// reading the environment. ParseWrapperArguments starts from the two given defaults, tries each
// argument against the known prefixes in order, and hands the text after -Z to TakeZOptions, which
// splits it at commas and fills the same structure. Parsing runs on past bad input: an unknown
// "--" option goes into configError, on which LprngWrapperMain holds the job, and ignored words
// become notes. A setting given twice keeps its last value, while jobChoices and notes accumulate.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Leaves *pValue alone when the prefix does not match, so calls can be chained with || and the
// first match wins. "--gs=" matches too and stores an empty value.
bool TakeValue(std::string_view arg, std::string_view prefix, std::string* pValue) {
  if (!arg.starts_with(prefix)) return false;
  *pValue = arg.substr(prefix.size());
  return true;
}

}  // namespace

void TakeZOptions(const std::string& text, WrapperOptions* pOptions) {
  std::string_view rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    const std::size_t equals = pair.find('=');
    // Without '=' the whole pair is the key and the value is empty, so a bare "password" sets an
    // empty password rather than none. The split is at the first '=': "password=a=b" gives "a=b",
    // with its case kept.
    const std::string key = Lower(pair.substr(0, equals));
    const std::string value(equals == std::string_view::npos ? std::string_view()
                                                             : pair.substr(equals + 1));
    if (key == "password") {
      pOptions->password = value;
    } else if (key == "outputtray" || key == "outtray") {
      pOptions->outputTray = value;
    } else if (key == "redval" || key == "zvredval" || key == "specialred") {
      pOptions->redValue = value;
    } else if (key == "scaling") {
      const std::string lower = Lower(value);
      if (lower == "auto") {
        pOptions->scaling = Scaling::kAuto;
      } else if (lower == "fit") {
        pOptions->scaling = Scaling::kFit;
      } else if (lower == "none") {
        pOptions->scaling = Scaling::kNone;
      } else {
        pOptions->notes.push_back("ignoring -Z scaling='" + value +
                                  "': the values are auto, fit and none; auto is used");
      }
    } else if (!pair.empty()) {
      // The pair goes on in its original spelling, not the lowered key. Empty pairs, as in
      // "a=1,,b=2", are dropped.
      pOptions->jobChoices.emplace_back(pair);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

WrapperOptions ParseWrapperArguments(const std::vector<std::string>& args,
                                     const std::string& printersRoot, const std::string& tmpBase) {
  WrapperOptions options;
  options.printersDir = printersRoot;
  options.tmpBase = tmpBase;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (TakeValue(arg, "--model=", &options.model) ||
        TakeValue(arg, "--printers-dir=", &options.printersDir) ||
        TakeValue(arg, "--rasterfilter=", &options.rasterfilter) ||
        TakeValue(arg, "--gs=", &options.gs) || TakeValue(arg, "--tmpdir=", &options.tmpBase)) {
      continue;
    }
    // Must come after the wrapper's own options and before the single-dash tests, which would
    // otherwise swallow a mistyped "--" option silently.
    if (arg.starts_with("--")) {
      if (options.configError.empty()) {
        options.configError = "unknown option '" + arg + "' in the printcap filter entry";
      }
    } else if (TakeValue(arg, "-n", &options.owner) || TakeValue(arg, "-J", &options.title)) {
    } else if (arg.starts_with("-Z")) {
      TakeZOptions(arg.substr(2), &options);
    } else if (arg.starts_with("-")) {
      // LPRng's other options: host, queue, spool directory, ...
    } else if (i + 1 != args.size()) {
      // The accounting file comes last; anything else is unexpected.
      options.notes.push_back("ignoring argument '" + arg + "'");
    }
  }
  return options;
}
