// Byte streams of the filter: one buffered input shared by the page header
// reader and the raster read, and standard output. The descriptor owner and
// the write loop are the toolkit's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "unique_fd.h"
#include "write_all.h"

/// A byte buffer whose memory is not cleared when it is made: its pages are
/// only touched (and faulted in) as bytes are written to them.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t size)
      : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
  ByteBuffer(ByteBuffer&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

/// Reads until the span is full, the end of the file or an error; repeats after
/// EINTR and EAGAIN unless a termination has been requested. Returns the bytes
/// read; *pError is set when the read stopped on an error or a termination.
std::size_t ReadFull(int fd, std::span<std::uint8_t> out, bool* pError);

/// Buffered reader over a descriptor. Single characters come from its buffer;
/// large reads go straight into the caller's memory after the buffered bytes.
class InputStream {
 public:
  /// Reads from fd; owns and closes it when owned is true.
  InputStream(int fd, bool owned);
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream();

  /// Next byte (0 to 255), or -1 at the end of input, on an error or when a
  /// termination was requested while waiting.
  int GetChar() {
    if (pos_ < end_) return buffer_[pos_++];
    return Underflow();
  }
  /// Reads up to out.size() bytes like fread: stops only at the end of input,
  /// an error or a termination request. Returns the bytes read.
  std::size_t Read(std::span<std::uint8_t> out);

  bool AtEnd() const { return eof_; }
  bool Failed() const { return error_; }

 private:
  int Underflow();

  int fd_;
  bool owned_;
  ByteBuffer buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool error_ = false;
  bool regularFile_ = false;
};

/// Buffered writer over a descriptor. A write error is sticky: later writes
/// are dropped and report failure.
class OutputStream {
 public:
  explicit OutputStream(int fd, std::size_t bufferSize = 1 << 16);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  /// Appends bytes; true when they were taken (buffered or written).
  bool Write(std::span<const std::uint8_t> bytes);
  /// Writes out what is buffered; true on success.
  bool Flush();
  /// Outcome of CopyFile.
  enum class CopyResult { kDone, kUnsupported, kFailed };
  /// Appends the bytes of file fd from offset 0 to its end, after what is
  /// buffered, copied by the kernel (sendfile). kUnsupported when the kernel
  /// cannot copy between these two files (nothing was written); kFailed when a
  /// write failed (sticky, as for Write).
  CopyResult CopyFile(int fd);
  /// Drops buffered bytes without writing them.
  void Discard() { used_ = 0; }
  bool Failed() const { return error_; }
  int Fd() const { return fd_; }

 private:
  int fd_;
  ByteBuffer buffer_;
  std::size_t used_ = 0;
  bool error_ = false;
};

/// The process's standard output stream (descriptor 1).
OutputStream& StdOut();

/// The process's standard input stream (descriptor 0, not closed).
InputStream& StdIn();
