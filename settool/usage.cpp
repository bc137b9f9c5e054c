// Usage listing: files, usage line, switch blocks.
#include "usage.h"

#include "tool_paths.h"

// Prints the model's two paths, the usage line and a block for each row with a switch, straight
// from the loaded table. The paths are built from szPrinterName, which a section header read
// earlier may have set.
int PrintUsage(std::FILE* pOut, const char* pszInvocation, const RcInfo* pRcInfo) {
  const char* pszName = pRcInfo->szPrinterName;
  char szFuncPath[kPathBufSize];
  char szRcPath[kPathBufSize];
  // Both paths are built before the first line is printed, so a failure leaves no partial listing.
  if (!BuildModelPath(szFuncPath, sizeof szFuncPath, pszName, ModelFile::kFuncFile) ||
      !BuildModelPath(szRcPath, sizeof szRcPath, pszName, ModelFile::kRcFile)) {
    return ReportPathTooLong();
  }

  std::fprintf(pOut, "function list : %s\n", szFuncPath);
  std::fprintf(pOut, "resource file : %s\n", szRcPath);
  std::fprintf(pOut, "\n");
  std::fprintf(pOut, "Usage on %s:\n", pszName);
  std::fprintf(pOut, "%s <[option command] [setting]>...\n", pszInvocation);
  for (int nRow = 0; nRow < pRcInfo->nParamCount && nRow < kParamCount; ++nRow) {
    const Param& param = pRcInfo->pParams[nRow];
    if (param.pszOption == nullptr) continue;
    std::fprintf(pOut, " %-6s : %s\n", param.pszOption, param.pszName);
    // No items marks a numeric row; its range is not shown.
    if (param.nItemCount == 0) {
      std::fprintf(pOut, "   numerical value\n");
      continue;
    }
    // Availability is not consulted, so a listed value may still be refused when set.
    for (int i = 0; i < param.nItemCount; ++i) {
      std::fprintf(pOut, "   %-9s : %s\n", param.ppszItemValue[i], param.ppszItemLabel[i]);
    }
  }
  std::fprintf(pOut, " %-6s \n", kRcFileSwitch);
  std::fprintf(pOut, " %-9s\n", "The rc file full path");
  return 0;
}
