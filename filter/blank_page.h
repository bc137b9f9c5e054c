// Blank page skipping: with "ZVSkipBlank" "ON", a page whose raster is all
// white (every byte 0xFF) gets neither page header nor line data.
#pragma once

#include <cstdint>
#include <span>

#include "job_driver.h"
#include "job_settings.h"

/// True when every byte of the raster is 0xFF and it holds at least 4 bytes.
bool IsRasterBlank(std::span<const std::uint8_t> raster);

/// 1 when the page in the band buffer is blank and is to be skipped (bit 0 of
/// wFlags set), 0 otherwise (bit 0 cleared, unless the setting has no value).
std::int16_t CheckBlankPage(const JobSettings* pSettings, PageInfo* pInfo);
