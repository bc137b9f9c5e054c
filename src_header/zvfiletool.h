// Settings store shared by rasterfilter and cavrelo: the table of the 22 print
// settings, the resource file reader, the line operations, errors and logs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

// ---------------------------------------------------------------------------
// Parameter table
// ---------------------------------------------------------------------------

/// Row types: how the function list configures a row.
inline constexpr int PARAM_TYPE_SELECT = 0;   ///< items offered by the function list
inline constexpr int PARAM_TYPE_NUMERIC = 1;  ///< number whose range the function list gives
inline constexpr int PARAM_TYPE_FIXED = 2;    ///< items whose availability is fixed
inline constexpr int PARAM_TYPE_NONE = 3;     ///< not configured (also: row out of range)

inline constexpr int kParamCount = 22;   ///< rows of the table
inline constexpr int kMaxItems = 30;     ///< availability flags per row
inline constexpr int kPrinterNameSize = 32;  ///< szPrinterName incl. its NUL

/// Every message ReportError prints starts with the prefix and ends with the
/// end mark before its line end; the programs that read a job's messages
/// recognise the store's by them.
inline constexpr std::string_view kStoreMessagePrefix = "Error: ";
inline constexpr std::string_view kStoreMessageEnd = " !!";

/// Value forms by row number: item rows hold an item, number rows a number.
inline constexpr std::uint32_t kItemRowMask = 0x381FEF;
inline constexpr std::uint32_t kNumberRowMask = 0x7E010;

/// Row numbers the programs address directly.
enum ParamRow : int {
  kRowMediaType = 0,
  kRowPageSize = 1,
  kRowInputSlot = 2,
  kRowResolution = 3,
  kRowCopies = 4,
  kRowCollate = 5,
  kRowReverse = 6,
  kRowMonoColor = 7,
  kRowColorMatching = 8,
  kRowGray = 9,
  kRowEnhanceBlkPrt = 10,
  kRowTonerSave = 11,
  kRowImproveOutput = 12,
  kRowBrightness = 13,
  kRowContrast = 14,
  kRowRedKey = 15,
  kRowGreenKey = 16,
  kRowBlueKey = 17,
  kRowSaturation = 18,
  kRowDuplex = 19,
  kRowSkipBlank = 20,
  kRowLanguage = 21,
};

/// True for a row whose value is an item (false for number rows and rows out of range).
constexpr bool IsItemRow(int nRow) {
  return nRow >= 0 && nRow < kParamCount && ((kItemRowMask >> nRow) & 1u) != 0;
}
/// True for a row whose value is a number.
constexpr bool IsNumberRow(int nRow) {
  return nRow >= 0 && nRow < kParamCount && ((kNumberRowMask >> nRow) & 1u) != 0;
}

/// One setting. The texts and item arrays are constants owned by the table.
struct Param {
  const char* pszName;                  ///< key in the resource file and function list
  const char* pszOption;                ///< switch of the settings tool, or nullptr
  std::int16_t nItemCount;              ///< 0 for a number row
  const char* const* ppszItemLabel;     ///< labels, nullptr for a number row
  const char* const* ppszItemValue;     ///< value strings, nullptr for a number row
  const std::int16_t* pnInnerValue;     ///< inner codes, nullptr for a number row
  std::int16_t anEnable[kMaxItems];     ///< exactly 1: the model offers the item
  std::int16_t nMax;                    ///< largest number accepted by the tool
  std::int16_t nMin;                    ///< smallest number accepted by the tool
  std::int16_t nValue;                  ///< current number of a number row
  std::int16_t nIndex;                  ///< current item, -1 for none
};

/// The settings table of one program.
struct RcInfo {
  char szPrinterName[kPrinterNameSize];  ///< section name of the resource file
  std::int32_t nParamCount;              ///< 22
  Param pParams[kParamCount];
};

/// The constant type of each row.
extern const std::int32_t kParamTypes[kParamCount];

/// The table as initialised; both programs start from it.
extern const RcInfo kInitialRcInfo;

/// The program's one table. FindParamByOption and SplitKeyValue always use it.
RcInfo& ProgramRcInfo();

/// Puts the program's table back to its initial contents (programs start this way;
/// tests call it between cases).
void ResetProgramRcInfo();

/// The row's type; PARAM_TYPE_NONE for a row number out of range. Asserts pRcInfo.
int GetParamType(int nRow, const RcInfo* pRcInfo);

/// Inner code of the row's current item. A row without a current item is a
/// programming error (assertion).
std::int16_t GetPjpInnerValue(int nRow, const RcInfo* pRcInfo);

/// Value string of the current item of the row keyed pszKey, or nullptr when no
/// row has the key, or the row is a number row or has no current item.
const char* FindParamValue(const char* pszKey, const RcInfo* pRcInfo);

/// Row number of the program table's row with switch pszOption, or -1.
int FindParamByOption(const char* pszOption);

