// Settings store: the constant settings table, its lookups and setters, the
// resource file reader, the line operations, error messages and the debug log.
// The table's guards against programming errors stay active in every build type.
#undef NDEBUG
#include <cassert>

#include "zvfiletool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Items of the item rows: value strings, labels and inner codes, by item index.
// ---------------------------------------------------------------------------

constexpr const char* kMediaValues[] = {"Plain", "Thin",     "Thick",    "Thicker",
                                        "BOND",  "Recycled", "Env",      "EnvThin",
                                        "EnvThick", "PostCard", "Label", "Glossy"};
constexpr const char* kMediaLabels[] = {
    "Plain Paper", "Thin Paper", "Thick Paper", "Thicker Paper", "Bond Paper", "Recycled Paper",
    "Envelopes",   "Env.Thin",   "Env.Thick",   "PostCard",      "Label",      "Glossy Paper"};
// Codes pair with the values by index and need not equal it: BOND at index 4 has code 6, Recycled
// at index 5 has code 5. Reordering one array alone would change what a chosen item means.
constexpr std::int16_t kMediaCodes[] = {0, 1, 2, 3, 6, 5, 7, 8, 9, 10, 11, 12};

constexpr const char* kPageValues[] = {
    "A4",         "Letter",     "Legal",      "Executive",          "A5",
    "PRA5Rotated", "A6",        "ISOB5",      "JISB5",              "JISB6",
    "EnvDL",      "EnvC5",      "Env10",      "EnvMonarch",         "Zv3x5",
    "FanFoldGermanLegal", "Postcard", "EnvYou4", "EnvChou3",        "210x270mm",
    "195x270mm",  "184x260mm",  "197x273mm",  "MexicanLegal",       "IndianLegal"};
constexpr const char* kPageLabels[] = {
    "A4",          "Letter",       "Legal",          "Executive",      "A5",
    "PRA5Rotated", "A6",           "ISO B5",         "JIS B5",         "JIS B6",
    "DL",          "C5",           "Com-10",         "Monarch",        "3 x 5",
    "Folio",       "Hagaki",       "Envelope #4",    "Envelope MAX",   "270mm Paper",
    "16K(195x270mm)", "16K(184x260mm)", "16K(197x273mm)", "Mexico Legal", "India Legal"};
constexpr std::int16_t kPageCodes[] = {9,  1,  5,  7,  11, 61, 70, 13, 34, 69, 27, 28, 20,
                                       37, 261, 14, 43, 91, 73, 74, 77, 76, 75, 78, 79};

constexpr const char* kSlotValues[] = {"AutoSelect", "Tray1", "Tray2",  "Tray3",
                                       "Tray4",      "Tray5", "MPTray", "Manual"};
constexpr const char* kSlotLabels[] = {"Auto Select", "Tray 1", "Tray 2",  "Tray 3",
                                       "Tray 4",      "Tray 5", "MP Tray", "Manual"};
constexpr std::int16_t kSlotCodes[] = {0, 1, 2, 3, 4, 5, 6, 7};

constexpr const char* kResolutionValues[] = {"Normal", "Fine"};
constexpr const char* kResolutionLabels[] = {"Normal", "Fine"};
constexpr std::int16_t kResolutionCodes[] = {1, 2};

constexpr const char* kOnOffValues[] = {"OFF", "ON"};
constexpr const char* kOnOffLabels[] = {"OFF", "ON"};
constexpr std::int16_t kOnOffCodes[] = {0, 1};

constexpr const char* kMonoColorValues[] = {"Auto", "FullColor", "Mono"};
constexpr const char* kMonoColorLabels[] = {"Auto", "FullColor", "Mono"};
constexpr std::int16_t kMonoColorCodes[] = {2, 1, 0};

constexpr const char* kMatchingValues[] = {"Auto", "Normal", "Vivid", "None"};
constexpr const char* kMatchingLabels[] = {"Auto", "Normal", "Vivid", "None"};
constexpr std::int16_t kMatchingCodes[] = {3, 1, 2, 0};

