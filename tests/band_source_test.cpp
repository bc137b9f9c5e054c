// The temporary raster file of uncollated copies: its name, mode and
// directory.
#include "band_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "run_program.h"

namespace {

class TempRasterPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, because a later setenv or unsetenv may invalidate the pointer
    // getenv returned.
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr) saved_ = tmpdir;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Empty means TMPDIR was not set at all, which TearDown restores by unsetting it; a TMPDIR set
  // to "" is kept as a value.
  std::optional<std::string> saved_;
  TempDir dir_;
};

// "<dir>/" then 8 and 5 lower-case hex digits of the time of day.
bool IsRasterFileName(const std::string& path, const std::string& dir) {
  if (!path.starts_with(dir + "/")) return false;
  const std::string name = path.substr(dir.size() + 1);
  // The digit check also rejects a further '/', so the file must lie directly in dir.
  return name.size() == 13 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(TempRasterPath, CreatedExclusivelyInTmpdirWithMode0600) {
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
  ::umask(0);
  char path1[1024], path2[1024];
  const int fd1 = CreateTempRasterFile(path1, sizeof path1);
  // The first file still exists here, so this call must succeed under another name even within the
  // same instant.
  const int fd2 = CreateTempRasterFile(path2, sizeof path2);
  ::umask(022);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  EXPECT_TRUE(IsRasterFileName(path1, dir_.path())) << path1;
  EXPECT_TRUE(IsRasterFileName(path2, dir_.path())) << path2;
  EXPECT_STRNE(path1, path2);
  struct stat st {};
  ASSERT_EQ(::stat(path1, &st), 0);
  // The mask drops the file type bits but keeps set-id and sticky; with umask 0, no permission bit
  // requested at creation is hidden.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Open for reading and writing.
  ASSERT_EQ(::write(fd1, "abc", 3), 3);
  // The write left the offset at 3, where a read would return 0 bytes.
  ASSERT_EQ(::lseek(fd1, 0, SEEK_SET), 0);
  char back[3];
  EXPECT_EQ(::read(fd1, back, 3), 3);
  ::close(fd1);
  ::close(fd2);
}

TEST_F(TempRasterPath, DirectoryDefaultsToTmp) {
  ::unsetenv("TMPDIR");
  char path[1024];
  const int fd = CreateTempRasterFile(path, sizeof path);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(IsRasterFileName(path, "/tmp")) << path;
  ::close(fd);
  ::unlink(path);
}

TEST_F(TempRasterPath, FailsForAMissingDirectoryOrAPathThatDoesNotFit) {
  ::setenv("TMPDIR", (dir_.path() + "/missing").c_str(), 1);
  char path[1024];
  EXPECT_EQ(CreateTempRasterFile(path, sizeof path), -1);
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
  // Eight bytes cannot hold even the 13-character name, whatever the directory.
  char small[8];
  EXPECT_EQ(CreateTempRasterFile(small, sizeof small), -1);
  // Neither failed call may leave a file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
