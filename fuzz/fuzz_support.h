// Helpers shared by the fuzz targets: inputs as files without touching the
// disk, capture of what a module writes to standard output, and a private
// scratch directory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

/// Stops the fuzzer with a message: libFuzzer saves the input as a crash.
[[noreturn]] inline void Fail(const char* pszWhat) {
  std::fprintf(stderr, "fuzz check failed: %s\n", pszWhat);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::fuzz::Fail(#cond); \
  } while (0)

/// Writes all bytes to fd; aborts on failure (memfds do not fail).
inline void WriteAllOrDie(int fd, const void* p, std::size_t n) {
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    if (w <= 0) Fail("write to a scratch file");
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
}

/// An in-memory file holding the given bytes, reachable by a path
/// (/proc/self/fd/N) for readers that open files by name.
class MemFile {
 public:
  explicit MemFile(std::span<const std::uint8_t> bytes) {
    fd_ = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) Fail("memfd_create");
    WriteAllOrDie(fd_, bytes.data(), bytes.size());
    ::lseek(fd_, 0, SEEK_SET);
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  ~MemFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() const { return fd_; }
  /// Hands the descriptor over to a new owner.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  const char* Path() const { return path_.c_str(); }

 private:
  int fd_ = -1;
  std::string path_;
};

/// Whole contents of descriptor fd from its start.
inline std::string ReadAllFrom(int fd) {
  std::string text;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

/// A fresh private directory for the fuzzer process, removed with its
/// contents when the process exits normally (a crash leaves it for study).
inline std::string MakeScratchDir(const char* pszTag) {
  static std::vector<std::string> dirs;
  const char* pszBase = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(pszBase) + "/" + pszTag + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  if (dirs.empty()) {
    std::atexit([] {
      for (const auto& dir : dirs) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
      }
    });
  }
  dirs.push_back(pattern);
  return pattern;
}

/// Number of entries in a directory, "." and ".." not counted.
inline int CountEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -1;
  int count = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") ++count;
  }
  ::closedir(d);
  return count;
}

/// Writes a whole file (created or truncated).
inline void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("open scratch file");
  WriteAllOrDie(fd, bytes.data(), bytes.size());
  ::close(fd);
}

}  // namespace fuzz
