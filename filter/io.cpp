// Buffered input and output of the filter.
#include "io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <cstring>

#include "terminate.h"

// A job file, and a page file of a large page, can pass 2 GiB: a 32-bit
// build without 64-bit file offsets could neither open nor write them.
static_assert(sizeof(off_t) >= 8, "build with _FILE_OFFSET_BITS=64");

namespace {
constexpr std::size_t kInputBufferSize = 1 << 16;
constexpr int kPipeBufferSize = 1 << 20;
}  // namespace

namespace {

// Waits until fd has input, unless a termination is requested first. SIGTERM
// stays blocked from the check of the request until ppoll waits, so a signal
// that lands while the reader is busy ends the next wait at once instead of
// leaving the filter blocked on a pipe that no longer gets data.
bool WaitForInput(int fd) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &old);
  pollfd waitFd{fd, POLLIN, 0};
  while (!TerminationRequested() && ::ppoll(&waitFd, 1, nullptr, &old) < 0 && errno == EINTR) {
  }
  const bool requested = TerminationRequested();
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return !requested;
}

// How a read of the page input heeds a termination request.
enum class TermCheck {
  kNone,     // the job's own files
  kBefore,   // page input from a regular file, whose reads never block
  kWaiting,  // page input that can block (a pipe): also while waiting
};

// ReadFull; with a TermCheck a termination request also ends the read before
// its next read call, and before it blocks.
std::size_t ReadLoop(int fd, std::span<std::uint8_t> out, bool* pError, TermCheck check) {
  std::size_t total = 0;
  *pError = false;
  while (total < out.size()) {
    if ((check == TermCheck::kWaiting && !WaitForInput(fd)) ||
        (check == TermCheck::kBefore && TerminationRequested())) {
      *pError = true;
      break;
    }
    const ssize_t n = ::read(fd, out.data() + total, out.size() - total);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if ((errno == EINTR || errno == EAGAIN) && !TerminationRequested()) {
      continue;
    } else {
      *pError = true;
      break;
    }
  }
  return total;
}

}  // namespace

std::size_t ReadFull(int fd, std::span<std::uint8_t> out, bool* pError) {
  return ReadLoop(fd, out, pError, TermCheck::kNone);
}

InputStream::InputStream(int fd, bool owned) : fd_(fd), owned_(owned), buffer_(kInputBufferSize) {
  // A page arrives through a pipe in as many reads as the pipe's buffer
  // takes: a larger buffer makes them (and the writer's wake-ups) fewer. The
  // bytes are the same; a pipe that keeps its size is fine too.
  struct stat st{};
  const bool known = fd_ >= 0 && ::fstat(fd_, &st) == 0;
  if (known && S_ISFIFO(st.st_mode)) {
    static_cast<void>(::fcntl(fd_, F_SETPIPE_SZ, kPipeBufferSize));
  }
  // Reads of a regular file never block: no wait for input before each.
  regularFile_ = known && S_ISREG(st.st_mode);
}

InputStream::~InputStream() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

int InputStream::Underflow() {
  if (eof_ || error_) return -1;
  bool failed = false;
  // One read() is enough to refill: take whatever the descriptor has now.
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      return buffer_[pos_++];
    }
    if (n == 0) {
      eof_ = true;
      return -1;
    }
    if ((errno == EINTR || errno == EAGAIN) && !TerminationRequested()) continue;
    failed = true;
    break;
  }
  error_ = failed;
  return -1;
}

std::size_t InputStream::Read(std::span<std::uint8_t> out) {
  const std::size_t buffered = std::min(out.size(), end_ - pos_);
  std::memcpy(out.data(), buffer_.data() + pos_, buffered);
  pos_ += buffered;
  std::size_t total = buffered;
  if (total == out.size() || eof_ || error_) return total;
  bool failed = false;
  const std::size_t n = ReadLoop(fd_, out.subspan(total), &failed,
                                 regularFile_ ? TermCheck::kBefore : TermCheck::kWaiting);
  total += n;
  if (failed) {
    error_ = true;
  } else if (total < out.size()) {
    eof_ = true;
  }
  return total;
}

OutputStream::OutputStream(int fd, std::size_t bufferSize) : fd_(fd), buffer_(bufferSize) {}

bool OutputStream::Write(std::span<const std::uint8_t> bytes) {
  if (error_) return false;
  if (bytes.size() <= buffer_.size() - used_) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }
  if (!Flush()) return false;
  if (bytes.size() < buffer_.size()) {
    std::memcpy(buffer_.data(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return true;
  }
  // Large blocks go straight to the descriptor.
  if (!WriteAll(fd_, bytes)) error_ = true;
  return !error_;
}

bool OutputStream::Flush() {
  if (error_) return false;
  if (used_ > 0 && !WriteAll(fd_, std::span(buffer_.data(), used_))) error_ = true;
  used_ = 0;
  return !error_;
}

OutputStream::CopyResult OutputStream::CopyFile(int fd) {
  if (!Flush()) return CopyResult::kFailed;
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  off_t offset = 0;
  for (bool any = false;; any = true) {
    const ssize_t n = ::sendfile(fd_, fd, &offset, kMaxChunk);
    if (n == 0) return CopyResult::kDone;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (!any && (errno == EINVAL || errno == ENOSYS)) return CopyResult::kUnsupported;
    error_ = true;
    return CopyResult::kFailed;
  }
}

OutputStream& StdOut() {
  static OutputStream stream(STDOUT_FILENO);
  return stream;
}

InputStream& StdIn() {
  static InputStream stream(STDIN_FILENO, false);
  return stream;
}
