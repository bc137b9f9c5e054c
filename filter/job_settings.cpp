// Entry of the filter: command line, job settings from the resource file, and
// the raster and paper sizes of the selected paper from the model's files.
#include "job_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "job_driver.h"
#include "model_files.h"
#include "terminate.h"

namespace {

constexpr int kPathBufSize = 1025;

// Closes a stdio stream when the reader leaves.
struct FileCloser {
  void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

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

  RasterSize size;
  switch (FindPaperInf(file.get(), pszPaper, &size)) {
    case PaperLookup::kFound:
      pSettings->nImageWidth = size.width;
      pSettings->nImageHeight = size.height;
      return 0;
    case PaperLookup::kMalformed:
      return ReportError(ErrorCode::ERR_PAPERINF_FORMAT, pszPaper);
    case PaperLookup::kNotFound:
      break;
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
    std::int16_t area[4];
    const PaperLookup found = FindPaperLine(file.get(), pszPaper, area);
    if (found == PaperLookup::kMalformed) return kStatusBadImagingArea;
    notFound = found == PaperLookup::kNotFound;
  }

  FilePtr file(std::fopen(szPaperDimension, "r"));
  if (!file) return ReportError(ErrorCode::ERR_OPEN_FILE, szPaperDimension);
  std::int16_t size[2];
  const PaperLookup found = FindPaperLine(file.get(), pszPaper, size);
  if (found == PaperLookup::kMalformed) return kStatusBadPaperDimension;
  if (found == PaperLookup::kFound) {
    pSettings->nPaperWidth = size[0];
    pSettings->nPaperHeight = size[1];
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
