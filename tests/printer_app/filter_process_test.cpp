// The filter child of a job, driven with stand-in filters: its resource file
// and environment, its output to the printer, its "ERROR:" lines, exit
// status, cancel, and the private directory it leaves behind (none).
#include "filter_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <mutex>

#include "job_runner.h"
#include "run_program.h"

namespace printer_app {
namespace {

// The prefix is recognised only at the very start of the line. Blanks around the text, a final
// carriage return and a closing "!!" are dropped, but the single "!" of "No pages found!" stays.
TEST(FilterErrorText, ErrorLinesOfTheFilterAndItsSettingsLibrary) {
  EXPECT_EQ(FilterErrorText("ERROR:   Reading pixels failed"), "Reading pixels failed");
  EXPECT_EQ(FilterErrorText("ERROR: No pages found!\r"), "No pages found!");
  EXPECT_EQ(FilterErrorText("Error: /m/inf/paperinf :cannot open file !!"), "/m/inf/paperinf :cannot open file");
  EXPECT_EQ(FilterErrorText("Error: A4: paper info not found in paperinf !! "), "A4: paper info not found in paperinf");
  EXPECT_EQ(FilterErrorText("INFO: The printer is ready to print."), std::nullopt);
  EXPECT_EQ(FilterErrorText(" ERROR: not at the start"), std::nullopt);
}

// Both the bare "Error:" and the form with leading blanks and asterisks are recognised. The
// summary line with "Unrecoverable error" is not, so it cannot take the place of the actual cause.
TEST(GhostscriptErrorText, PostScriptAndPdfErrorsOnly) {
  EXPECT_EQ(GhostscriptErrorText("Error: /invalidfileaccess in --file--"), "/invalidfileaccess in --file--");
  EXPECT_EQ(GhostscriptErrorText("   **** Error: Couldn't initialise file."), "Couldn't initialise file.");
  EXPECT_EQ(GhostscriptErrorText("GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1"), std::nullopt);
  EXPECT_EQ(GhostscriptErrorText("               Output may be incorrect."), std::nullopt);
  EXPECT_EQ(GhostscriptErrorText("Operand stack:"), std::nullopt);
}

// What a child writes reaches clients as job-state-message (IPP text, UTF-8):
// no control bytes, no broken UTF-8, bounded.
TEST(SanitizedText, ControlBytesBrokenUtf8AndLength) {
  struct Case {
    std::string in;
    // Counted in bytes, not characters, and including the "..." that marks a cut.
    std::size_t max;
    std::string out;
  };
  const std::string e = "\xc3\xa9";  // é, two bytes
  // Runs of control bytes and blanks inside the text become one blank or part of it, and those at
  // the ends vanish. Each byte of a broken sequence becomes its own "?", so a three-byte surrogate
  // gives three. With a limit of 10, a longer text keeps at most 7 bytes before the dots: "abcde"
  // plus é is exactly 7 and fits, while "abcdef" plus é would be 8, so é is dropped and the result
  // has 9 bytes.
  const Case cases[] = {
      {"plain", 10, "plain"},
      {"a\tb\x1b[31mc\x7f\r\n", 20, "a b [31mc"},
      {"  \x01 padded \n", 20, "padded"},
      {"bad \xff\xfe lead, lone \x80, cut \xc3", 40, "bad ?? lead, lone ?, cut ?"},
      {"overlong \xc0\xaf, surrogate \xed\xa0\x80", 40, "overlong ??, surrogate ???"},
      {"caf" + e + " " + e + "\xe2\x82\xac\xf0\x9f\x96\xa8", 40, "caf" + e + " " + e + "\xe2\x82\xac\xf0\x9f\x96\xa8"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven byte", 10, "eleven..."},
      // The cut never splits a character: é would straddle byte 7.
      {"abcdef" + e + "ghij", 10, "abcdef..."},
      {"abcde" + e + "ghijk", 10, "abcde" + e + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizedText(c.in, c.max), c.out) << c.in;
  // Without a second argument the limit is kMaxChildText. Single-byte characters can be cut
  // anywhere, so the result is exactly that long.
  EXPECT_EQ(SanitizedText(std::string(5000, 'x')).size(), kMaxChildText);
}

TEST(GhostscriptArgs, DocumentAfterTheOptionsNoShell) {
  // The path holds a blank and a semicolon. It must stay one argument, unchanged, since no shell
  // is there to split or run it.
  const auto args = GhostscriptArgs("gs", "/spool/d 1;rm -rf x", 4960, 7016, 600);
  EXPECT_EQ(args.front(), "gs");
  EXPECT_EQ(args.back(), "/spool/d 1;rm -rf x");
  EXPECT_EQ(args[args.size() - 2], "-f");
  EXPECT_NE(std::find(args.begin(), args.end(), "-g4960x7016"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "-dSAFER"), args.end());
}

// Bounds of the non-white pixels of the first page of binary PPM output.
struct InkBox {
  // An exclusive right edge makes right - left the width in pixels.
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

// Returns nullopt for output that is not binary PPM, for a comment without a line end and for a
// page with too few bytes. Bytes after the first page are ignored.
std::optional<InkBox> FirstPageInk(const std::string& ppm) {
  // "P6", width, height, maximum value, then one blank; "#" comments may
  // come between them.
  if (ppm.compare(0, 2, "P6") != 0) return std::nullopt;
  std::size_t at = 2;
  int numbers[3] = {};
  for (int& number : numbers) {
    while (at < ppm.size() && (std::isspace(static_cast<unsigned char>(ppm[at])) || ppm[at] == '#')) {
      if (ppm[at] == '#') at = ppm.find('\n', at);
      // Checked before the increment, because npos + 1 wraps round to 0 and the scan would start
      // again from the beginning.
      if (at == std::string::npos) return std::nullopt;
      ++at;
    }
    while (at < ppm.size() && std::isdigit(static_cast<unsigned char>(ppm[at]))) number = number * 10 + (ppm[at++] - '0');
  }
  const int width = numbers[0], height = numbers[1];
  const std::size_t start = at + 1;
  // The cast comes first so that the multiplication is done in size_t and not in int.
  if (ppm.size() < start + static_cast<std::size_t>(width) * height * 3) return std::nullopt;
  // Starts inside out, with the left edge at the far right and the right edge at 0, so the first
  // inked pixel sets all four sides. A completely white page returns this box unchanged.
  InkBox box{width, height, 0, 0};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows follow each other from the top, with three bytes for each pixel.
      const std::size_t at = start + (static_cast<std::size_t>(y) * width + x) * 3;
      if (static_cast<unsigned char>(ppm[at]) == 255 && static_cast<unsigned char>(ppm[at + 1]) == 255 &&
          static_cast<unsigned char>(ppm[at + 2]) == 255) {
        continue;
      }
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
    }
  }
  return box;
}

// Pages filled with black, rendered on an A4 sheet at 72 dpi (a pixel is a
// point): small pages keep their size, centred; larger ones shrink to the
// sheet, turned when that fits better.
TEST(GhostscriptArgs, PagesShrinkToTheSheetAndAreNeverEnlarged) {
  const ProgramResult lookup = RunProgram({.argv = {"/bin/sh", "-c", "command -v gs"}});
  if (lookup.status != 0) GTEST_SKIP() << "no Ghostscript";
  // Drops the line feed that ends the shell's answer; it would otherwise be part of the program
  // path.
  const std::string gs = lookup.out.substr(0, lookup.out.find('\n'));
  TempDir dir;
  struct Case {
    const char* name;
    int width, height;  // page size, points
    InkBox expected;
  };
  // A6 is centred: (595 - 298) / 2 = 148.5 and (842 - 420) / 2 = 211. A3 is scaled by the smaller
  // of 595 / 842 and 842 / 1191, about 0.707, which fills the sheet to within a pixel. Landscape
  // A4 would have to shrink by the same factor if left as it is, but once turned it fits at full
  // size.
  const Case cases[] = {
      {"A6 stays at 100 %, centred", 298, 420, {148, 211, 447, 631}},
      {"A3 shrinks to the sheet", 842, 1191, {0, 0, 595, 842}},
      {"landscape A4 is turned", 842, 595, {0, 0, 595, 842}},
      {"A4 fills the sheet", 595, 842, {0, 0, 595, 842}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string size = std::to_string(c.width) + " " + std::to_string(c.height);
    // The black rectangle covers the whole page, so the bounds of the ink are the bounds of the
    // placed page.
    const std::string doc = dir.Write("page.ps", "%!PS\n<< /PageSize [" + size + "] >> setpagedevice\n0 setgray 0 0 " +
                                                     size + " rectfill showpage\n");
    const ProgramResult result = RunProgram({.argv = GhostscriptArgs(gs, doc, 595, 842, 72)});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto box = FirstPageInk(result.out);
    ASSERT_TRUE(box);
    // Two pixels of tolerance absorb the half pixel from centring and the rounding of the scale.
    EXPECT_NEAR(box->left, c.expected.left, 2);
    EXPECT_NEAR(box->top, c.expected.top, 2);
    EXPECT_NEAR(box->right, c.expected.right, 2);
    EXPECT_NEAR(box->bottom, c.expected.bottom, 2);
  }
}

TEST(Child, StatusAndSignal) {
  std::string error;
  auto child = Child::Spawn({.argv = {"/bin/sh", "-c", "exit 7"}}, error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->Wait(), 7);
  auto sleeper = Child::Spawn({.argv = {"/bin/sleep", "30"}}, error);
  ASSERT_TRUE(sleeper) << error;
  sleeper->Signal(SIGTERM);
  // A child ended by a signal is reported the way a shell does it, as 128 plus the signal number:
  // 143 for SIGTERM. A normal exit status, such as the 7 above, is passed on as it is.
  EXPECT_EQ(sleeper->Wait(), 128 + SIGTERM);
  // A program that cannot be started is reported by Spawn itself, with an empty result and a text
  // that names the program, not by a later exit status.
  EXPECT_FALSE(Child::Spawn({.argv = {"/nonexistent/filter"}}, error));
  EXPECT_NE(error.find("cannot start /nonexistent/filter"), std::string::npos);
}

// A stand-in rasterfilter: shows its resource file, its environment and how
// its first input line and how many bytes followed on standard output; a
// first line "fail" makes it report an error and end with 3, "wait" makes it
// wait for SIGTERM.
constexpr const char* kFakeFilter = R"SH(#!/bin/sh
trap 'echo "got TERM"; exit 0' TERM
echo "mode $(stat -c %a "$4")"
cat "$4"
env | grep -E '^(OWNER|TITLE|PASSWORD|OUTPUTTRAY)=' | sort
IFS= read -r first
[ "$first" = wait ] && { echo waiting; while :; do sleep 0.05; done; }
rest=$(cat | tr -d '\000')
echo "input $first|${#rest}"
case $first in
  fail) echo "ERROR: The page went wrong" >&2; exit 3 ;;
  "") echo "ERROR: No pages found!" >&2; exit 1 ;;
esac
echo "INFO: The printer is ready to print." >&2
exit 0
)SH";

// The jobs are local to the test bodies and the hooks point into this fixture, which outlives
// them.
class FakeFilterJob : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto loaded = LoadModel(MODELS_DIR, "LX6000", error);
    ASSERT_TRUE(loaded) << error;
    model = std::move(*loaded);
    const std::string filter = dir.Write("rasterfilter", kFakeFilter);
    ::chmod(filter.c_str(), 0700);
    std::filesystem::create_directories(dir.path() + "/work");
    // The printer's own file says A4, so a test that asks for Letter can see the job's choice win.
    setup = {.rasterfilter = filter,
             .ghostscript = "gs",
             .workBase = dir.path() + "/work",
             .printerRcPath = dir.Write("printer.rc", "[LX6000]\nPageSize=A4\nZVMonoColor=Auto\n"),
             .printersRoot = MODELS_DIR,
             .jobId = 42};
  }

  JobHooks Hooks() {
    return {.toPrinter =
                [this](std::span<const std::uint8_t> bytes) {
                  // The tests look at the output while the job is still running, so writing and
                  // searching share one mutex.
                  std::lock_guard lock(mutex);
                  printed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                  // False tells the job that the printer takes no more data. The bytes are
                  // recorded even then.
                  return !printerGone;
                },
            .message =
                [this](const std::string& text) {
                  std::lock_guard lock(mutex);
                  messages.push_back(text);
                },
            .log = [](const std::string&) {},
            .canceled = [this] { return canceled; }};
  }

  // Takes the lock so that it can be polled before Finish; after Finish the tests read the text
  // directly.
  bool Printed(const std::string& text) {
    std::lock_guard lock(mutex);
    return printed.find(text) != std::string::npos;
  }

  // The job's private directory is made below "work", so an empty "work" means that it was
  // removed.
  bool WorkEmpty() const { return std::filesystem::is_empty(dir.path() + "/work"); }

  TempDir dir;
  ModelCapabilities model;
  JobSetup setup;
  std::mutex mutex;
  std::string printed;
  std::vector<std::string> messages;
  bool canceled = false;
  // Not guarded by the mutex, so it has to be set before the job starts.
  bool printerGone = false;
};

