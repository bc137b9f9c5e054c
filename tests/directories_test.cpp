// The toolkit's work directory and the program's own directory.
#include "directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "run_program.h"

namespace {

// A private directory, gone with its files and subdirectories when the
// object goes; a link in it is removed, not followed.
TEST(WorkDir, PrivateAndRemovedWithEverythingInIt) {
  TempDir base;
  const std::string outside = base.Write("outside/kept", "not the job's");
  std::string path;
  {
    auto dir = WorkDir::Create(base.path(), "ostrel-job-7-");
    ASSERT_TRUE(dir);
    path = dir->path();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), base.path());
    EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("ostrel-job-7-"));
    EXPECT_EQ(std::filesystem::path(path).filename().string().size(), std::string("ostrel-job-7-XXXXXX").size());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::filesystem::create_directories(path + "/sub");
    base.Write(path.substr(base.path().size() + 1) + "/sub/page", "x");
    std::filesystem::create_directory_symlink(base.path() + "/outside", path + "/link");
    // A moved-from directory removes nothing.
    WorkDir moved(std::move(*dir));
    dir.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(outside));
  errno = 0;
  EXPECT_FALSE(WorkDir::Create(base.path() + "/missing", "x."));
  EXPECT_EQ(errno, ENOENT);
}

TEST(OwnDirectory, TheExecutablesDirectory) {
  EXPECT_EQ(OwnDirectory(), std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
  EXPECT_EQ(OwnDirectory("/ignored/when/proc/is/there"), OwnDirectory());
}

}  // namespace
