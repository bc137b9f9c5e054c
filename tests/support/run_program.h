// Test helpers: run a built program with arguments, environment and standard
// input, and collect its exit status, standard output and standard error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProgramResult {
  int status = -1;       ///< exit status, or -1 when it did not exit normally
  int signal = 0;        ///< terminating signal, 0 when it exited
  std::string out;       ///< standard output
  std::string err;       ///< standard error
};

struct ProgramRun {
  std::vector<std::string> argv;            ///< argv[0] is the program path
  std::optional<std::string> argv0;         ///< name passed as argv[0] when set
  std::string input;                        ///< bytes on standard input
  std::map<std::string, std::string> env;   ///< environment (nothing is inherited but PATH)
};

/// Runs the program to completion. Standard input is a pipe fed with input.
ProgramResult RunProgram(const ProgramRun& run);

/// A fresh directory under the build tree's temporary area, removed with its
/// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// Writes a file below the directory and returns its path.
  std::string Write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

/// Whole contents of a file; empty optional when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

/// Describes where two byte strings differ first, with a hex window, for test failures.
std::string FirstDifference(const std::string& expected, const std::string& actual);
