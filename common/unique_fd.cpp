// Descriptor owners and pipes.
#include "unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

// Wraps close(2) and pipe2() so that both pipe ends have owners as soon as they exist.
int SystemClose::operator()(int fd) const { return ::close(fd); }

std::optional<Pipe> Pipe::Make() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // pipe2 puts the read end first, matching Pipe's member order.
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}
