// Rewriting the resource file from the settings table, through a ".old"
// backup that is put back when the new file cannot be written completely.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "zvfiletool.h"

/// Permission bits of a rewritten resource file.
inline constexpr mode_t kRcFileMode = 0666;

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
};

/// The real file-system calls.
FileOps& SystemFileOps();

/// The resource file text of the table: "[name]" and one "key=value" line per
/// row in row order. Every item row must have a current item.
std::string FormatRcFile(const RcInfo& rcInfo);

/// Writes the table to pszPath: renames the file to "<path>.old", creates the
/// file anew with the text of FormatRcFile and mode 0666, then removes the
/// backup. 0 done; 1 failed and reported, with the old file back under its own
/// name (or, should even that rename fail, under "<path>.old" and reported so).
int WriteRcFile(const char* pszPath, const RcInfo* pRcInfo, FileOps& ops = SystemFileOps());
