// The process toolkit's write loop: every byte of a buffer to a descriptor,
// through short writes, EINTR and, for a descriptor that does not block, the
// waits for room.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

/// Writes every byte of `bytes` to fd with `write`, called as write(2) is
/// (::write, or a seam with its signature and errno), repeating after short
/// writes and EINTR. When fd does not block and is full (EAGAIN),
/// `waitForRoom()` decides: true writes again, false gives up. A write that
/// takes no byte fails with EIO. False on failure, with errno telling why.
template <typename Write, typename Wait>
bool WriteAllVia(Write&& write, int fd, std::span<const std::uint8_t> bytes, Wait&& waitForRoom) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForRoom()) continue;
    return false;
  }
  return true;
}

/// WriteAllVia with write(2) on a descriptor that blocks (EAGAIN fails).
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);
bool WriteAll(int fd, std::string_view text);
