// Job driver pieces that a whole job does not reach: the model codes of the
// hook table and the temporary raster file's name, mode and directory.
#include "job_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "run_program.h"

namespace {

// The hook table is shared by the whole process, so each pass clears it first. Without that, hooks
// left by an earlier accepted code could hide whether a refused code installs anything.
// SetPrintFuncTable returns 1 for a refused code and 0 for an accepted one.
TEST(PrintFuncTable, AcceptsModelCodes3To5Only) {
  for (int code : {-1, 0, 2, 6, 100}) {
    ClearPrintFuncTable();
    EXPECT_EQ(SetPrintFuncTable(code), 1) << code;
    EXPECT_EQ(ThePrintFuncTable().StartJob, nullptr) << code;
  }
  for (int code : {3, 4, 5}) {
    ClearPrintFuncTable();
    ASSERT_EQ(SetPrintFuncTable(code), 0) << code;
    const PrintFuncTable& table = ThePrintFuncTable();
    EXPECT_NE(table.StartJob, nullptr);
    EXPECT_NE(table.EndJob, nullptr);
    EXPECT_NE(table.StartPage, nullptr);
    EXPECT_NE(table.EndPage, nullptr);
    EXPECT_NE(table.OutputRaster, nullptr);
  }
  // The model code of the last accepted call stays behind, here 5 from the end of the loop.
  EXPECT_EQ(nPrinterModel, 5);
  ClearPrintFuncTable();
  const PrintFuncTable& table = ThePrintFuncTable();
  EXPECT_TRUE(table.StartJob == nullptr && table.EndJob == nullptr && table.StartPage == nullptr &&
              table.EndPage == nullptr && table.OutputRaster == nullptr);
}

class TempRasterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr) saved_ = tmpdir;
  }
  // An empty saved_ means TMPDIR was not set before the test, which is a different state from
  // being set to an empty string, so it is unset again.
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::optional<std::string> saved_;
  TempDir dir_;
};

// "<dir>/" then 8 and 5 lower-case hex digits of the time of day.
bool IsRasterFileName(const std::string& path, const std::string& dir) {
  if (!path.starts_with(dir + "/")) return false;
  const std::string name = path.substr(dir.size() + 1);
  // 8 + 5 digits make 13 characters. A further slash is no hex digit, so a file in a subdirectory
  // fails too.
  return name.size() == 13 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(TempRasterFile, CreatedExclusivelyInTmpdirWithMode0600) {
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
  ::umask(0);
  char path1[1024], path2[1024];
  // With the umask at 0 the mode on disk is the one the function asked for. The umask is raised
  // again before the first ASSERT, which could leave the test early.
  const int fd1 = CreateTempRasterFile(path1, sizeof path1);
  const int fd2 = CreateTempRasterFile(path2, sizeof path2);
  ::umask(022);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  EXPECT_TRUE(IsRasterFileName(path1, dir_.path())) << path1;
  EXPECT_TRUE(IsRasterFileName(path2, dir_.path())) << path2;
  EXPECT_STRNE(path1, path2);
  struct stat st {};
  ASSERT_EQ(::stat(path1, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Open for reading and writing.
  ASSERT_EQ(::write(fd1, "abc", 3), 3);
  // The write left the shared file offset at 3, so a read without this seek would return 0 bytes.
  ASSERT_EQ(::lseek(fd1, 0, SEEK_SET), 0);
  char back[3];
  EXPECT_EQ(::read(fd1, back, 3), 3);
  ::close(fd1);
  ::close(fd2);
}

// This file lands in /tmp and not in dir_, so the test unlinks it itself.
TEST_F(TempRasterFile, DirectoryDefaultsToTmp) {
  ::unsetenv("TMPDIR");
  char path[1024];
  const int fd = CreateTempRasterFile(path, sizeof path);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(IsRasterFileName(path, "/tmp")) << path;
  ::close(fd);
  ::unlink(path);
}

TEST_F(TempRasterFile, FailsForAMissingDirectoryOrAPathThatDoesNotFit) {
  ::setenv("TMPDIR", (dir_.path() + "/missing").c_str(), 1);
  char path[1024];
  EXPECT_EQ(CreateTempRasterFile(path, sizeof path), -1);
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
  // The slash, 13 digits and terminating null need 15 bytes even before the directory is counted.
  char small[8];
  EXPECT_EQ(CreateTempRasterFile(small, sizeof small), -1);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
