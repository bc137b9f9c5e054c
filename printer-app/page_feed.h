// Client raster pages as the filter takes them: binary PPM pages of exactly
// the paper's raster size, RGB. Lines of a client page are cropped or padded
// with white to the width, missing lines are white, surplus lines dropped,
// grey is expanded to RGB.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace printer_app {

/// Pixel layout of a client page.
enum class ClientPixels { kGrey8, kRgb8 };

/// One page being converted. Output goes to the writer in whole lines.
class PageFeed {
 public:
  using Writer = std::function<bool(std::span<const std::uint8_t>)>;

  /// Starts a page: writes the PPM header of targetWidth x targetHeight.
  PageFeed(int clientWidth, ClientPixels pixels, int targetWidth, int targetHeight, Writer writer);

  /// Converts client line y (clientWidth pixels); lines at or beyond the
  /// target height are dropped. False once the writer failed.
  bool Line(unsigned y, const std::uint8_t* pixels);
  /// Writes white lines up to the target height. False once the writer failed.
  bool Finish();
  bool ok() const { return ok_; }

 private:
  bool WriteWhiteUpTo(unsigned y);
  int clientWidth_;
  ClientPixels pixels_;
  int targetWidth_;
  unsigned targetHeight_;
  unsigned next_ = 0;  ///< next target line to write
  std::vector<std::uint8_t> line_;
  Writer writer_;
  bool ok_ = true;
};

/// The PPM header of a page of width x height.
std::string PpmHeader(int width, int height);

}  // namespace printer_app
