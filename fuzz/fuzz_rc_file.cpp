// Fuzzer of the resource file reader. Any file gives 0 or 5 (it always
// opens), leaves a table whose item rows select an existing item and whose
// printer name is 1 to 31 blank-free characters (or the one it had), and
// never changes what the function list owns (availability, ranges). A file
// read successfully round-trips: the table written back in the file format
// and read into a fresh table gives the same table.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "zvfiletool.h"

namespace {

// The resource file text of a table, as the format defines it.
std::string FormatTable(const RcInfo& table) {
  std::string text = "[" + std::string(table.szPrinterName) + "]\n";
  for (int i = 0; i < kParamCount; ++i) {
    const Param& p = table.pParams[i];
    text += p.pszName;
    text += '=';
    text += IsItemRow(i) ? std::string(p.ppszItemValue[p.nIndex]) : std::to_string(p.nValue);
    text += '\n';
  }
  return text;
}

void CheckInvariants(const RcInfo& table) {
  const std::size_t nameLength = ::strnlen(table.szPrinterName, kPrinterNameSize);
  FUZZ_CHECK(nameLength < kPrinterNameSize);
  FUZZ_CHECK(std::strpbrk(table.szPrinterName, " \t") == nullptr);
  for (int i = 0; i < kParamCount; ++i) {
    const Param& p = table.pParams[i];
    const Param& initial = kInitialRcInfo.pParams[i];
    if (IsItemRow(i)) FUZZ_CHECK(p.nIndex >= 0 && p.nIndex < p.nItemCount);
    FUZZ_CHECK(std::memcmp(p.anEnable, initial.anEnable, sizeof p.anEnable) == 0);
    FUZZ_CHECK(p.nMin == initial.nMin && p.nMax == initial.nMax);
  }
}

bool SameValues(const RcInfo& a, const RcInfo& b) {
  if (std::strcmp(a.szPrinterName, b.szPrinterName) != 0) return false;
  for (int i = 0; i < kParamCount; ++i) {
    if (a.pParams[i].nIndex != b.pParams[i].nIndex || a.pParams[i].nValue != b.pParams[i].nValue) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::MemFile file(std::span(data, size));
  RcInfo table = kInitialRcInfo;
  const int status = ReadRcFile(file.Path(), &table);
  FUZZ_CHECK(status == 0 || status == 5);
  CheckInvariants(table);
  if (status != 0 || table.szPrinterName[0] == '\0') return 0;

  const std::string text = FormatTable(table);
  const fuzz::MemFile written(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  RcInfo again = kInitialRcInfo;
  FUZZ_CHECK(ReadRcFile(written.Path(), &again) == 0);
  FUZZ_CHECK(SameValues(table, again));
  return 0;
}
