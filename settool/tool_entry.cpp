// Entry of the settings tool: the steps of one run, in order.
#include "tool_entry.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "func_file.h"
#include "options.h"
#include "rc_lock.h"
#include "tool_paths.h"
#include "usage.h"
#include "zvfiletool.h"

// Takes the model from argv[0], loads its function list into the program-wide table, then settles
// the resource file path. Without arguments the file is read and listed; otherwise UpdateRcFile
// changes it under its lock. The function list comes first because the setting checks need its
// availability and ranges.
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
  // Everything after the first match counts: "./cavrelo_ab1" gives "ab1".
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
  if (!BuildModelPath(szFuncPath, sizeof szFuncPath, pszModel, ModelFile::kFuncFile)) {
    return ReportPathTooLong();
  }
  if (const int status = LoadFuncFile(szFuncPath, pRcInfo)) return status;

  char szRcPath[kPathBufSize];
  if (!BuildModelPath(szRcPath, sizeof szRcPath, pszModel, ModelFile::kRcFile)) {
    return ReportPathTooLong();
  }
  // szRcPath must already hold the default, which stays when no pair names another file.
  if (const int status = ChooseRcFile(args, szRcPath)) return status;

  const std::size_t argumentCount = args.size() - 1;
  if (argumentCount == 0) {
    // The listing shows a file without a header under the model's name.
    if (const int status = ReadRcFile(szRcPath, pRcInfo)) return status;
    return PrintUsage(stdout, pszInvocation, pRcInfo);
  }
  return UpdateRcFile(szRcPath, pszModel, pRcInfo, [&](RcInfo* pTable) {
    // Checked inside the callback, so a busy lock or a file without a header is reported before an
    // odd argument count. A non-zero return here skips the write.
    if (argumentCount % 2 != 0) return ReportError(ErrorCode::ERR_INVALID_OPTION);
    return ApplyCommandParameters(args, pTable);
  });
}
