// PNG output of decoded pages through libpng.
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Writes one page of grey or RGB pixels to a PNG file and leaves no partial file behind. WritePng
// checks the buffer against the dimensions, opens the file, creates the libpng structures and lets
// Encode make the calls that can fail. The file handle and the structures belong to WritePng's
// frame, so a longjmp back into Encode skips no destructor and both are still released.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Owns libpng's write and info structures.
class PngWriteStruct {
 public:
  PngWriteStruct()
      : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {}
  // Also runs when creation failed: libpng accepts null structures here.
  ~PngWriteStruct() { png_destroy_write_struct(&png_, &info_); }
  PngWriteStruct(const PngWriteStruct&) = delete;
  PngWriteStruct& operator=(const PngWriteStruct&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  // Must stay declared before info_: members are initialised in this order, and info_ is created
  // from png_.
  png_structp png_;
  png_infop info_;
};

// Runs the libpng calls; libpng reports failures by longjmp to this frame,
// which holds no object with a destructor.
bool Encode(const PngWriteStruct& s, std::FILE* file, std::uint32_t width, std::uint32_t height,
            int channels, const std::uint8_t* pixels) {
  // Has to precede the other libpng calls, since an error in any of them jumps back here and makes
  // Encode return false.
  if (setjmp(png_jmpbuf(s.png()))) return false;
  png_init_io(s.png(), file);
  // Pages are mostly white: fast compression keeps A4 pages quick and small.
  png_set_compression_level(s.png(), 1);
  png_set_IHDR(s.png(), s.info(), width, height, 8,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // 600 dots per inch / 0.0254 m per inch = 23622 dots per metre, rounded.
  png_set_pHYs(s.png(), s.info(), 23622, 23622, PNG_RESOLUTION_METER);  // 600 dpi
  png_write_info(s.png(), s.info());
  // Rows lie back to back without padding: 4960 RGB pixels take 14880 bytes.
  const std::size_t rowBytes = std::size_t{width} * channels;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(s.png(), pixels + y * rowBytes);
  }
  png_write_end(s.png(), nullptr);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height, int channels,
              std::span<const std::uint8_t> pixels, std::string& error) {
  // Encode trusts this check and reads height full rows. A larger buffer is accepted and its tail
  // ignored.
  if (pixels.size() < std::size_t{width} * height * channels || width == 0 || height == 0) {
    error = path + ": no image to write (" + std::to_string(width) + "x" +
            std::to_string(height) + ")";
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  const PngWriteStruct s;
  bool ok = s.png() && s.info() && Encode(s, file.get(), width, height, channels, pixels.data());
  // The flush stands first so that it runs even after a failed Encode, and it catches a full disk
  // that shows up only when buffered bytes go out.
  ok = std::fflush(file.get()) == 0 && ok;
  if (!ok) {
    error = path + ": writing the PNG failed";
    file.reset();
    std::remove(path.c_str());
  }
  return ok;
}
