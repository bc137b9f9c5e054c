// PWG raster line encoder: run selection, grey conversion and line merging.
// The layout of a line record is drawn in pwg_encoder.h.
#include "pwg_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::size_t kMinOutBufSize = 65536;
constexpr std::size_t kMaxRunPixels = 128;

// ---------------------------------------------------------------------------
// Runs. A line is searched a machine word at a time: pixels i..j-1 are all
// equal exactly when every byte from pixel i up to pixel j-1 equals the byte
// one pixel further on, so the end of a repeat run is the first byte that
// differs from its neighbour one pixel to the right. That holds for any pixel
// size and lets eight bytes be compared per step.

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Pixel policies: Size is the pixel's byte count; FirstEqualPair(line, from,
// to, n) is the first j in [from, to) whose pixel equals pixel j + 1, or `to`
// (to <= n - 1 for a line of n pixels). Colour and grey pixels get fixed sizes
// so that the compiler sees constants, and compare whole words where the line
// has the bytes for them.
struct GreyPixel {
  static constexpr std::size_t Size() { return 1; }
  static std::size_t FirstEqualPair(const std::uint8_t* p, std::size_t from, std::size_t to,
                                    std::size_t) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    std::size_t j = from;
    for (; j + 8 <= to; j += 8) {
      // A zero byte in diff is a pixel equal to its successor; the lowest
      // flagged byte is always a true zero.
      const std::uint64_t diff = Load64(p + j) ^ Load64(p + j + 1);
      const std::uint64_t zeros = (diff - kOnes) & ~diff & kHighs;
      if (zeros != 0) {
        if constexpr (std::endian::native == std::endian::little) {
          return j + static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
        } else {
          break;  // the byte order makes the lowest flag the last byte: go byte by byte
        }
      }
    }
    for (; j < to; ++j) {
      if (p[j] == p[j + 1]) return j;
    }
    return to;
  }
};

struct RgbPixel {
  static constexpr std::size_t Size() { return 3; }
  static std::size_t FirstEqualPair(const std::uint8_t* p, std::size_t from, std::size_t to,
                                    std::size_t n) {
    // Bytes 0..2 of pixel j against bytes 3..5, one 4-byte load each with the
    // fourth byte masked off, while pixel j + 2 holds the byte read past.
    constexpr std::uint32_t kPixelMask =
        std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
    const std::size_t wordEnd = std::min(to, n - 2);
    std::size_t j = from;
    for (; j < wordEnd; ++j) {
      if (((Load32(p + 3 * j) ^ Load32(p + 3 * j + 3)) & kPixelMask) == 0) return j;
    }
    for (; j < to; ++j) {
      if (std::memcmp(p + 3 * j, p + 3 * j + 3, 3) == 0) return j;
    }
    return to;
  }
};

struct AnyPixel {
  std::size_t size;
  std::size_t Size() const { return size; }
  std::size_t FirstEqualPair(const std::uint8_t* p, std::size_t from, std::size_t to,
                             std::size_t) const {
    for (std::size_t j = from; j < to; ++j) {
      if (std::memcmp(p + j * size, p + (j + 1) * size, size) == 0) return j;
    }
    return to;
  }
};

// Index of the first byte k in [from, to) with p[k] != p[k + bpp]; `to` when
// there is none. Reads p[from .. to + bpp).
inline std::size_t FirstShiftedMismatch(const std::uint8_t* p, std::size_t bpp, std::size_t from,
                                        std::size_t to) {
  std::size_t k = from;
  for (; k + 8 <= to; k += 8) {
    const std::uint64_t diff = Load64(p + k) ^ Load64(p + k + bpp);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return k + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
      } else {
        return k + static_cast<std::size_t>(std::countl_zero(diff)) / 8;
      }
    }
  }
  for (; k < to; ++k) {
    if (p[k] != p[k + bpp]) return k;
  }
  return to;
}

