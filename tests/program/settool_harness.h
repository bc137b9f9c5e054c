// Harness of the settings tool's whole-program tests: a printers root in a
// temporary directory, model files in it, and a cavrelo_<model> link to run.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run_program.h"
#include "zvfiletool.h"

class ToolSandbox {
 public:
  /// An empty printers root and the link bin/cavrelo_<model>.
  explicit ToolSandbox(std::string model = "TST") : model_(std::move(model)) {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(dir_.path() + "/bin");
    Link(link());
  }

  /// Puts the fixture files of the test model TST (zvTSTfunc, zvTSTrc) in place
  /// of this sandbox's model files.
  void UseFixtureModel() const {
    WriteFunc(Fixture("zvTSTfunc"));
    WriteRc(Fixture("zvTSTrc"));
  }

  static std::string Fixture(const std::string& name) {
    return ReadFileBytes(std::string(FIXTURES_DIR) + "/settool/TST/inf/" + name).value();
  }

  const std::string& model() const { return model_; }
  std::string dir() const { return dir_.path(); }
  std::string root() const { return dir_.path() + "/printers"; }
  std::string link() const { return dir_.path() + "/bin/cavrelo_" + model_; }
  std::string funcPath() const { return InfPath("zv" + model_ + "func"); }
  std::string rcPath() const { return InfPath("zv" + model_ + "rc"); }
  std::string InfPath(const std::string& name) const {
    return root() + "/" + model_ + "/inf/" + name;
  }

  std::string Write(const std::string& relative, const std::string& text) const {
    return dir_.Write(relative, text);
  }
  void WriteFunc(const std::string& text) const { Write(Relative(funcPath()), text); }
  void WriteRc(const std::string& text) const { Write(Relative(rcPath()), text); }
  std::string ReadRc() const { return ReadFileBytes(rcPath()).value_or("<missing>"); }

  /// A link to the built tool at path.
  static void Link(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::create_symlink(CavreloPath(), path);
  }

  /// Runs the tool through the link (or through `program`) with the printers root.
  ProgramResult Run(const std::vector<std::string>& args,
                    std::optional<std::string> program = std::nullopt) const {
    ProgramRun run;
    run.argv.push_back(program.value_or(link()));
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.env["OSTREL_PRINTERS_DIR"] = root();
    return RunProgram(run);
  }

 private:
  std::string Relative(const std::string& path) const {
    return path.substr(dir_.path().size() + 1);
  }

  TempDir dir_;
  std::string model_;
};

/// Permission bits of a file, or -1 when it does not exist.
inline int FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

/// The resource file the tool writes: "[name]" and one "key=value" line per
/// row, each row at its initial value unless `changed` names its key.
inline std::string ExpectedRcFile(const std::string& name,
                                  const std::map<std::string, std::string>& changed = {}) {
  std::string text = "[" + name + "]\n";
  for (const Param& param : kInitialRcInfo.pParams) {
    std::string value =
        param.nItemCount > 0 ? param.ppszItemValue[param.nIndex] : std::to_string(param.nValue);
    if (const auto it = changed.find(param.pszName); it != changed.end()) value = it->second;
    text += std::string(param.pszName) + "=" + value + "\n";
  }
  return text;
}
