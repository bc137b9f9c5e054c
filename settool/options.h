// Option pairs of the settings tool: which resource file they name, and the
// settings they change, checked against what the model offers.
#pragma once

#include <span>

#include "tool_paths.h"
#include "zvfiletool.h"

/// Error codes of the three setter results -3, -2 and -1, indexed by result + 3.
inline constexpr int kSetterErrors[3] = {
    static_cast<int>(ErrorCode::ERR_OUT_OF_RANGE),
    static_cast<int>(ErrorCode::ERR_PROHIBITED_ITEM),
    static_cast<int>(ErrorCode::ERR_INVALID_OPTION),
};

/// Chooses the resource file. pszPath (kPathBufSize bytes) holds the default
/// path; every "-rcfile" at an odd position with a following argument replaces
/// it by that argument, the last one winning. args is the whole command line,
/// args[0] the invocation name. 0, or 2 (reported) when a named path is longer
/// than 1024 characters; such a path is never copied, not even in part.
int ChooseRcFile(std::span<char* const> args, char* pszPath);

/// Applies the option pairs of args (args[0] the invocation name, then an even,
/// non-zero number of arguments) to pRcInfo with availability and range checks.
/// A "-rcfile" pair is skipped; the pair after it is always an option pair.
/// 0 all applied; otherwise the reported error of the first bad pair (2, 11 or
/// 12), with the pairs before it applied to the table only.
int ApplyCommandParameters(std::span<char* const> args, RcInfo* pRcInfo);
