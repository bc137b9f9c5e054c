// The independent reader the tests and benchmarks decode raster output with:
// libcups, over a whole file mapped into memory. It reads a bare PWG or Apple
// (URF) raster stream, or a printer job whose PJL header switches to PWG
// raster.
#pragma once

#include <cups/raster.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace cups_reader {

/// A read-only mapping of a whole file; empty when the file cannot be read
/// or is empty.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                         fd, 0);
      if (map != MAP_FAILED) {
        data_ = static_cast<const std::uint8_t*>(map);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

/// Where the PWG raster of a printer job starts: just after its PJL header's
/// "@PJL ENTER LANGUAGE=PWGRASTER" line; nothing when there is none.
inline std::optional<std::size_t> JobRasterStart(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  constexpr std::string_view kEnter = "@PJL ENTER LANGUAGE=PWGRASTER";
  const std::size_t enter = text.find(kEnter);
  if (enter == std::string_view::npos) return std::nullopt;
  std::size_t start = enter + kEnter.size();
  if (start < text.size() && text[start] == '\r') ++start;
  if (start < text.size() && text[start] == '\n') ++start;
  return start;
}

/// Where the raster of a job or of a bare raster file starts.
inline std::size_t RasterStart(std::span<const std::uint8_t> bytes) {
  return JobRasterStart(bytes).value_or(0);
}

/// A libcups raster stream over bytes in memory, closed on destruction. The
/// bytes must outlive it.
class RasterStream {
 public:
  explicit RasterStream(std::span<const std::uint8_t> bytes)
      : rest_(bytes), raster_(cupsRasterOpenIO(&RasterStream::Read, this, CUPS_RASTER_READ)) {}
  ~RasterStream() {
    if (raster_ != nullptr) cupsRasterClose(raster_);
  }
  RasterStream(const RasterStream&) = delete;
  RasterStream& operator=(const RasterStream&) = delete;

  /// False when libcups found no raster stream (no or an unknown sync word).
  bool IsOpen() const { return raster_ != nullptr; }

  /// The next page's header; false at the end of the stream or on a bad one.
  bool ReadHeader(cups_page_header2_t& header) {
    return raster_ != nullptr && cupsRasterReadHeader2(raster_, &header) != 0;
  }

  /// Fills line with the next pixels of the page; false when the stream ends
  /// first.
  bool ReadLine(std::span<std::uint8_t> line) {
    return raster_ != nullptr &&
           cupsRasterReadPixels(raster_, line.data(), static_cast<unsigned>(line.size())) ==
               line.size();
  }

 private:
  static ssize_t Read(void* context, unsigned char* buffer, size_t bytes) {
    auto* self = static_cast<RasterStream*>(context);
    const std::size_t n = std::min(bytes, self->rest_.size());
    std::memcpy(buffer, self->rest_.data(), n);
    self->rest_ = self->rest_.subspan(n);
    return static_cast<ssize_t>(n);
  }

  std::span<const std::uint8_t> rest_;
  cups_raster_t* raster_;
};

}  // namespace cups_reader
