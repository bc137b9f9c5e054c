// Blank page skipping: with "ZVSkipBlank" "ON", a page whose raster is all
// white (every byte 0xFF) gets neither page header nor line data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "job_settings.h"
#include "print_func_table.h"

/// True when every byte of the raster is 0xFF and it holds at least 4 bytes.
bool IsRasterBlank(std::span<const std::uint8_t> raster);

/// True when "ZVSkipBlank" is "ON": blank pages are to be looked for.
bool SkipBlankPages();

/// The all-white scan of a page raster that is seen band by band.
class BlankScan {
 public:
  /// Looks at the next bytes of the page (nothing more once one was not white).
  void Add(std::span<const std::uint8_t> band);
  /// Bytes seen so far.
  std::size_t Size() const { return size_; }
  /// True while every byte seen is 0xFF.
  bool AllWhite() const { return allWhite_; }

 private:
  std::size_t size_ = 0;
  bool allWhite_ = true;
};

/// 1 when the page the scan has seen whole (nImageHeight x nLineBytes bytes)
/// is blank and is to be skipped (bit 0 of wFlags set), 0 otherwise (bit 0
/// cleared, unless the setting has no value).
std::int16_t CheckBlankPage(const JobSettings* pSettings, PageInfo* pInfo, const BlankScan& scan);

/// CheckBlankPage for a page whose whole raster is pInfo->band.
std::int16_t CheckBlankPage(const JobSettings* pSettings, PageInfo* pInfo);
