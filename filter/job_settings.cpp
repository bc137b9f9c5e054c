// Entry of the filter: command line, job settings from the resource file, and
// the raster and paper sizes of the selected paper from the model's files.
#include "job_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "job_driver.h"
#include "model_files.h"
#include "terminate.h"

namespace {

constexpr int kPathBufSize = 1025;
constexpr std::size_t kHeaderWordMax = 63;   // paperinf header words
constexpr std::size_t kEntryNameMax = 1024;  // paperinf entry names
constexpr std::size_t kLineNameMax = 255;    // name words of ImagingArea / PaperDimension

bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads whitespace-separated items from a character source the way formatted
// input does: words skip leading white space; numbers are an optional sign and
// at least one digit. The source is a FILE* or a string.
class Scanner {
 public:
  explicit Scanner(std::FILE* pFile) : file_(pFile) {}
  explicit Scanner(const char* pszText) : text_(pszText) {}

  // Reads a word of at most maxLength characters; false at the end of input
  // or when the word is longer (the word is then malformed, not cut).
  bool Word(std::string* pWord, std::size_t maxLength) {
    SkipSpace();
    pWord->clear();
    int c;
    while ((c = Get()) != EOF && !IsSpace(c)) {
      if (pWord->size() == maxLength) return false;
      pWord->push_back(static_cast<char>(c));
    }
    Unget(c);
    return !pWord->empty();
  }

  // Reads a decimal integer, saturating at the 32-bit limits.
  bool Int(std::int32_t* pValue) {
    SkipSpace();
    int c = Get();
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = Get();
    }
    if (c == EOF || !std::isdigit(c)) {
      Unget(c);
      return false;
    }
    long long value = 0;
    for (; c != EOF && std::isdigit(c); c = Get()) {
      if (value <= INT_MAX + 1LL) value = value * 10 + (c - '0');
    }
    Unget(c);
    if (negative) value = -value;
    *pValue = static_cast<std::int32_t>(value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value);
    return true;
  }

  void SkipSpace() {
    int c;
    while ((c = Get()) != EOF && IsSpace(c)) {
    }
    Unget(c);
  }

  bool AtEnd() {
    const int c = Get();
    Unget(c);
    return c == EOF;
  }

 private:
  int Get() {
    if (file_ != nullptr) return std::getc(file_);
    return *text_ == '\0' ? EOF : static_cast<unsigned char>(*text_++);
  }
  void Unget(int c) {
    if (c == EOF) return;
    if (file_ != nullptr) {
      std::ungetc(c, file_);
    } else {
      --text_;
    }
  }

  std::FILE* file_ = nullptr;
  const char* text_ = nullptr;
};

