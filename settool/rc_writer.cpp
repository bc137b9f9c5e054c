// Resource file writer: text of the table, backup, rewrite and restore.
#include "rc_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

int FileOps::Rename(const char* pszFrom, const char* pszTo) { return ::rename(pszFrom, pszTo); }

int FileOps::Create(const char* pszPath, mode_t mode) {
  return ::open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

ssize_t FileOps::Write(int fd, const void* pData, std::size_t nSize) {
  return ::write(fd, pData, nSize);
}

int FileOps::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int FileOps::Fsync(int fd) { return ::fsync(fd); }

int FileOps::Close(int fd) { return ::close(fd); }

int FileOps::Unlink(const char* pszPath) { return ::unlink(pszPath); }

FileOps& SystemFileOps() {
  static FileOps ops;
  return ops;
}

namespace {

// A descriptor opened through FileOps; the destructor closes it, Close()
// closes it now and tells whether that worked.
class OwnedFd {
 public:
  OwnedFd(FileOps& ops, int fd) : ops_(ops), fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Close(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  bool Close() {
    if (fd_ < 0) return true;
    const int result = ops_.Close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  FileOps& ops_;
  int fd_;
};

// Writes every byte, repeating after short writes and EINTR.
bool WriteAll(FileOps& ops, int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ops.Write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // no progress: treat as a failed write
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes the complete new file; false when any step failed.
bool WriteNewFile(FileOps& ops, const char* pszPath, std::string_view text) {
  OwnedFd file(ops, ops.Create(pszPath, kRcFileMode));
  if (!file.Valid()) return false;
  // The mode is set on the descriptor so that the process umask does not
  // narrow it; the data is synced before the backup goes away.
  return WriteAll(ops, file.Get(), text) && ops.Fchmod(file.Get(), kRcFileMode) == 0 &&
         ops.Fsync(file.Get()) == 0 && file.Close();
}

}  // namespace

std::string FormatRcFile(const RcInfo& rcInfo) {
  std::string text = "[";
  text += rcInfo.szPrinterName;
  text += "]\n";
  for (int nRow = 0; nRow < rcInfo.nParamCount && nRow < kParamCount; ++nRow) {
    const Param& param = rcInfo.pParams[nRow];
    text += param.pszName;
    text += '=';
    if (IsItemRow(nRow)) {
      assert(param.nIndex >= 0 && param.nIndex < param.nItemCount);
      text += param.ppszItemValue[param.nIndex];
    } else {
      text += std::to_string(param.nValue);
    }
    text += '\n';
  }
  return text;
}

int WriteRcFile(const char* pszPath, const RcInfo* pRcInfo, FileOps& ops) {
  const std::string backup = std::string(pszPath) + ".old";
  if (ops.Rename(pszPath, backup.c_str()) != 0) {
    return ReportError(ErrorCode::ERR_OPEN_FILE, backup.c_str());
  }
  if (!WriteNewFile(ops, pszPath, FormatRcFile(*pRcInfo))) {
    ReportError(ErrorCode::ERR_OPEN_FILE, pszPath);
    // Putting the backup back replaces whatever part of the new file exists.
    // Should even that fail, the settings are still under the backup name and
    // the user is told where; an incomplete file is not left for the filter.
    if (ops.Rename(backup.c_str(), pszPath) != 0) {
      ops.Unlink(pszPath);
      ReportError(ErrorCode::ERR_OPEN_FILE, backup.c_str());
    }
    return static_cast<int>(ErrorCode::ERR_OPEN_FILE);
  }
  // The new file is complete; a backup that cannot be removed is harmless.
  ops.Unlink(backup.c_str());
  return 0;
}
