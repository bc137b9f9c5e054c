// Per-model files: where each printer model's files lie under the printers
// root.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Layout: <root>/<model>/inf/<file>
// ---------------------------------------------------------------------------

/// Root of the per-model directories: $OSTREL_PRINTERS_DIR when set and not
/// empty, else the build's root (by default "/opt/ostrel/Printers").
const char* PrintersRoot();

/// The files of a model's directory.
enum class ModelFile : int {
  kFuncFile = 0,        ///< the function list: items and ranges the model offers
  kRcFile = 1,          ///< the resource file: the printer's current settings
  kPaperInf = 2,        ///< raster size of each paper size
  kImagingArea = 3,     ///< printable area of each paper size, points
  kPaperDimension = 4,  ///< width and height of each paper size, points
};

/// File names by ModelFile; "%s" stands for the model name.
inline constexpr const char* kModelFileNames[] = {"zv%sfunc", "zv%src", "paperinf", "ImagingArea",
                                                  "PaperDimension"};
static_assert(std::size(kModelFileNames) == 5);

/// "<root>/<model>/inf", the model's directory.
std::string ModelInfDir(std::string_view root, std::string_view model);

/// "<root>/<model>/inf/<file>". The model name is taken as it is: callers
/// that take it from outside check it first.
std::string ModelFilePath(std::string_view root, std::string_view model, ModelFile file);

/// ModelFilePath under PrintersRoot(), into pszBuf of nSize bytes. False, and
/// pszBuf untouched, when the path does not fit.
bool BuildModelPath(char* pszBuf, std::size_t nSize, const char* pszModel, ModelFile file);