TEST_F(FakeFilterJob, ResourceFileIsThePrintersPlusTheJobsChoices) {
  const JobPlan plan = PlanJob(model, {.mediaType = "labels", .copies = 2, .user = "bob", .title = "t"}, "auto");
  std::string error;
  auto job = FilterJob::Start(model, setup, plan, model.FindPaper("Letter"), Hooks(), error);
  ASSERT_TRUE(job) << error;
  EXPECT_EQ(job->copies(), 2);
  EXPECT_FALSE(job->collated());
  const std::string page = "P6\n1 1\n255\nabc";
  EXPECT_TRUE(job->Feed(std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size())));
  EXPECT_EQ(job->Finish(false), JobEnd::kCompleted);
  // Mode 600 keeps the resource file readable by its owner alone. MediaType and PageSize=Letter
  // come straight after the section name, in place of the printer's A4.
  EXPECT_NE(printed.find("mode 600\n[LX6000]\nMediaType=Label\nPageSize=Letter\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Copies=2\nCollate=OFF\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("OUTPUTTRAY=AUTO\nOWNER=bob\nTITLE=t\ninput P6|11\n"), std::string::npos) << printed;
  EXPECT_TRUE(messages.empty());
  // The directory is checked only after the job object is gone, which is when it must have been
  // removed.
  job.reset();
  EXPECT_TRUE(WorkEmpty());
}

TEST_F(FakeFilterJob, RefusedChoiceStartsNothing) {
  std::string error;
  JobPlan plan;
  // Put into the plan by hand, past PlanJob, to show that Start itself checks each choice against
  // the model and explains which values are offered.
  plan.choices = {{kRowInputSlot, "Tray5"}};  // not offered by the model
  EXPECT_FALSE(FilterJob::Start(model, setup, plan, nullptr, Hooks(), error));
  EXPECT_EQ(error, "inslot=Tray5: InputSlot does not offer this value (offered: AutoSelect|Tray1|Tray2|MPTray|Manual)");
  EXPECT_TRUE(WorkEmpty());
}

TEST_F(FakeFilterJob, ErrorLineAndStatusAbortTheJob) {
  std::string error;
  auto job = FilterJob::Start(model, setup, {}, nullptr, Hooks(), error);
  ASSERT_TRUE(job) << error;
  // Has no line feed: the shell's read still fills its variable when the input ends, which here
  // happens in Finish.
  const std::string bad = "fail";
  job->Feed(std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()));
  EXPECT_EQ(job->Finish(false), JobEnd::kAborted);
  // The error line is passed on as a message of its own, and the final message repeats it with the
  // exit status.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "The page went wrong");
  EXPECT_EQ(messages[1], "The page went wrong (rasterfilter status 3)");
}

