// Per-model files: the paths of a model's files, as every program builds them.
#include "model_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(ModelFiles, PathsOfEachFile) {
  const std::pair<ModelFile, const char*> cases[] = {
      {ModelFile::kFuncFile, "/r/ABC/inf/zvABCfunc"},
      {ModelFile::kRcFile, "/r/ABC/inf/zvABCrc"},
      {ModelFile::kPaperInf, "/r/ABC/inf/paperinf"},
      {ModelFile::kImagingArea, "/r/ABC/inf/ImagingArea"},
      {ModelFile::kPaperDimension, "/r/ABC/inf/PaperDimension"},
  };
  for (const auto& [file, path] : cases) EXPECT_EQ(ModelFilePath("/r", "ABC", file), path);
  EXPECT_EQ(ModelInfDir("/r", "ABC"), "/r/ABC/inf");
}

TEST(ModelFiles, BuildModelPathUnderTheRootOrRefusesWhatDoesNotFit) {
  ::setenv("OSTREL_PRINTERS_DIR", "/r", 1);
  char szPath[20] = "untouched";
  EXPECT_TRUE(BuildModelPath(szPath, sizeof szPath, "ABC", ModelFile::kRcFile));
  EXPECT_STREQ(szPath, "/r/ABC/inf/zvABCrc");
  char szShort[18] = "untouched";  // one byte short of the path and its NUL
  EXPECT_FALSE(BuildModelPath(szShort, sizeof szShort, "ABC", ModelFile::kRcFile));
  EXPECT_STREQ(szShort, "untouched");
  ::unsetenv("OSTREL_PRINTERS_DIR");
}

}  // namespace
