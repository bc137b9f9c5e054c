// Resource files of the printer application: a model's offer (its function
// list), a printer's own resource file and each job's copy of it. Every read,
// change and write of these files goes through this module, which uses the
// settings tool's store, option checks and rewrite code and parses nothing itself.
#pragma once

#include <span>
#include <string>

#include "zvfiletool.h"

namespace printer_app {

/// One setting chosen for a job or a printer: a row of the settings table and
/// the text the settings tool takes for it (an item's value string, or a
/// decimal number for a number row).
struct Choice {
  int nRow = -1;
  std::string value;
  bool operator==(const Choice&) const = default;
};

/// A settings table that starts from the built-in constants.
RcInfo FreshTable();

/// Reads the model's function list into table (items offered, ranges).
/// Empty on success, else the reason (the file cannot be opened).
std::string LoadModelOffer(const std::string& funcPath, RcInfo& table);

/// Reads a resource file into table. Empty on success, else the reason.
std::string ReadSettings(const std::string& rcPath, RcInfo& table);

/// Applies choices in order with the settings tool's checks against what the
/// model offers. Empty when all were taken; else the reason for the first one
/// refused (the table then holds the choices before it).
std::string ApplyChoices(std::span<const Choice> choices, RcInfo& table);

/// Creates pszPath anew (it must not exist) with the table's resource file
/// text and the given mode. Empty on success; on failure nothing is left.
std::string CreateSettingsFile(const std::string& path, const RcInfo& table, unsigned mode);

/// Rewrites an existing resource file from the table through the settings
/// tool's ".old" backup. Empty on success, else the reason.
std::string RewriteSettings(const std::string& path, const RcInfo& table);

/// The value text of a row as the resource file holds it.
std::string CurrentValue(const RcInfo& table, int nRow);

/// True when the model offers the row's item with this value string (number
/// rows: when the number lies in the row's range).
bool Offers(const RcInfo& table, int nRow, const std::string& value);

}  // namespace printer_app
