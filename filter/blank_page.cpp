// Blank page skipping.
#include "blank_page.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "zvfiletool.h"

namespace {

// True when every byte is 0xFF. Whole words first, eight bytes at a time; the
// scan stops at the first word that is not all white.
bool AllBytesWhite(std::span<const std::uint8_t> raster) {
  constexpr std::uint64_t kWhite = ~std::uint64_t{0};
  const std::uint8_t* p = raster.data();
  const std::uint8_t* const end = p + raster.size();
  for (; end - p >= 32; p += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    if ((w[0] & w[1] & w[2] & w[3]) != kWhite) return false;
  }
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (w != kWhite) return false;
  }
  for (; p < end; ++p) {
    if (*p != 0xFF) return false;
  }
  return true;
}

}  // namespace

bool IsRasterBlank(std::span<const std::uint8_t> raster) {
  return raster.size() >= 4 && AllBytesWhite(raster);
}

bool SkipBlankPages() {
  const char* pszValue = FindParamValue("ZVSkipBlank", &ProgramRcInfo());
  return pszValue != nullptr && std::string_view(pszValue) == "ON";
}

void BlankScan::Add(std::span<const std::uint8_t> band) {
  size_ += band.size();
  if (allWhite_) allWhite_ = AllBytesWhite(band);
}

std::int16_t CheckBlankPage(const JobSettings* pSettings, PageInfo* pInfo, const BlankScan& scan) {
  const char* pszValue = FindParamValue("ZVSkipBlank", &ProgramRcInfo());
  if (pszValue == nullptr) return 0;
  pInfo->wFlags &= static_cast<std::uint16_t>(~kPageBlankFlag);
  if (std::string_view(pszValue) != "ON") return 0;

  // A page is never blank below 4 bytes, nor before all of it was seen.
  const std::size_t size = static_cast<std::size_t>(pSettings->nImageHeight) *
                           static_cast<std::size_t>(pSettings->nLineBytes);
  if (size < 4 || scan.Size() < size || !scan.AllWhite()) return 0;
  pInfo->wFlags |= kPageBlankFlag;
  return 1;
}

std::int16_t CheckBlankPage(const JobSettings* pSettings, PageInfo* pInfo) {
  const std::size_t size = static_cast<std::size_t>(pSettings->nImageHeight) *
                           static_cast<std::size_t>(pSettings->nLineBytes);
  BlankScan scan;
  if (size <= pInfo->band.size()) scan.Add(pInfo->band.first(size));
  return CheckBlankPage(pSettings, pInfo, scan);
}
