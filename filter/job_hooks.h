// The printer model's job hooks, installed in PrintFuncTable: the PJL
// framing of the job, the page files with their PWG page headers, and the
// encoded raster lines of each page copy.
#pragma once

#include "job_settings.h"
#include "print_func_table.h"

/// Writes the PJL job header and resets the page sequence. Always 0.
int StartJob(const JobSettings* pSettings, PageInfo* pInfo);
/// Copies out the last page files, then writes the PJL trailer. Always 0.
int EndJob(PageInfo* pInfo);
/// Opens the page copy's page file and writes "RaS2" (first page file) and
/// the page header into it. The previous page file is copied out once the
/// page copy's raster has been read whole (here, or in OutputRaster).
/// 0, or 1 when the page file cannot be created (message printed).
int StartPage(const JobSettings* pSettings, PageInfo* pInfo);
/// Nothing to do at the end of a page copy. Always 0.
int EndPage(const JobSettings* pSettings, PageInfo* pInfo);
/// Encodes the page copy's lines, band by band (pInfo->band, then the bands
/// of pInfo->pBands), into its page file and completes the file; a blank page
/// that is to be skipped loses its page header instead and counts as no side.
/// 0, or 1 when the page could not be written whole or its raster could not
/// be read (page file discarded, message printed).
int OutputRaster(const JobSettings* pSettings, PageInfo* pInfo);
