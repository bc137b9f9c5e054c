// Rewriting the resource file from the settings table: the new file is
// written beside the old one and renamed over it, with a ".old" backup of the
// old file kept while the rewrite runs, so the file is always whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "zvfiletool.h"

/// Permission bits of a resource file rewritten by the settings tool.
inline constexpr mode_t kRcFileMode = 0666;
/// Permission bits of a resource file that only its owner may read and
/// change (a printer application's per-printer files).
inline constexpr mode_t kPrivateRcFileMode = 0600;

/// The file-system calls of the rewrite, behind one seam so that tests can make
/// any of them fail. The base class makes the real calls; each returns what
/// the POSIX call of the same name returns and sets errno likewise.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int Rename(const char* pszFrom, const char* pszTo);
  /// Creates a new file for writing (fails when the name exists); a descriptor or -1.
  virtual int Create(const char* pszPath, mode_t mode);
  virtual ssize_t Write(int fd, const void* pData, std::size_t nSize);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  virtual int Unlink(const char* pszPath);
  /// Hard link without following a symbolic link at pszFrom (linkat, flags 0).
  virtual int Link(const char* pszFrom, const char* pszTo);
  /// Makes the entries of the directory pszDir durable (open, fsync, close).
  virtual int FsyncDirectory(const char* pszDir);
};

/// The real file-system calls.
FileOps& SystemFileOps();

/// The directory part of a path: "." for a bare name, "/" for a file in the root.
std::string RcFileDirectory(const char* pszPath);

/// The resource file text of the table: "[name]" and one "key=value" line per
/// row in row order. Every item row must have a current item.
std::string FormatRcFile(const RcInfo& rcInfo);

/// Writes the table to pszPath without ever leaving it missing or incomplete:
///  0. temporary files "<path>.new-XXXXXX" and "<path>.old-XXXXXX" that a
///     killed rewrite left behind are removed;
///  1. "<path>.old" becomes the old file as it is (a hard link to it, or a
///     synced copy where links are refused), through a unique temporary name
///     "<path>.old-XXXXXX" renamed over any earlier backup;
///  2. the text of FormatRcFile goes to a new file "<path>.new-XXXXXX" beside
///     it, which gets the mode (0666 unless told otherwise) and is synced;
///  3. that file is renamed over pszPath and the directory is synced;
///  4. the backup is removed.
/// 0 done; 1 failed and reported ("<path>.old" as detail when step 1 failed,
/// else pszPath), with the old file untouched and no backup or temporary file
/// left. A kill at any point leaves pszPath old or new and whole. Callers that
/// may run at the same time hold the RcFileLock of pszPath around the read and
/// this call.
int WriteRcFile(const char* pszPath, const RcInfo* pRcInfo, FileOps& ops = SystemFileOps(),
                mode_t mode = kRcFileMode);
