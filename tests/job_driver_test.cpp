// Job driver pieces that a whole job does not reach: the model codes of the
// hook table.
#include "job_driver.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintFuncTable, AcceptsModelCodes3To5Only) {
  for (int code : {-1, 0, 2, 6, 100}) {
    ClearPrintFuncTable();
    EXPECT_EQ(SetPrintFuncTable(code), 1) << code;
    EXPECT_EQ(ThePrintFuncTable().StartJob, nullptr) << code;
  }
  for (int code : {3, 4, 5}) {
    ClearPrintFuncTable();
    ASSERT_EQ(SetPrintFuncTable(code), 0) << code;
    const PrintFuncTable& table = ThePrintFuncTable();
    EXPECT_NE(table.StartJob, nullptr);
    EXPECT_NE(table.EndJob, nullptr);
    EXPECT_NE(table.StartPage, nullptr);
    EXPECT_NE(table.EndPage, nullptr);
    EXPECT_NE(table.OutputRaster, nullptr);
  }
  EXPECT_EQ(nPrinterModel, 5);
  ClearPrintFuncTable();
  const PrintFuncTable& table = ThePrintFuncTable();
  EXPECT_TRUE(table.StartJob == nullptr && table.EndJob == nullptr && table.StartPage == nullptr &&
              table.EndPage == nullptr && table.OutputRaster == nullptr);
}

}  // namespace
