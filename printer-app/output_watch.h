// Bounded writes of a job's output to a printer's connection: a printer that
// takes the connection and then stops reading must neither keep a canceled
// job alive nor hold its queue for ever. Knows nothing of PAPPL.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>

namespace printer_app {

/// Why a job's output ended before all of it reached the printer.
enum class OutputEnd {
  kNone = 0,      ///< not ended: every write so far was taken whole
  kStopped = 1,   ///< the job was canceled or stopped, and the printer took no more within the drain time
  kStalled = 2,   ///< the printer took no byte for the stall limit
  kFailed = 3,    ///< the connection failed (errno of the write)
};

/// The job message of a printer that took no data for the stall limit,
/// naming the server option.
std::string StallLimitText(int seconds);

/// The output of one job to one printer connection. Writes wait for the
/// printer in short slices and give up when it takes no byte for the stall
/// limit, or once the job is stopped (canceled, over a limit) and the drain
/// time has passed: a stopped job's last bytes (the filter's end of the
/// page and of the PJL job) still reach a printer that reads, and a printer
/// that does not read holds the job no longer than the drain time. Once a
/// write has given up, every later write fails at once. Write may run on
/// one thread while Stop and ended() are called from others.
class OutputWatch {
 public:
  /// Time a stopped job's output may still take.
  static constexpr std::chrono::milliseconds kDrain{5000};
  /// Longest single wait for the printer, between looks at the job.
  static constexpr std::chrono::milliseconds kSlice{100};

  /// stall: no byte taken for this long ends the output (0: never).
  /// stopped: polled between waits; true once the job is canceled (may be
  /// empty). drain: as kDrain, smaller in tests.
  OutputWatch(std::chrono::milliseconds stall, std::function<bool()> stopped,
              std::chrono::milliseconds drain = kDrain);
  OutputWatch(const OutputWatch&) = delete;
  OutputWatch& operator=(const OutputWatch&) = delete;

  /// Writes all of bytes to fd (a stream socket; its blocking mode is left
  /// alone: each send is non-blocking). True when every byte was taken;
  /// false and ended() tells why otherwise (errno set: ECANCELED,
  /// ETIMEDOUT or the send's own). SIGPIPE is never raised.
  bool Write(int fd, std::span<const std::uint8_t> bytes);
  /// The job is stopped: the drain time starts now (once).
  void Stop();
  /// Why the output ended, kNone while it goes on.
  OutputEnd ended() const { return ended_.load(); }
  /// The stall limit, in whole seconds (for messages).
  int stallSeconds() const;

 private:
  bool Stopping();
  bool End(OutputEnd why, int error);
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds stall_;
  const std::chrono::milliseconds drain_;
  const std::function<bool()> stopped_;
  /// When the job was first seen stopped (Clock ticks), or kNotStopped.
  static constexpr Clock::rep kNotStopped = std::numeric_limits<Clock::rep>::max();
  std::atomic<Clock::rep> stopAt_{kNotStopped};
  std::atomic<OutputEnd> ended_{OutputEnd::kNone};
};

}  // namespace printer_app