// Closes a stdio stream when the reader leaves.
struct FileCloser {
  void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// True when the line starts with the paper name followed at once by a colon.
bool NamesPaper(std::string_view line, std::string_view paper) {
  return line.size() > paper.size() && line.substr(0, paper.size()) == paper &&
         line[paper.size()] == ':';
}

// Looks for the first line naming the paper and reads its name word and
// `count` integers. Returns 1 found and parsed, 0 not found, -1 found but malformed.
int FindPaperLine(std::FILE* pFile, const char* pszPaper, std::int32_t* pValues, int count) {
  char szLine[kLineBufSize];
  while (ReadFileLine(szLine, kLineBufSize, pFile) != nullptr) {
    if (!NamesPaper(szLine, pszPaper)) continue;
    Scanner scanner(szLine);
    std::string name;
    if (!scanner.Word(&name, kLineNameMax)) return -1;
    for (int i = 0; i < count; ++i) {
      if (!scanner.Int(&pValues[i])) return -1;
    }
    return 1;
  }
  return 0;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, JobSettings* pSettings) {
  pSettings->pInput = &StdIn();
  pSettings->pszPaperInfPath = nullptr;
  pSettings->pszRcPath = nullptr;
  if (argc < 2) return ReportError(ErrorCode::ERR_INVALID_OPTION);

  bool inputNamed = false;
  for (int i = 1; i < argc; ++i) {
    const char* pszArg = argv[i];
    if (std::strcmp(pszArg, "-pi") == 0 || std::strcmp(pszArg, "-rc") == 0) {
      const char*& pszPath =
          pszArg[1] == 'p' ? pSettings->pszPaperInfPath : pSettings->pszRcPath;
      pszPath = i + 1 < argc ? argv[++i] : nullptr;
      continue;
    }
    if (inputNamed) return ReportError(ErrorCode::ERR_INVALID_OPTION, pszArg);
    const int fd = ::open(pszArg, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReportError(ErrorCode::ERR_OPEN_FILE, pszArg);
    pSettings->ownedInput = std::make_unique<InputStream>(fd, true);
    pSettings->pInput = pSettings->ownedInput.get();
    inputNamed = true;
  }
  if (pSettings->pszPaperInfPath == nullptr || pSettings->pszRcPath == nullptr) {
    return ReportError(ErrorCode::ERR_INVALID_OPTION);
  }
  return 0;
}

int LoadJobSettings(JobSettings* pSettings) {
  RcInfo* pRcInfo = &ProgramRcInfo();
  if (const int status = ReadRcFile(pSettings->pszRcPath, pRcInfo)) return status;
  return FillJobSettings(pRcInfo, pSettings);
}

int FillJobSettings(const RcInfo* pRcInfo, JobSettings* pSettings) {
  const Param* pParams = pRcInfo->pParams;
  pSettings->nMediaType = GetPjpInnerValue(kRowMediaType, pRcInfo);
  pSettings->nResolution = GetPjpInnerValue(kRowResolution, pRcInfo);
  pSettings->nPaperSize = GetPjpInnerValue(kRowPageSize, pRcInfo);
  pSettings->nInputSlot = GetPjpInnerValue(kRowInputSlot, pRcInfo);
  pSettings->nCopies = pParams[kRowCopies].nValue;
  pSettings->nMonoColor = GetPjpInnerValue(kRowMonoColor, pRcInfo);
  pSettings->nCollate = GetPjpInnerValue(kRowCollate, pRcInfo);
  pSettings->nColorMatching = GetPjpInnerValue(kRowColorMatching, pRcInfo);
  pSettings->nEnhanceBlkPrt = GetPjpInnerValue(kRowEnhanceBlkPrt, pRcInfo);
  pSettings->nImproveOutput = GetPjpInnerValue(kRowImproveOutput, pRcInfo);
  pSettings->nBrightness = pParams[kRowBrightness].nValue;
  pSettings->nContrast = pParams[kRowContrast].nValue;
  pSettings->nRedKey = pParams[kRowRedKey].nValue;
  pSettings->nGreenKey = pParams[kRowGreenKey].nValue;
  pSettings->nBlueKey = pParams[kRowBlueKey].nValue;
  pSettings->nDuplex = GetPjpInnerValue(kRowDuplex, pRcInfo);
  pSettings->nTonerSave = GetPjpInnerValue(kRowTonerSave, pRcInfo);
  pSettings->nGray = GetPjpInnerValue(kRowGray, pRcInfo);

  if (const int status = ReadPaperInf(pSettings->pszPaperInfPath, pSettings)) return status;
  if (const int status = ReadPaperFiles(pSettings, pRcInfo)) return status;

  // A raster the job driver cannot hold is refused here, before any output.
  const long long lineBytes = 3LL * pSettings->nImageWidth;
  if (pSettings->nImageWidth < 0 || pSettings->nImageHeight < 0 ||
      lineBytes * pSettings->nImageHeight > INT32_MAX) {
    return ReportError(ErrorCode::ERR_PAPERINF_FORMAT, FindParamValue("PageSize", pRcInfo));
  }
  pSettings->nLineBytes = static_cast<std::int32_t>(lineBytes);
  return 0;
}

int ReadPaperInf(const char* pszPath, JobSettings* pSettings) {
  const char* pszPaper = FindParamValue("PageSize", &ProgramRcInfo());
  if (pszPaper == nullptr) pszPaper = "";
  FilePtr file(std::fopen(pszPath, "r"));
  if (!file) return ReportError(ErrorCode::ERR_OPEN_FILE, pszPath);

  Scanner scanner(file.get());
  bool headerRead = false;
  std::string word;
  while (!headerRead || !scanner.AtEnd()) {
    if (!headerRead) {
      for (int i = 0; i < 4; ++i) {
        if (!scanner.Word(&word, kHeaderWordMax)) {
          return ReportError(ErrorCode::ERR_PAPERINF_FORMAT, pszPaper);
        }
      }
      headerRead = true;
    } else {
      std::int32_t width = 0, height = 0;
      if (!scanner.Word(&word, kEntryNameMax) || !scanner.Int(&width) || !scanner.Int(&height)) {
        return ReportError(ErrorCode::ERR_PAPERINF_FORMAT, pszPaper);
      }
      if (NamesPaper(word, pszPaper)) {
        // The fields keep the low 16 bits of what the file says.
        pSettings->nImageWidth = static_cast<std::int16_t>(width);
        pSettings->nImageHeight = static_cast<std::int16_t>(height);
        return 0;
      }
    }
    scanner.SkipSpace();
  }
  return ReportError(ErrorCode::ERR_PAPER_NOT_FOUND, pszPaper);
}

int ReadPaperFiles(JobSettings* pSettings, const RcInfo* pRcInfo) {
  // The paper files lie in the directory of the printer the resource file's
  // section names; a file without a section names none.
  if (pRcInfo->szPrinterName[0] == '\0') return ReportError(ErrorCode::ERR_SECTION_NOT_FOUND);
  const char* pszPaper = FindParamValue("PageSize", pRcInfo);
  if (pszPaper == nullptr) pszPaper = "";
  char szImagingArea[kPathBufSize];
  char szPaperDimension[kPathBufSize];
  const bool pathsFit = BuildModelPath(szImagingArea, sizeof szImagingArea, pRcInfo->szPrinterName,
                                       ModelFile::kImagingArea) &&
                        BuildModelPath(szPaperDimension, sizeof szPaperDimension,
                                       pRcInfo->szPrinterName, ModelFile::kPaperDimension);
  if (!pathsFit) return ReportError(ErrorCode::ERR_OPEN_FILE, PrintersRoot());

  bool notFound = false;
  {
    FilePtr file(std::fopen(szImagingArea, "r"));
    if (!file) return ReportError(ErrorCode::ERR_OPEN_FILE, szImagingArea);
    std::int32_t area[4];
    const int found = FindPaperLine(file.get(), pszPaper, area, 4);
    if (found < 0) return kStatusBadImagingArea;
    notFound = found == 0;
  }

  FilePtr file(std::fopen(szPaperDimension, "r"));
  if (!file) return ReportError(ErrorCode::ERR_OPEN_FILE, szPaperDimension);
  std::int32_t size[2];
  const int found = FindPaperLine(file.get(), pszPaper, size, 2);
  if (found < 0) return kStatusBadPaperDimension;
  if (found > 0) {
    pSettings->nPaperWidth = static_cast<std::int16_t>(size[0]);
    pSettings->nPaperHeight = static_cast<std::int16_t>(size[1]);
    return 0;
  }
  if (notFound) return ReportError(ErrorCode::ERR_PAPER_NOT_FOUND, pszPaper);
  return 0;
}

int RasterFilterMain(int argc, char** argv) {
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // A printer that goes away must not kill the filter before it cleans up.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file size limit fails with EFBIG and ends the job like
  // a full disk, instead of killing the filter with its files left in /tmp.
  std::signal(SIGXFSZ, SIG_IGN);
  // Nor may an interrupt or a hang-up leave the job's temporary files behind.
  HandleInterrupts();
  JobSettings settings;
  if (const int status = ParseCommandLine(argc, argv, &settings)) return status;
  if (const int status = LoadJobSettings(&settings)) return status;
  return RunJob(&settings);
}
