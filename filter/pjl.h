// PJL job framing: the job header that carries the print settings and enters
// the PWG raster language, the trailer after the last page, and WriteOutput.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "job_settings.h"

/// Environment lookup with getenv's contract: the value of the named
/// variable, or nullptr when it is not set. Tests inject their own.
using EnvLookup = std::function<const char*(const char* pszName)>;

/// One row of a code-to-name table: an inner code and the PJL value written for it.
struct PjlName {
  std::int16_t nCode;
  const char* pszName;
};

/// PJL paper names by PageSize inner code; codes not listed give kDefaultPaperName.
inline constexpr std::array<PjlName, 26> kPaperNames = {{
    {1, "LETTER"},  // same as the default, listed for completeness
    {5, "LEGAL"},
    {7, "EXECUTIVE"},
    {9, "A4"},
    {11, "A5"},
    {13, "B5"},
    {14, "FOLIO"},
    {20, "COM10"},
    {27, "DL"},
    {28, "C5"},
    {34, "JISB5"},
    {35, "B6"},  // ISO B6: no PageSize item carries this code
    {37, "MONARCH"},
    {43, "POSTCARD"},
    {61, "A5L"},
    {69, "JISB6"},
    {70, "A6"},
    {73, "JENVCHOU3"},
    {74, "A4SHORT"},
    {75, "ROC16K"},
    {76, "SIXTEENK184X260"},
    {77, "SIXTEENK195X270"},
    {78, "MEXICANLEGAL"},
    {79, "INDIALEGAL"},
    {91, "ENVYOU4"},
    {261, "P3X5"},
}};
inline constexpr const char* kDefaultPaperName = "LETTER";

/// PJL media names by MediaType inner code; codes not listed give kDefaultMediaName.
inline constexpr std::array<PjlName, 13> kMediaNames = {{
    {0, "REGULAR"},
    {1, "THIN"},
    {2, "THICK"},
    {3, "THICK2"},
    {4, "REGULAR"},  // no MediaType item carries this code
    {5, "RECYCLED"},
    {6, "BOND"},
    {7, "ENVELOPES"},
    {8, "ENVTHIN"},
    {9, "ENVTHICK"},
    {10, "POSTCARD"},
    {11, "LABEL"},
    {12, "GLOSSY"},
}};
inline constexpr const char* kDefaultMediaName = "REGULAR";

/// PJL source trays by InputSlot inner code. A null name means manual feed
/// (no SOURCETRAY line); codes not listed are treated as code 0.
inline constexpr std::array<PjlName, 8> kInputSlotNames = {{
    {0, "AUTO"},
    {1, "TRAY1"},
    {2, "TRAY2"},
    {3, "TRAY3"},
    {4, "TRAY4"},
    {5, "TRAY5"},
    {6, "MPTRAY"},
    {7, nullptr},  // Manual
}};

/// Highest ZVREDVAL number; larger numbers are clamped to it.
inline constexpr int kSpecialRedMax = 168;

/// Entry i of the special-red table: two bytes stepping from 0xFF down to 0x9F
/// in steps of 8, the higher byte by i mod 13 and the lower byte by i div 13.
constexpr std::uint32_t SpecialRedEntry(int nIndex) {
  const auto high = static_cast<std::uint32_t>(255 - 8 * (nIndex % 13));
  const auto low = static_cast<std::uint32_t>(255 - 8 * (nIndex / 13));
  return high * 256 + low;
}

/// The SPECIALRED values for the numbers 0 to kSpecialRedMax.
inline constexpr std::array<std::uint32_t, kSpecialRedMax + 1> kSpecialRedTable = [] {
  std::array<std::uint32_t, kSpecialRedMax + 1> table{};
  for (int i = 0; i <= kSpecialRedMax; ++i) table[static_cast<std::size_t>(i)] = SpecialRedEntry(i);
  return table;
}();

static_assert(kSpecialRedTable.size() == 169);
static_assert(kSpecialRedTable[0] == 0x00FFFF);
static_assert(kSpecialRedTable[1] == 0x00F7FF);
static_assert(kSpecialRedTable[12] == 0x009FFF);
static_assert(kSpecialRedTable[13] == 0x00FFF7);
static_assert(kSpecialRedTable[14] == 0x00F7F7);
static_assert(kSpecialRedTable[168] == 0x009F9F);

/// The job header bytes for the settings and the environment seen through env
/// (PASSWORD, OWNER, TITLE, ZVREDVAL, OUTPUTTRAY). Never fails.
std::string BuildPjlHeader(const JobSettings& settings, const EnvLookup& env);

/// The job trailer bytes; TITLE from env adds the EOJ line. Never fails.
std::string BuildPjlTrailer(const EnvLookup& env);

/// Appends nCount bytes to the buffered standard output as one write, without
/// flushing it. A count of 0 writes nothing. 1 on success, 0 when the write
/// failed or nCount is negative.
int WriteOutput(const void* pBytes, int nCount);

/// Writes the job header for *pSettings and the process environment through
/// WriteOutput. Always 0: a failed write is not acted on.
int WritePjlHeader(const JobSettings* pSettings);

/// Writes the job trailer for the process environment through WriteOutput.
/// Always 0: a failed write is not acted on.
int WritePjlTrailer();