constexpr const char* kImproveValues[] = {"OFF", "ZVLessPaperCurl", "ZVFixIntensity"};
constexpr const char* kImproveLabels[] = {"off", "Reduce Paper Curl", "Improve Toner Fixing"};
constexpr std::int16_t kImproveCodes[] = {0, 1, 2};

constexpr const char* kDuplexValues[] = {"None", "DuplexTumble", "DuplexNoTumble"};
constexpr const char* kDuplexLabels[] = {"Off", "Shot-edged binding", "Long-edged binding"};
constexpr std::int16_t kDuplexCodes[] = {0, 1, 2};

constexpr const char* kLanguageValues[] = {"us", "canada", "other"};
constexpr const char* kLanguageLabels[] = {"LANG_USA", "LANG_CANADA", "LANG_OTHER"};
constexpr std::int16_t kLanguageCodes[] = {1, 2, 0};

template <std::size_t N>
constexpr std::int16_t Count(const char* const (&)[N]) {
  return static_cast<std::int16_t>(N);
}

// Row builders: an item row (items, initial item, availability flags) and a number row.
struct Enable {
  std::int16_t a[kMaxItems];
};
constexpr Enable kNone{};
constexpr Enable kFirst2{{1, 1}};
constexpr Enable kFirst3{{1, 1, 1}};

// The shared N makes the build fail when a row's values, labels and codes differ in length, which
// keeps one index valid in all three. nIndex is the initial item and must be below N.
template <std::size_t N>
constexpr Param ItemRow(const char* pszName, const char* pszOption, const char* const (&values)[N],
                        const char* const (&labels)[N], const std::int16_t (&codes)[N],
                        std::int16_t nIndex, const Enable& enable) {
  Param p{pszName, pszOption, Count(values), labels, values, codes, {}, 0, 0, 0, nIndex};
  for (int i = 0; i < kMaxItems; ++i) p.anEnable[i] = enable.a[i];
  return p;
}

// A count of 0 with null arrays marks a number row, and index -1 means it has no current item.
// Both limits start at 0, so until a range is filled in, a checked call accepts 0 alone.
constexpr Param NumberRow(const char* pszName, const char* pszOption, std::int16_t nValue) {
  return Param{pszName, pszOption, 0, nullptr, nullptr, nullptr, {}, 0, 0, nValue, -1};
}

// ItemRow compares the arrays only with each other; these counts also catch an entry added to or
// dropped from all of them. The 25 page sizes stay within the 30 flags of kMaxItems.
static_assert(std::size(kMediaValues) == 12 && std::size(kMediaLabels) == 12);
static_assert(std::size(kPageValues) == 25 && std::size(kPageLabels) == 25);
static_assert(std::size(kSlotValues) == 8 && std::size(kSlotLabels) == 8);

}  // namespace

