// Per-model files: the directory layout.
#include "model_files.h"

#include <cstdlib>
#include <cstring>

#ifndef OSTREL_PRINTERS_ROOT
#define OSTREL_PRINTERS_ROOT "/opt/ostrel/Printers"
#endif

const char* PrintersRoot() {
  const char* pszRoot = std::getenv("OSTREL_PRINTERS_DIR");
  if (pszRoot != nullptr && pszRoot[0] != '\0') return pszRoot;
  return OSTREL_PRINTERS_ROOT;
}

std::string ModelInfDir(std::string_view root, std::string_view model) {
  std::string dir(root);
  dir += '/';
  dir += model;
  dir += "/inf";
  return dir;
}

std::string ModelFilePath(std::string_view root, std::string_view model, ModelFile file) {
  std::string path = ModelInfDir(root, model);
  path += '/';
  const std::string_view name = kModelFileNames[static_cast<int>(file)];
  const std::size_t hole = name.find("%s");
  if (hole == std::string_view::npos) return path += name;
  path += name.substr(0, hole);
  path += model;
  path += name.substr(hole + 2);
  return path;
}

bool BuildModelPath(char* pszBuf, std::size_t nSize, const char* pszModel, ModelFile file) {
  const std::string path = ModelFilePath(PrintersRoot(), pszModel, file);
  if (path.size() >= nSize) return false;
  std::memcpy(pszBuf, path.c_str(), path.size() + 1);
  return true;
}