// Ghostscript's own error is the job's message, not the filter's complaint
// that followed from it: a -dSAFER refusal (Ghostscript fails), and a damaged
// PDF (Ghostscript ends well, without pages).
TEST_F(FakeFilterJob, GhostscriptsErrorIsTheMessage) {
  struct Case {
    const char* stderrText;
    int status;
    const char* message;
  };
  // In the first row Ghostscript fails, so its error alone is reported. In the second it exits
  // with 0 but produces no page; the filter then gets empty input and ends with 1, and the final
  // message joins the two.
  const Case cases[] = {
      {"Error: /invalidfileaccess in --file--\nOperand stack:\n   (/etc/passwd)   (r)\n"
       "GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1\n",
       1, "Ghostscript could not render the document: /invalidfileaccess in --file-- (status 1)"},
      {"   **** Error: Couldn't initialise file.\n               Output may be incorrect.\n", 0,
       "No pages found! (rasterfilter status 1); Ghostscript: Couldn't initialise file."},
  };
  for (const Case& c : cases) {
    messages.clear();
    // The text stands between double quotes in the script, so it must not contain a double quote,
    // dollar sign, backquote or backslash.
    const std::string script = std::string("#!/bin/sh\nprintf '%s' \"") + c.stderrText + "\" >&2\nexit " +
                               std::to_string(c.status) + "\n";
    setup.ghostscript = dir.Write("gs", script);
    ::chmod(setup.ghostscript.c_str(), 0700);
    std::string error;
    auto job = FilterJob::Start(model, setup, {}, nullptr, Hooks(), error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->RenderDocument(dir.path() + "/doc.ps"), c.status == 0);
    EXPECT_EQ(job->Finish(false), JobEnd::kAborted);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), c.message);
  }
}

