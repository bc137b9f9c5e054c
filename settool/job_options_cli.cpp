// Command line of ostrel-job-options.
#include "job_options_cli.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "job_options.h"
#include "model_files.h"

namespace {

// Starts each error line on standard error, so messages can be told apart in a shared log.
constexpr const char* kProgram = "ostrel-job-options";

constexpr const char* kUsage =
    "Usage: ostrel-job-options --model=MODEL [--printers-dir=DIR] --list\n"
    "                          [--format=text|man|markdown]\n"
    "       ostrel-job-options --model=MODEL [--printers-dir=DIR] --base=RCFILE\n"
    "                          --out=NEWFILE [--on-bad=refuse|skip]\n"
    "                          [--choices=KEY=VALUE,...] [KEY=VALUE...]\n";

struct CommandLine {
  std::string model;
  // The default is asked for whenever a CommandLine is made; --printers-dir replaces it.
  std::string printersDir = PrintersRoot();
  bool list = false;
  ListingFormat format = ListingFormat::kText;
  // Empty means not given. Parse can rely on that because it does not accept "--base=" or "--out="
  // without a value.
  std::string base, out;
  BadChoices bad = BadChoices::kRefuse;
  // Holds separate arguments and the parts of --choices in command line order, which decides which
  // of two choices for one setting wins.
  std::vector<std::string> choices;
};

// Hands the status back as an int, so a caller can report and return in one statement.
int Fail(JobOptionsStatus status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return static_cast<int>(status);
}

int UsageError(const std::string& message) {
  Fail(JobOptionsStatus::kUsage, message);
  std::fputs(kUsage, stderr);
  return static_cast<int>(JobOptionsStatus::kUsage);
}

// Adds the comma-separated choices of list; empty ones are skipped.
void AddChoiceList(std::string_view list, std::vector<std::string>* pChoices) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Without a comma the count is npos, and substr then takes the whole rest.
    const std::string_view choice = list.substr(0, comma);
    if (!choice.empty()) pChoices->emplace_back(choice);
    // Needed before the step below: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would not end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

// Reads the command line; an empty text, or what is wrong with it.
std::string Parse(std::span<char* const> args, CommandLine* pLine) {
  bool optionsDone = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // An argument with a single "-" counts as a choice, so "-x" passes here and is refused later
    // by ModelOptions::Apply.
    if (optionsDone || !arg.starts_with("--")) {
      pLine->choices.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    // Only the first "=" separates name and value, so a path may contain further ones.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : arg.substr(equals + 1);
    // Tells "--model" from "--model=". The first is reported as an unknown option, the second is
    // stored empty and caught below as a missing model.
    const bool hasValue = equals != std::string_view::npos;
    if (name == "--list" && !hasValue) {
      pLine->list = true;
    } else if (name == "--model" && hasValue) {
      pLine->model = value;
    } else if (name == "--printers-dir" && hasValue && !value.empty()) {
      pLine->printersDir = value;
    } else if (name == "--base" && hasValue && !value.empty()) {
      pLine->base = value;
    } else if (name == "--out" && hasValue && !value.empty()) {
      pLine->out = value;
    } else if (name == "--choices" && hasValue) {
      AddChoiceList(value, &pLine->choices);
    } else if (name == "--format" && hasValue) {
      if (value == "text")
        pLine->format = ListingFormat::kText;
      else if (value == "man")
        pLine->format = ListingFormat::kMan;
      else if (value == "markdown")
        pLine->format = ListingFormat::kMarkdown;
      else
        return "unknown listing format";
    } else if (name == "--on-bad" && hasValue) {
      if (value == "refuse")
        pLine->bad = BadChoices::kRefuse;
      else if (value == "skip")
        pLine->bad = BadChoices::kSkip;
      else
        return "--on-bad takes refuse or skip";
    } else {
      return "unknown option " + std::string(name);
    }
  }
  if (pLine->model.empty()) return "--model is missing";
  if (pLine->list) {
    // Separate KEY=VALUE arguments are in choices as well, so they also conflict with --list.
    if (!pLine->base.empty() || !pLine->out.empty() || !pLine->choices.empty()) {
      return "--list takes no resource files and no choices";
    }
    return {};
  }
  if (pLine->base.empty() || pLine->out.empty()) return "--base and --out are needed";
  return {};
}

}  // namespace

int JobOptionsMain(int argc, char** argv) {
  if (argc < 1 || argv == nullptr) return UsageError("no command line");
  const std::span<char* const> args(argv, static_cast<std::size_t>(argc));
  // Recognised only as the sole argument. Next to others it reaches Parse and is an unknown
  // option.
  if (args.size() == 2 && std::string_view(args[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  CommandLine line;
  if (const std::string error = Parse(args, &line); !error.empty()) return UsageError(error);

  ModelOptions options;
  std::string error;
  if (options.Load(line.printersDir, line.model, &error) != 0) {
    return Fail(JobOptionsStatus::kConfig, error);
  }
  if (line.list) {
    const std::string listing = FormatOptionListing(options, line.format);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    // Output is buffered, so a full disk may show only at the flush. ferror adds failures from the
    // earlier fwrite.
    return std::fflush(stdout) == 0 && !std::ferror(stdout)
               ? 0
               : Fail(JobOptionsStatus::kConfig, "cannot write the listing");
  }

  // The vector of strings selects the overload for text choices.
  const JobOptionsResult result =
      WriteJobRcFile(options, line.base.c_str(), line.out.c_str(), line.choices, line.bad);
  // Printed whatever the status: with skip the file was still written, and after an output failure
  // these lines come before the error itself.
  for (const ChoiceProblem& problem : result.problems) {
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.message.c_str());
  }
  // A kBadChoice result has no error text, its problems having been printed above.
  if (result.status == JobOptionsStatus::kConfig) Fail(result.status, result.error);
  // The enum values are the exit statuses, so a run with --on-bad=skip that dropped a choice ends
  // with 3 although the file exists.
  return static_cast<int>(result.status);
}
