// The toolkit's child launcher: exit statuses and signals, the exec's
// failure, the descriptors and environment a child gets, the signals it
// ignores, and its death with the thread that started it.
#include "child_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "run_program.h"
#include "unique_fd.h"

namespace {

// Starts launch with its standard output on a pipe; returns what it wrote
// and its status (-1 when it did not start, with the reason in error).
std::pair<std::string, int> Output(Child::Launch launch, std::string& error) {
  auto out = Pipe::Make();
  if (!out) return {"", -1};
  launch.stdoutFd = out->write.Get();
  auto child = Child::Spawn(launch, error);
  out->write.Close();
  if (!child) return {"", -1};
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out->read.Get(), buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return {text, child->Wait()};
}

TEST(Child, StatusSignalAndFailedStart) {
  std::string error;
  auto child = Child::Spawn({.argv = {"/bin/sh", "-c", "exit 7"}}, error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->Wait(), 7);
  ASSERT_TRUE(child->WaitStatus());
  EXPECT_TRUE(WIFEXITED(*child->WaitStatus()));
  auto sleeper = Child::Spawn({.argv = {"/bin/sleep", "30"}}, error);
  ASSERT_TRUE(sleeper) << error;
  EXPECT_FALSE(sleeper->WaitStatus());
  sleeper->Signal(SIGTERM);
  EXPECT_EQ(sleeper->Wait(), 128 + SIGTERM);
  EXPECT_EQ(WTERMSIG(*sleeper->WaitStatus()), SIGTERM);
  // Not found, and found but refused by the exec: both say why.
  EXPECT_FALSE(Child::Spawn({.argv = {"/nonexistent/filter"}}, error));
  EXPECT_EQ(error, "cannot start /nonexistent/filter: No such file or directory");
  EXPECT_FALSE(Child::Spawn({.argv = {"/"}}, error));
  EXPECT_EQ(error, "cannot start /: Permission denied");
  EXPECT_FALSE(Child::Spawn({.argv = {"no-such-program-anywhere"}}, error));
  EXPECT_EQ(error, "cannot start no-such-program-anywhere: No such file or directory");
}

// A child dies with the thread that started it (a job's), so with the
// server, even when nothing ends it: the kernel kills it (PR_SET_PDEATHSIG).
TEST(Child, DiesWithTheThreadThatStartedIt) {
  pid_t pid = -1;
  std::optional<Child> kept;  // never ended by the program
  std::thread([&] {
    std::string error;
    auto sleeper = Child::Spawn({.argv = {"sleep", "60"}}, error);
    ASSERT_TRUE(sleeper) << error;
    pid = sleeper->pid();
    kept.emplace(std::move(*sleeper));
  }).join();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_TRUE(WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, "the child's end"))
      << "the child outlived the thread that started it";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// The descriptors given become 0 to 2 (and 3 when one is given), whatever
// their numbers; nothing else of the parent's is open in the child, close-on-
// exec or not.
TEST(Child, GivenDescriptorsOnly) {
  TempDir dir;
  const UniqueFd leaked(::open("/dev/null", O_RDONLY));  // no close-on-exec
  ASSERT_TRUE(leaked.Valid());
  const UniqueFd spool(::open(dir.Write("spool", "the job").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(spool.Valid());
  struct Case {
    const char* name;
    int fd3;
    std::string out;
  };
  // ls's own descriptor of /proc/self/fd comes last.
  const Case cases[] = {
      {"0 to 2", -1, "0 1 2 3 "},
      {"0 to 3, 3 the spool file", spool.Get(), "the job|\n0 1 2 3 4 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto [out, status] =
        Output({.argv = {"/bin/sh", "-c",
                         "[ -e /proc/self/fd/3 ] && { cat <&3; echo '|'; }; ls /proc/self/fd | sort -n | tr '\\n' ' '"},
                .fd3 = c.fd3},
               error);
    ASSERT_EQ(status, 0) << error;
    EXPECT_EQ(out, c.out);
  }
}

// The whole environment given, or this process's; signals to ignore are
// ignored, every other starts at its default whatever this process does.
TEST(Child, EnvironmentAndSignals) {
  ::setenv("OSTREL_CHILD_TEST", "inherited", 1);
  const auto echo = [](bool inherit, std::vector<std::string> env) {
    std::string error;
    return Output({.argv = {"/bin/sh", "-c", "echo \"${OSTREL_CHILD_TEST-unset}\""},
                   .env = std::move(env),
                   .inheritEnvironment = inherit},
                  error)
        .first;
  };
  EXPECT_EQ(echo(true, {}), "inherited\n");
  EXPECT_EQ(echo(false, {}), "unset\n");
  EXPECT_EQ(echo(false, {"OSTREL_CHILD_TEST=given"}), "given\n");
  ::unsetenv("OSTREL_CHILD_TEST");

  // The shell sends itself SIGHUP: ignored, it goes on; else it dies of it,
  // also while this process ignores SIGHUP.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &old);
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "ignored" : "default");
    std::string error;
    std::vector<int> signals;
    if (ignored) signals = {SIGHUP, SIGINT, SIGQUIT};
    const auto [out, status] =
        Output({.argv = {"/bin/sh", "-c", "kill -HUP $$; echo alive"}, .ignoredSignals = signals}, error);
    EXPECT_EQ(out, ignored ? "alive\n" : "");
    EXPECT_EQ(status, ignored ? 0 : 128 + SIGHUP);
  }
  ::sigaction(SIGHUP, &old, nullptr);
}

}  // namespace
