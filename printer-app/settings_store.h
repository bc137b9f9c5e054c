// Resource files of the printer application: a model's offer (its function
// list), a printer's own resource file and each job's copy of it. Every read,
// change and write of these files goes through this module, which hands the
// work to the settings tool's job options library (checks, per-job files,
// in-place changes of defaults under the tool's lock) and parses nothing
// itself.
#pragma once

#include <span>
#include <string>

#include "job_options.h"
#include "zvfiletool.h"

namespace printer_app {

/// One setting chosen for a job or a printer: a row of the settings table and
/// the text the settings tool takes for it (an item's value string, or a
/// decimal number for a number row). The job options library checks it as it
/// is, typed.
using Choice = SettingChoice;

/// Reads the model's function list (items offered, ranges). Empty on
/// success, else the reason.
std::string LoadModelOffer(const std::string& printersRoot, const std::string& model, ModelOptions& options);

/// Reads a resource file into table. Empty on success, else the reason. The
/// settings store tells reporter of the failure too.
std::string ReadSettings(const std::string& rcPath, RcInfo& table,
                         ErrorReporter& reporter = StandardErrorReporter());

/// Applies choices in order to table with the model's checks. Empty when all
/// were taken; else the reason for the first one refused (the table then
/// holds the choices before it).
std::string ApplyChoices(const ModelOptions& options, std::span<const Choice> choices, RcInfo& table);

/// Writes outPath anew (mode 0600, exclusively): the resource file basePath
/// with the choices applied. Empty on success; else the reason, and nothing
/// is left at outPath.
std::string WriteJobSettings(const ModelOptions& options, const std::string& basePath, const std::string& outPath,
                             std::span<const Choice> choices);

/// Changes defaults in the printer's resource file in place, under the
/// settings tool's lock and through its ".old" backup. All or nothing. The
/// file stays private (0600), unlike the settings tool's own rewrites.
std::string ChangePrinterDefaults(const ModelOptions& options, const std::string& rcPath,
                                  std::span<const Choice> choices);

/// The value text of a row as the resource file holds it.
std::string CurrentValue(const RcInfo& table, int nRow);

/// True when the model offers the row's item with this value string (number
/// rows: when the number lies in the row's range).
bool Offers(const RcInfo& table, int nRow, const std::string& value);

}  // namespace printer_app
