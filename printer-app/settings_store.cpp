// Resource files of the printer application, on the settings tool's job
// options library.
#include "settings_store.h"

#include <vector>

namespace printer_app {
namespace {

// Turns the results of the job options library into plain strings for the callers: empty for
// success, otherwise one line of text saying why. LoadModelOffer fills a ModelOptions, which then
// checks choices against a table in memory or while a file is written. CurrentValue and Offers
// only look at a table that has been read. Nothing is kept between calls; the caller owns the
// options and the tables.
std::string Reason(const JobOptionsResult& result) {
  if (!result.problems.empty()) return result.problems.front().message;
  return result.error.empty() ? "settings not written" : result.error;
}

}  // namespace

std::string LoadModelOffer(const std::string& printersRoot, const std::string& model, ModelOptions& options) {
  std::string error;
  if (options.Load(printersRoot, model, &error) != 0) return error;
  return {};
}

std::string ReadSettings(const std::string& rcPath, RcInfo& table, ErrorReporter& reporter) {
  switch (ReadRcFile(rcPath.c_str(), &table, reporter)) {
    case 0:
      return {};
    case static_cast<int>(ErrorCode::ERR_OPEN_FILE):
      return "cannot open " + rcPath;
    default:
      return "invalid resource file " + rcPath;
  }
}

std::string ApplyChoices(const ModelOptions& options, std::span<const Choice> choices, RcInfo& table) {
  for (const Choice& choice : choices) {
    if (auto problem = options.Apply(choice, &table)) return problem->message;
  }
  return {};
}

std::string WriteJobSettings(const ModelOptions& options, const std::string& basePath, const std::string& outPath,
                             std::span<const Choice> choices) {
  const JobOptionsResult result =
      WriteJobRcFile(options, basePath.c_str(), outPath.c_str(), choices, BadChoices::kRefuse);
  return result.status == JobOptionsStatus::kOk ? std::string() : Reason(result);
}

std::string ChangePrinterDefaults(const ModelOptions& options, const std::string& rcPath,
                                  std::span<const Choice> choices) {
  // With no choices the library is not called at all, so the file is neither locked nor rewritten.
  if (choices.empty()) return {};
  const JobOptionsResult result = ChangeDefaults(options, rcPath.c_str(), choices, kPrivateRcFileMode);
  return result.status == JobOptionsStatus::kOk ? std::string() : Reason(result);
}

std::string CurrentValue(const RcInfo& table, int nRow) {
  const Param& param = table.pParams[nRow];
  if (IsNumberRow(nRow)) return std::to_string(param.nValue);
  // A selection row stores an index into its item list, and one outside the list gives empty text
  // instead of a read past its end.
  if (param.nIndex < 0 || param.nIndex >= param.nItemCount) return {};
  return param.ppszItemValue[param.nIndex];
}

bool Offers(const RcInfo& table, int nRow, const std::string& value) {
  if (nRow < 0 || nRow >= kParamCount) return false;
  const Param& param = table.pParams[nRow];
  if (IsNumberRow(nRow)) {
    // Both limits belong to the range: with nMin 1 and nMax 99, "99" is offered and "100" is not.
    const std::int32_t number = ReadInt32(value.c_str());
    return number >= param.nMin && number <= param.nMax;
  }
  for (int i = 0; i < param.nItemCount && i < kMaxItems; ++i) {
    // The first item with this text decides, so a disabled match gives false without a look at
    // later ones.
    if (value == param.ppszItemValue[i]) return param.anEnable[i] == 1;
  }
  return false;
}

}  // namespace printer_app
