// Function list reader: the "[SelectionItem]" section, item lists and ranges.
#include "func_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

// Marks the items and sets the ranges that a function list grants, in a table whose rows and item
// lists the caller has already filled. LoadFuncFile reads line by line, ignores what lies outside
// the wanted section, finds the row for each key and lets the row's type choose the item or the
// range parser. Item marks are only ever set here, not cleared, so marks from before the call
// remain. The file is closed on every way out by its owning pointer.
struct FileCloser {
  void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Ranges are kept in the table's 16-bit fields; a number beyond them stands
// for the nearest limit, so "1~40000" still means "from 1 upwards".
std::int16_t SaturateToInt16(std::int32_t number) {
  // Clamped while still 32 bits wide: a bare cast would turn 40000 into -25536.
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(
      number, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// Offset of pFound within pszBase for the trace, -1 when nothing was found.
int TraceOffset(const char* pszBase, const char* pFound) {
  return pFound ? static_cast<int>(pFound - pszBase) : -1;
}

}  // namespace

void EntrySelectItems(int nRow, const char* pszValue, RcInfo* pRcInfo) {
  if (pszValue[0] != '{') return;
  Param& param = pRcInfo->pParams[nRow];
  std::string_view rest(pszValue + 1);
  for (bool last = false; !last;) {
    // For "{a,b}" the first round takes "a" up to the comma; the second finds no comma, takes "b"
    // up to the brace and ends the loop.
    std::size_t end = rest.find(',');
    if (end == std::string_view::npos) {
      end = rest.find('}');
      if (end == std::string_view::npos) return;  // no closing brace: the tail is dropped
      last = true;
    }
    const std::string_view item = rest.substr(0, end);
    // An item the table does not know matches nothing and is passed over; the rest of the list
    // still counts.
    for (int i = 0; i < param.nItemCount && i < kMaxItems; ++i) {
      if (item == param.ppszItemValue[i]) {
        param.anEnable[i] = 1;
        break;
      }
    }
    rest.remove_prefix(end + 1);
  }
}

void EntrySelectRange(int nRow, const char* pszValue, RcInfo* pRcInfo) {
  TraceLog("EntrySelectRange: index(%d) param(%s)\n", nRow, pszValue);
  if (pszValue[0] != '{') return;
  const char* pTilde = std::strchr(pszValue + 1, '~');
  const char* pQuote = pTilde ? std::strchr(pTilde + 1, '"') : nullptr;
  // The expected form is {"1~99"}. Testing the opening quote also ensures that the tilde lies at
  // offset 2 or later, so the first number's text below never has its end before its start.
  if (pszValue[1] != '"' || pTilde == nullptr || pQuote == nullptr) {
    TraceLog("EntrySelectRange error: ([0]=%c) (~=%d) (\"=%d)\n", pszValue[1],
             TraceOffset(pszValue, pTilde), TraceOffset(pszValue, pQuote));
    return;
  }
  const std::string first(pszValue + 2, pTilde);
  const std::string second(pTilde + 1, pQuote);
  TraceLog("EntrySelectRange: Min(%s) Max(%s)\n", first.c_str(), second.c_str());
  const std::int32_t a = ReadInt32(first.c_str());
  const std::int32_t b = ReadInt32(second.c_str());
  Param& param = pRcInfo->pParams[nRow];
  // The limits may come in either order: "99~1" gives 1 to 99, which keeps nMin from exceeding
  // nMax.
  param.nMin = SaturateToInt16(std::min(a, b));
  param.nMax = SaturateToInt16(std::max(a, b));
}

int LoadFuncFile(const char* pszPath, RcInfo* pRcInfo, ErrorReporter& reporter) {
  const UniqueFile file(std::fopen(pszPath, "r"));
  if (!file) {
    return reporter.Report(static_cast<int>(ErrorCode::ERR_OPEN_FILE), pszPath, errno);
  }
  TraceLog("LoadFuncFile: file(%s)\n", pszPath);

  char szLine[kLineBufSize];
  char szValue[kValueBufSize];
  bool inSection = false;
  while (ReadFileLine(szLine, kLineBufSize, file.get()) != nullptr) {
    RemoveBlanks(szLine);
    if (szLine[0] == '\0' || szLine[0] == '#') continue;
    if (szLine[0] == '[') {
      // Any other header ends the section, and a second matching one opens it again.
      inSection = (kSelectionSection == szLine);
      if (inSection) TraceLog("Section OK :%s\n", szLine);
      continue;
    }
    if (!inSection) continue;
    const int nRow = SplitKeyValue(szLine, szValue);
    // The row's type in the table, not the look of the value, picks the parser.
    switch (GetParamType(nRow, pRcInfo)) {
      case PARAM_TYPE_SELECT:
        EntrySelectItems(nRow, szValue, pRcInfo);
        break;
      case PARAM_TYPE_NUMERIC:
        EntrySelectRange(nRow, szValue, pRcInfo);
        break;
      default:
        break;  // fixed rows, unconfigured rows, unknown keys and lines without "="
    }
  }
  // A file that could be opened counts as success even if the section never appeared; the table is
  // then unchanged.
  return 0;
}
