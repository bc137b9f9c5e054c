// Files replaced whole, the state writer's gate and spool file names.
#include "state_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "write_all.h"

namespace printer_app {
namespace {

// Replaces and reads whole files through plain descriptors, lets threads through a two-sided gate,
// takes spool file names apart and remembers the last failure. File errors become text here, from
// a step and its errno, while the readers just give an empty optional. In the gate, one mutex
// guards both counts and the flag, and one condition variable wakes both sides. Each Pass needs
// its PassDone and each Keep its KeepDone, or the other side waits forever.
std::string Why(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".", so the result can always be passed
// to open.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string ReplaceFile(const std::string& path, std::string_view contents, mode_t mode) {
  const std::string fresh = path + ".new";
  ::unlink(fresh.c_str());
  // The unlink clears what an interrupted run left behind; O_EXCL then makes sure that the file
  // written is one created here.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Why("cannot create " + fresh, errno);
  std::string why;
  if (!WriteAll(fd, contents)) why = Why("cannot write " + fresh, errno);
  // The mode given even where the umask took bits away.
  if (why.empty() && ::fchmod(fd, mode) != 0) why = Why("cannot set the mode of " + fresh, errno);
  // The data must be on the disk before the rename, else a crash could leave the final name on an
  // incomplete file.
  if (why.empty() && ::fsync(fd) != 0) why = Why("cannot write " + fresh + " to the disk", errno);
  // Closed after a failed step too, so the descriptor does not leak; the earlier reason is the one
  // kept.
  if (::close(fd) != 0 && why.empty()) why = Why("cannot write " + fresh, errno);
  if (why.empty() && ::rename(fresh.c_str(), path.c_str()) != 0) why = Why("cannot replace " + path, errno);
  if (!why.empty()) {
    ::unlink(fresh.c_str());
    return why;
  }
  // The rename itself reaches the disk with the directory.
  const std::string dir = DirectoryOf(path);
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

std::optional<std::string> ReadAll(int fd) {
  std::string contents;
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    // Reading at an explicit offset leaves the descriptor's own position alone; a pipe, which has
    // no offsets, yields the empty optional.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

std::optional<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto contents = ReadAll(fd);
  ::close(fd);
  return contents;
}

void Gate::Pass() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !kept_ && keepersWaiting_ == 0; });
  ++passing_;
}

void Gate::PassDone() {
  std::lock_guard lock(mutex_);
  --passing_;
  changed_.notify_all();
}

void Gate::Keep() {
  std::unique_lock lock(mutex_);
  // Counted before the wait, which releases the mutex: from here on Pass holds new passers back.
  ++keepersWaiting_;
  changed_.wait(lock, [this] { return !kept_ && passing_ == 0; });
  --keepersWaiting_;
  kept_ = true;
}

void Gate::KeepDone() {
  std::lock_guard lock(mutex_);
  kept_ = false;
  // Passers and keepers share the condition variable, so all are woken and each tests its own
  // condition again.
  changed_.notify_all();
}

std::optional<SpoolName> ParseSpoolName(std::string_view name) {
  // p%05dj%09d-%s.%s
  if (name.size() < 1 + 5 + 1 + 9 + 1 + 2 || name[0] != 'p' || name[6] != 'j' || name[16] != '-') return std::nullopt;
  // The positions are fixed: "p00012j000000345-a.b.ipp" gives printer 12, job 345, title "a.b" and
  // extension "ipp", split at the last dot.
  const std::string_view printer = name.substr(1, 5), job = name.substr(7, 9);
  if (!AllDigits(printer) || !AllDigits(job)) return std::nullopt;
  const std::string_view rest = name.substr(17);
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == rest.size()) return std::nullopt;
  SpoolName parsed;
  // Nine digits at most, checked above, so std::stoi neither throws nor overflows a 32-bit int.
  parsed.printerId = std::stoi(std::string(printer));
  parsed.jobId = std::stoi(std::string(job));
  parsed.title = std::string(rest.substr(0, dot));
  parsed.extension = std::string(rest.substr(dot + 1));
  if (parsed.printerId <= 0 || parsed.jobId <= 0) return std::nullopt;
  return parsed;
}

bool FailureNote::Failed(const std::string& why) {
  // Only a repeat of the same text is silent; a different reason counts as new.
  const bool fresh = why != last_;
  last_ = why;
  return fresh;
}

bool FailureNote::Succeeded() {
  const bool was = !last_.empty();
  last_.clear();
  return was;
}

}  // namespace printer_app
