// PPM page header reader: consumes one "P6" header from the page stream and
// leaves the stream at the first raster byte.
#pragma once

#include <cstdint>

#include "io.h"

/// Longest header token the reader keeps; a longer one makes the header malformed.
inline constexpr int kPpmTokenMax = 70;

/// The numbers of the last header read (not used to size anything).
struct PpmHeader {
  std::int32_t nWidth = 0;
  std::int32_t nHeight = 0;
  std::int32_t nMaxValue = 0;
};

/// Reads one page header character by character. 0 read (the stream stands at
/// the first raster byte), 1 input ended before its first character, -1
/// malformed or ended inside the header. pHeader, when given, receives the numbers.
int ReadPpmHeader(InputStream* pInput, PpmHeader* pHeader = nullptr);
