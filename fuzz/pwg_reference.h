// Independent reference for the fuzz targets: a plain PWG line record decoder,
// a straightforward encoder written from the run rules, and the grey formula
// in 64-bit-significand arithmetic. None of it shares code with the filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace pwgref {

/// Decodes the runs of one record body (after the count byte) into exactly
/// `pixels` pixels of `bpp` bytes. False when a run byte is 0x80, a run
/// overruns the line or the record, or bytes are left over. *pUsed receives
/// the bytes of the body consumed (the record may be followed by others).
inline bool DecodeRuns(std::span<const std::uint8_t> body, std::size_t pixels, std::size_t bpp,
                       std::vector<std::uint8_t>* pLine, std::size_t* pUsed) {
  pLine->clear();
  std::size_t at = 0;
  std::size_t done = 0;
  while (done < pixels) {
    if (at >= body.size()) return false;
    const std::uint8_t run = body[at++];
    if (run == 0x80) return false;
    if (run < 0x80) {
      const std::size_t n = run + 1u;
      if (done + n > pixels || at + bpp > body.size()) return false;
      for (std::size_t k = 0; k < n; ++k) pLine->insert(pLine->end(), &body[at], &body[at] + bpp);
      at += bpp;
      done += n;
    } else {
      const std::size_t n = 257u - run;
      if (done + n > pixels || at + n * bpp > body.size()) return false;
      pLine->insert(pLine->end(), &body[at], &body[at] + n * bpp);
      at += n * bpp;
      done += n;
    }
  }
  *pUsed = at;
  return true;
}

/// The record of one line, run by run as the format's rules put it: a lone
/// last pixel is 0x00 + pixel; a pixel equal to its successor starts a repeat
/// run (up to 128); otherwise a literal run stops before the first pixel that
/// equals its successor, at 128 pixels, or at the end of the line.
inline std::vector<std::uint8_t> EncodeReference(const std::uint8_t* line, std::size_t pixels,
                                                 std::size_t bpp, std::uint8_t countByte) {
  auto px = [&](std::size_t i) { return line + i * bpp; };
  auto eq = [&](std::size_t a, std::size_t b) { return std::memcmp(px(a), px(b), bpp) == 0; };
  std::vector<std::uint8_t> out{countByte};
  std::size_t i = 0;
  while (i < pixels) {
    if (i == pixels - 1) {
      out.push_back(0x00);
      out.insert(out.end(), px(i), px(i) + bpp);
      break;
    }
    std::size_t n = 1;
    if (eq(i, i + 1)) {
      while (n < 128 && i + n < pixels && eq(i, i + n)) ++n;
      out.push_back(static_cast<std::uint8_t>(n - 1));
      out.insert(out.end(), px(i), px(i) + bpp);
    } else {
      while (n < 128 && i + n < pixels && !(i + n + 1 < pixels && eq(i + n, i + n + 1))) ++n;
      out.push_back(static_cast<std::uint8_t>(257 - n));
      out.insert(out.end(), px(i), px(i) + n * bpp);
    }
    i += n;
  }
  return out;
}

/// Grey value of an RGB pixel: 0.30 R + 0.59 G + 0.11 B with the double
/// weights, summed blue, green, red in 64-bit-significand arithmetic (exact
/// for every colour), truncated.
inline std::uint8_t GreyOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  long double sum = static_cast<long double>(0.11) * b;
  sum += static_cast<long double>(0.59) * g;
  sum += static_cast<long double>(0.30) * r;
  return static_cast<std::uint8_t>(sum);
}

/// The emitted line of raster row `row`: reversed pixel order on a back side,
/// grey bytes on a grey page.
inline std::vector<std::uint8_t> EmittedLine(const std::uint8_t* row, std::size_t width,
                                             bool grey, bool backSide) {
  std::vector<std::uint8_t> line;
  for (std::size_t j = 0; j < width; ++j) {
    const std::uint8_t* p = row + 3 * (backSide ? width - 1 - j : j);
    if (grey) {
      line.push_back(GreyOf(p[0], p[1], p[2]));
    } else {
      line.insert(line.end(), p, p + 3);
    }
  }
  return line;
}

}  // namespace pwgref
