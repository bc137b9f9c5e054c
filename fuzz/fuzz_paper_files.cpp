// Fuzzer of the page geometry readers: the paperinf file (ReadPaperInf) and
// the model's ImagingArea and PaperDimension files (ReadPaperFiles), for a
// paper size chosen by the input. The three files are carved from the input
// and written to a private printers root. Statuses stay within their
// contracts, and a found paper's sizes come from a line that names it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "job_settings.h"
#include "zvfiletool.h"

namespace {

std::string g_root;
std::string g_paperInf;

constexpr const char* kModel = "FZ";

bool NamesPaperAtLineStart(const std::string& text, const std::string& paper) {
  const std::string key = paper + ":";
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, key.size(), key) == 0) return true;
    const std::size_t next = text.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  // A line longer than the line buffer continues as a new line mid-text.
  return text.find(key) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz::MakeScratchDir("fuzz_paper_files");
  ::setenv("OSTREL_PRINTERS_DIR", g_root.c_str(), 1);
  const std::string model = g_root + "/" + kModel;
  if (::mkdir(model.c_str(), 0700) != 0 || ::mkdir((model + "/inf").c_str(), 0700) != 0) {
    fuzz::Fail("mkdir model directory");
  }
  g_paperInf = g_root + "/paperinf";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const Param& pageSize = kInitialRcInfo.pParams[kRowPageSize];
  const int item = fdp.ConsumeIntegralInRange<int>(0, pageSize.nItemCount - 1);
  const std::string paperInf = fdp.ConsumeRandomLengthString(4096);
  const std::string imagingArea = fdp.ConsumeRandomLengthString(4096);
  const std::string paperDimension = fdp.ConsumeRemainingBytesAsString();
  auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  fuzz::WriteFile(g_paperInf, bytes(paperInf));
  fuzz::WriteFile(g_root + "/" + kModel + "/inf/ImagingArea", bytes(imagingArea));
  fuzz::WriteFile(g_root + "/" + kModel + "/inf/PaperDimension", bytes(paperDimension));

  ResetProgramRcInfo();
  RcInfo& table = ProgramRcInfo();
  std::snprintf(table.szPrinterName, sizeof table.szPrinterName, "%s", kModel);
  table.pParams[kRowPageSize].nIndex = static_cast<std::int16_t>(item);
  const std::string paper = pageSize.ppszItemValue[item];

  JobSettings settings;
  const int infStatus = ReadPaperInf(g_paperInf.c_str(), &settings);
  FUZZ_CHECK(infStatus == 0 || infStatus == 6 || infStatus == 7);
  if (infStatus == 0) FUZZ_CHECK(paperInf.find(paper + ":") != std::string::npos);
  if (infStatus != 0) FUZZ_CHECK(settings.nImageWidth == 0 && settings.nImageHeight == 0);

  const int fileStatus = ReadPaperFiles(&settings, &table);
  FUZZ_CHECK(fileStatus == 0 || fileStatus == 7 || fileStatus == 13 || fileStatus == 14);
  if (fileStatus == 13) FUZZ_CHECK(NamesPaperAtLineStart(imagingArea, paper));
  if (fileStatus == 14) FUZZ_CHECK(NamesPaperAtLineStart(paperDimension, paper));
  if (fileStatus == 7) FUZZ_CHECK(settings.nPaperWidth == 0 && settings.nPaperHeight == 0);
  if (settings.nPaperWidth != 0 || settings.nPaperHeight != 0) {
    FUZZ_CHECK(fileStatus == 0 && NamesPaperAtLineStart(paperDimension, paper));
  }
  return 0;
}
