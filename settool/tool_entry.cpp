// Entry of the settings tool: the steps of one run, in order.
#include "tool_entry.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "func_file.h"
#include "options.h"
#include "rc_lock.h"
#include "rc_writer.h"
#include "tool_paths.h"
#include "usage.h"
#include "zvfiletool.h"

int CavreloMain(int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
    return ReportError(ErrorCode::ERR_INVALID_OPTION);
  }
  const std::span<char* const> args(argv, static_cast<std::size_t>(argc));
  const char* pszInvocation = args[0];

  const char* pFound = std::strstr(pszInvocation, kInvocationPrefix.data());
  if (pFound == nullptr) {
    std::fputs("No printer!\n", stdout);
    return 1;
  }
  const char* pszModel = pFound + kInvocationPrefix.size();
  const std::size_t modelLength = std::strlen(pszModel);
  if (modelLength >= kPrinterNameSize) {
    std::fprintf(stderr, "Error: %s :model name longer than %d characters !!\n", pszModel,
                 kPrinterNameSize - 1);
    return 1;
  }
  RcInfo* pRcInfo = &ProgramRcInfo();
  std::memcpy(pRcInfo->szPrinterName, pszModel, modelLength + 1);

  char szFuncPath[kPathBufSize];
  if (!BuildModelPath(szFuncPath, sizeof szFuncPath, pszModel, kFuncFileFormat)) {
    return ReportPathTooLong();
  }
  if (const int status = LoadFuncFile(szFuncPath, pRcInfo)) return status;

  char szRcPath[kPathBufSize];
  if (!BuildModelPath(szRcPath, sizeof szRcPath, pszModel, kRcFileFormat)) {
    return ReportPathTooLong();
  }
  if (const int status = ChooseRcFile(args, szRcPath)) return status;

  // A run that changes settings holds the file's lock from before the read
  // until the new file is in place, so that no other run's change is lost.
  const std::size_t argumentCount = args.size() - 1;
  RcFileLock lock;
  if (argumentCount > 0) {
    if (const int status = LockRcFileForRewrite(lock, szRcPath)) return status;
  }
  // The name stays empty unless the file has a section header.
  pRcInfo->szPrinterName[0] = '\0';
  if (const int status = ReadRcFile(szRcPath, pRcInfo)) return status;
  const bool hasHeader = pRcInfo->szPrinterName[0] != '\0';
  if (!hasHeader) std::memcpy(pRcInfo->szPrinterName, pszModel, modelLength + 1);

  if (argumentCount == 0) return PrintUsage(stdout, pszInvocation, pRcInfo);
  if (argumentCount % 2 != 0) return ReportError(ErrorCode::ERR_INVALID_OPTION);
  // A file without a header (empty, or comments only) is no resource file:
  // what a killed editor or a full disk leaves behind. Rewriting it would turn
  // every setting back to its default without a word.
  if (!hasHeader) return ReportError(ErrorCode::ERR_SECTION_NOT_FOUND);
  if (const int status = ApplyCommandParameters(args, pRcInfo)) return status;
  return WriteRcFile(szRcPath, pRcInfo);
}
