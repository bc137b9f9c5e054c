// Band sources: one page copy's raster handed to the page hooks in bands of
// whole rows, read from the page input or from the temporary raster file of
// uncollated copies. A band may be the whole page (a page held whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "io.h"

/// Hands out the rows of one page copy in bands, top band first, each read
/// into the same buffer (a band is valid until the next call).
class BandSource {
 public:
  virtual ~BandSource() = default;
  /// The next band: whole rows of the page copy. Empty after the last row,
  /// after a failed read (Failed()) and once a termination is requested.
  virtual std::span<const std::uint8_t> Next() = 0;
  /// True once every byte of the page copy has been taken from where it
  /// comes from (rows after the end of a short input need no reading).
  virtual bool AllRead() const = 0;
  /// True after a read failed (its message printed): the page copy is incomplete.
  virtual bool Failed() const = 0;
};

/// Creates the temporary raster file "<TMPDIR or /tmp>/%08lx%05lx" (time of
/// day), exclusively with mode 0600, writing its path into pszPath. Returns
/// the descriptor, or -1 (also when the path does not fit nSize bytes).
int CreateTempRasterFile(char* pszPath, std::size_t nSize);

/// The temporary raster file of one page's uncollated copies; removed when
/// the object goes away, or by the handler of a fatal signal.
class TempRasterFile {
 public:
  TempRasterFile() = default;
  TempRasterFile(const TempRasterFile&) = delete;
  TempRasterFile& operator=(const TempRasterFile&) = delete;
  ~TempRasterFile() { Remove(); }
  /// Creates the file (see CreateTempRasterFile); false when it cannot be.
  bool Create();
  /// The descriptor, -1 when there is no file.
  int Fd() const { return fd_; }
  /// Closes and removes the file, if there is one.
  void Remove();

 private:
  int fd_ = -1;
  int signalSlot_ = -1;  ///< registration for removal on a fatal signal
  char szTmpRasterPath_[1024] = {};
};

/// The first copy of a page: nLines rows of nLineBytes bytes from the page
/// input. A page that ends early is completed with zero bytes. Each band is
/// also written to the temporary raster file when there is one; a failed
/// write removes the file ("just ONE copy" message).
class InputBands final : public BandSource {
 public:
  /// buffer holds one band: a whole number of rows, at least one.
  InputBands(InputStream& input, std::span<std::uint8_t> buffer, std::size_t nLineBytes,
             int nLines, TempRasterFile& copies);
  std::span<const std::uint8_t> Next() override;
  bool AllRead() const override { return rowsLeft_ == 0 || inputEnded_; }
  bool Failed() const override { return false; }
  /// True once a write to the temporary raster file failed (and said so).
  bool CopiesLost() const { return copiesLost_; }

 private:
  InputStream& input_;
  std::span<std::uint8_t> buffer_;
  std::size_t lineBytes_;
  int bandRows_;
  int rowsLeft_;
  TempRasterFile& copies_;
  bool inputEnded_ = false;
  bool anyRead_ = false;
  bool copiesLost_ = false;
  std::size_t zeroBytes_ = 0;  ///< leading bytes of buffer_ known to be 0
};

/// A later copy of a page: its rows read back from the temporary raster file,
/// from where the file stands. A short or failed read prints "Reading raster
/// data from temporary file failed!".
class TempFileBands final : public BandSource {
 public:
  TempFileBands(int fd, std::span<std::uint8_t> buffer, std::size_t nLineBytes, int nLines);
  std::span<const std::uint8_t> Next() override;
  bool AllRead() const override { return rowsLeft_ == 0; }
  bool Failed() const override { return failed_; }

 private:
  int fd_;
  std::span<std::uint8_t> buffer_;
  std::size_t lineBytes_;
  int bandRows_;
  int rowsLeft_;
  bool failed_ = false;
};
