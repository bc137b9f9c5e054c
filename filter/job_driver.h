// Job driver: the five job hooks, the per-job page state, the band buffer,
// uncollated copies through a temporary raster file, and SIGTERM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "job_settings.h"

class BandSource;
struct PageSequence;

/// Per-job page state, zeroed at the start of RunJob and passed to every hook.
struct PageInfo {
  const std::uint8_t* pLine = nullptr;  ///< row OutputRaster is encoding
  PageSequence* pSeq = nullptr;         ///< page sequence state (AllocJobState)
  std::uint16_t wFlags = 0;             ///< bit 0: the current page was found blank
  /// The band buffer: the first band of the current page copy's raster, whole
  /// rows of nLineBytes bytes (the whole page when pBands is null); empty when
  /// no buffer is held.
  std::span<const std::uint8_t> band;
  /// Where the page copy's bands after `band` come from; null when `band`
  /// holds the whole page.
  BandSource* pBands = nullptr;
};

/// Bit 0 of wFlags: the page was found blank.
inline constexpr std::uint16_t kPageBlankFlag = 0x0001;

using JobHook = int (*)(const JobSettings*, PageInfo*);
using EndJobHook = int (*)(PageInfo*);

/// The five hooks of a job, called by RunJob in a fixed order.
struct PrintFuncTable {
  JobHook StartJob = nullptr;
  EndJobHook EndJob = nullptr;
  JobHook StartPage = nullptr;
  JobHook EndPage = nullptr;
  JobHook OutputRaster = nullptr;
};

/// Printer model code of the build.
inline constexpr int nPrinterModel = 5;

/// Installs the hooks of model code nModel (3, 4, 5); 1 for any other code.
int SetPrintFuncTable(int nModel = nPrinterModel);
/// Empties all hook slots.
void ClearPrintFuncTable();
/// The installed hooks (tests may replace them after SetPrintFuncTable).
PrintFuncTable& ThePrintFuncTable();

/// Runs the job: 0 when it was written; 1 when no page was found, the printer
/// went away, or a page was lost to a local fault (a page file or the
/// temporary raster file failing, no memory).
std::int16_t RunJob(JobSettings* pSettings);

/// Creates the temporary raster file "<TMPDIR or /tmp>/%08lx%05lx" (time of
/// day), exclusively with mode 0600, writing its path into pszPath. Returns
/// the descriptor, or -1 (also when the path does not fit nSize bytes).
int CreateTempRasterFile(char* pszPath, std::size_t nSize);
