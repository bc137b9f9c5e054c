// The process toolkit's descriptor owner: a move-only owner of a file
// descriptor whose destructor closes it, and a pipe made of two of them.
#pragma once

#include <optional>
#include <utility>

/// The close of a descriptor owner: close(2). A seam with the same call
/// (one that goes through a test's file operations, say) may take its place.
struct SystemClose {
  int operator()(int fd) const;
};

/// Owns a file descriptor (-1: none). The destructor closes it; Close()
/// closes it now and tells whether that worked. `Closer` is called once per
/// descriptor, with it, and returns what close(2) returns.
template <typename Closer = SystemClose>
class BasicUniqueFd {
 public:
  BasicUniqueFd() = default;
  explicit BasicUniqueFd(int fd, Closer closer = Closer()) : fd_(fd), closer_(std::move(closer)) {}
  BasicUniqueFd(BasicUniqueFd&& other) noexcept : fd_(other.Release()), closer_(other.closer_) {}
  BasicUniqueFd& operator=(BasicUniqueFd&& other) noexcept {
    if (this != &other) {
      Close();
      closer_ = other.closer_;
      fd_ = other.Release();
    }
    return *this;
  }
  BasicUniqueFd(const BasicUniqueFd&) = delete;
  BasicUniqueFd& operator=(const BasicUniqueFd&) = delete;
  ~BasicUniqueFd() { Close(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  /// Gives up ownership and returns the descriptor.
  int Release() { return std::exchange(fd_, -1); }
  /// Closes the descriptor now; false when the close reported an error (the
  /// descriptor is gone all the same). True when there was none.
  bool Close() {
    if (fd_ < 0) return true;
    return closer_(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_ = -1;
  Closer closer_;
};

/// The descriptor owner of everything that closes with close(2).
using UniqueFd = BasicUniqueFd<>;

/// Both ends of a pipe, close-on-exec.
struct Pipe {
  UniqueFd read, write;
  /// Empty optional when pipe2() failed (errno tells why).
  static std::optional<Pipe> Make();
};
