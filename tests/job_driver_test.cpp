// Job driver: the model codes of the hook table, and the exact order in
// which a job calls the hooks.
#include "job_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "io.h"
#include "job_hooks.h"
#include "run_program.h"
#include "terminate.h"
#include "zvfiletool.h"

namespace {

// The hook table is shared by the whole process, so each pass clears it first. Without that, hooks
// left by an earlier accepted code could hide whether a refused code installs anything.
// SetPrintFuncTable returns 1 for a refused code and 0 for an accepted one.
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
  // The model code of the last accepted call stays behind, here 5 from the end of the loop.
  EXPECT_EQ(nPrinterModel, 5);
  ClearPrintFuncTable();
  const PrintFuncTable& table = ThePrintFuncTable();
  EXPECT_TRUE(table.StartJob == nullptr && table.EndJob == nullptr && table.StartPage == nullptr &&
              table.EndPage == nullptr && table.OutputRaster == nullptr);
}

}  // namespace

// The hook order of whole jobs, run in this process through a recording
// table whose hooks call the real ones. A scripted call fails (returns 1
// without running the real hook) or gets a SIGTERM before it runs.
namespace {

struct HookScript {
  std::string failing;      // "<hook> <n>": the n-th call of that hook fails
  std::string terminating;  // "<hook> <n>": SIGTERM arrives during that call
  std::map<std::string, int> counts;
  std::vector<std::string> calls;
};
HookScript g_script;

// Records the call; true when the script has it fail.
bool Record(const std::string& hook) {
  const std::string call = hook + " " + std::to_string(++g_script.counts[hook]);
  g_script.calls.push_back(hook);
  if (call == g_script.terminating) ::raise(SIGTERM);
  return call == g_script.failing;
}

int RecordStartJob(const JobSettings* s, PageInfo* i) {
  return Record("StartJob") ? 1 : StartJob(s, i);
}
int RecordEndJob(PageInfo* i) { return Record("EndJob") ? 1 : EndJob(i); }
int RecordStartPage(const JobSettings* s, PageInfo* i) {
  return Record("StartPage") ? 1 : StartPage(s, i);
}
int RecordEndPage(const JobSettings* s, PageInfo* i) {
  return Record("EndPage") ? 1 : EndPage(s, i);
}
int RecordOutputRaster(const JobSettings* s, PageInfo* i) {
  if (Record("OutputRaster")) return 1;
  const int status = OutputRaster(s, i);
  // What the blank check decided for the page.
  if ((i->wFlags & kPageBlankFlag) != 0) g_script.calls.back() += "(blank)";
  return status;
}

constexpr PrintFuncTable kRecordingTable{RecordStartJob, RecordEndJob, RecordStartPage,
                                         RecordEndPage, RecordOutputRaster};

constexpr int kWidth = 8;
constexpr int kHeight = 4;

// A PPM page header, then its raster of one byte value (none: no raster).
std::string Page(std::optional<std::uint8_t> value, int height = kHeight) {
  std::string page = "P6\n" + std::to_string(kWidth) + " " + std::to_string(height) + "\n255\n";
  const std::size_t size = static_cast<std::size_t>(kWidth * 3 * height);
  if (value) page += std::string(size, static_cast<char>(*value));
  return page;
}
const std::string kPrinted = Page(0x40);
const std::string kWhite = Page(0xFF);
const std::string kNoRaster = Page(std::nullopt);
// The hooks of one page copy that has a raster.
const std::string kCopy = "StartPage OutputRaster EndPage ";

std::string Times(int n, const std::string& text) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

struct HookOrderCase {
  const char* what;
  std::string input;
  int copies = 1;
  int collate = 0;
  bool skipBlank = false;
  int height = kHeight;
  std::string failing;
  std::string terminating;
  int result = 0;
  std::string calls;  // the hooks called, in order, each followed by a blank
};

class HookOrder : public ::testing::Test {
 protected:
  void SetUp() override { ::sigaction(SIGTERM, nullptr, &savedTerm_); }
  void TearDown() override {
    ::sigaction(SIGTERM, &savedTerm_, nullptr);
    ForgetTermination();
    ResetProgramRcInfo();
  }

