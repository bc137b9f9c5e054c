// The filter child of a job, driven with stand-in filters: its resource file
// and environment, its output to the printer, its "ERROR:" lines, exit
// status, cancel, and the private directory it leaves behind (none).
#include "filter_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <chrono>
#include <mutex>
#include <thread>

#include "job_runner.h"
#include "run_program.h"

namespace printer_app {
namespace {

TEST(FilterErrorText, OnlyErrorLines) {
  EXPECT_EQ(FilterErrorText("ERROR:   Reading pixels failed"), "Reading pixels failed");
  EXPECT_EQ(FilterErrorText("ERROR: No pages found!"), "No pages found!");
  EXPECT_EQ(FilterErrorText("INFO: The printer is ready to print."), std::nullopt);
  EXPECT_EQ(FilterErrorText("Error: x :invalid option !!"), std::nullopt);
}

TEST(GhostscriptArgs, DocumentAfterTheOptionsNoShell) {
  const auto args = GhostscriptArgs("gs", "/spool/d 1;rm -rf x", 4960, 7016, 600);
  EXPECT_EQ(args.front(), "gs");
  EXPECT_EQ(args.back(), "/spool/d 1;rm -rf x");
  EXPECT_EQ(args[args.size() - 2], "-f");
  EXPECT_NE(std::find(args.begin(), args.end(), "-g4960x7016"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "-dSAFER"), args.end());
}

TEST(Child, StatusAndSignal) {
  std::string error;
  auto child = Child::Spawn({.argv = {"/bin/sh", "-c", "exit 7"}}, error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->Wait(), 7);
  auto sleeper = Child::Spawn({.argv = {"/bin/sleep", "30"}}, error);
  ASSERT_TRUE(sleeper) << error;
  sleeper->Signal(SIGTERM);
  EXPECT_EQ(sleeper->Wait(), 128 + SIGTERM);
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
esac
echo "INFO: The printer is ready to print." >&2
exit 0
)SH";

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
                  std::lock_guard lock(mutex);
                  printed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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

  bool Printed(const std::string& text) {
    std::lock_guard lock(mutex);
    return printed.find(text) != std::string::npos;
  }

  bool WorkEmpty() const { return std::filesystem::is_empty(dir.path() + "/work"); }

  TempDir dir;
  ModelCapabilities model;
  JobSetup setup;
  std::mutex mutex;
  std::string printed;
  std::vector<std::string> messages;
  bool canceled = false;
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
  EXPECT_NE(printed.find("mode 600\n[LX6000]\nMediaType=Label\nPageSize=Letter\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Copies=2\nCollate=OFF\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("OUTPUTTRAY=AUTO\nOWNER=bob\nTITLE=t\ninput P6|11\n"), std::string::npos) << printed;
  EXPECT_TRUE(messages.empty());
  job.reset();
  EXPECT_TRUE(WorkEmpty());
}

TEST_F(FakeFilterJob, RefusedChoiceStartsNothing) {
  std::string error;
  JobPlan plan;
  plan.choices = {{kRowInputSlot, "Tray5"}};  // not offered by the model
  EXPECT_FALSE(FilterJob::Start(model, setup, plan, nullptr, Hooks(), error));
  EXPECT_EQ(error, "inslot=Tray5: InputSlot does not offer this value (offered: AutoSelect|Tray1|Tray2|MPTray|Manual)");
  EXPECT_TRUE(WorkEmpty());
}

TEST_F(FakeFilterJob, ErrorLineAndStatusAbortTheJob) {
  std::string error;
  auto job = FilterJob::Start(model, setup, {}, nullptr, Hooks(), error);
  ASSERT_TRUE(job) << error;
  const std::string bad = "fail";
  job->Feed(std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()));
  EXPECT_EQ(job->Finish(false), JobEnd::kAborted);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "The page went wrong");
  EXPECT_EQ(messages[1], "The page went wrong (rasterfilter status 3)");
}

TEST_F(FakeFilterJob, CancelSendsTermAndEndsCanceled) {
  std::string error;
  auto job = FilterJob::Start(model, setup, {}, nullptr, Hooks(), error);
  ASSERT_TRUE(job) << error;
  const std::string wait = "wait\n";
  job->Feed(std::span(reinterpret_cast<const std::uint8_t*>(wait.data()), wait.size()));
  // The filter answers SIGTERM only once it is inside a page.
  for (int i = 0; i < 600 && !Printed("waiting"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Printed("waiting")) << printed;
  job->Cancel();
  EXPECT_EQ(job->Finish(true), JobEnd::kCanceled);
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
  ASSERT_TRUE(job->KeepForCopies());
  const std::string pages = "0123456789";
  EXPECT_TRUE(job->Feed(std::span(reinterpret_cast<const std::uint8_t*>(pages.data()), pages.size())));
  EXPECT_TRUE(job->FeedCopies());
  EXPECT_EQ(job->Finish(false), JobEnd::kCompleted);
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
