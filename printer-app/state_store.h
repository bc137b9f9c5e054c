// Pieces of the printer application's state keeping that need no PAPPL:
// files replaced whole, the gate that keeps PAPPL's state writer away from
// its one lock-order inversion, and the names of PAPPL's spool files.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace printer_app {

/// Replaces the file at path by contents, so that the file holds either its
/// old contents or the new ones, whole, after any crash or a full disk:
/// written beside it (path + ".new", the given mode), flushed to the disk
/// (fsync), renamed over it, and the directory flushed. Empty on success,
/// else why (the step and the system's reason, e.g. "No space left on
/// device"); the old file is then untouched and the temporary file gone.
std::string ReplaceFile(const std::string& path, std::string_view contents, mode_t mode);

/// The whole contents of a descriptor from offset 0 (pread), or empty
/// optional when it cannot be read.
std::optional<std::string> ReadAll(int fd);

/// The whole contents of a file, or empty optional when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

/// A gate with two sides: any number of "passers" at once, or one "keeper"
/// alone. A keeper that waits stops new passers (so that it is not starved);
/// it waits only for the passers already through. Neither side may hold
/// anything that the other side's holder can wait for (see the comment at
/// SaveStateNow in pappl_state.cpp for what that means here).
class Gate {
 public:
  void Pass();
  void PassDone();
  void Keep();
  void KeepDone();

  /// RAII for the keeper's side.
  class Kept {
   public:
    explicit Kept(Gate& gate) : gate_(gate) { gate_.Keep(); }
    ~Kept() { gate_.KeepDone(); }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

   private:
    Gate& gate_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int passing_ = 0;
  int keepersWaiting_ = 0;
  bool kept_ = false;
};

/// A file PAPPL keeps in its spool directory for a job, by its name:
/// "p" printer id (5 digits) "j" job id (9 digits) "-" name "." extension.
struct SpoolName {
  int printerId = 0;
  int jobId = 0;
  std::string title;      ///< the job's name as PAPPL made it safe
  std::string extension;  ///< "ipp" for the job's attributes
};
std::optional<SpoolName> ParseSpoolName(std::string_view fileName);


/// The message of a failure to store, from the first failure in a row; it is
/// logged once, not at every retry, and its end is logged.
class FailureNote {
 public:
  /// True when why is a new failure (to be logged).
  bool Failed(const std::string& why);
  /// True when there was a failure (its end is to be logged).
  bool Succeeded();
  bool failing() const { return !last_.empty(); }

 private:
  std::string last_;
};

}  // namespace printer_app
