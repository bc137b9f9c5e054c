// Plain reference implementations for tests of the PWG raster output: a strict
// reader of one line record, and the grey value of an RGB pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

/// One decoded line record.
struct PwgRecord {
  int lines = 0;                     ///< lines the record stands for (repeat count + 1)
  std::vector<std::uint8_t> pixels;  ///< the line, width * bpp bytes
  std::size_t size = 0;              ///< bytes the record took
};

/// Decodes the record at the start of data, for a line of width pixels of bpp
/// bytes. Strict: the run byte 0x80, a run that ends past the width, or data
/// that ends inside the record give no record and a reason in *pError.
inline std::optional<PwgRecord> DecodePwgRecord(std::span<const std::uint8_t> data,
                                                std::size_t width, std::size_t bpp,
                                                std::string* pError = nullptr) {
  auto fail = [&](const std::string& why) -> std::optional<PwgRecord> {
    if (pError != nullptr) *pError = why;
    return std::nullopt;
  };
  if (data.empty()) return fail("no repeat count byte");
  PwgRecord record;
  record.lines = data[0] + 1;
  std::size_t pos = 1;
  std::size_t done = 0;
  while (done < width) {
    if (pos >= data.size()) return fail("record ends after " + std::to_string(done) + " pixels");
    const std::uint8_t run = data[pos++];
    if (run == 0x80) return fail("run byte 0x80 at pixel " + std::to_string(done));
    const bool repeat = run < 0x80;
    const std::size_t count = repeat ? run + 1u : 257u - run;
    if (done + count > width) return fail("run past the width at pixel " + std::to_string(done));
    const std::size_t dataBytes = repeat ? bpp : count * bpp;
    if (data.size() - pos < dataBytes) return fail("pixel data ends early");
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t* pixel = data.data() + pos + (repeat ? 0 : k * bpp);
      record.pixels.insert(record.pixels.end(), pixel, pixel + bpp);
    }
    pos += dataBytes;
    done += count;
  }
  record.size = pos;
  return record;
}

/// Grey value of one pixel: 0.30 R + 0.59 G + 0.11 B with the double weights,
/// summed blue, green, red in 64-bit-significand arithmetic (exact for every
/// colour), truncated.
inline std::uint8_t ReferenceGrey(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  static_assert(std::numeric_limits<long double>::digits >= 64,
                "the reference needs a 64-bit significand");
  long double sum = static_cast<long double>(0.11) * b;
  sum += static_cast<long double>(0.59) * g;
  sum += static_cast<long double>(0.30) * r;
  return static_cast<std::uint8_t>(sum);
}
