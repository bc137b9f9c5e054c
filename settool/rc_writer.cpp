// Resource file writer: text of the table, backup, new file renamed into place.
#include "rc_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <random>

#include "unique_fd.h"
#include "write_all.h"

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

int FileOps::Link(const char* pszFrom, const char* pszTo) {
  return ::linkat(AT_FDCWD, pszFrom, AT_FDCWD, pszTo, 0);
}

int FileOps::FsyncDirectory(const char* pszDir) {
  const int fd = ::open(pszDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = ::fsync(fd);
  const int syncErrno = errno;
  ::close(fd);
  errno = syncErrno;
  return result;
}

std::string RcFileDirectory(const char* pszPath) {
  const char* pSlash = std::strrchr(pszPath, '/');
  if (pSlash == nullptr) return ".";
  if (pSlash == pszPath) return "/";
  return std::string(pszPath, static_cast<std::size_t>(pSlash - pszPath));
}

FileOps& SystemFileOps() {
  static FileOps ops;
  return ops;
}

namespace {

// A descriptor opened through FileOps is closed through it too.
struct OpsClose {
  FileOps* ops;
  int operator()(int fd) const { return ops->Close(fd); }
};
using OwnedFd = BasicUniqueFd<OpsClose>;

// Writes every byte through FileOps, with the toolkit's write loop.
bool WriteAll(FileOps& ops, int fd, std::string_view text) {
  const auto write = [&ops](int to, const void* data, std::size_t size) { return ops.Write(to, data, size); };
  return WriteAllVia(write, fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                     [] { return false; });
}

// A file name beside the resource file that this run creates and removes
// again unless Keep() is called (the name has then been renamed away).
class TempName {
 public:
  TempName(FileOps& ops, std::string path) : ops_(ops), path_(std::move(path)) {}
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() {
    if (!kept_) ops_.Unlink(path_.c_str());
  }
  const char* c_str() const { return path_.c_str(); }
  void Keep() { kept_ = true; }

 private:
  FileOps& ops_;
  std::string path_;
  bool kept_ = false;
};

constexpr std::string_view kNameLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kUniqueLength = 6;
constexpr std::string_view kNewSuffix = ".new-";
constexpr std::string_view kBackupSuffix = ".old-";

// True for "<base><suffix>XXXXXX", a name MakeUniqueName gives.
bool IsTempNameOf(std::string_view name, std::string_view base, std::string_view suffix) {
  if (name.size() != base.size() + suffix.size() + kUniqueLength) return false;
  if (!name.starts_with(base) || name.substr(base.size(), suffix.size()) != suffix) return false;
  return name.substr(base.size() + suffix.size()).find_first_not_of(kNameLetters) ==
         std::string_view::npos;
}

// Removes the temporary files a killed rewrite of pszPath left beside it. Only
// a run holding the file's lock calls this, so none of them is in use.
void RemoveLeftovers(FileOps& ops, const char* pszPath) {
  const std::string dir = RcFileDirectory(pszPath);
  const char* pSlash = std::strrchr(pszPath, '/');
  const std::string_view base = pSlash == nullptr ? pszPath : pSlash + 1;
  DIR* pDir = ::opendir(dir.c_str());
  if (pDir == nullptr) return;
  while (const dirent* pEntry = ::readdir(pDir)) {
    const std::string_view name = pEntry->d_name;
    if (IsTempNameOf(name, base, kNewSuffix) || IsTempNameOf(name, base, kBackupSuffix)) {
      ops.Unlink((dir + "/" + std::string(name)).c_str());
    }
  }
  ::closedir(pDir);
}

// Tries names "<base>XXXXXX" until make() succeeds or fails for another reason
// than the name being taken; the name made, or an empty string.
template <typename Make>
std::string MakeUniqueName(const std::string& base, Make make) {
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kNameLetters.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base;
    for (std::size_t i = 0; i < kUniqueLength; ++i) name += kNameLetters[pick(random)];
    if (make(name)) return name;
    if (errno != EEXIST) break;
  }
  return {};
}

// Writes text, mode and data of a new file created under a unique name
// "<base>XXXXXX"; that name, or an empty string with nothing left behind.
std::string WriteNewFile(FileOps& ops, const std::string& base, std::string_view text,
                         mode_t mode) {
  int fd = -1;
  const std::string name = MakeUniqueName(base, [&](const std::string& candidate) {
    fd = ops.Create(candidate.c_str(), 0600);
    return fd >= 0;
  });
  if (name.empty()) return {};
  TempName temp(ops, name);
  OwnedFd file(fd, OpsClose{&ops});
  // The mode is set on the descriptor so that the process umask does not
  // narrow it; the data is synced before the file is renamed into place.
  if (!WriteAll(ops, file.Get(), text) || ops.Fchmod(file.Get(), mode) != 0 ||
      ops.Fsync(file.Get()) != 0 || !file.Close()) {
    return {};
  }
  temp.Keep();
  return name;
}

// The bytes and permission bits of the file at pszPath.
bool ReadWholeFile(const char* pszPath, std::string* pText, mode_t* pMode) {
  const int fd = ::open(pszPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  std::array<char, 4096> buf;
  while (ok) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    pText->append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  *pMode = st.st_mode & 07777;
  return ok;
}

// Makes "<path>.old" the old file: a hard link to it, or, where the file
// system refuses links, a synced copy with its mode. It is first made under a
// unique name, so an earlier backup is replaced in one step and the resource
// file itself is never moved.
bool MakeBackup(FileOps& ops, const char* pszPath, const std::string& backup) {
  const std::string base = std::string(pszPath) + std::string(kBackupSuffix);
  std::string name = MakeUniqueName(base, [&](const std::string& candidate) {
    return ops.Link(pszPath, candidate.c_str()) == 0;
  });
  if (name.empty()) {
    std::string text;
    mode_t mode = 0;
    if (!ReadWholeFile(pszPath, &text, &mode)) return false;
    name = WriteNewFile(ops, base, text, mode);
    if (name.empty()) return false;
  }
  // The temporary name goes away even after the rename: when the backup is
  // already a link to the same file (left by a killed run), rename does
  // nothing and leaves both names.
  TempName temp(ops, name);
  return ops.Rename(name.c_str(), backup.c_str()) == 0;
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

int WriteRcFile(const char* pszPath, const RcInfo* pRcInfo, FileOps& ops, mode_t mode) {
  RemoveLeftovers(ops, pszPath);
  const std::string backup = std::string(pszPath) + ".old";
  if (!MakeBackup(ops, pszPath, backup)) {
    return ReportError(ErrorCode::ERR_OPEN_FILE, backup.c_str());
  }
  // From here on a failure leaves the old file as it is: the backup it no
  // longer needs goes away with any part of the new file.
  TempName backupName(ops, backup);
  const std::string name = WriteNewFile(ops, std::string(pszPath) + std::string(kNewSuffix),
                                        FormatRcFile(*pRcInfo), mode);
  if (name.empty()) return ReportError(ErrorCode::ERR_OPEN_FILE, pszPath);
  TempName newName(ops, name);
  if (ops.Rename(name.c_str(), pszPath) != 0) {
    return ReportError(ErrorCode::ERR_OPEN_FILE, pszPath);
  }
  newName.Keep();
  // The new file is in place. A directory that cannot be synced or a backup
  // that cannot be removed leave it whole, so neither fails the rewrite.
  ops.FsyncDirectory(RcFileDirectory(pszPath).c_str());
  return 0;
}
