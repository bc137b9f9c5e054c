// Fuzzer of the settings tool's command line (CavreloMain) against a model's
// function list and resource file in a private printers root. The input is
// the arguments, separated by NUL bytes, after a byte that picks the
// invocation name. Every run ends with a defined status; the resource file is
// either left byte for byte as it was or, after status 0 with option pairs,
// rewritten completely (one line per setting) and readable again; no backup
// file is left behind. "-rcfile" only ever names files inside the root.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tool_entry.h"
#include "zvfiletool.h"

namespace {

std::string g_root;
std::string g_rcPath;
std::string g_rcText;
std::string g_funcText;

const char* const kSampleFunc =
    "# sample\n[SelectionItem]\n"
    "MediaType = {Plain,Thin,Thick,BOND,Recycled,Glossy}\n"
    "PageSize = {A4,Letter,Legal,A5}\n"
    "InputSlot = {AutoSelect,Tray1,Manual}\n"
    "ZVResolution = {Normal,Fine}\nCopies = {\"1~999\"}\nCollate = {OFF,ON}\n"
    "ZVMonoColor = {Auto,FullColor,Mono}\nBrightness = {\"-20~20\"}\nContrast = {\"20~-20\"}\n"
    "ZVDuplex = {None,DuplexNoTumble}\n";

const char* const kSampleRc =
    "[FZ]\nMediaType=Plain\nPageSize=A4\nInputSlot=AutoSelect\nZVResolution=Fine\nCopies=1\n"
    "Collate=OFF\nZVReverse=OFF\nZVMonoColor=Auto\nZVColorMatching=Auto\nZVGray=OFF\n"
    "ZVEnhanceBlkPrt=OFF\nTonerSaveMode=OFF\nZVImproveOutput=OFF\nBrightness=0\nContrast=0\n"
    "RedKey=0\nGreenKey=0\nBlueKey=0\nSaturation=0\nZVDuplex=None\nZVSkipBlank=OFF\nLanguage=us\n";

// A "-rcfile" value names the other resource file, a missing one, or (when
// longer than the path buffer) nothing at all: never a file outside the root.
std::string Confine(const std::string& value) {
  if (value.size() > 1024) return value;
  const bool other = value == "other-rc" || (value != "missing-rc" && !value.empty() && (value[0] & 1) == 0);
  return g_root + (other ? "/other-rc" : "/missing-rc");
}

std::string ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text = fuzz::ReadAllFrom(fd);
  ::close(fd);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz::MakeScratchDir("fuzz_settool_args");
  ::setenv("OSTREL_PRINTERS_DIR", g_root.c_str(), 1);
  const std::string inf = g_root + "/FZ/inf";
  if (::mkdir((g_root + "/FZ").c_str(), 0700) != 0 || ::mkdir(inf.c_str(), 0700) != 0) fuzz::Fail("mkdir");
  g_rcPath = inf + "/zvFZrc";
  g_rcText = kSampleRc;
  g_funcText = kSampleFunc;
  auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  fuzz::WriteFile(inf + "/zvFZfunc", bytes(g_funcText));
  // The usage listing goes to standard output: discard it.
  const int devNull = ::open("/dev/null", O_WRONLY);
  if (devNull < 0 || ::dup2(devNull, STDOUT_FILENO) < 0) fuzz::Fail("stdout to /dev/null");
  ::close(devNull);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  const int nameChoice = fdp.ConsumeIntegralInRange<int>(0, 4);
  const bool otherRcExists = fdp.ConsumeBool();
  const std::string text = fdp.ConsumeRemainingBytesAsString();

  // Fresh files and a fresh table for every run.
  fuzz::WriteFile(g_rcPath, bytes(g_rcText));
  const std::string otherRc = g_root + "/other-rc";
  ::unlink(otherRc.c_str());
  if (otherRcExists) fuzz::WriteFile(otherRc, bytes(g_rcText));
  ResetProgramRcInfo();

  std::vector<std::string> args;
  const char* const kNames[] = {"/usr/bin/cavrelo_FZ", "cavrelo_FZ", "cavrelo",
                                "cavrelo_AVeryLongModelNameOfMoreThan31Chars", "cavrelo_FZ"};
  args.push_back(kNames[nameChoice]);
  for (std::size_t start = 0; start <= text.size() && !text.empty();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-rcfile") args[i + 1] = Confine(args[i + 1]);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = nameChoice == 4 ? 0 : static_cast<int>(args.size());

  const int status = CavreloMain(argc, argv.data());
  FUZZ_CHECK(status == 0 || status == 1 || status == 2 || status == 5 || status == 11 || status == 12);

  // Which file was chosen: the last "-rcfile" at an odd position with a value.
  std::string chosen = g_rcPath;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "-rcfile") chosen = args[i + 1].size() > 1024 ? g_rcPath : args[i + 1];
  }
  const std::string after = ReadFile(chosen);
  FUZZ_CHECK(::access((chosen + ".old").c_str(), F_OK) != 0);
  const bool rewritten = status == 0 && argc > 1 && nameChoice != 2;
  if (!rewritten) {
    FUZZ_CHECK(ReadFile(g_rcPath) == g_rcText);
    if (otherRcExists) FUZZ_CHECK(ReadFile(otherRc) == g_rcText);
  } else {
    FUZZ_CHECK(std::count(after.begin(), after.end(), '\n') == 1 + kParamCount);
    RcInfo again = kInitialRcInfo;
    FUZZ_CHECK(ReadRcFile(chosen.c_str(), &again) == 0);
  }
  // Nothing but the model directory and the other resource file in the root,
  // nothing but the function list and the resource file in the model's.
  FUZZ_CHECK(fuzz::CountEntries(g_root) == 1 + (otherRcExists ? 1 : 0));
  FUZZ_CHECK(fuzz::CountEntries(g_root + "/FZ/inf") == 2);
  return 0;
}