// Repeat run: n equal pixels (2..128), run byte n - 1, then the pixel once.
inline std::uint8_t* PutRepeatRun(std::uint8_t* out, const std::uint8_t* pixel,
                                  std::size_t n, std::size_t bpp) {
  *out++ = static_cast<std::uint8_t>(n - 1);
  std::memcpy(out, pixel, bpp);
  return out + bpp;
}

// Literal run: n pixels (1..128) one by one, run byte 257 - n (0x00 for a
// single pixel), then the n pixels.
inline std::uint8_t* PutLiteralRun(std::uint8_t* out, const std::uint8_t* first,
                                   std::size_t n, std::size_t bpp) {
  *out++ = static_cast<std::uint8_t>(257 - n);
  std::memcpy(out, first, n * bpp);
  return out + n * bpp;
}

// Emits the runs of the n pixels of line; returns the end of the output.
template <class Pixel>
std::uint8_t* EncodeRuns(const Pixel px, const std::uint8_t* line, std::size_t n,
                         std::uint8_t* out) {
  const std::size_t bpp = px.Size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t* start = line + i * bpp;
    if (i + 1 == n) {  // a lone last pixel
      return PutLiteralRun(out, start, 1, bpp);
    }
    const std::size_t limit = std::min(n, i + kMaxRunPixels);
    std::size_t j;
    if (std::memcmp(start, start + bpp, bpp) == 0) {
      // Pixel i and every following pixel equal to it: up to the first byte
      // that differs from its neighbour one pixel on.
      j = FirstShiftedMismatch(line, bpp, i * bpp, (limit - 1) * bpp) / bpp + 1;
      out = PutRepeatRun(out, start, j - i, bpp);
    } else {
      // Pixel i and the pixels after it, up to the first one that equals its
      // successor; the last pixel of the line has none and always joins.
      j = px.FirstEqualPair(line, i + 1, std::min(limit, n - 1), n);
      if (j == n - 1 && j < limit) ++j;
      out = PutLiteralRun(out, start, j - i, bpp);
    }
    i = j;
  }
  return out;
}

// Grows the output buffer to max(2 * nBytesPerLine, 65536) bytes when it is
// smaller; false (buffer untouched) when that memory cannot be had.
bool EnsureOutBuf(LineEncoder* pEncoder) {
  const std::size_t lineBytes = static_cast<std::size_t>(std::max(pEncoder->nBytesPerLine, 0));
  const std::size_t required = std::max(2 * lineBytes, kMinOutBufSize);
  if (pEncoder->nOutBufSize >= required) return true;
  if (required > std::numeric_limits<std::uint32_t>::max()) return false;
  try {
    EncoderBuffer bigger(required);
    pEncoder->outBuf.swap(bigger);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  pEncoder->nOutBufSize = static_cast<std::uint32_t>(required);
  return true;
}

// ---------------------------------------------------------------------------
// Grey conversion. The double weights nearest 0.30, 0.59 and 0.11 are binary
// fractions with at most 56 fraction bits, so c * weight * 2^56 is an integer
// for every channel value c. The three products of a pixel add up to less
// than 255 * 2^56 < 2^64, so their uint64 sum is the exact weighted sum
// scaled by 2^56, and its top byte is the truncated grey value.

constexpr int kGreyShift = 56;
constexpr std::uint64_t kRedWeight = 21617278211378380;    // 0.30 * 2^56
constexpr std::uint64_t kGreenWeight = 42513980482377480;  // 0.59 * 2^56
constexpr std::uint64_t kBlueWeight = 7926335344172073;    // 0.11 * 2^56
static_assert(kRedWeight + kGreenWeight + kBlueWeight == (std::uint64_t{1} << kGreyShift) - 3,
              "the three weights add up to 1 - 3 * 2^-56");
static_assert(kRedWeight + kGreenWeight + kBlueWeight <=
                  std::numeric_limits<std::uint64_t>::max() / 255,
              "the sum for white fits in 64 bits");

using WeightTable = std::array<std::uint64_t, 256>;

constexpr WeightTable MakeWeightTable(std::uint64_t weight) {
  WeightTable table{};
  for (std::uint64_t c = 0; c < 256; ++c) table[c] = c * weight;
  return table;
}

constexpr WeightTable kRedTable = MakeWeightTable(kRedWeight);
constexpr WeightTable kGreenTable = MakeWeightTable(kGreenWeight);
constexpr WeightTable kBlueTable = MakeWeightTable(kBlueWeight);

// The grey value of one RGB pixel: the top byte of the scaled exact sum.
constexpr std::uint8_t GreyOf(const std::uint8_t* pRgb) {
  return static_cast<std::uint8_t>(
      (kRedTable[pRgb[0]] + kGreenTable[pRgb[1]] + kBlueTable[pRgb[2]]) >> kGreyShift);
}

// Copies a row of width RGB pixels into dst with the pixels in reverse order.
void ReverseRgbRow(std::uint8_t* dst, const std::uint8_t* src, std::size_t width) {
  const std::uint8_t* from = src + 3 * width;
  for (std::size_t j = 0; j < width; ++j) {
    from -= 3;
    std::memcpy(dst + 3 * j, from, 3);
  }
}

}  // namespace

