// PNG output of decoded pages (8-bit grey or 8-bit RGB), through libpng.
#pragma once

#include <cstdint>
#include <span>
#include <string>

/// Writes a width x height image of 1 (grey) or 3 (RGB) bytes per pixel, rows
/// top to bottom, to path. Returns false with error set when the file cannot be
/// created or written; a partly written file is removed.
bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height, int channels,
              std::span<const std::uint8_t> pixels, std::string& error);
