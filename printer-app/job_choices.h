// A job's IPP attributes turned into choices of the settings table, applied
// on top of the printer's own settings, and into the filter's environment.
// Plain data on both sides, so the mapping is testable without a server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model_catalog.h"
#include "settings_store.h"

namespace printer_app {

/// What a job asked for. Empty strings and empty optionals: not asked; the
/// printer's settings hold then.
struct JobRequest {
  std::string mediaName;                         ///< "media" or "media-col"'s size name
  std::optional<std::pair<int, int>> mediaSize;  ///< "media-col" size, hundredths of mm
  std::string mediaSource, mediaType;            ///< "media-col" / "media-source"/"media-type"
  std::string colorMode;                         ///< "print-color-mode"
  std::string sides;                             ///< "sides"
  int quality = 0;                               ///< "print-quality" (3 to 5), 0 not given
  int copies = 0;                                ///< "copies", 0 not given
  std::optional<bool> collate;                   ///< "multiple-document-handling"
  std::string outputBin;                         ///< "output-bin"
  std::vector<std::pair<std::string, std::string>> vendor;  ///< vendor attribute, value
  std::string user, title;                       ///< requesting user, job name
  std::optional<std::string> password;           ///< "job-password"
  std::string refused;  ///< not empty: an attribute the job cannot be printed with, and why
};

/// Longest job-password, in octets, that the printers take: the PIN entered
/// at the printer's panel to print a held job (PJL HOLDKEY).
inline constexpr std::size_t kMaxJobPasswordOctets = 4;
/// Longest IPP name value (job-name, requesting-user-name), in octets.
inline constexpr std::size_t kMaxIppNameOctets = 255;

/// text cut to at most maxBytes, at a UTF-8 character boundary (a broken
/// sequence at the cut goes with the cut).
std::string CutAtCharacter(std::string_view text, std::size_t maxBytes);

/// Why a job-password of this many octets cannot be taken, or empty.
std::string RefusedJobPassword(std::size_t octets);

/// The settings and environment of one job.
struct JobPlan {
  std::vector<Choice> choices;     ///< applied to the printer's table, in order
  std::vector<std::string> env;    ///< "NAME=value" for the filter (OWNER, TITLE, ...)
  std::string error;               ///< not empty: the job cannot be printed as asked
};

/// Maps a request onto the model's settings. The output bin has no row: it
/// goes to the environment ("OUTPUTTRAY"), with defaultBin when not asked.
/// The user and title go to the environment cut to kMaxIppNameOctets; a
/// password longer than kMaxJobPasswordOctets is an error.
JobPlan PlanJob(const ModelCapabilities& model, const JobRequest& request, const std::string& defaultBin);

/// The paper of a "media" name or a "media-col" size (within 1 mm, either
/// way round not accepted), or nullptr.
const PaperSize* PaperForMedia(const ModelCapabilities& model, const JobRequest& request);

/// The paper whose raster size is nearest to width x height pixels when the
/// difference is within the tolerance of FitsRaster, else nullptr.
const PaperSize* PaperForRaster(const ModelCapabilities& model, int width, int height);

/// True when a client's page of width x height pixels is close enough to the
/// paper's raster size to be cropped or padded to it: at most 1 % (and at
/// least 8 pixels) off in each direction.
bool FitsRaster(const PaperSize& paper, int width, int height);

/// The value string of a vendor attribute's IPP value, or empty when the
/// setting has no such value.
std::string VendorValue(const VendorSetting& setting, const std::string& ippValue);

/// How an IPP value is written, as far as the vendor attributes' checks care.
enum class ValueSyntax { kInteger, kKeyword, kName, kOther };

/// Why a vendor attribute cannot set its setting, or empty when it can. It
/// must have one value of the setting's syntax (an integer for a number
/// setting, a keyword for the others; a name is taken for either, as clients
/// such as CUPS send options whose syntax they do not know as names) and the
/// model must offer that value. text is the value's text (a number in
/// decimal).
std::string RefusedVendorValue(const VendorSetting& setting, ValueSyntax syntax, int count,
                               const std::string& text);

/// Printer defaults as PAPPL hands them over to be set.
struct DefaultsChange {
  int quality = 0;                     ///< "print-quality-default" (IPP enum), 0 not given
  std::string mediaSource, mediaType;  ///< of "media-col-default"; empty: not given
  std::vector<std::pair<std::string, std::string>> vendor;  ///< vendor attribute, value text
};

/// Why the model cannot take the defaults (the first one it does not offer),
/// or empty when it offers them all.
std::string RefusedDefaults(const ModelCapabilities& model, const DefaultsChange& change);

}  // namespace printer_app
