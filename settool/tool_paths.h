// Names and buffer sizes of the per-model files the settings tool works on.
#pragma once

#include <cstddef>

/// Path buffers of the tool: at most 1024 characters and the NUL.
inline constexpr std::size_t kPathBufSize = 1025;
/// Buffer of an error detail "<switch> <value>": at most 1024 characters.
inline constexpr std::size_t kDetailBufSize = 1025;

/// File names inside "<root>/<model>/inf/", "%s" standing for the model name.
inline constexpr const char* kFuncFileFormat = "zv%sfunc";
inline constexpr const char* kRcFileFormat = "zv%src";

/// The switch that names another resource file.
inline constexpr const char* kRcFileSwitch = "-rcfile";
