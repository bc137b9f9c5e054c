// The process toolkit's directories: a private work directory that goes away
// with everything in it, and the directory this program was started from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

/// Removes a directory with everything in it; symbolic links in it are
/// removed, not followed. Nothing happens for an empty path or one that is
/// gone.
void RemoveWorkDir(const std::string& path);

/// A private directory (mode 0700) removed with everything in it when the
/// object goes away.
class WorkDir {
 public:
  /// Creates "<base>/<namePrefix>XXXXXX" (base must exist); empty optional
  /// on failure, with errno telling why.
  static std::optional<WorkDir> Create(const std::string& base, std::string_view namePrefix);
  WorkDir(WorkDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkDir& operator=(WorkDir&&) = delete;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir();

  const std::string& path() const { return path_; }

 private:
  explicit WorkDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

/// The directory of this program's executable (/proc/self/exe); when that
/// cannot be read, the directory part of argv0 if one is given, else empty.
std::string OwnDirectory(const char* argv0 = nullptr);
