// Buffer sizes and switches of the settings tool's per-model files; their
// names and places are the model files module's.
#pragma once

#include <cstddef>

#include "model_files.h"
#include "zvfiletool.h"

/// Path buffers of the tool: at most 1024 characters and the NUL.
inline constexpr std::size_t kPathBufSize = 1025;
/// Buffer of an error detail "<switch> <value>": at most 1024 characters.
inline constexpr std::size_t kDetailBufSize = 1025;

/// The switch that names another resource file.
inline constexpr const char* kRcFileSwitch = "-rcfile";

/// Refuses model file paths that do not fit kPathBufSize (a very long
/// printers root): error 1 with the reason.
inline int ReportPathTooLong() {
  return ReportError(ErrorCode::ERR_OPEN_FILE,
                     "path of the model files longer than 1024 characters");
}
