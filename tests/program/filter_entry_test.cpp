// Whole-program tests of the filter's entry: command line and model files.
#include <gtest/gtest.h>

#include "run_program.h"

TEST(FilterEntry, NoArgumentsIsInvalidOption) {
  const ProgramResult r = RunProgram({.argv = {RASTERFILTER_PATH}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: invalid option !!\n");
  EXPECT_EQ(r.out, "");
}
