// Entry of the settings tool cavrelo_<model>: the model from the invocation
// name, the function list, the resource file, then listing or changing settings.
#pragma once

#include <string_view>

/// Text in the invocation name that the model name follows.
inline constexpr std::string_view kInvocationPrefix = "cavrelo_";

/// The whole program on the program's settings table. Returns the exit status:
/// 0 listed or rewritten; 1 no model in the invocation name, a file that cannot
/// be opened or rewritten, a resource file another run kept busy for the whole
/// wait, or a model name or path too long; 2 a bad command line; 4 a resource
/// file without a section header given settings to change; 5 an invalid
/// resource file; 11 an item not offered; 12 out of range.
int CavreloMain(int argc, char** argv);
