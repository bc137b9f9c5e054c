// Writes a deterministic binary PPM page to standard output:
//
//   make_page white|noise WIDTH HEIGHT > page.ppm
//
// "white" is every byte 0xFF. "noise" is a photograph-like worst case for the
// run-length coder: smooth colour gradients plus per-pixel noise from a fixed
// xorshift seed, so neighbouring pixels almost never repeat.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "white") != 0 && std::strcmp(argv[1], "noise") != 0)) {
    std::fprintf(stderr, "usage: %s white|noise WIDTH HEIGHT > page.ppm\n", argv[0]);
    return 2;
  }
  const bool noise = std::strcmp(argv[1], "noise") == 0;
  const long width = std::atol(argv[2]);
  const long height = std::atol(argv[3]);
  if (width <= 0 || height <= 0) return 2;
  std::printf("P6\n%ld %ld\n255\n", width, height);
  std::vector<std::uint8_t> line(3 * static_cast<std::size_t>(width), 0xFF);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (long y = 0; y < height; ++y) {
    if (noise) {
      for (long x = 0; x < width; ++x) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const int base[3] = {static_cast<int>(255 * x / width), static_cast<int>(255 * y / height),
                             static_cast<int>(255 * (x + y) / (width + height))};
        for (int c = 0; c < 3; ++c) {
          const int jitter = static_cast<int>((state >> (8 * c)) & 0x3F) - 32;
          int v = base[c] + jitter;
          v = v < 0 ? 0 : (v > 255 ? 255 : v);
          line[3 * static_cast<std::size_t>(x) + c] = static_cast<std::uint8_t>(v);
        }
      }
    }
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