// The table as initialised, one row per line, in row order.
const RcInfo kInitialRcInfo = {
    "",
    kParamCount,
    {
        /*  0 */ ItemRow("MediaType", "-md", kMediaValues, kMediaLabels, kMediaCodes, 0, kNone),
        /*  1 */ ItemRow("PageSize", "-pt", kPageValues, kPageLabels, kPageCodes, 0, kNone),
        /*  2 */ ItemRow("InputSlot", "-inslot", kSlotValues, kSlotLabels, kSlotCodes, 0, kNone),
        /*  3 */ ItemRow("ZVResolution", "-reso", kResolutionValues, kResolutionLabels,
                         kResolutionCodes, 1, kNone),
        /*  4 */ NumberRow("Copies", "-copies", 1),
        /*  5 */ ItemRow("Collate", "-collate", kOnOffValues, kOnOffLabels, kOnOffCodes, 0, kNone),
        /*  6 */ ItemRow("ZVReverse", "-rev", kOnOffValues, kOnOffLabels, kOnOffCodes, 0, kNone),
        /*  7 */ ItemRow("ZVMonoColor", "-corm", kMonoColorValues, kMonoColorLabels,
                         kMonoColorCodes, 0, kNone),
        /*  8 */ ItemRow("ZVColorMatching", "-cm", kMatchingValues, kMatchingLabels,
                         kMatchingCodes, 0, kNone),
        /*  9 */ ItemRow("ZVGray", "-gray", kOnOffValues, kOnOffLabels, kOnOffCodes, 0, kNone),
        /* 10 */ ItemRow("ZVEnhanceBlkPrt", "-bp", kOnOffValues, kOnOffLabels, kOnOffCodes, 0,
                         kNone),
        /* 11 */ ItemRow("TonerSaveMode", "-ts", kOnOffValues, kOnOffLabels, kOnOffCodes, 0, kNone),
        /* 12 */ ItemRow("ZVImproveOutput", "-improve", kImproveValues, kImproveLabels,
                         kImproveCodes, 0, kNone),
        /* 13 */ NumberRow("Brightness", "-brit", 0),
        /* 14 */ NumberRow("Contrast", "-cont", 0),
        /* 15 */ NumberRow("RedKey", "-red", 0),
        /* 16 */ NumberRow("GreenKey", "-green", 0),
        /* 17 */ NumberRow("BlueKey", "-blue", 0),
        /* 18 */ NumberRow("Saturation", "-satu", 0),
        /* 19 */ ItemRow("ZVDuplex", "-duplex", kDuplexValues, kDuplexLabels, kDuplexCodes, 0,
                         kNone),
        /* 20 */ ItemRow("ZVSkipBlank", "-sb", kOnOffValues, kOnOffLabels, kOnOffCodes, 0,
                         kFirst2),
        /* 21 */ ItemRow("Language", nullptr, kLanguageValues, kLanguageLabels, kLanguageCodes, 0,
                         kFirst3),
    },
};

// The type tells how a row is configured, not which kind of value it holds. Row 20 is
// PARAM_TYPE_NONE, yet its bit is set in kItemRowMask, so ReadRcFile still stores an item for it.
const std::int32_t kParamTypes[kParamCount] = {
    PARAM_TYPE_SELECT,  PARAM_TYPE_SELECT,  PARAM_TYPE_SELECT,  PARAM_TYPE_SELECT,
    PARAM_TYPE_NUMERIC, PARAM_TYPE_SELECT,  PARAM_TYPE_SELECT,  PARAM_TYPE_SELECT,
    PARAM_TYPE_SELECT,  PARAM_TYPE_SELECT,  PARAM_TYPE_SELECT,  PARAM_TYPE_SELECT,
    PARAM_TYPE_SELECT,  PARAM_TYPE_NUMERIC, PARAM_TYPE_NUMERIC, PARAM_TYPE_NUMERIC,
    PARAM_TYPE_NUMERIC, PARAM_TYPE_NUMERIC, PARAM_TYPE_NUMERIC, PARAM_TYPE_SELECT,
    PARAM_TYPE_NONE,    PARAM_TYPE_FIXED,
};

namespace {
RcInfo g_rcInfo = kInitialRcInfo;
}  // namespace

RcInfo& ProgramRcInfo() { return g_rcInfo; }

void ResetProgramRcInfo() { g_rcInfo = kInitialRcInfo; }

int TraceLog(const char* /*pszFormat*/, ...) { return 0; }