/// Selects the item with value string pszValue. 0 selected; -1 no such item
/// (nothing changes); -2 not available with bCheck set (nIndex becomes -1).
int SetSelectionParam(int nRow, const char* pszValue, RcInfo* pRcInfo, int bCheck);

/// Stores the number read from pszValue. 0 stored; -3 outside nMin..nMax with
/// bCheck set (nothing changes).
int SetNumericalParam(int nRow, const char* pszValue, RcInfo* pRcInfo, int bCheck);

/// Reads a signed decimal integer the way C's strtol does (leading white space,
/// optional sign, digits up to the first other character, 0 without digits),
/// saturating at the 32-bit limits.
std::int32_t ReadInt32(const char* pszText);

/// Trace hook: ignores its arguments and returns 0.
int TraceLog(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Line operations and the resource file reader
// ---------------------------------------------------------------------------

inline constexpr int kLineBufSize = 1024;    ///< line buffer of every text reader
inline constexpr int kValueBufSize = 1025;   ///< value buffer of SplitKeyValue

/// Reads the next line (at most nSize - 1 characters) without its "\n" or
/// "\r\n" (a final "\r" at the end of the file goes too) into pszBuf.
/// Returns pszBuf, or nullptr at end of input or on a read error.
char* ReadFileLine(char* pszBuf, int nSize, std::FILE* pFile);

/// Removes blanks and tabs from pszText in place; returns pszText.
char* RemoveBlanks(char* pszText);

/// Splits "key=value": copies the value into pszValue (kValueBufSize bytes) and
/// returns the key's row number, -1 for an unknown key, -2 without "=".
int SplitKeyValue(const char* pszLine, char* pszValue);

/// Where the readers of the settings store send a failure they detect; the
/// caller passes one in. The standard one prints the message (ReportError).
class ErrorReporter {
 public:
  /// Told once per failure: the error code, its detail or nullptr, and for a
  /// file that cannot be opened (ERR_OPEN_FILE) the open's errno, else 0.
  /// Returns nCode.
  virtual int Report(int nCode, const char* pszDetail, int nErrno) = 0;

 protected:
  ~ErrorReporter() = default;
};

/// The standard reporter: ReportError on standard error. Keeps no state.
ErrorReporter& StandardErrorReporter();

/// Keeps the failure to open a file for a caller that tells it in its own
/// words, and prints every other failure as the standard reporter does.
/// With kMissing it keeps only a file that is not there (ENOENT, ENOTDIR)
/// and prints the other open failures too.
class OpenFailureKept final : public ErrorReporter {
 public:
  enum class Keep { kAnyOpen, kMissing };
  explicit OpenFailureKept(Keep keep = Keep::kAnyOpen) : keep_(keep) {}
  int Report(int nCode, const char* pszDetail, int nErrno) override;
  /// errno of the open failure kept, 0 when none was.
  int openErrno() const { return openErrno_; }

 private:
  Keep keep_;
  int openErrno_ = 0;
};

/// Reads the resource file into pRcInfo. 0 read; 1 cannot be opened; 5 invalid.
/// A non-zero result has been told to reporter already.
int ReadRcFile(const char* pszPath, RcInfo* pRcInfo,
               ErrorReporter& reporter = StandardErrorReporter());

// ---------------------------------------------------------------------------
// Errors and logs
// ---------------------------------------------------------------------------

/// Error codes of both programs; the number is also the exit status.
enum class ErrorCode : int {
  ERR_OPEN_FILE = 1,
  ERR_INVALID_OPTION = 2,
  ERR_EXCEPTION = 3,
  ERR_SECTION_NOT_FOUND = 4,
  ERR_INVALID_PRINTER_NAME = 5,
  ERR_PAPERINF_FORMAT = 6,
  ERR_PAPER_NOT_FOUND = 7,
  ERR_MODEL_NOT_SUPPORTED = 8,
  ERR_NO_MEMORY = 9,
  ERR_PRINT_PHASE = 10,
  ERR_PROHIBITED_ITEM = 11,
  ERR_OUT_OF_RANGE = 12,
};

/// Prints the message of nCode (1 to 12) on standard error, in its detail form
/// when pszDetail is given and the code has one. Returns nCode unchanged.
int ReportError(int nCode, const char* pszDetail = nullptr);
inline int ReportError(ErrorCode eCode, const char* pszDetail = nullptr) {
  return ReportError(static_cast<int>(eCode), pszDetail);
}

/// Path of the debug log.
inline constexpr const char* kDebugLogPath = "/tmp/zv_lprng_debuglog.txt";

/// Appends formatted text to the debug log (created 0600, never through a
/// symbolic link) and flushes it. Returns the characters written, or -1 when
/// the log cannot be opened or written: the first failure prints its message
/// on standard error, and the caller ends the program with status 1.
int DebugLog(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
