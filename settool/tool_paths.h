// Names and buffer sizes of the per-model files the settings tool works on.
#pragma once

#include <cstddef>

#include "zvfiletool.h"

/// Path buffers of the tool: at most 1024 characters and the NUL.
inline constexpr std::size_t kPathBufSize = 1025;
/// Buffer of an error detail "<switch> <value>": at most 1024 characters.
inline constexpr std::size_t kDetailBufSize = 1025;

/// File names inside "<root>/<model>/inf/", "%s" standing for the model name.
inline constexpr const char* kFuncFileFormat = "zv%sfunc";
inline constexpr const char* kRcFileFormat = "zv%src";

/// The switch that names another resource file.
inline constexpr const char* kRcFileSwitch = "-rcfile";

/// Refuses model file paths that do not fit kPathBufSize (a very long
/// printers root): error 1 with the reason.
inline int ReportPathTooLong() {
  return ReportError(ErrorCode::ERR_OPEN_FILE,
                     "path of the model files longer than 1024 characters");
}
