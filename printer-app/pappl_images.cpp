// PNG images: checked and decoded with libpng's simplified API, then printed
// through PAPPL's image path. PAPPL's own PNG reader does not stop on a
// broken file, so PNG jobs come here first.
#include <png.h>

#include <memory>
#include <vector>

#include "app_context.h"

namespace printer_app {
namespace {

// The largest image taken: PAPPL's own limits for images.
constexpr png_uint_32 kMaxSide = 16384;
constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

struct PngImage {
  png_image image{};
  ~PngImage() { png_image_free(&image); }
};

}  // namespace

bool PrintPng(pappl_job_t* job, pappl_device_t* device, void*) {
  const char* path = papplJobGetFilename(job);
  PngImage png;
  png.image.version = PNG_IMAGE_VERSION;
  const auto refuse = [job](const std::string& why) {
    papplJobSetMessage(job, "%s", why.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    return false;
  };
  if (!path || !png_image_begin_read_from_file(&png.image, path)) {
    return refuse(std::string("Broken PNG image: ") + png.image.message);
  }
  const png_uint_32 width = png.image.width, height = png.image.height;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return refuse("PNG image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is too large");
  }
  const bool grey = (png.image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  png.image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  const std::size_t bytes = PNG_IMAGE_SIZE(png.image);
  if (bytes > kMaxBytes) return refuse("PNG image too large");
  std::vector<unsigned char> pixels(bytes);
  png_color background{255, 255, 255};
  if (!png_image_finish_read(&png.image, &background, pixels.data(), 0, nullptr)) {
    return refuse(std::string("Broken PNG image: ") + png.image.message);
  }
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, !grey);
  // One pass through PAPPL's image path: the filter makes the copies.
  options->copies = 1;
  // Without smoothing, as PAPPL prints PNG itself: PNG pictures are mostly
  // drawings and screenshots, whose edges stay sharp when each printed pixel
  // takes the nearest image pixel.
  const bool printed = papplJobFilterImage(job, device, options, pixels.data(), static_cast<int>(width),
                                           static_cast<int>(height), grey ? 1 : 3, 0, false);
  papplJobDeletePrintOptions(options);
  return printed;
}

}  // namespace printer_app
