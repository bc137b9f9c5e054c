// Option pairs: the "-rcfile" choice and the checked setting changes.
#include "options.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool IsRcFileSwitch(const char* pszArg) { return std::strcmp(pszArg, kRcFileSwitch) == 0; }

// Reports a refused pair with "<switch> <value>" as the detail.
int ReportPair(int nCode, const char* pszSwitch, const char* pszValue) {
  char szDetail[kDetailBufSize];
  std::snprintf(szDetail, sizeof szDetail, "%s %s", pszSwitch, pszValue);
  return ReportError(nCode, szDetail);
}

}  // namespace

int ChooseRcFile(std::span<char* const> args, char* pszPath) {
  for (std::size_t pos = 1; pos + 1 < args.size(); pos += 2) {
    if (!IsRcFileSwitch(args[pos])) continue;
    const char* pszNamed = args[pos + 1];
    const std::size_t length = std::strlen(pszNamed);
    if (length >= kPathBufSize) {
      return ReportError(ErrorCode::ERR_INVALID_OPTION, "-rcfile path longer than 1024 characters");
    }
    std::memcpy(pszPath, pszNamed, length + 1);
  }
  return 0;
}

int ApplyCommandParameters(std::span<char* const> args, RcInfo* pRcInfo) {
  for (std::size_t pos = 1; pos + 1 < args.size(); pos += 2) {
    if (IsRcFileSwitch(args[pos])) {
      if (pos + 2 >= args.size()) break;  // the file choice was the last pair
      pos += 2;                           // the next pair is an option pair, whatever it says
    }
    const char* pszSwitch = args[pos];
    const char* pszValue = args[pos + 1];
    // The detail of a refusal must hold the whole pair; a pair that could not
    // be reported whole is refused before it is looked at.
    if (std::strlen(pszSwitch) + 1 + std::strlen(pszValue) >= kDetailBufSize) {
      const std::string detail = "arguments " + std::to_string(pos) + " and " +
                                 std::to_string(pos + 1) + " longer than 1024 characters together";
      return ReportError(ErrorCode::ERR_INVALID_OPTION, detail.c_str());
    }

    const int nRow = FindParamByOption(pszSwitch);
    if (nRow < 0 || nRow > kRowSkipBlank) {
      TraceLog("ApplyCommandParameters: index(%d) nRet(%d)\n", nRow, -1);
      return ReportPair(static_cast<int>(ErrorCode::ERR_INVALID_OPTION), pszSwitch, pszValue);
    }
    const int nResult = IsItemRow(nRow) ? SetSelectionParam(nRow, pszValue, pRcInfo, 1)
                                        : SetNumericalParam(nRow, pszValue, pRcInfo, 1);
    TraceLog("ApplyCommandParameters: index(%d) nRet(%d)\n", nRow, nResult);
    if (nResult != 0) {
      const int nCode = nResult >= -3 && nResult <= -1
                            ? kSetterErrors[nResult + 3]
                            : static_cast<int>(ErrorCode::ERR_INVALID_OPTION);
      return ReportPair(nCode, pszSwitch, pszValue);
    }
  }
  return 0;
}
