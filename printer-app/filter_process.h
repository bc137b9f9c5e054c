// Child processes of a job: rasterfilter, fed PPM pages on its standard input
// with its standard output going to the printer, and Ghostscript rendering a
// PDF or PostScript document into the filter's input. Started by the
// toolkit's launcher from an argument vector; no shell ever sees a job's
// attributes. Here: the thread that reads their output and messages.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "unique_fd.h"

namespace printer_app {

/// Reads a child's standard output and error on a thread of its own: output
/// bytes go to the sink (the printer), error lines to the line handler.
/// When the sink fails once, later output is read and dropped.
class OutputPump {
 public:
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;
  using LineHandler = std::function<void(int source, const std::string& line)>;

  /// Takes ownership of the descriptors; lineFds are numbered by their position.
  OutputPump(UniqueFd dataFd, std::vector<UniqueFd> lineFds, Sink sink, LineHandler onLine);
  ~OutputPump();
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  /// Waits until every descriptor has reached its end (all writers closed).
  void Join();
  /// True once the sink has refused bytes.
  bool SinkFailed() const { return sinkFailed_.load(); }
  /// Bytes the sink took.
  std::uint64_t BytesWritten() const { return written_.load(); }

 private:
  void Run();
  UniqueFd dataFd_;
  std::vector<UniqueFd> lineFds_;
  Sink sink_;
  LineHandler onLine_;
  std::atomic<bool> sinkFailed_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread thread_;
};

/// Line sources of a job's pump.
inline constexpr int kFilterMessages = 0;
inline constexpr int kGhostscriptMessages = 1;

/// Longest text, in bytes, that a child's line gives a job's message.
inline constexpr std::size_t kMaxChildText = 200;

/// Text a child wrote, made fit for a job's message: control bytes become
/// blanks, bytes that are not UTF-8 become "?", blanks at both ends go, and
/// text longer than maxBytes is cut at a character boundary and ends "...".
std::string SanitizedText(std::string_view text, std::size_t maxBytes = kMaxChildText);

/// The error text of a filter message line: the filter's "ERROR:" lines and
/// its settings library's "Error: ... !!" lines, without the prefix, the
/// "!!" and surrounding blanks, sanitised; empty optional for other lines.
std::optional<std::string> FilterErrorText(const std::string& line);

/// The error text of a Ghostscript message line: "Error: ..." (PostScript
/// errors, a -dSAFER refusal among them) and "**** Error: ..." (damaged
/// PDF), without the prefix, sanitised; empty optional for other lines.
std::optional<std::string> GhostscriptErrorText(const std::string& line);

/// Finds the pages of a binary PPM stream ("P6", as Ghostscript's ppmraw
/// device writes it: width, height and maximum value, one blank, then the
/// pixels) fed in pieces of any size, and where page limit + 1 starts.
class PpmPageCounter {
 public:
  /// limit: pages let through; 0 lets every page through.
  explicit PpmPageCounter(int limit) : limit_(limit) {}
  /// Takes the next bytes of the stream; returns how many of them come
  /// before the first byte of the page after the limit (all of them while
  /// the limit is not reached). A stream that is not binary PPM is let
  /// through uncounted.
  std::size_t Take(std::span<const std::uint8_t> bytes);
  /// Pages started and let through.
  int pages() const { return pages_; }
  /// True once a page after the limit has started.
  bool overLimit() const { return overLimit_; }

 private:
  bool HeaderDone();
  int limit_;
  int pages_ = 0;
  bool overLimit_ = false;
  bool broken_ = false;
  std::string header_;            ///< the page header read so far
  std::uint64_t pixelBytes_ = 0;  ///< pixel bytes of the page still to come
};

}  // namespace printer_app
