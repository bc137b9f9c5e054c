// JPEG and PNG images: checked and decoded with libjpeg and libpng's
// simplified API, then printed through PAPPL's image path. PAPPL's own
// readers do not stop on a broken PNG file and end a broken JPEG job without
// a reason, so picture jobs come here first.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "app_context.h"

namespace printer_app {
namespace {

// The largest image taken: PAPPL's own limits for images; the server's
// picture-limit comes on top.
constexpr unsigned kMaxSide = 16384;
constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

// True when a picture of width x height pixels is over the picture-limit.
bool OverPictureLimit(unsigned width, unsigned height, int megapixels) {
  return megapixels > 0 && std::uint64_t{width} * height > static_cast<std::uint64_t>(megapixels) * 1000000;
}

// A decoded picture: 8-bit grey or RGB pixels, rows back to back.
struct Picture {
  std::vector<unsigned char> pixels;
  int width = 0, height = 0, depth = 0;
};

bool Refuse(pappl_job_t* job, const std::string& why) {
  papplJobSetMessage(job, "%s", why.c_str());
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  return false;
}

// The picture in grey (luma weights, as JPEG decoders make grey), for a
// job printed in grey: PAPPL's image path takes only grey pixels for a grey
// page.
void MakeGrey(Picture& picture) {
  if (picture.depth != 3) return;
  const std::size_t count = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* rgb = &picture.pixels[i * 3];
    picture.pixels[i] = static_cast<unsigned char>((rgb[0] * 19595u + rgb[1] * 38470u + rgb[2] * 7471u + 32768u) >> 16);
  }
  picture.pixels.resize(count);
  picture.depth = 1;
}

// Prints a decoded picture once; the filter makes the copies.
bool PrintPicture(pappl_job_t* job, pappl_device_t* device, Picture& picture, bool smoothing) {
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, picture.depth == 3);
  if (options->header.cupsNumColors == 1) MakeGrey(picture);
  options->copies = 1;
  // A picture whose job names no orientation is turned to fit the paper
  // (the printer's default, portrait, is for documents without their own).
  if (!papplJobGetAttribute(job, "orientation-requested")) {
    options->orientation_requested = IPP_ORIENT_NONE;
  }
  const bool printed = papplJobFilterImage(job, device, options, picture.pixels.data(), picture.width,
                                           picture.height, picture.depth, 0, smoothing);
  papplJobDeletePrintOptions(options);
  return printed;
}

// libjpeg reports errors through a callback that must not return: it jumps
// back into DecodeJpeg with the message. A premature end of the data, which
// libjpeg only warns about (and fills the rest of the picture with grey), is
// an error here too.
struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void JpegFail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void JpegMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) JpegFail(info);
}

// Decodes the JPEG file into picture. Empty on success, else the reason.
// Nothing with a destructor lives in this frame: the error callback jumps
// back into it.
std::string DecodeJpeg(std::FILE* file, Picture& picture, int megapixels, bool& overLimit) {
  jpeg_decompress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegFail;
  errors.manager.emit_message = JpegMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return errors.message;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxSide ||
      info.image_height > kMaxSide) {
    jpeg_destroy_decompress(&info);
    return "image of " + std::to_string(info.image_width) + "x" + std::to_string(info.image_height) +
           " pixels is too large";
  }
  if (OverPictureLimit(info.image_width, info.image_height, megapixels)) {
    jpeg_destroy_decompress(&info);
    overLimit = true;
    return PictureLimitText(static_cast<int>(info.image_width), static_cast<int>(info.image_height), megapixels);
  }
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    return "CMYK images are not supported";
  }
  info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  picture.depth = info.output_components;
  const std::size_t stride = static_cast<std::size_t>(info.output_width) * info.output_components;
  try {
    picture.pixels.resize(stride * info.output_height);
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&info);
    return "not enough memory for an image of " + std::to_string(info.output_width) + "x" +
           std::to_string(info.output_height) + " pixels";
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return {};
}

struct PngImage {
  png_image image{};
  ~PngImage() { png_image_free(&image); }
};

}  // namespace

bool PrintJpeg(pappl_job_t* job, pappl_device_t* device, void* context) {
  const auto& app = *static_cast<const AppContext*>(context);
  const char* path = papplJobGetFilename(job);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(path ? std::fopen(path, "rb") : nullptr, &std::fclose);
  if (!file) return Refuse(job, "Cannot open the job's document");
  Picture picture;
  bool overLimit = false;
  if (std::string why = DecodeJpeg(file.get(), picture, app.limits.megapixels, overLimit); !why.empty()) {
    return Refuse(job, overLimit ? why : "Broken JPEG image: " + why);
  }
  // PAPPL smooths photographs when it scales them.
  return PrintPicture(job, device, picture, true);
}

bool PrintPng(pappl_job_t* job, pappl_device_t* device, void* context) {
  const auto& app = *static_cast<const AppContext*>(context);
  const char* path = papplJobGetFilename(job);
  PngImage png;
  png.image.version = PNG_IMAGE_VERSION;
  if (!path || !png_image_begin_read_from_file(&png.image, path)) {
    return Refuse(job, std::string("Broken PNG image: ") + png.image.message);
  }
  const png_uint_32 width = png.image.width, height = png.image.height;
  if (OverPictureLimit(width, height, app.limits.megapixels)) {
    return Refuse(job, PictureLimitText(static_cast<int>(width), static_cast<int>(height), app.limits.megapixels));
  }
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return Refuse(job, "PNG image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is too large");
  }
  const bool grey = (png.image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  png.image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  const std::size_t bytes = PNG_IMAGE_SIZE(png.image);
  if (bytes > kMaxBytes) return Refuse(job, "PNG image too large");
  Picture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.depth = grey ? 1 : 3;
  try {
    picture.pixels.resize(bytes);
  } catch (const std::bad_alloc&) {
    return Refuse(job, "Not enough memory for a PNG image of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels");
  }
  png_color background{255, 255, 255};
  if (!png_image_finish_read(&png.image, &background, picture.pixels.data(), 0, nullptr)) {
    return Refuse(job, std::string("Broken PNG image: ") + png.image.message);
  }
  // Without smoothing, as PAPPL prints PNG itself: PNG pictures are mostly
  // drawings and screenshots, whose edges stay sharp when each printed pixel
  // takes the nearest image pixel.
  return PrintPicture(job, device, picture, false);
}

}  // namespace printer_app