// Skips white space, takes one sign, adds up the digits in 64 bits and clamps to 32 bits at the
// end. "+-5" gives 0, because the second sign stops the digit loop.
std::int32_t ReadInt32(const char* pszText) {
  const char* p = pszText;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Beyond 2147483648 the result is clamped whatever follows, so further digits are passed over
    // without being added. The largest value reached is 21474836489, far inside 64 bits.
    if (value <= std::int64_t{INT32_MAX} + 1) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

int GetParamType(int nRow, const RcInfo* pRcInfo) {
  assert(pRcInfo);
  if (nRow < 0 || nRow >= pRcInfo->nParamCount || nRow >= kParamCount) return PARAM_TYPE_NONE;
  return kParamTypes[nRow];
}

// Reads the code at nIndex without looking at the availability flags. The row must be an item row
// in range: row 3 starts at index 1, "Fine", and gives 2. After SetSelectionParam has returned -2
// the index is -1, and a call here ends the program.
std::int16_t GetPjpInnerValue(int nRow, const RcInfo* pRcInfo) {
  const Param* pParam = &pRcInfo->pParams[nRow];
  if (pParam->nIndex < 0) {
    TraceLog("ID(%d) index(%d)\n", nRow, pParam->nIndex);
    assert(pParam->nIndex >= 0);
  }
  return pParam->pnInnerValue[pParam->nIndex];
}

const char* FindParamValue(const char* pszKey, const RcInfo* pRcInfo) {
  for (int i = 0; i < kParamCount; ++i) {
    const Param& param = pRcInfo->pParams[i];
    if (std::strcmp(param.pszName, pszKey) != 0) continue;
    if (param.nItemCount <= 0 || param.nIndex < 0 || param.nIndex >= param.nItemCount) {
      return nullptr;
    }
    return param.ppszItemValue[param.nIndex];
  }
  return nullptr;
}

int FindParamByOption(const char* pszOption) {
  const RcInfo& table = g_rcInfo;
  if (table.nParamCount <= 0) return -1;
  for (int i = 0; i < table.nParamCount && i < kParamCount; ++i) {
    const char* pszSwitch = table.pParams[i].pszOption;
    if (pszSwitch != nullptr && std::strcmp(pszSwitch, pszOption) == 0) return i;
  }
  return -1;
}

// Finds the item by its exact text and stores the index. The two failures differ in effect:
// unknown text keeps the current item, while a known item that is not offered clears it. With
// Collate's initial flags, all 0, a checked "ON" gives -2 and "on" gives -1.
int SetSelectionParam(int nRow, const char* pszValue, RcInfo* pRcInfo, int bCheck) {
  Param& param = pRcInfo->pParams[nRow];
  if (param.nItemCount <= 0) return -1;
  for (int i = 0; i < param.nItemCount; ++i) {
    if (std::strcmp(param.ppszItemValue[i], pszValue) != 0) continue;
    if (!bCheck || (i < kMaxItems && param.anEnable[i] == 1)) {
      param.nIndex = static_cast<std::int16_t>(i);
      return 0;
    }
    param.nIndex = -1;
    return -2;
  }
  return -1;
}

int SetNumericalParam(int nRow, const char* pszValue, RcInfo* pRcInfo, int bCheck) {
  Param& param = pRcInfo->pParams[nRow];
  const std::int32_t number = ReadInt32(pszValue);
  int nResult = 0;
  // The full 32-bit number is compared before it is shortened. With limits 1 to 99, 65537 is
  // refused here; without the check it would be stored as 1.
  if (bCheck && (number < param.nMin || number > param.nMax)) {
    nResult = -3;
  } else {
    // The field keeps the low 16 bits of the number.
    param.nValue = static_cast<std::int16_t>(static_cast<std::uint16_t>(number & 0xFFFF));
  }
  TraceLog("SetNumericalParam: check(%d) index(%d) val(%d) min(%d) max(%d) nResult(%d)\n", bCheck,
           nRow, number, param.nMin, param.nMax, nResult);
  return nResult;
}

// A line longer than the buffer comes back in pieces. With nSize 1024, a line of 1500 characters
// gives 1023 first, with no sign that more follows, and the other 477 on the next call.
char* ReadFileLine(char* pszBuf, int nSize, std::FILE* pFile) {
  if (nSize < 2 || std::fgets(pszBuf, nSize, pFile) == nullptr) return nullptr;
  // A carriage return before the line end belongs to the line end: files
  // written with CRLF line ends read as the same lines.
  char* pEnd = std::strchr(pszBuf, '\n');
  if (pEnd == nullptr && std::feof(pFile)) pEnd = pszBuf + std::strlen(pszBuf);
  // A full buffer in mid-line is returned as it is, since a carriage return at its end may be
  // ordinary text.
  if (pEnd == nullptr) return pszBuf;
  if (pEnd > pszBuf && pEnd[-1] == '\r') --pEnd;
  *pEnd = '\0';
  return pszBuf;
}

// Compacts in place, which works because pOut never gets ahead of p. Blanks inside names and
// values go too: "Page Size = A4" becomes "PageSize=A4".
char* RemoveBlanks(char* pszText) {
  char* pOut = pszText;
  for (const char* p = pszText; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t') *pOut++ = *p;
  }
  *pOut = '\0';
  return pszText;
}

// Splits at the first "=", so "a=b=c" has the value "b=c". The value is written before the key is
// looked up and is there even when -1 is returned; with -2 pszValue is unchanged. Blanks must
// already be gone, since the key is compared exactly.
int SplitKeyValue(const char* pszLine, char* pszValue) {
  const char* pEquals = std::strchr(pszLine, '=');
  if (pEquals == nullptr) return -2;
  // Lines come from kLineBufSize buffers, so the value always fits kValueBufSize.
  std::snprintf(pszValue, kValueBufSize, "%s", pEquals + 1);
  const std::string key(pszLine, pEquals);
  const RcInfo& table = g_rcInfo;
  for (int i = 0; i < table.nParamCount && i < kParamCount; ++i) {
    if (key == table.pParams[i].pszName) return i;
  }
  return -1;
}

namespace {

class StandardReporter final : public ErrorReporter {
 public:
  int Report(int nCode, const char* pszDetail, int /*nErrno*/) override {
    return ReportError(nCode, pszDetail);
  }
};

}  // namespace

ErrorReporter& StandardErrorReporter() {
  static StandardReporter reporter;
  return reporter;
}

int OpenFailureKept::Report(int nCode, const char* pszDetail, int nErrno) {
  const bool missing = nErrno == ENOENT || nErrno == ENOTDIR;
  if (nCode == static_cast<int>(ErrorCode::ERR_OPEN_FILE) && (keep_ == Keep::kAnyOpen || missing)) {
    openErrno_ = nErrno != 0 ? nErrno : EIO;
    return nCode;
  }
  return ReportError(nCode, pszDetail);
}

int ReadRcFile(const char* pszPath, RcInfo* pRcInfo, ErrorReporter& reporter) {
  std::FILE* pFile = std::fopen(pszPath, "r");
  if (pFile == nullptr) {
    return reporter.Report(static_cast<int>(ErrorCode::ERR_OPEN_FILE), pszPath, errno);
  }

  char szLine[kLineBufSize];
  char szValue[kValueBufSize];
  bool headerSeen = false;
  bool invalid = false;
  while (ReadFileLine(szLine, kLineBufSize, pFile) != nullptr) {
    RemoveBlanks(szLine);
    if (szLine[0] == '\0' || szLine[0] == '#') continue;
    if (szLine[0] == '[') {
      const char* pszName = szLine + 1;
      const char* pEnd = std::strchr(pszName, ']');
      const std::size_t length = pEnd ? static_cast<std::size_t>(pEnd - pszName)
                                      : std::strlen(pszName);
      if (headerSeen || length == 0 || length >= kPrinterNameSize) {
        invalid = true;
        break;
      }
      std::memcpy(pRcInfo->szPrinterName, pszName, length);
      pRcInfo->szPrinterName[length] = '\0';
      headerSeen = true;
      continue;
    }
    if (!headerSeen) {
      invalid = true;
      break;
    }
    const int nRow = SplitKeyValue(szLine, szValue);
    if (IsItemRow(nRow)) {
      SetSelectionParam(nRow, szValue, pRcInfo, 0);
    } else if (IsNumberRow(nRow)) {
      SetNumericalParam(nRow, szValue, pRcInfo, 0);
    }
  }
  std::fclose(pFile);
  if (invalid) {
    return reporter.Report(static_cast<int>(ErrorCode::ERR_INVALID_PRINTER_NAME), nullptr, 0);
  }
  return 0;
}

namespace {

struct ErrorMessage {
  const char* pszPlain;   // nullptr: the code has only the detail form
  const char* pszDetail;  // nullptr: the code has only the plain form
};

// Messages of codes 1 to 12, in code order.
constexpr ErrorMessage kErrorMessages[] = {
    /*  1 */ {"Error: cannot open file !!\n", "Error: %s :cannot open file !!\n"},
    /*  2 */ {"Error: invalid option !!\n", "Error: %s :invalid option !!\n"},
    /*  3 */ {"Error: exception handling !!\n", nullptr},
    /*  4 */ {"Error: section not found !!\n", nullptr},
    /*  5 */ {"Error: invalid printer name at rc-file !!\n", nullptr},
    /*  6 */ {nullptr, "Error: %s :invalid format found in paperinf !!\n"},
    /*  7 */ {nullptr, "Error: %s: paper info not found in paperinf !!\n"},
    /*  8 */ {nullptr, "Error: %s: this model is not supported !!\n"},
    /*  9 */ {"Error: memory allocation failed !!\n", nullptr},
    /* 10 */ {"Error: error occurred at print phase !!\n", nullptr},
    /* 11 */ {"Error: prohibited item is selected !!\n", "Error: %s :prohibited item is selected !!\n"},
    /* 12 */ {"Error: out of setting range !!\n", "Error: %s :out of setting range !!\n"},
};
static_assert(std::size(kErrorMessages) == 12);

constexpr bool IsStoreMessage(const char* pszText) {
  if (pszText == nullptr) return true;
  const std::string_view text(pszText);
  return text.starts_with(kStoreMessagePrefix) && text.ends_with('\n') &&
         text.substr(0, text.size() - 1).ends_with(kStoreMessageEnd);
}
static_assert(std::all_of(std::begin(kErrorMessages), std::end(kErrorMessages), [](const ErrorMessage& m) {
  return IsStoreMessage(m.pszPlain) && IsStoreMessage(m.pszDetail);
}));

}  // namespace

// Returning the code lets a caller report and return in one statement. Codes outside 1 to 12 print
// nothing. Code 4 prints its plain form even when a detail is given, because it has no other.
int ReportError(int nCode, const char* pszDetail) {
  if (nCode < 1 || nCode > 12) return nCode;
  const ErrorMessage& message = kErrorMessages[nCode - 1];
  std::string text;
  if (message.pszDetail != nullptr && (pszDetail != nullptr || message.pszPlain == nullptr)) {
    // Codes with only the detail form are always given a detail; print "" if not.
    const char* pszFormat = message.pszDetail;
    // The detail is joined as text and never used as a format, so a "%" in a path is printed as it
    // is. Code 1 with detail "a" gives "Error: a :cannot open file !!".
    const char* pHole = std::strstr(pszFormat, "%s");
    text.assign(pszFormat, pHole);
    text += pszDetail ? pszDetail : "";
    text += pHole + 2;
  } else {
    text = message.pszPlain;
  }
  // One write, so that the message is never interleaved with other output.
  std::fwrite(text.data(), 1, text.size(), stderr);
  return nCode;
}

int DebugLog(const char* pszFormat, ...) {
  // The log stays open until the program ends. Once it has failed, later
  // calls fail at once, so that its failure is reported a single time.
  static std::FILE* pLog = nullptr;
  static bool failed = false;
  if (failed) return -1;
  if (pLog == nullptr) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
    // O_APPEND puts each write at the end of the file. The mode counts only when the file is
    // created.
    const int fd = ::open(kDebugLogPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd >= 0) pLog = ::fdopen(fd, "a");
    if (pLog == nullptr) {
      // When fdopen fails it does not take over the descriptor, which would stay open without this
      // close.
      if (fd >= 0) ::close(fd);
      failed = true;
      std::fprintf(stderr, "\n!!! log file open error.!!! [%s]\n", kDebugLogPath);
      return -1;
    }
  }
  va_list args;
  va_start(args, pszFormat);
  const int nWritten = std::vfprintf(pLog, pszFormat, args);
  va_end(args);
  // Flushing on each call makes a buffered write error, such as a full disk, show up here, and
  // hands the text to the system before a later abort could lose it.
  if (nWritten < 0 || std::fflush(pLog) != 0) {
    failed = true;
    std::fprintf(stderr, "\n!!! log file write error.!!! [%s]\n", kDebugLogPath);
    return -1;
  }
  return nWritten;
}
