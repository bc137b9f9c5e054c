// Usage listing of the settings tool: the model's files and every switch with
// the values it takes.
#pragma once

#include <cstdio>

#include "zvfiletool.h"

/// Writes the listing to pOut: the function list and default resource file paths
/// of szPrinterName, the usage line with pszInvocation unchanged, one block per
/// row that has a switch (all items, offered or not), and the "-rcfile" block.
/// 0; 1 (reported) when the paths of szPrinterName are too long to build.
int PrintUsage(std::FILE* pOut, const char* pszInvocation, const RcInfo* pRcInfo);
