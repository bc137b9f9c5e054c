// The toolkit's write loop and descriptor owner, through a scripted write
// seam: short writes, EINTR, a full descriptor that does not block, a write
// that takes nothing, and a failing close.
#include "write_all.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace {

// A write(2) that follows a script: each step takes at most `take` bytes, or
// fails with `error`.
struct ScriptedWrite {
  struct Step {
    int take;        // bytes at most; -1: fail with error
    int error = 0;
  };
  std::vector<Step> steps;
  std::string written;
  std::size_t next = 0;

  ssize_t operator()(int, const void* data, std::size_t size) {
    const Step step = next < steps.size() ? steps[next++] : Step{1 << 20};
    if (step.take < 0) {
      errno = step.error;
      return -1;
    }
    const std::size_t n = std::min(size, static_cast<std::size_t>(step.take));
    written.append(static_cast<const char*>(data), n);
    return static_cast<ssize_t>(n);
  }
};

TEST(WriteAllVia, ShortWritesInterruptsAndWaits) {
  const std::string text = "0123456789abcdef";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  struct Case {
    const char* name;
    std::vector<ScriptedWrite::Step> steps;
    int roomWaits;  // times waitForRoom says yes
    bool done;
    std::string written;
    int error;  // errno after a failure
    int waits;  // times waitForRoom was asked
  };
  const Case cases[] = {
      {"all at once", {}, 0, true, text, 0, 0},
      {"short writes", {{3}, {1}, {5}}, 0, true, text, 0, 0},
      {"EINTR is repeated", {{-1, EINTR}, {4}, {-1, EINTR}}, 0, true, text, 0, 0},
      {"full: waits for room", {{6}, {-1, EAGAIN}, {-1, EAGAIN}, {2}}, 2, true, text, 0, 2},
      {"full: the wait gives up", {{6}, {-1, EAGAIN}}, 0, false, "012345", EAGAIN, 1},
      {"other errors stop", {{2}, {-1, ENOSPC}}, 0, false, "01", ENOSPC, 0},
      {"no progress fails", {{2}, {0}}, 0, false, "01", EIO, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWrite write{c.steps};
    int waits = 0;
    errno = 0;
    const bool done = WriteAllVia(write, 7, bytes, [&] { return ++waits <= c.roomWaits; });
    const int error = errno;
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(write.written, c.written);
    EXPECT_EQ(waits, c.waits);
    if (!c.done) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(WriteAll, PipeGetsEveryByte) {
  auto pipe = Pipe::Make();
  ASSERT_TRUE(pipe);
  ASSERT_TRUE(WriteAll(pipe->write.Get(), std::string_view("through the pipe")));
  pipe->write.Close();
  char buffer[64];
  const ssize_t n = ::read(pipe->read.Get(), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "through the pipe");
  const bool wrote = WriteAll(-1, std::string_view("x"));
  const int error = errno;
  EXPECT_FALSE(wrote);
  EXPECT_EQ(error, EBADF);
}

// The closer runs once per descriptor, whatever moves it, and its result is
// Close()'s.
TEST(BasicUniqueFd, ClosesOnceThroughItsCloser) {
  struct Closer {
    std::vector<int>* closed;
    int result = 0;
    int operator()(int fd) const {
      closed->push_back(fd);
      return result;
    }
  };
  std::vector<int> closed;
  {
    BasicUniqueFd<Closer> a(11, Closer{&closed});
    BasicUniqueFd<Closer> b(std::move(a));
    EXPECT_FALSE(a.Valid());
    BasicUniqueFd<Closer> c(12, Closer{&closed});
    c = std::move(b);  // 12 goes, 11 moves on
    EXPECT_EQ(closed, std::vector<int>{12});
    EXPECT_EQ(c.Get(), 11);
    BasicUniqueFd<Closer> failing(13, Closer{&closed, -1});
    EXPECT_FALSE(failing.Close());
    EXPECT_TRUE(failing.Close());  // nothing left to close
    BasicUniqueFd<Closer> released(14, Closer{&closed});
    EXPECT_EQ(released.Release(), 14);
  }
  EXPECT_EQ(closed, (std::vector<int>{12, 13, 11}));
}

}  // namespace