// The real filter with a model whose paperinf has gone: its settings
// library's "Error: ... !!" line is the job's message.
TEST_F(FakeFilterJob, FiltersSettingsLibraryErrorIsTheMessage) {
  setup.rasterfilter = RASTERFILTER_PATH;
  model.paperInfPath = dir.path() + "/gone/paperinf";
  std::string error;
  auto job = FilterJob::Start(model, setup, {}, nullptr, Hooks(), error);
  ASSERT_TRUE(job) << error;
  // A complete white page: 2 x 2 pixels of three bytes make 12, so the input itself gives the
  // filter nothing to complain about.
  const std::string page = "P6\n2 2\n255\n" + std::string(12, '\xff');
  job->Feed(std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()));
  EXPECT_EQ(job->Finish(false), JobEnd::kAborted);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), model.paperInfPath + " :cannot open file (rasterfilter status 1)");
}

TEST_F(FakeFilterJob, CancelSendsTermAndEndsCanceled) {
  std::string error;
  auto job = FilterJob::Start(model, setup, {}, nullptr, Hooks(), error);
  ASSERT_TRUE(job) << error;
  const std::string wait = "wait\n";
  job->Feed(std::span(reinterpret_cast<const std::uint8_t*>(wait.data()), wait.size()));
  // The filter answers SIGTERM only once it is inside a page.
  ASSERT_TRUE(WaitUntil([this] { return Printed("waiting"); }, "the filter waits")) << printed;
  job->Cancel();
  EXPECT_EQ(job->Finish(true), JobEnd::kCanceled);
  // This line is written after the signal, so output is still collected while the filter shuts
  // down.
  EXPECT_NE(printed.find("got TERM"), std::string::npos) << printed;
  job.reset();
  EXPECT_TRUE(WorkEmpty());
}

