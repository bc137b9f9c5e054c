// Resource files of the printer application, on the settings tool's code.
#include "settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "func_file.h"
#include "options.h"
#include "rc_writer.h"

namespace printer_app {

RcInfo FreshTable() { return kInitialRcInfo; }

std::string LoadModelOffer(const std::string& funcPath, RcInfo& table) {
  if (LoadFuncFile(funcPath.c_str(), &table) != 0) return "cannot open " + funcPath;
  return {};
}

std::string ReadSettings(const std::string& rcPath, RcInfo& table) {
  switch (ReadRcFile(rcPath.c_str(), &table)) {
    case 0:
      return {};
    case static_cast<int>(ErrorCode::ERR_OPEN_FILE):
      return "cannot open " + rcPath;
    default:
      return "invalid resource file " + rcPath;
  }
}

std::string ApplyChoices(std::span<const Choice> choices, RcInfo& table) {
  // The settings tool's option step takes a command line of switch/value pairs.
  std::vector<std::string> words{"ostrel-printer-app"};
  for (const Choice& choice : choices) {
    if (choice.nRow < 0 || choice.nRow >= kParamCount || !table.pParams[choice.nRow].pszOption) {
      return "setting " + std::to_string(choice.nRow) + " cannot be chosen";
    }
    words.emplace_back(table.pParams[choice.nRow].pszOption);
    words.push_back(choice.value);
  }
  if (choices.empty()) return {};
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  const int status = ApplyCommandParameters(std::span<char* const>(args.data(), args.size()), &table);
  if (status == 0) return {};
  // Name the first choice the table does not hold now: that one was refused.
  for (const Choice& choice : choices) {
    const Param& param = table.pParams[choice.nRow];
    if (CurrentValue(table, choice.nRow) != choice.value || (param.nIndex < 0 && IsItemRow(choice.nRow))) {
      const char* pszWhy = status == static_cast<int>(ErrorCode::ERR_PROHIBITED_ITEM) ? "not offered by this model"
                           : status == static_cast<int>(ErrorCode::ERR_OUT_OF_RANGE)  ? "out of this model's range"
                                                                                      : "not a value of this setting";
      return std::string(param.pszName) + "=" + choice.value + ": " + pszWhy;
    }
  }
  return "settings refused (status " + std::to_string(status) + ")";
}

std::string CreateSettingsFile(const std::string& path, const RcInfo& table, unsigned mode) {
  const std::string text = FormatRcFile(table);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return "cannot create " + path + ": " + std::strerror(errno);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::fchmod(fd, mode) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return "cannot write " + path;
  }
  return {};
}

std::string RewriteSettings(const std::string& path, const RcInfo& table) {
  if (WriteRcFile(path.c_str(), &table) != 0) return "cannot rewrite " + path;
  return {};
}

std::string CurrentValue(const RcInfo& table, int nRow) {
  const Param& param = table.pParams[nRow];
  if (IsNumberRow(nRow)) return std::to_string(param.nValue);
  if (param.nIndex < 0 || param.nIndex >= param.nItemCount) return {};
  return param.ppszItemValue[param.nIndex];
}

bool Offers(const RcInfo& table, int nRow, const std::string& value) {
  if (nRow < 0 || nRow >= kParamCount) return false;
  const Param& param = table.pParams[nRow];
  if (IsNumberRow(nRow)) {
    const std::int32_t number = ReadInt32(value.c_str());
    return number >= param.nMin && number <= param.nMax;
  }
  for (int i = 0; i < param.nItemCount && i < kMaxItems; ++i) {
    if (value == param.ppszItemValue[i]) return param.anEnable[i] == 1;
  }
  return false;
}

}  // namespace printer_app
