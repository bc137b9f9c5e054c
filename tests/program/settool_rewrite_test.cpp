// Settings tool rewrites under kills, races and unreadable resource files:
// the resource file is always whole, and no run's change is lost unseen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "settool_harness.h"

namespace {

// The fixture file after the tool rewrote it with its values and `changed`.
std::string FixtureRewritten(const std::map<std::string, std::string>& changed) {
  std::map<std::string, std::string> values = {
      {"MediaType", "Thick"}, {"PageSize", "Letter"}, {"Copies", "2"}, {"Brightness", "-3"}};
  for (const auto& [key, value] : changed) values[key] = value;
  return ExpectedRcFile("TST", values);
}

ProgramRun ToolRun(const ToolSandbox& box, const std::vector<std::string>& args) {
  ProgramRun run;
  run.argv.push_back(box.link());
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.env["OSTREL_PRINTERS_DIR"] = box.root();
  return run;
}

// Holds the lock the tool takes for the resource file's directory (close on
// exec: a started tool must not inherit the locked descriptor).
class HeldLock {
 public:
  explicit HeldLock(const std::string& dir)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST(SettoolRewrite, FileWithoutHeaderIsRefusedAndLeftAlone) {
  for (const char* rc : {"", "# comments only\n\n#[TST]\n"}) {
    SCOPED_TRACE(testing::PrintToString(rc));
    ToolSandbox box;
    box.UseFixtureModel();
    box.WriteRc(rc);
    box.Write("printers/TST/inf/zvTSTrc.old", ToolSandbox::Fixture("zvTSTrc"));
    chmod(box.rcPath().c_str(), 0644);
    const ProgramResult r = box.Run({"-brit", "4"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Error: section not found !!\n");
    EXPECT_EQ(box.ReadRc(), rc);
    EXPECT_EQ(FileMode(box.rcPath()), 0644);
    EXPECT_EQ(ReadFileBytes(box.rcPath() + ".old"), ToolSandbox::Fixture("zvTSTrc"));

    // The listing still shows such a file under the model's name.
    const ProgramResult listing = box.Run({});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("Usage on TST:\n"), std::string::npos);
  }
}

// Runs the tool traced and kills it as it enters its system call number
// `call` (counted from 0 after its exec): every call before it has had its
// whole effect, that one none. False when the tool ended before making so
// many calls. Only system calls change files, so killing before each one in
// turn reaches every state a kill can leave them in.
bool KilledBeforeSystemCall(const ProgramRun& run, int call) {
  std::vector<std::string> args = ExecCommand(run.argv);
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : run.env) envStrings.push_back(key + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    for (const int fd : {0, 1, 2}) dup2(devNull, fd);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);  // stopped at its exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int entered = 0;
  bool inCall = false;
  int pass = 0;  // a signal to hand on
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
    pass = 0;
    if (waitpid(pid, &wstatus, 0) != pid || WIFEXITED(wstatus) || WIFSIGNALED(wstatus)) return false;
    if (WSTOPSIG(wstatus) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(wstatus) == SIGTRAP ? 0 : WSTOPSIG(wstatus);
      continue;
    }
    inCall = !inCall;
    if (inCall && entered++ == call) break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &wstatus, 0);
  return true;
}

// Kills the tool before each system call of its run in turn: whatever the
// point, the file is the old one or the new one, and the next run keeps
// every setting.
TEST(SettoolRewrite, KilledRunLeavesTheFileWholeForTheNextRun) {
  const std::string changed = FixtureRewritten({{"Brightness", "3"}});
  bool ended = false;
  for (int call = 0; !ended; ++call) {
    SCOPED_TRACE("killed before system call " + std::to_string(call));
    ToolSandbox box;
    box.UseFixtureModel();
    const std::string old = box.ReadRc();
    ended = !KilledBeforeSystemCall(ToolRun(box, {"-brit", "3"}), call);
    const std::string now = box.ReadRc();
    if (ended) {
      ASSERT_EQ(now, changed);
    } else {
      ASSERT_TRUE(now == old || now == changed) << now;
    }

    const ProgramResult next = box.Run({"-cont", "4"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(box.ReadRc(),
              FixtureRewritten({{"Brightness", now == old ? "-3" : "3"}, {"Contrast", "4"}}));
    int files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(box.InfPath(""))) {
      ++files;
    }
    EXPECT_EQ(files, 2);  // the function list and the resource file, nothing left over
  }
}

// Two runs changing different settings at the same time: both changes end up
// in the file.
TEST(SettoolRewrite, ConcurrentRunsKeepBothChanges) {
  ToolSandbox box;
  box.UseFixtureModel();
  for (int pair = 0; pair < 100; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const std::string brightness = std::to_string(pair % 41 - 20);
    const std::string contrast = std::to_string(20 - pair % 41);
    RunningProgram first(ToolRun(box, {"-brit", brightness}));
    RunningProgram second(ToolRun(box, {"-cont", contrast}));
    const ProgramResult a = first.Finish();
    const ProgramResult b = second.Finish();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string rc = box.ReadRc();
    ASSERT_NE(rc.find("\nBrightness=" + brightness + "\n"), std::string::npos) << rc;
    ASSERT_NE(rc.find("\nContrast=" + contrast + "\n"), std::string::npos) << rc;
  }
  EXPECT_FALSE(Exists(box.rcPath() + ".old"));
}

TEST(SettoolRewrite, RunWaitsForTheLockAndGoesOnWhenItIsReleased) {
  ToolSandbox box;
  box.UseFixtureModel();
  HeldLock lock(box.InfPath(""));
  RunningProgram run(ToolRun(box, {"-brit", "5"}));
  // The tool sleeps only between its tries of the lock: once it sleeps, it
  // has found the lock taken.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::optional<BlockedCall> call = BlockedIn(run.pid());
        return call && (call->number == SYS_clock_nanosleep || call->number == SYS_nanosleep);
      },
      "the tool waits for the lock"));
  EXPECT_EQ(box.ReadRc(), ToolSandbox::Fixture("zvTSTrc"));  // still waiting
  lock.Release();
  const ProgramResult r = run.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.ReadRc(), FixtureRewritten({{"Brightness", "5"}}));
}

TEST(SettoolRewrite, RunGivesUpWhenTheLockStaysTaken) {
  ToolSandbox box;
  box.UseFixtureModel();
  HeldLock lock(box.InfPath(""));
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult r = box.Run({"-brit", "5"});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: " + box.rcPath() + " :resource file is being changed by another run !!\n");
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_EQ(box.ReadRc(), ToolSandbox::Fixture("zvTSTrc"));

  // Listing takes no lock.
  EXPECT_EQ(box.Run({}).status, 0);
}

}  // namespace
