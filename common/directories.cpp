// Work directories and the program's own directory.
#include "directories.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

// Makes uniquely named directories that their owner deletes on destruction, and locates the
// running executable through /proc.
std::optional<WorkDir> WorkDir::Create(const std::string& base, std::string_view namePrefix) {
  std::string pattern = base + "/" + std::string(namePrefix) + "XXXXXX";
  // mkdtemp fills in the X's within pattern itself, which then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return WorkDir(std::move(pattern));
}

void RemoveWorkDir(const std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

// A moved-from object has an empty path, so its destructor removes nothing.
WorkDir::~WorkDir() { RemoveWorkDir(path_); }

std::string OwnDirectory(const char* argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    if (argv0 == nullptr) return {};
    self = argv0;
  }
  // "/opt/x/tool" gives "/opt/x"; a bare argv0 "tool" gives an empty string.
  return self.parent_path().string();
}