int EncodeLine(LineEncoder* pEncoder, const std::uint8_t* pLine) {
  assert(pEncoder != nullptr && pEncoder->nBytesPerPixel > 0 && pEncoder->nBytesPerLine >= 0);
  if (!EnsureOutBuf(pEncoder)) return -1;

  std::uint8_t* const begin = pEncoder->outBuf.data();
  std::uint8_t* out = begin;
  *out++ = static_cast<std::uint8_t>(pEncoder->nLineCount - 1);

  const std::size_t bpp = static_cast<std::size_t>(pEncoder->nBytesPerPixel);
  const std::size_t n = static_cast<std::size_t>(pEncoder->nBytesPerLine) / bpp;
  switch (bpp) {
    case 1:
      out = EncodeRuns(GreyPixel{}, pLine, n, out);
      break;
    case 3:
      out = EncodeRuns(RgbPixel{}, pLine, n, out);
      break;
    default:
      out = EncodeRuns(AnyPixel{bpp}, pLine, n, out);
      break;
  }
  // The worst line costs 8/3 bytes per 3-byte pixel (a lone pixel, then a
  // pair), well inside twice the line.
  assert(static_cast<std::size_t>(out - begin) <= pEncoder->nOutBufSize);
  return static_cast<int>(out - begin);
}

void RgbToGray(std::uint8_t* pGray, const std::uint8_t* pRgb, int nPixels) {
  // Pages are mostly white paper: eight white pixels (24 bytes of 0xFF) at a
  // time take one test and one store.
  constexpr std::uint8_t kWhitePixel[3] = {0xFF, 0xFF, 0xFF};
  constexpr std::uint8_t kWhiteGrey = GreyOf(kWhitePixel);
  constexpr std::uint64_t kWhite = ~std::uint64_t{0};
  int k = 0;
  for (; k + 8 <= nPixels; k += 8, pRgb += 24) {
    if ((Load64(pRgb) & Load64(pRgb + 8) & Load64(pRgb + 16)) == kWhite) {
      std::memset(pGray + k, kWhiteGrey, 8);
      continue;
    }
    for (int i = 0; i < 8; ++i) pGray[k + i] = GreyOf(pRgb + 3 * i);
  }
  for (; k < nPixels; ++k, pRgb += 3) pGray[k] = GreyOf(pRgb);
}

PageEncoder::PageEncoder(int width, bool grey, bool backSide, RecordSink& sink)
    : sink_(sink),
      width_(static_cast<std::size_t>(width)),
      rowBytes_(3 * static_cast<std::size_t>(width)),
      grey_(grey),
      backSide_(backSide) {
  assert(width >= 0 && width <= std::numeric_limits<std::int32_t>::max() / 3);
  encoder_.nBytesPerPixel = grey ? 1 : 3;
  encoder_.nBytesPerLine = grey ? width : 3 * width;

  // Every buffer of the page is sized here, once: the record being built
  // (encoder_.outBuf), the pending record (store_, same size, so the two can
  // trade places), and the turned and grey lines when the page needs them.
  if (!EnsureOutBuf(&encoder_)) {
    status_ = EncodeResult::kNoMemory;
    return;
  }
  try {
    store_.resize(encoder_.nOutBufSize);
    if (backSide) reversedLine_.resize(rowBytes_);
    if (grey) greyLine_.resize(width_);
  } catch (const std::bad_alloc&) {
    status_ = EncodeResult::kNoMemory;
  }
}

