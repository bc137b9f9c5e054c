// What a rasterfilter run came to, told apart by its exit status together
// with the messages it printed, and the LPRng exit code that answers it.
#pragma once

#include <string>
#include <string_view>

/// LPRng's filter exit codes.
inline constexpr int kJobSuccess = 0;  ///< JSUCC: printed, or cancelled
inline constexpr int kJobFail = 1;     ///< JFAIL: failed for now, printed again later
inline constexpr int kJobRemove = 3;   ///< JREMOVE: cannot be printed, removed
inline constexpr int kJobHold = 6;     ///< JHOLD: configuration error, held until released

/// The filter's messages that decide the outcome, collected line by line from
/// its standard error.
class FilterMessages {
 public:
  /// Takes the next piece of the filter's standard error.
  void Take(std::string_view text);
  /// Takes a last line without its line end.
  void Finish();

  bool noPages = false;      ///< FilterMessage::kNoPages
  bool printerGone = false;  ///< FilterMessage::kPrinterGone
  bool entryError = false;   ///< a settings store message: "Error: ... !!"
  bool jobError = false;     ///< any other error line, or kJobStateNotAllocated
  bool finished = false;     ///< FilterMessage::kReady
  std::string lastJobError;  ///< the last such "ERROR: " line, without its line end

 private:
  void TakeLine(std::string_view line);
  std::string partial_;
};

/// How a child process ended, from its wait status.
struct ProcessEnd {
  bool exited = false;  ///< ended by exit; else killed by `signal`
  int status = 0;       ///< exit status
  int signal = 0;       ///< the killing signal
  static ProcessEnd FromWaitStatus(int waitStatus);
};

/// The answer to LPRng and the message for the queue status (empty: none).
struct JobOutcome {
  int exitCode = kJobSuccess;
  std::string message;
};

/// The outcome of a job that was not cancelled, from how rasterfilter and
/// Ghostscript ended and what rasterfilter said.
JobOutcome ClassifyOutcome(const ProcessEnd& filter, const FilterMessages& messages,
                           const ProcessEnd& ghostscript, std::string_view model);

/// The outcome of the filter's entry refusing the model files with `status`
/// (its own message is on standard error already).
JobOutcome EntryRefused(int status, std::string_view model, std::string_view paper);
