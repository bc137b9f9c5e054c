// PWG raster line encoder: one line into one line record, RGB to grey, and the
// page layer that merges identical lines and turns back sides by 180 degrees.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

// Line record (PWG line data, one line or up to 256 identical lines):
//
//   +-------+-------+----------------+-------+----------------+-- ... --+
//   | count | run 1 | run 1 pixel(s) | run 2 | run 2 pixel(s) |   ...   |
//   +-------+-------+----------------+-------+----------------+-- ... --+
//     lines - 1 (0x00..0xFF = 1..256)        runs cover exactly the width
//
//   run byte    run                                 pixel data that follows
//   0x00..0x7F  n equal pixels,    byte = n - 1     the pixel once
//   0x81..0xFF  n literal pixels,  byte = 257 - n   the n pixels, in order
//   0x80        never written
//
// A pixel is 3 bytes (red, green, blue) on colour pages and 1 byte on grey
// pages. A lone last pixel, or a literal run of one pixel, is 0x00 + pixel.

/// Allocator of the encoder's byte buffers: bytes it adds are left
/// uninitialised, so a buffer's memory is only touched as records are written.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};

/// A byte buffer of the encoder.
using EncoderBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

/// Encoder state of one page: the line geometry and the reusable output buffer.
struct LineEncoder {
  std::int32_t nBytesPerLine = 0;   ///< bytes of one input line (width * nBytesPerPixel)
  std::int32_t nLineCount = 0;      ///< lines the next record stands for (1..256)
  std::int32_t nBytesPerPixel = 0;  ///< 3 (colour) or 1 (grey)
  EncoderBuffer outBuf;             ///< pOutBuf: holds the last record written by EncodeLine
  std::uint32_t nOutBufSize = 0;    ///< usable size of outBuf, 0 before the first line
};

/// Encodes the line pLine (nBytesPerLine bytes) into outBuf as one record
/// whose first byte is nLineCount - 1. Grows outBuf to max(2 * nBytesPerLine,
/// 65536) bytes when it is smaller. Returns the record length, or -1 when the
/// buffer cannot be obtained (outBuf and nOutBufSize are then unchanged).
int EncodeLine(LineEncoder* pEncoder, const std::uint8_t* pLine);

/// Converts nPixels RGB pixels (3 bytes each) to grey bytes: the exact sum
/// 0.30 R + 0.59 G + 0.11 B with the double weights, truncated. nPixels <= 0
/// converts nothing.
void RgbToGray(std::uint8_t* pGray, const std::uint8_t* pRgb, int nPixels);

/// Receives the finished line records of a page, one call per record.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  /// Writes one whole record; false when the write failed (encoding stops).
  virtual bool PutRecord(std::span<const std::uint8_t> record) = 0;
};

/// Outcome of encoding a page's lines.
enum class EncodeResult { kOk, kWriteFailed, kNoMemory };

/// Encodes the rows of one page into line records as they arrive, band by
/// band: identical lines merged (up to 256 per record), converted to grey when
/// `grey`, turned by 180 degrees when `backSide`. The bands of a back side
/// come bottom band first, and the rows of each band are taken last to first.
/// Every buffer of the page is sized when the encoder is made; the encoder
/// holds no row of the page between bands.
class PageEncoder {
 public:
  PageEncoder(int width, bool grey, bool backSide, RecordSink& sink);
  PageEncoder(const PageEncoder&) = delete;
  PageEncoder& operator=(const PageEncoder&) = delete;

  /// kOk while the page goes on; kNoMemory when the buffers could not be
  /// had, kWriteFailed after a failed write. Once not kOk, nothing more is
  /// written.
  EncodeResult Status() const { return status_; }
  /// Encodes `rows` whole rows of width * 3 RGB bytes from band. *pCurrentRow,
  /// when given, points to the band row being encoded.
  EncodeResult Put(std::span<const std::uint8_t> band, int rows,
                   const std::uint8_t** pCurrentRow = nullptr);
  /// Writes the record still pending: the page's line records are complete.
  EncodeResult Finish();

 private:
  bool PutPending();
  bool MergeIntoPending();

  RecordSink& sink_;
  std::size_t width_;
  std::size_t rowBytes_;
  bool grey_;
  bool backSide_;
  EncodeResult status_ = EncodeResult::kOk;
  LineEncoder encoder_;
  EncoderBuffer store_;  ///< the pending record, same size as encoder_.outBuf
  EncoderBuffer reversedLine_;
  EncoderBuffer greyLine_;
  bool pending_ = false;
  std::size_t pendingLen_ = 0;
};

/// Encodes a whole page raster of `height` rows of width * 3 RGB bytes (row 0
/// first) with a PageEncoder, as one band. Stops at the first failed write
/// (kWriteFailed) or when no memory is left for the line buffers (kNoMemory);
/// nothing is written in that case.
EncodeResult EncodePageLines(std::span<const std::uint8_t> raster, int width,
                             int height, bool grey, bool backSide,
                             RecordSink& sink,
                             const std::uint8_t** pCurrentRow = nullptr);
