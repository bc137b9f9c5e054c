// Bounded writes to a printer's connection: every byte reaches a printer
// that reads, also after a stop; a printer that reads nothing ends the output
// after the drain time of a stopped job or after the stall limit, and later
// writes fail at once; a closed connection fails without SIGPIPE.
#include "output_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "io.h"

namespace printer_app {
namespace {

using std::chrono::milliseconds;

// Drain and stall times that only a hung reader reaches.
constexpr milliseconds kHang{60000};
// Drain and stall times a printer that reads nothing is sure to reach.
constexpr milliseconds kShort{200};

struct Connection {
  UniqueFd app, printer;
};

Connection Connect() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 4096);
  return bytes;
}

// Reads the printer's side to its end on a thread of its own.
class Reader {
 public:
  explicit Reader(int fd)
      : thread_([this, fd] {
          std::uint8_t buffer[65536];
          for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got_.insert(got_.end(), buffer, buffer + n);
          }
        }) {}
  std::vector<std::uint8_t> Join() {
    thread_.join();
    return got_;
  }

 private:
  std::vector<std::uint8_t> got_;
  std::thread thread_;
};

TEST(OutputWatch, EveryByteReachesAPrinterThatReadsAlsoOnceTheJobIsStopped) {
  for (const bool stopped : {false, true}) {
    Connection connection = Connect();
    OutputWatch watch(kHang, [stopped] { return stopped; }, kHang);
    Reader reader(connection.printer.Get());
    const std::vector<std::uint8_t> bytes = Pattern(8 << 20);
    EXPECT_TRUE(watch.Write(connection.app.Get(), std::span(bytes).first(3))) << stopped;
    EXPECT_TRUE(watch.Write(connection.app.Get(), std::span(bytes).subspan(3))) << stopped;
    connection.app.Close();
    EXPECT_EQ(reader.Join(), bytes) << stopped;
    EXPECT_EQ(watch.ended(), OutputEnd::kNone) << stopped;
  }
}

TEST(OutputWatch, APrinterThatReadsNothingEndsTheOutputAndLaterWritesFailAtOnce) {
  struct Case {
    const char* name;
    milliseconds stall;
    bool canceled;   // the job is canceled (its predicate says so)
    bool stopCall;   // the job is stopped with Stop()
    OutputEnd end;
    int error;
  };
  const Case cases[] = {
      {"canceled", milliseconds(0), true, false, OutputEnd::kStopped, ECANCELED},
      {"stopped", milliseconds(0), false, true, OutputEnd::kStopped, ECANCELED},
      {"stalled", kShort, false, false, OutputEnd::kStalled, ETIMEDOUT},
  };
  for (const Case& c : cases) {
    Connection connection = Connect();
    OutputWatch watch(c.stall, [&c] { return c.canceled; }, kShort);
    if (c.stopCall) watch.Stop();
    const std::vector<std::uint8_t> bytes = Pattern(16 << 20);  // far more than the socket holds
    errno = 0;
    EXPECT_FALSE(watch.Write(connection.app.Get(), bytes)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_EQ(watch.ended(), c.end) << c.name;
    // Nothing more is sent, even where there would be room.
    std::uint8_t buffer[65536];
    while (::recv(connection.printer.Get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    EXPECT_FALSE(watch.Write(connection.app.Get(), std::span(bytes).first(1))) << c.name;
    EXPECT_EQ(::recv(connection.printer.Get(), buffer, sizeof buffer, MSG_DONTWAIT), -1) << c.name;
    EXPECT_EQ(watch.ended(), c.end) << c.name;
  }
}

TEST(OutputWatch, AClosedConnectionFailsWithoutSignal) {
  Connection connection = Connect();
  connection.printer.Close();
  OutputWatch watch(kHang, nullptr);
  const std::vector<std::uint8_t> bytes = Pattern(1024);
  EXPECT_FALSE(watch.Write(connection.app.Get(), bytes));  // SIGPIPE would end the test program
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(watch.ended(), OutputEnd::kFailed);
}

TEST(OutputWatch, StallMessageNamesTheOption) {
  EXPECT_EQ(StallLimitText(300), "The printer took no data for 300 seconds (printer-stall-limit); the job was stopped");
  EXPECT_EQ(OutputWatch(std::chrono::seconds(42), nullptr).stallSeconds(), 42);
}

}  // namespace
}  // namespace printer_app
