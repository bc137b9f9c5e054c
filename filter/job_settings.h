// Entry of the filter: the command line, the job settings taken from the
// resource file, and the raster and paper sizes of the selected paper.
#pragma once

#include <cstdint>

#include "zvfiletool.h"

#include <memory>

#include "io.h"

/// Silent statuses of the paper files: a malformed matching line.
inline constexpr int kStatusBadImagingArea = 13;
inline constexpr int kStatusBadPaperDimension = 14;
/// Status of a raster size the filter cannot hold (negative, or too large).
inline constexpr int kStatusBadRasterSize = 6;

/// The job's settings, filled once at start and only read afterwards.
struct JobSettings {
  InputStream* pInput = nullptr;          ///< PPM pages (not owned)
  const char* pszPaperInfPath = nullptr;  ///< value of -pi (points into argv)
  const char* pszRcPath = nullptr;        ///< value of -rc (points into argv)
  std::int16_t nMediaType = 0;
  std::int16_t nResolution = 0;
  std::int16_t nPaperSize = 0;
  std::int16_t nPaperWidth = 0;           ///< points, from PaperDimension
  std::int16_t nPaperHeight = 0;
  std::int16_t nImageWidth = 0;           ///< raster pixels, from paperinf
  std::int16_t nImageHeight = 0;          ///< raster lines, from paperinf
  std::int32_t nLineBytes = 0;            ///< nImageWidth * 3
  std::int16_t nInputSlot = 0;
  std::int16_t nCopies = 0;
  std::int16_t nMonoColor = 0;            ///< 0 mono, 1 full colour, 2 auto
  std::int16_t nCollate = 0;
  std::int16_t nColorMatching = 0;
  std::int16_t nEnhanceBlkPrt = 0;
  std::int16_t nImproveOutput = 0;
  std::int16_t nBrightness = 0;
  std::int16_t nContrast = 0;
  std::int16_t nRedKey = 0;
  std::int16_t nGreenKey = 0;
  std::int16_t nBlueKey = 0;
  std::int16_t nDuplex = 0;               ///< 0 off, 1 short edge, 2 long edge
  std::int16_t nTonerSave = 0;
  std::int16_t nGray = 0;

  std::unique_ptr<InputStream> ownedInput;  ///< the input file's stream, when one is named
};

/// Reads -pi, -rc and the optional input file. 0, 1 (input not opened) or 2.
/// pInput points to the named file's stream (owned by ownedInput) or to
/// standard input.
int ParseCommandLine(int argc, char** argv, JobSettings* pSettings);

/// Reads the resource file into the program's table, then FillJobSettings.
int LoadJobSettings(JobSettings* pSettings);

/// Copies the table's values, reads paperinf and the paper files, sets nLineBytes.
int FillJobSettings(const RcInfo* pRcInfo, JobSettings* pSettings);

/// Looks the selected paper up in the paperinf file: 0, 1, 6 or 7.
int ReadPaperInf(const char* pszPath, JobSettings* pSettings);

/// Reads the model's ImagingArea and PaperDimension files: 0, 1, 7, 13 or 14.
int ReadPaperFiles(JobSettings* pSettings, const RcInfo* pRcInfo);

/// The whole program: entry sequence and job. Returns the exit status.
int RasterFilterMain(int argc, char** argv);
