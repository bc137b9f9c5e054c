// ostrel-job-options as a shell caller runs it: listings, per-job resource
// files, and the exit status and message of every kind of failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "settool_harness.h"

namespace {

// Runs ostrel-job-options as a child process and compares its exit status, output, messages and
// the files it leaves with fixed expectations. Tests that write a job file go through the fixture,
// whose Make adds the model, the base file and the output path, so that a test states only its
// choices. The error table and the listing test hand complete argument lists to RunJobOptions. The
// expected statuses are 0 for success, 1 for a model or file problem, 2 for wrong usage and 3 for
// a bad choice.
ProgramResult RunJobOptions(const std::vector<std::string>& args) {
  ProgramRun run;
  run.argv.push_back(JobOptionsPath());
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  return RunProgram(run);
}

class JobOptionsCli : public testing::Test {
 protected:
  void SetUp() override {
    base_ = std::string(MODELS_DIR) + "/LX6000/inf/zvLX6000rc";
    out_ = dir_.path() + "/job/zvLX6000rc";
    // Only the parent directory is made. out_ itself must not exist yet: the program refuses an
    // output file that is already there, and the refusal tests check that it is still absent.
    std::filesystem::create_directories(dir_.path() + "/job");
  }
  // Takes the arguments by value, so the caller's list stays as it was and can be used for a
  // second run.
  ProgramResult Make(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--model=LX6000", "--printers-dir=" + std::string(MODELS_DIR),
                               "--base=" + base_, "--out=" + out_});
    return RunJobOptions(args);
  }
  TempDir dir_;
  std::string base_, out_;
};

TEST_F(JobOptionsCli, WritesTheJobFileAndLeavesTheModelsFileAlone) {
  const std::string before = ReadFileBytes(base_).value();
  // Mixes the accepted spellings: single choices and a comma-separated --choices list. The empty
  // item between the two commas must give neither an error nor an entry.
  const ProgramResult r =
      Make({"color=mono", "duplex=long", "--choices=paper=Letter,,copies=2", "ts=ON"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(out_), ExpectedRcFile("LX6000", {{"ZVMonoColor", "Mono"},
                                                           {"ZVDuplex", "DuplexNoTumble"},
                                                           {"PageSize", "Letter"},
                                                           {"Copies", "2"},
                                                           {"TonerSaveMode", "ON"}}));
  EXPECT_EQ(FileMode(out_), 0600);
  EXPECT_EQ(ReadFileBytes(base_), before);
}

TEST_F(JobOptionsCli, BadChoicesGiveStatus3AndOneLineEach) {
  // Only color=mono is valid. The newline inside the pt value must be printed as \x0a, otherwise
  // that one bad choice would spread over two message lines.
  const std::vector<std::string> choices = {"duplex=sideways", "color=mono", "pt=Letter\nZVGray=ON",
                                            "$(reboot)=1", "copies=1e3"};
  const std::string expectedErr =
      "ostrel-job-options: duplex=sideways: ZVDuplex does not offer this value (offered: "
      "none|long|short|DuplexTumble|DuplexNoTumble)\n"
      "ostrel-job-options: pt=Letter\\x0aZVGray=ON: PageSize does not offer this value "
      "(offered: A4|Letter|Legal|Executive|A5|A6|ISOB5|JISB5|EnvDL|EnvC5|Env10|EnvMonarch|"
      "FanFoldGermanLegal|Postcard)\n"
      "ostrel-job-options: $(reboot)=1: unknown option\n"
      "ostrel-job-options: copies=1e3: Copies does not offer this value (offered: 1 to 999)\n";

  // Without --on-bad a single bad choice refuses the whole job, so no file appears although
  // color=mono is fine.
  ProgramResult r = Make(choices);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, expectedErr);
  EXPECT_FALSE(std::filesystem::exists(out_));

  // With skip the messages and the status 3 stay the same, but the file is written with the one
  // good choice. Status 3 alone therefore does not tell whether a job file exists.
  std::vector<std::string> skip = choices;
  skip.insert(skip.begin(), "--on-bad=skip");
  r = Make(skip);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, expectedErr);
  EXPECT_EQ(ReadFileBytes(out_), ExpectedRcFile("LX6000", {{"ZVMonoColor", "Mono"}}));
}