TEST_F(FakeFilterJob, CollatedCopiesFeedThePagesAgain) {
  const JobPlan plan = PlanJob(model, {.copies = 3, .collate = true}, "");
  std::string error;
  auto job = FilterJob::Start(model, setup, plan, nullptr, Hooks(), error);
  ASSERT_TRUE(job) << error;
  ASSERT_EQ(job->Passes(), 3);
  // Has to come before Feed, so that the pages are kept as they pass and FeedCopies can send them
  // again.
  ASSERT_TRUE(job->KeepForCopies());
  const std::string pages = "0123456789";
  EXPECT_TRUE(job->Feed(std::span(reinterpret_cast<const std::uint8_t*>(pages.data()), pages.size())));
  EXPECT_TRUE(job->FeedCopies());
  EXPECT_EQ(job->Finish(false), JobEnd::kCompleted);
  // Three passes of ten digits reach one filter process as a single stream. Without a line feed
  // all 30 land in the first line, and 0 bytes follow.
  EXPECT_NE(printed.find("input 012345678901234567890123456789|0\n"), std::string::npos) << printed;
  job.reset();
  EXPECT_TRUE(WorkEmpty());
}

TEST_F(FakeFilterJob, PrinterGoneAbortsWithMessage) {
  printerGone = true;
  std::string error;
  auto job = FilterJob::Start(model, setup, {}, nullptr, Hooks(), error);
  ASSERT_TRUE(job) << error;
  EXPECT_EQ(job->Finish(false), JobEnd::kAborted);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "The printer does not take data any more; the job was stopped");
}

}  // namespace
}  // namespace printer_app
