// The exact grey rule of the filter, derived independently for the benchmark
// tools: grey = floor(0.30 R + 0.59 G + 0.11 B) with the three double weights
// summed exactly. Each double weight times 2^56 is an integer, so the sum of
// the scaled products is exact in 64 bits and its top byte is the grey value.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

class ExactGrey {
 public:
  ExactGrey() {
    const double weights[3] = {0.30, 0.59, 0.11};
    for (int c = 0; c < 3; ++c) {
      const auto scaled = static_cast<std::uint64_t>(std::ldexp(weights[c], kShift));
      for (std::uint64_t v = 0; v < 256; ++v) table_[c][v] = v * scaled;
    }
  }
  void Convert(std::uint8_t* grey, const std::uint8_t* rgb, std::size_t pixels) const {
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
      const std::uint64_t sum = table_[0][rgb[0]] + table_[1][rgb[1]] + table_[2][rgb[2]];
      grey[i] = static_cast<std::uint8_t>(sum >> kShift);
    }
  }

 private:
  static constexpr int kShift = 56;
  std::array<std::array<std::uint64_t, 256>, 3> table_{};
};
