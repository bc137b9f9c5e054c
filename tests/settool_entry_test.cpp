// Entry of the settings tool: what cannot be reached through a started program.
#include <gtest/gtest.h>

#include "tool_entry.h"

namespace {

// The kernel always gives a started program a name, so an empty command line
// is tried on the entry itself.
TEST(SettoolEntryUnit, EmptyCommandLineIsInvalidOption) {
  char* argv[] = {nullptr};
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(CavreloMain(0, argv), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: invalid option !!\n");
}

}  // namespace
