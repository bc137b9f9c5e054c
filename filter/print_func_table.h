// The contract between the job driver and the job hooks: the per-job page
// state every hook gets, and the table of the five hooks.
#pragma once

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

/// A hook's status is 0 for success; the driver looks at its low 16 bits.
using JobHook = int (*)(const JobSettings*, PageInfo*);
using EndJobHook = int (*)(PageInfo*);

/// The five hooks of a job, called by RunJob in a fixed order: StartJob at
/// the first page copy; StartPage, OutputRaster and EndPage for each page copy
/// (EndPage also for a copy that had no raster); EndJob once at the end,
/// also after a failed page or a SIGTERM.
struct PrintFuncTable {
  JobHook StartJob = nullptr;
  EndJobHook EndJob = nullptr;
  JobHook StartPage = nullptr;
  JobHook EndPage = nullptr;
  JobHook OutputRaster = nullptr;
};
