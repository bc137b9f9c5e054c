// The install layout: a staged "cmake --install" gives a cavrelo_<model> link
// for the bundled model that works against the staged printers root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "settool_harness.h"

namespace {

// The build tree of these tests: tests/ is one level below it.
std::string BuildDir() { return std::filesystem::path(TEST_BINARY_DIR).parent_path().string(); }

// A cache entry of the build, e.g. the printers root it was configured with.
std::string CacheValue(const std::string& key) {
  std::ifstream cache(BuildDir() + "/CMakeCache.txt");
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key + ":", 0) == 0) return line.substr(line.find('=') + 1);
  }
  return "";
}

}  // namespace

TEST(SettoolInstall, StagedInstallGivesAWorkingLinkPerModel) {
  TempDir stage;
  const std::string printersRoot = CacheValue("OSTREL_PRINTERS_ROOT");
  ASSERT_FALSE(printersRoot.empty());
  ASSERT_EQ(printersRoot.front(), '/');

  ProgramRun install{
      .argv = {"/bin/sh", "-c", "exec cmake --install \"$1\" --prefix /usr/x", "sh", BuildDir()}};
  install.env["DESTDIR"] = stage.path();
  const ProgramResult installed = RunProgram(install);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  const std::string bin = stage.path() + "/usr/x/bin/";
  const std::string inf = stage.path() + printersRoot + "/LX6000/inf/";
  for (const char* program : {"cavrelo", "rasterfilter", "ostrel-job-options"}) {
    EXPECT_EQ(FileMode(bin + program) & 0555, 0555) << program;
  }
  EXPECT_EQ(ReadFileBytes(stage.path() + "/usr/x/share/man/man1/ostrel-job-options.1"),
            ReadFileBytes(std::string(MAN_DIR) + "/ostrel-job-options.1"));
  EXPECT_EQ(std::filesystem::read_symlink(bin + "cavrelo_LX6000"), "cavrelo");
  for (const char* name :
       {"paperinf", "ImagingArea", "PaperDimension", "zvLX6000func", "zvLX6000rc"}) {
    EXPECT_EQ(ReadFileBytes(inf + name),
              ReadFileBytes(std::string(MODELS_DIR) + "/LX6000/inf/" + name))
        << name;
    EXPECT_EQ(FileMode(inf + name) & 0444, 0444) << name << " must be readable by everyone";
  }
  EXPECT_EQ(FileMode(inf) & 0555, 0555);

  // The staged link lists and changes the staged model's settings.
  ProgramRun run{.argv = {bin + "cavrelo_LX6000"}};
  run.env["OSTREL_PRINTERS_DIR"] = stage.path() + printersRoot;
  ProgramResult r = RunProgram(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "function list : " + inf + "zvLX6000func\n");

  run.argv = {bin + "cavrelo_LX6000", "-md", "Thick", "-copies", "3"};
  r = RunProgram(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(inf + "zvLX6000rc").value(),
            ExpectedRcFile("LX6000", {{"MediaType", "Thick"}, {"Copies", "3"}}));
}
