// The write loop on descriptors that block.
#include "write_all.h"

#include <unistd.h>

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  return WriteAllVia(::write, fd, bytes, [] { return false; });
}

bool WriteAll(int fd, std::string_view text) {
  return WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
