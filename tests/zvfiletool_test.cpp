#include "zvfiletool.h"

#include <gtest/gtest.h>

TEST(ParamTable, InitialPageSizeIsA4) {
  ResetProgramRcInfo();
  EXPECT_STREQ(FindParamValue("PageSize", &ProgramRcInfo()), "A4");
}
