// Settings changed with cavrelo_<model> reach the printer through rasterfilter.
#include <gtest/gtest.h>

#include <filesystem>

#include "settool_harness.h"

namespace {

// How often `needle` occurs in `text`.
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace

TEST(SettoolRoundTrip, FilterPrintsWithTheChangedSettings) {
  ToolSandbox box("LX6000");
  for (const char* name : {"zvLX6000func", "zvLX6000rc", "ImagingArea", "PaperDimension"}) {
    box.Write("printers/LX6000/inf/" + std::string(name),
              ReadFileBytes(std::string(MODELS_DIR) + "/LX6000/inf/" + name).value());
  }
  // A tiny raster for Letter keeps the job small.
  const std::string paperinf = box.Write("paperinf", "LX6000 paperinf 600dpi RGB\nLetter: 8 4\n");
  const std::string page = "P6\n8 4\n255\n" + std::string(8 * 4 * 3, '\xff');
  const std::string input = box.Write("page.ppm", page);

  const ProgramResult set = box.Run({"-pt", "Letter", "-md", "Thick", "-duplex", "DuplexNoTumble",
                                     "-cm", "Vivid", "-brit", "-5", "-copies", "2", "-ts", "ON"});
  ASSERT_EQ(set.status, 0) << set.err;

  ProgramRun run{.argv = {RasterfilterPath(), "-pi", paperinf, "-rc", box.rcPath(), input}};
  run.env["OSTREL_PRINTERS_DIR"] = box.root();
  const ProgramResult job = RunProgram(run);
  ASSERT_EQ(job.status, 0) << job.err;
  const std::string header = job.out.substr(0, job.out.find("RaS2"));
  for (const char* line : {"\n@PJL SET PAPER=LETTER\n", "\n@PJL SET MEDIATYPE=THICK\n",
                           "\n@PJL SET DUPLEX=ON\n", "\n@PJL SET COLORMODE=VIVID\n",
                           "\n@PJL SET BRIGHTNESS=-5\n", "\n@PJL SET ECONOMODE=ON\n"}) {
    EXPECT_NE(header.find(line), std::string::npos) << line << "\nin:\n" << header;
  }
  // Two uncollated copies: two PWG page headers.
  EXPECT_EQ(Count(job.out, "PwgRaster"), 2);

  // A value the model does not offer never reaches the file, so the filter
  // goes on printing with the settings before it.
  ASSERT_EQ(box.Run({"-pt", "Zv3x5"}).status, 11);
  const ProgramResult again = RunProgram(run);
  EXPECT_EQ(again.out.substr(0, again.out.find("RaS2")), header);
}
