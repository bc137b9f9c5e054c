// Client raster lines converted to the filter's PPM pages.
#include "page_feed.h"

#include <algorithm>
#include <cstring>

namespace printer_app {

std::string PpmHeader(int width, int height) {
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// The header goes to the writer during construction, so the writer must be usable by then; a
// failure shows in ok() and stops all later output.
PageFeed::PageFeed(int clientWidth, ClientPixels pixels, int targetWidth, int targetHeight, Writer writer)
    : clientWidth_(clientWidth),
      pixels_(pixels),
      targetWidth_(targetWidth),
      targetHeight_(static_cast<unsigned>(targetHeight)),
      line_(static_cast<std::size_t>(targetWidth) * 3, 0xff),
      writer_(std::move(writer)) {
  const std::string header = PpmHeader(targetWidth, targetHeight);
  ok_ = writer_(std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
}

// Fills rows next_ to y - 1: with next_ at 2 and y at 5, rows 2, 3 and 4 go out white.
bool PageFeed::WriteWhiteUpTo(unsigned y) {
  if (next_ >= y) return ok_;
  std::vector<std::uint8_t> white(line_.size(), 0xff);
  while (ok_ && next_ < y) {
    ok_ = writer_(white);
    ++next_;
  }
  return ok_;
}

bool PageFeed::Line(unsigned y, const std::uint8_t* pixels) {
  // Rows already written cannot be revisited, so a repeated or late y is skipped without counting
  // as a failure.
  if (!ok_ || y >= targetHeight_ || y < next_) return ok_;
  if (!WriteWhiteUpTo(y)) return false;
  // Pixels beyond the client's width stay white from the line's start value.
  const int copied = std::min(clientWidth_, targetWidth_);
  std::fill(line_.begin(), line_.end(), 0xff);
  if (pixels_ == ClientPixels::kRgb8) {
    std::memcpy(line_.data(), pixels, static_cast<std::size_t>(copied) * 3);
  } else {
    for (int x = 0; x < copied; ++x) {
      // Three bytes per pixel: grey pixel 2 fills bytes 6 to 8.
      std::uint8_t* out = &line_[static_cast<std::size_t>(x) * 3];
      out[0] = out[1] = out[2] = pixels[x];
    }
  }
  ok_ = writer_(line_);
  ++next_;
  return ok_;
}

// Without any Line call this yields an all-white page; a second call writes nothing more.
bool PageFeed::Finish() { return WriteWhiteUpTo(targetHeight_); }

}  // namespace printer_app
