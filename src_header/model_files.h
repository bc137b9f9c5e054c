// Per-model files: where each printer model's files lie under the printers
// root, and the one reader of its paper files that every program shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>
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

// ---------------------------------------------------------------------------
// Paper files
//
// paperinf: white-space separated words, line ends included: four header
// words, then per paper size a name word ("A4:", text after the colon
// ignored) and two integers, the raster width and height.
//
// ImagingArea, PaperDimension: one paper size a line, "A4: 10 20 585 822";
// the first line that starts with the name and a colon counts.
//
// Numbers are decimal with an optional sign, saturated to 32 bits; readers
// keep their low 16 bits.
// ---------------------------------------------------------------------------

/// How looking a paper size up in a paper file ended.
enum class PaperLookup {
  kFound,      ///< the size's entry or line was read whole
  kNotFound,   ///< the file ends without naming the size
  kMalformed,  ///< paperinf: the header or an entry before the match cannot be
               ///< read (also an empty file); paper lines: the matching line lacks
               ///< a number
};

/// Longest words; a longer word makes its entry or line malformed, it is never cut.
inline constexpr std::size_t kPaperInfHeaderWordMax = 63;
inline constexpr std::size_t kPaperInfNameMax = 1024;
inline constexpr std::size_t kPaperLineNameMax = 255;

/// The four words that open a paperinf file; the third may read "<n>dpi".
using PaperInfHeader = std::array<std::string, 4>;

/// Raster of one paper size in a paperinf entry, the low 16 bits of each number.
struct RasterSize {
  std::int16_t width = 0;   ///< pixels
  std::int16_t height = 0;  ///< lines
};

/// Reads the four header words of the paperinf text at pFile's position.
/// False when the text ends first or a word is too long.
bool ReadPaperInfHeader(std::FILE* pFile, PaperInfHeader* pHeader);

/// Looks paper up in the paperinf text from pFile's position (its start):
/// header, then entries up to the first whose name word is paper and a colon.
/// Reads nothing after that entry. *pSize is set only for kFound.
PaperLookup FindPaperInf(std::FILE* pFile, std::string_view paper, RasterSize* pSize);

/// Looks paper up in the lines of an ImagingArea or PaperDimension file from
/// pFile's position and reads values.size() integers after the matching
/// line's name word into values (low 16 bits). values holds the numbers only
/// for kFound.
PaperLookup FindPaperLine(std::FILE* pFile, std::string_view paper, std::span<std::int16_t> values);