  // Runs the case's job through the recording table; the calls, joined.
  std::string Run(const HookOrderCase& c, int* pResult, std::string* pErr) {
    g_script = HookScript{c.failing, c.terminating, {}, {}};
    ForgetTermination();
    ResetProgramRcInfo();
    EXPECT_EQ(SetSelectionParam(kRowSkipBlank, c.skipBlank ? "ON" : "OFF", &ProgramRcInfo(), 0), 0);
    ::setenv("TMPDIR", dir_.path().c_str(), 1);

    const int inputFd = ::open(dir_.Write("input.ppm", c.input).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(inputFd, 0);
    InputStream input(inputFd, true);
    JobSettings settings;
    settings.pInput = &input;
    settings.nImageWidth = kWidth;
    settings.nImageHeight = static_cast<std::int16_t>(c.height);
    settings.nLineBytes = kWidth * 3;
    settings.nPaperWidth = 595;
    settings.nPaperHeight = 842;
    settings.nCopies = static_cast<std::int16_t>(c.copies);
    settings.nCollate = static_cast<std::int16_t>(c.collate);
    settings.nMonoColor = 1;
    {
      // The job's output and messages go to files of the test.
      const Redirect out(STDOUT_FILENO, dir_.path() + "/out");
      const Redirect err(STDERR_FILENO, dir_.path() + "/err");
      *pResult = RunJob(&settings, kRecordingTable);
    }
    *pErr = ReadFileBytes(dir_.path() + "/err").value_or("");
    std::string calls;
    for (const std::string& call : g_script.calls) calls += call + " ";
    return calls;
  }

 private:
  // Points a descriptor at a file while it lives; standard output's buffer
  // is written out first.
  class Redirect {
   public:
    Redirect(int fd, const std::string& path) : fd_(fd), saved_(::dup(fd)) {
      StdOut().Flush();
      const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(file, fd_);
      ::close(file);
    }
    ~Redirect() {
      StdOut().Flush();
      ::dup2(saved_, fd_);
      ::close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

   private:
    int fd_;
    int saved_;
  };

  struct sigaction savedTerm_ {};
  TempDir dir_;
};

TEST_F(HookOrder, CopiesBlankPagesFailuresAndSigterm) {
  const HookOrderCase cases[] = {
      {.what = "one page", .input = kPrinted, .calls = "StartJob " + kCopy + "EndJob "},
      {.what = "no page calls no hook", .input = "", .result = 1, .calls = ""},
      {.what = "three uncollated copies of two pages, page by page",
       .input = kPrinted + kPrinted,
       .copies = 3,
       .calls = "StartJob " + Times(6, kCopy) + "EndJob "},
      {.what = "collated copies are made by the spooler",
       .input = kPrinted + kPrinted,
       .copies = 3,
       .collate = 1,
       .calls = "StartJob " + Times(2, kCopy) + "EndJob "},
      {.what = "blank pages still pass every page hook",
       .input = kWhite + kPrinted + kWhite,
       .skipBlank = true,
       .calls = "StartJob StartPage OutputRaster(blank) EndPage " + kCopy +
                "StartPage OutputRaster(blank) EndPage EndJob "},
      {.what = "a white page is no blank page without skipping",
       .input = kWhite,
       .calls = "StartJob " + kCopy + "EndJob "},
      {.what = "blank uncollated copies",
       .input = kWhite,
       .copies = 2,
       .skipBlank = true,
       .calls = "StartJob " + Times(2, "StartPage OutputRaster(blank) EndPage ") + "EndJob "},
      {.what = "a copy without raster only ends",
       .input = kPrinted + kNoRaster,
       .calls = "StartJob " + kCopy + "EndPage EndJob "},
      {.what = "pages of no rows call no page hook",
       .input = Page(std::nullopt, 0) + Page(std::nullopt, 0),
       .height = 0,
       .calls = "StartJob EndPage EndPage EndJob "},
      {.what = "StartJob fails",
       .input = kPrinted + kPrinted,
       .failing = "StartJob 1",
       .calls = "StartJob EndJob "},
      {.what = "StartPage fails on the second page",
       .input = kPrinted + kPrinted + kPrinted,
       .failing = "StartPage 2",
       .result = 1,
       .calls = "StartJob " + kCopy + "StartPage EndPage EndJob "},
      {.what = "OutputRaster fails on the second copy",
       .input = kPrinted + kPrinted,
       .copies = 2,
       .failing = "OutputRaster 2",
       .result = 1,
       .calls = "StartJob " + Times(2, kCopy) + "EndJob "},
      {.what = "SIGTERM during the second copy's OutputRaster",
       .input = kPrinted,
       .copies = 3,
       .terminating = "OutputRaster 2",
       .calls = "StartJob " + kCopy + "StartPage OutputRaster EndJob "},
      {.what = "SIGTERM during EndPage still ends the job",
       .input = kPrinted + kPrinted,
       .terminating = "EndPage 1",
       .calls = "StartJob " + kCopy + "EndJob "},
      {.what = "SIGTERM during StartJob",
       .input = kPrinted,
       .terminating = "StartJob 1",
       .calls = "StartJob EndJob "},
  };
  for (const HookOrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    int result = -1;
    std::string err;
    EXPECT_EQ(Run(c, &result, &err), c.calls) << err;
    EXPECT_EQ(result, c.result) << err;
  }
}

}  // namespace
