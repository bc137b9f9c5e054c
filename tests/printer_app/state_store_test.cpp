// Files replaced whole (also when the disk is full: a file size limit stands
// in for it), the state writer's gate, and PAPPL's spool file names.
#include "state_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "job_runner.h"

namespace printer_app {
namespace {

namespace fs = std::filesystem;

// A directory of its own for each test that makes one, removed with its contents when the object
// goes out of scope, also after a failed ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "state-store-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of pattern; path_ takes
    // its own copy of the result.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ReplaceFile, WritesWholeWithTheMode) {
  TempDir dir;
  const std::string path = dir / "state";
  ASSERT_EQ(ReplaceFile(path, "old\n", 0600), "");
  ASSERT_EQ(ReplaceFile(path, "new contents\n", 0600), "");
  EXPECT_EQ(ReadFile(path), "new contents\n");
  // The whole permission set is compared, so a bit for group or others fails the test too.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(path + ".new"));
}

// A write that cannot be completed leaves the old file as it was, and no
// temporary file; the reason names the cause.
TEST(ReplaceFile, KeepsTheOldFileWhenTheWriteFails) {
  TempDir dir;
  const std::string path = dir / "state";
  const std::string old(3000, 'o');
  ASSERT_EQ(ReplaceFile(path, old, 0600), "");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process; ignored, the write
  // fails with EFBIG, the "File too large" expected below.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit drops, so it can be raised again afterwards. 1024 lies below the 5000 new
  // bytes, so the file cannot be written whole.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string why = ReplaceFile(path, std::string(5000, 'n'), 0600);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_NE(why.find("cannot write " + path + ".new"), std::string::npos) << why;
  EXPECT_NE(why.find("File too large"), std::string::npos) << why;
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_FALSE(fs::exists(path + ".new"));
}

TEST(ReplaceFile, NamesAMissingDirectory) {
  TempDir dir;
  const std::string why = ReplaceFile(dir / "none/state", "x", 0600);
  EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
  EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}

TEST(Gate, KeeperWaitsForPassersAndStopsNewOnes) {
  Gate gate;
  gate.Pass();
  std::atomic<bool> kept{false}, secondPassed{false};
  std::thread keeper([&] {
    Gate::Kept hold(gate);
    kept = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(secondPassed.load());
    // Cleared while hold still keeps the gate, so the second passer, let in only after hold is
    // gone, must read false.
    kept = false;
  });
  // The keeper waits for the passer already through...
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(kept.load());
  // ...and a new passer waits for the keeper.
  std::thread second([&] {
    // Started once the keeper waits (it has been waiting for 50 ms).
    gate.Pass();
    secondPassed = true;
    EXPECT_FALSE(kept.load());
    gate.PassDone();
  });
  // The first passer is still inside and the keeper has not entered, so this shows that a keeper
  // merely waiting already holds back new passers.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(secondPassed.load());
  // Lets the keeper in; the second passer follows once the keeper is done.
  gate.PassDone();
  keeper.join();
  second.join();
  EXPECT_TRUE(secondPassed.load());
}

TEST(Gate, PassersAtOnce) {
  Gate gate;
  gate.Pass();
  // Would hang here if one passer shut out another, as both passes come from the same thread.
  gate.Pass();
  gate.PassDone();
  gate.PassDone();
  { Gate::Kept hold(gate); }
  // Passing again shows that the end of the Kept scope reopened the gate.
  gate.Pass();
  gate.PassDone();
}

TEST(SpoolName, PapplsNames) {
  const auto doc = ParseSpoolName("p00001j000000012-never_ending.ps");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->printerId, 1);
  EXPECT_EQ(doc->jobId, 12);
  EXPECT_EQ(doc->title, "never_ending");
  EXPECT_EQ(doc->extension, "ps");
  // An empty title between the dash and the dot is accepted.
  const auto attrs = ParseSpoolName("p00002j000000003-.ipp");
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->printerId, 2);
  EXPECT_EQ(attrs->jobId, 3);
  EXPECT_EQ(attrs->extension, "ipp");
  // In order: a foreign name, a four-digit printer number, no extension, a letter in the job
  // number, printer number zero, and an underscore in place of the dash.
  for (const char* other : {"ostrel-printer-app.state", "p0001j000000012-a.ps", "p00001j000000012-a",
                            "p00001j00000001x-a.ps", "p00000j000000001-a.ps", "p00001j000000012_a.ps"}) {
    EXPECT_FALSE(ParseSpoolName(other)) << other;
  }
}

TEST(SpoolName, WorkDirectories) {
  EXPECT_TRUE(IsJobWorkDir("ostrel-job-12-aB3xYz"));
  EXPECT_FALSE(IsJobWorkDir("ostrel-job-12"));
  EXPECT_FALSE(IsJobWorkDir("ostrel-job-x-aB3xYz"));
  EXPECT_FALSE(IsJobWorkDir("p00001j000000012-a.ps"));
  TempDir dir;
  const std::string work = dir / "ostrel-job-3-abcdef";
  fs::create_directory(work);
  // The temporary stream closes at the end of this statement; the file makes the directory
  // non-empty, so its removal must be recursive.
  std::ofstream(work + "/page").put('x');
  RemoveWorkDir(work);
  EXPECT_FALSE(fs::exists(work));
}

// The results tell the caller whether to log: true for a new or changed reason and for the first
// success after a failure, false for a repeat or a success with nothing failing.
TEST(FailureNote, LogsEachFailureOnceAndItsEnd) {
  FailureNote note;
  EXPECT_FALSE(note.Succeeded());
  EXPECT_TRUE(note.Failed("disk full"));
  EXPECT_FALSE(note.Failed("disk full"));
  EXPECT_TRUE(note.Failed("other"));
  EXPECT_TRUE(note.failing());
  EXPECT_TRUE(note.Succeeded());
  EXPECT_FALSE(note.failing());
}

}  // namespace
}  // namespace printer_app