bool PageEncoder::PutPending() {
  return sink_.PutRecord(std::span<const std::uint8_t>(store_.data(), pendingLen_));
}

// The new line repeats the pending record: count it, and write the record out
// when it has reached 256 lines.
bool PageEncoder::MergeIntoPending() {
  if (store_[0] == 0xFE) {
    store_[0] = 0xFF;
    pending_ = false;
    return PutPending();
  }
  ++store_[0];
  return true;
}

EncodeResult PageEncoder::Put(std::span<const std::uint8_t> band, int rows,
                              const std::uint8_t** pCurrentRow) {
  if (status_ != EncodeResult::kOk || rows <= 0) return status_;
  assert(band.size() / static_cast<std::size_t>(rows) >= rowBytes_);
  const std::size_t rowBytes = rowBytes_;
  const int width = static_cast<int>(width_);

  // Rows are compared with the row before in the same band only: the encoder
  // keeps no row across bands, and the first row of a band is merged, if it
  // repeats, in its encoded form.
  const std::uint8_t* previousRow = nullptr;
  for (int k = 0; k < rows; ++k) {
    const std::size_t r = static_cast<std::size_t>(backSide_ ? rows - 1 - k : k);
    const std::uint8_t* row = band.data() + r * rowBytes;
    if (pCurrentRow != nullptr) *pCurrentRow = row;

    // A row equal to the previous one encodes to the record that store_
    // still holds (pending, or just written out at 256 lines): skip the encoding.
    if (previousRow != nullptr && std::memcmp(row, previousRow, rowBytes) == 0) {
      if (pending_) {
        if (!MergeIntoPending()) return status_ = EncodeResult::kWriteFailed;
      } else {
        store_[0] = 0x00;
        pending_ = true;
      }
      continue;
    }
    previousRow = row;

    const std::uint8_t* line = row;
    if (backSide_) {
      ReverseRgbRow(reversedLine_.data(), line, width_);
      line = reversedLine_.data();
    }
    if (grey_) {
      RgbToGray(greyLine_.data(), line, width);
      line = greyLine_.data();
    }
    encoder_.nLineCount = 1;
    const int length = EncodeLine(&encoder_, line);
    if (length < 0) return status_ = EncodeResult::kNoMemory;
    const std::size_t len = static_cast<std::size_t>(length);

    // Lines are compared in their encoded form, so grey lines that differ
    // only in colour merge as well.
    if (pending_ && len == pendingLen_ &&
        std::memcmp(store_.data() + 1, encoder_.outBuf.data() + 1, len - 1) == 0) {
      if (!MergeIntoPending()) return status_ = EncodeResult::kWriteFailed;
      continue;
    }
    if (pending_ && !PutPending()) return status_ = EncodeResult::kWriteFailed;
    store_.swap(encoder_.outBuf);
    pendingLen_ = len;
    pending_ = true;
  }
  return status_;
}

EncodeResult PageEncoder::Finish() {
  if (status_ != EncodeResult::kOk) return status_;
  if (pending_) {
    pending_ = false;
    if (!PutPending()) status_ = EncodeResult::kWriteFailed;
  }
  return status_;
}

EncodeResult EncodePageLines(std::span<const std::uint8_t> raster, int width, int height,
                             bool grey, bool backSide, RecordSink& sink,
                             const std::uint8_t** pCurrentRow) {
  assert(width >= 0 && width <= std::numeric_limits<std::int32_t>::max() / 3);
  if (height <= 0) return EncodeResult::kOk;
  PageEncoder encoder(width, grey, backSide, sink);
  encoder.Put(raster, height, pCurrentRow);
  return encoder.Finish();
}