TEST_F(JobOptionsCli, ConfigurationAndUsageErrors) {
  const std::string models = "--printers-dir=" + std::string(MODELS_DIR);
  const std::string existing = dir_.Write("job/existing", "keep\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  };
  // The status 2 cases leave out --printers-dir, so a usage error has to be reported without it.
  // The status 1 cases pass it, except where noted by their own message, and fail on the model
  // name or on a file.
  const Case cases[] = {
      {"no model", {"--list"}, 2, "ostrel-job-options: --model is missing\n"},
      {"unknown option",
       {"--model=LX6000", "--lst"},
       2,
       "ostrel-job-options: unknown option --lst\n"},
      {"no output",
       {"--model=LX6000", "--base=" + base_},
       2,
       "ostrel-job-options: --base and --out are needed\n"},
      {"list with choices",
       {"--model=LX6000", "--list", "md=Plain"},
       2,
       "ostrel-job-options: --list takes no resource files and no choices\n"},
      {"bad format",
       {"--model=LX6000", "--list", "--format=html"},
       2,
       "ostrel-job-options: unknown listing format\n"},
      {"bad policy",
       {"--model=LX6000", "--base=" + base_, "--out=" + out_, "--on-bad=hold"},
       2,
       "ostrel-job-options: --on-bad takes refuse or skip\n"},
      {"model as a path",
       {"--model=../LX6000", models, "--list"},
       1,
       "ostrel-job-options: invalid model name \"../LX6000\"\n"},
      {"unknown model",
       {"--model=LX1", models, "--list"},
       1,
       "ostrel-job-options: cannot read the function list " + std::string(MODELS_DIR) +
           "/LX1/inf/zvLX1func: No such file or directory\n"},
      {"missing base",
       {"--model=LX6000", models, "--base=" + dir_.path() + "/none", "--out=" + out_},
       1,
       "ostrel-job-options: cannot read the resource file " + dir_.path() +
           "/none: No such file or directory\n"},
      {"existing output",
       {"--model=LX6000", models, "--base=" + base_, "--out=" + existing, "md=Thin"},
       1,
       "ostrel-job-options: cannot create " + existing + ": File exists\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult r = RunJobOptions(c.args);
    EXPECT_EQ(r.status, c.status);
    // Compares the first line only, so further lines may follow it. If there is no newline, npos +
    // 1 wraps to 0, the substring is empty and the check fails.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.firstLine);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ReadFileBytes(existing), "keep\n");
  EXPECT_FALSE(std::filesystem::exists(out_));
}

// The manual page carries the LX6000's listing as the program prints it, so
// the documented options are the model's own.
TEST(JobOptionsListing, ManualPageHoldsTheModelsListing) {
  const ProgramResult r = RunJobOptions(
      {"--model=LX6000", "--printers-dir=" + std::string(MODELS_DIR), "--list", "--format=man"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = ReadFileBytes(std::string(MAN_DIR) + "/ostrel-job-options.1").value();
  const std::string begin = ".\\\" BEGIN LX6000 LISTING\n";
  const std::size_t from = page.find(begin);
  const std::size_t to = page.find(".\\\" END LX6000 LISTING\n");
  // Both markers must be found before the cut below: npos in that arithmetic would wrap and select
  // the wrong text instead of failing.
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string documented = page.substr(from + begin.size(), to - from - begin.size());
  EXPECT_EQ(documented, r.out) << FirstDifference(r.out, documented);

  for (const char* format : {"text", "markdown"}) {
    const ProgramResult listing =
        RunJobOptions({"--model=LX6000", "--printers-dir=" + std::string(MODELS_DIR), "--list",
                       std::string("--format=") + format});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("duplex"), std::string::npos) << format;
  }
}

}  // namespace
