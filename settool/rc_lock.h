// Serialising the rewrites of one resource file: an advisory lock on the
// directory that holds it, taken before the file is read and kept until the
// new file has been renamed into place.
#pragma once

#include <chrono>
#include <functional>

#include "rc_writer.h"
#include "zvfiletool.h"

/// How long a run waits for another run's rewrite of the same file.
inline constexpr std::chrono::milliseconds kRcLockWait{10000};

/// An exclusive flock(2) on the directory of a resource file. The directory
/// is locked rather than the file because every rewrite renames a new file
/// over the old one: a lock on the old file's inode would not be seen by a run
/// that opens the new one. Every run that rewrites a file of that directory
/// takes it; readers (the filter) need none, since the file is replaced whole.
class RcFileLock {
 public:
  enum class Result {
    kLocked,      ///< held until the object goes away
    kBusy,        ///< another run held it for the whole wait
    kCannotOpen,  ///< the directory cannot be opened
  };

  RcFileLock() = default;
  ~RcFileLock();
  RcFileLock(const RcFileLock&) = delete;
  RcFileLock& operator=(const RcFileLock&) = delete;

  /// Takes the lock for pszRcPath, trying again every few milliseconds until
  /// wait has passed. Holds nothing unless the result is kLocked.
  Result Acquire(const char* pszRcPath, std::chrono::milliseconds wait = kRcLockWait);

 private:
  int fd_ = -1;
};

/// Takes the lock for a rewrite of pszRcPath and reports a failure: 0 locked;
/// 1 after "Error: <path> :cannot open file !!" (directory missing or not
/// readable) or "Error: <path> :resource file is being changed by another run !!"
/// (still busy after the wait).
int LockRcFileForRewrite(RcFileLock& lock, const char* pszRcPath,
                         std::chrono::milliseconds wait = kRcLockWait);

/// The settings tool's whole change of a resource file, for every program that
/// changes one in place: takes the lock, reads pszPath into pRcInfo (which
/// holds the model's availability and ranges), refuses a file without a
/// section header (error 4), lets change() alter the table, and writes it back
/// with WriteRcFile with the mode given. szPrinterName is the file's section name, or pszModel
/// for a file without a header (as the listing shows it). Returns 0, or the
/// first failure's code, reported through ReportError (change() reports its
/// own); the file is then unchanged.
int UpdateRcFile(const char* pszPath, const char* pszModel, RcInfo* pRcInfo,
                 const std::function<int(RcInfo*)>& change,
                 std::chrono::milliseconds wait = kRcLockWait, mode_t mode = kRcFileMode);
