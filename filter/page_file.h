// Page files and the PWG page header: each page copy is written into a
// temporary file of its own and copied to standard output when the next page
// copy starts, or when the job ends.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io.h"
#include "job_settings.h"

/// Format of page file names: process id, page file number.
inline constexpr const char* kPageFileFormat = "/tmp/ec_tmppage_%d_%d";
/// The path of page file nNumber of this process (kPageFileFormat).
std::string PageFilePath(int nNumber);
/// Size of the PWG page header.
inline constexpr std::size_t kPwgHeaderSize = 1796;
/// Transfer size of the copy-out of a page file.
inline constexpr std::size_t kPageCopyChunk = 1024;

/// One page file, created new and exclusively (mode 0600, never through an
/// existing file or link). The file is removed when the object goes away, or
/// by the handler of a fatal signal, so no path leaves it behind; it is only
/// ever read back through the descriptor it was created with.
class PageFile {
 public:
  PageFile() = default;
  PageFile(PageFile&& other) noexcept;
  PageFile& operator=(PageFile&& other) noexcept;
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  ~PageFile() { Discard(); }

  /// Creates page file nNumber of this process. False (errno set) when it
  /// cannot be created; nothing is then held.
  bool Create(int nNumber);
  bool Held() const { return fd_.Valid(); }
  /// True once every byte of the page was written and Finish succeeded.
  bool Complete() const { return complete_; }
  const std::string& Path() const { return path_; }

  /// Appends bytes (buffered). False once any write has failed.
  bool Write(std::span<const std::uint8_t> bytes);
  /// Bytes written so far, buffered ones included.
  std::uint64_t Size() const { return flushed_ + used_; }
  /// Drops every byte written after the first `size` (size <= Size()); false
  /// when the file could not be cut back.
  bool Truncate(std::uint64_t size);
  /// Writes out what is buffered and marks the page complete; false on failure.
  bool Finish();
  /// Copies the file from its start to standard output (by the kernel, or
  /// else in kPageCopyChunk pieces read from the file in larger blocks), then
  /// removes it. A failed write to standard output is logged ("Write error")
  /// and drops the rest of the file.
  void CopyOut(OutputStream& out);
  /// Removes the file without copying it.
  void Discard();

 private:
  void CopyOutByReading(OutputStream& out);

  UniqueFd fd_;
  std::string path_;
  ByteBuffer buffer_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;  ///< bytes already in the file
  bool failed_ = false;
  bool complete_ = false;
  int signalSlot_ = -1;  ///< registration for removal on a fatal signal
};

/// Page sequence state of one job.
struct PageSequence {
  std::int32_t nPageNo = 0;  ///< page files opened in the job (blank pages count)
  std::int32_t nSideNo = 0;  ///< page headers written in the job
  PageFile pageFile;         ///< pPageFile: the newest page file
  /// The page file before pageFile, held back from the output until the page
  /// in pageFile has been read whole (its raster arrives in bands).
  PageFile previousPageFile;
  /// Where the current page's header starts in pageFile; empty when the page
  /// has none.
  std::optional<std::uint64_t> headerOffset;
};

/// True when the next page that gets a page header is the back side of a
/// long-edge duplex sheet: it is turned by 180 degrees, so its last row is
/// its first line record and the page must be seen whole before it.
bool NextSideIsTurned(const JobSettings& settings, const PageSequence& seq);

/// Builds the 1796-byte big-endian PWG page header of the job's pages.
std::array<std::uint8_t, kPwgHeaderSize> BuildPageHeader(const JobSettings& settings);

/// Copies the page file held back, then the newest page file, to standard
/// output and removes them, each when it is complete; an incomplete one (a
/// page that failed or was interrupted) is removed without being copied.
void FlushPageFile(PageSequence* pSeq);

/// Copies out the page file held back, if any (see FlushPageFile).
void FlushPreviousPageFile(PageSequence* pSeq);
