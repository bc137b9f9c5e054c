// Command line of the LPRng wrapper: its own options from the printcap entry,
// and the LPRng options it uses (-n, -J, -Z). Values are kept as given; none
// ever reaches a shell or a path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "page_fitting.h"

/// The wrapper's reading of its command line.
struct WrapperOptions {
  std::string model;           ///< --model=
  std::string printersDir;     ///< --printers-dir=, or the environment's / build's root
  std::string rasterfilter;    ///< --rasterfilter=, empty: look beside the wrapper
  std::string gs = "gs";       ///< --gs=
  std::string tmpBase;         ///< --tmpdir=, or $TMPDIR, or /tmp
  std::string owner;           ///< -n
  std::string title;           ///< -J
  std::optional<std::string> password;    ///< -Z password=
  std::optional<std::string> outputTray;  ///< -Z outputtray= / outtray=
  std::optional<std::string> redValue;    ///< -Z redval= / zvredval= / specialred=
  Scaling scaling = Scaling::kAuto;       ///< -Z scaling=
  /// -Z pairs that are not the wrapper's own, as given and in order: the job's
  /// choices of the model's settings.
  std::vector<std::string> jobChoices;
  /// Notes for the queue status: ignored arguments and values.
  std::vector<std::string> notes;
  /// Set when the printcap entry is wrong: the message for the job's hold.
  std::string configError;
};

/// Reads the arguments after the program name. printersRoot and tmpBase are
/// the defaults when the command line does not name them.
WrapperOptions ParseWrapperArguments(const std::vector<std::string>& args,
                                     const std::string& printersRoot, const std::string& tmpBase);

/// Takes one -Z argument's text: key=value pairs separated by commas.
void TakeZOptions(const std::string& text, WrapperOptions* pOptions);
