// Fuzzer of the function list reader (LoadFuncFile). Any file reads with
// status 0 and only ever adds availability: item flags stay 0 or 1 and are
// never set beyond a row's items, ranges come out ordered, and the rows the
// list does not configure ("ZVSkipBlank", "Language") keep their flags.
#include <cstdint>
#include <cstring>

#include "func_file.h"
#include "fuzz_support.h"
#include "zvfiletool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::MemFile file(std::span(data, size));
  RcInfo table = kInitialRcInfo;
  FUZZ_CHECK(LoadFuncFile(file.Path(), &table) == 0);
  FUZZ_CHECK(std::strcmp(table.szPrinterName, kInitialRcInfo.szPrinterName) == 0);
  for (int row = 0; row < kParamCount; ++row) {
    const Param& p = table.pParams[row];
    const Param& initial = kInitialRcInfo.pParams[row];
    FUZZ_CHECK(p.nIndex == initial.nIndex && p.nValue == initial.nValue);
    for (int i = 0; i < kMaxItems; ++i) {
      FUZZ_CHECK(p.anEnable[i] == 0 || p.anEnable[i] == 1);
      FUZZ_CHECK(p.anEnable[i] >= initial.anEnable[i]);
      if (i >= p.nItemCount) FUZZ_CHECK(p.anEnable[i] == initial.anEnable[i]);
    }
    if (GetParamType(row, &table) == PARAM_TYPE_NUMERIC) {
      FUZZ_CHECK(p.nMin <= p.nMax);
    } else {
      FUZZ_CHECK(p.nMin == initial.nMin && p.nMax == initial.nMax);
    }
    if (GetParamType(row, &table) != PARAM_TYPE_SELECT) {
      FUZZ_CHECK(std::memcmp(p.anEnable, initial.anEnable, sizeof p.anEnable) == 0);
    }
  }
  return 0;
}
