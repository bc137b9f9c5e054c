// Lock of a resource file's directory, polled with a bounded wait.
#include "rc_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "rc_writer.h"
#include "zvfiletool.h"

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

}  // namespace

RcFileLock::~RcFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

RcFileLock::Result RcFileLock::Acquire(const char* pszRcPath, std::chrono::milliseconds wait) {
  if (fd_ >= 0) return Result::kLocked;
  const std::string dir = RcFileDirectory(pszRcPath);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result::kCannotOpen;

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return Result::kLocked;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  const int lockErrno = errno;
  ::close(fd);
  return lockErrno == EWOULDBLOCK || lockErrno == EINTR ? Result::kBusy : Result::kCannotOpen;
}

int LockRcFileForRewrite(RcFileLock& lock, const char* pszRcPath, std::chrono::milliseconds wait) {
  switch (lock.Acquire(pszRcPath, wait)) {
    case RcFileLock::Result::kLocked:
      return 0;
    case RcFileLock::Result::kBusy:
      std::fprintf(stderr, "Error: %s :resource file is being changed by another run !!\n",
                   pszRcPath);
      return static_cast<int>(ErrorCode::ERR_OPEN_FILE);
    case RcFileLock::Result::kCannotOpen:
      break;
  }
  return ReportError(ErrorCode::ERR_OPEN_FILE, pszRcPath);
}

int UpdateRcFile(const char* pszPath, const char* pszModel, RcInfo* pRcInfo,
                 const std::function<int(RcInfo*)>& change, std::chrono::milliseconds wait,
                 mode_t mode) {
  // The lock is held from before the read until the new file is in place, so
  // that no other run's change is lost.
  RcFileLock lock;
  if (const int status = LockRcFileForRewrite(lock, pszPath, wait)) return status;
  // The name stays empty unless the file has a section header.
  pRcInfo->szPrinterName[0] = '\0';
  if (const int status = ReadRcFile(pszPath, pRcInfo)) return status;
  if (pRcInfo->szPrinterName[0] == '\0') {
    std::snprintf(pRcInfo->szPrinterName, sizeof pRcInfo->szPrinterName, "%s", pszModel);
    // A file without a header (empty, or comments only) is no resource file:
    // what a killed editor or a full disk leaves behind. Rewriting it would
    // turn every setting back to its default without a word.
    return ReportError(ErrorCode::ERR_SECTION_NOT_FOUND);
  }
  if (const int status = change(pRcInfo)) return status;
  return WriteRcFile(pszPath, pRcInfo, SystemFileOps(), mode);
}
