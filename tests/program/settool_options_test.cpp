// Whole-program tests of cavrelo_<model> with option pairs: the refusals and
// their messages, the choice of the resource file, and the rewritten file.
#include <gtest/gtest.h>

#include "settool_harness.h"

namespace {

// One refused command line with the exit status and the exact stderr text it must give. The name
// becomes the suffix of the generated test's name, so it has to be unique in the table and made of
// letters and digits.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;
};

// GoogleTest finds this overload through the namespace of RefusalCase and calls it when it prints
// a parameter; without it the output would fall back to a dump of the object's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SettoolRefusal : public testing::TestWithParam<RefusalCase> {};

}  // namespace

// Every refusal leaves the resource file byte for byte as it was.
TEST_P(SettoolRefusal, ReportsAndLeavesTheFileAlone) {
  const RefusalCase& c = GetParam();
  ToolSandbox box;
  box.UseFixtureModel();
  // A successful rewrite leaves mode 0666, so starting from 0640 lets the mode check below catch a
  // rewrite even if it produced the same text.
  chmod(box.rcPath().c_str(), 0640);
  const ProgramResult r = box.Run(c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(box.ReadRc(), ToolSandbox::Fixture("zvTSTrc"));
  EXPECT_EQ(FileMode(box.rcPath()), 0640);
  // The backup name must be free as well: a refusal comes before the old file is moved aside, or
  // at least leaves no trace of it.
  EXPECT_FALSE(Exists(box.rcPath() + ".old"));
}

// Status 2 stands for a switch, item or argument count that is not accepted, 11 for a known item
// the model does not offer, and 12 for a number outside its row's range. The limits are tested
// from both sides: -copies 1000 is refused here while 999 passes in the rewrite test below. In
// PairTooLongToReport, "-md " and 1021 characters make 1025, one over the limit, so the message
// gives argument positions instead of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettoolRefusal,
    testing::Values(
        RefusalCase{"NotOffered",
                    {"-md", "Glossy"},
                    11,
                    "Error: -md Glossy :prohibited item is selected !!\n"},
        RefusalCase{"NoSuchItem", {"-md", "Bogus"}, 2, "Error: -md Bogus :invalid option !!\n"},
        RefusalCase{"ItemInWrongCase", {"-md", "thin"}, 2, "Error: -md thin :invalid option !!\n"},
        RefusalCase{"NoSuchSwitch", {"-xyz", "1"}, 2, "Error: -xyz 1 :invalid option !!\n"},
        RefusalCase{
            "SwitchInWrongCase", {"-MD", "Thin"}, 2, "Error: -MD Thin :invalid option !!\n"},
        RefusalCase{
            "KeyIsNoSwitch", {"Language", "us"}, 2, "Error: Language us :invalid option !!\n"},
        RefusalCase{
            "RcFileAsValue", {"-md", "-rcfile"}, 2, "Error: -md -rcfile :invalid option !!\n"},
        RefusalCase{
            "BelowRange", {"-copies", "0"}, 12, "Error: -copies 0 :out of setting range !!\n"},
        RefusalCase{
            "AboveRange", {"-brit", "21"}, 12, "Error: -brit 21 :out of setting range !!\n"},
        RefusalCase{"BeyondSixteenBits",
                    {"-copies", "70000"},
                    12,
                    "Error: -copies 70000 :out of setting range !!\n"},
        RefusalCase{
            "RowWithoutRange", {"-green", "1"}, 12, "Error: -green 1 :out of setting range !!\n"},
        // The first bad pair ends the run; pairs accepted before it are lost.
        RefusalCase{"LaterPairBad",
                    {"-md", "Plain", "-pt", "A4", "-copies", "1000"},
                    12,
                    "Error: -copies 1000 :out of setting range !!\n"},
        RefusalCase{"SwitchTwiceSecondBad",
                    {"-md", "Plain", "-md", "Glossy"},
                    11,
                    "Error: -md Glossy :prohibited item is selected !!\n"},
        RefusalCase{"SwitchTwiceFirstBad",
                    {"-md", "Glossy", "-md", "Plain"},
                    11,
                    "Error: -md Glossy :prohibited item is selected !!\n"},
        RefusalCase{"OneArgument", {"-md"}, 2, "Error: invalid option !!\n"},
        RefusalCase{"ThreeArguments", {"-md", "Thin", "-pt"}, 2, "Error: invalid option !!\n"},
        RefusalCase{"OneArgumentRcFile", {"-rcfile"}, 2, "Error: invalid option !!\n"},
        RefusalCase{"PairTooLongToReport",
                    {"-md", std::string(1021, 'x')},
                    2,
                    "Error: arguments 1 and 2 longer than 1024 characters together "
                    ":invalid option !!\n"},
        RefusalCase{"RcFilePathTooLong",
                    {"-md", "Thin", "-rcfile", "/" + std::string(1024, 'p')},
                    2,
                    "Error: -rcfile path longer than 1024 characters :invalid option !!\n"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Counterpart of PairTooLongToReport: one character less in the value, and the message quotes the
// pair in full. The value is still no known item, so the status stays 2.
TEST(SettoolOptions, LongestPairThatFitsIsReportedWhole) {
  ToolSandbox box;
  box.UseFixtureModel();
  const std::string value(1024 - 4, 'x');  // "-md " + value: 1024 characters
  const ProgramResult r = box.Run({"-md", value});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: -md " + value + " :invalid option !!\n");
}

TEST(SettoolOptions, RewritesEveryRowInTableOrderWithMode0666) {
  ToolSandbox box;
  box.UseFixtureModel();
  // Starting from 0600 shows that the new mode is neither taken over from the old file nor
  // narrowed by the umask.
  chmod(box.rcPath().c_str(), 0600);
  // -copies appears twice: 999 has to be accepted, because the first bad pair would end the run,
  // and then 12abc replaces it, read as 12 up to the first character that is not a digit. The -20
  // shows that a value may begin with a dash.
  const ProgramResult r =
      box.Run({"-md", "Plain", "-pt", "A4", "-copies", "999", "-brit", "-20", "-red", "5",
               "-duplex", "DuplexNoTumble", "-sb", "ON", "-cm", "Vivid", "-copies", "12abc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Values of the old file stay unless a pair changes them; comments, blanks,
  // unknown keys and the duplicate entry are gone; the section name is kept.
  const std::string expected = ExpectedRcFile("TST", {{"MediaType", "Plain"},
                                                      {"PageSize", "A4"},
                                                      {"Copies", "12"},
                                                      {"Brightness", "-20"},
                                                      {"RedKey", "5"},
                                                      {"ZVDuplex", "DuplexNoTumble"},
                                                      {"ZVSkipBlank", "ON"},
                                                      {"ZVColorMatching", "Vivid"}});
  EXPECT_EQ(box.ReadRc(), expected) << FirstDifference(expected, box.ReadRc());
  EXPECT_EQ(FileMode(box.rcPath()), 0666);
  EXPECT_FALSE(Exists(box.rcPath() + ".old"));
}

TEST(SettoolOptions, HeaderNameComesFromTheOldFileOrTheModel) {
  ToolSandbox box;
  box.WriteFunc(ToolSandbox::Fixture("zvTSTfunc"));
  // The section name differs from the model TST on purpose, so the expected header can only come
  // from the old file.
  box.WriteRc("[Other]\nMediaType=Thick\n");
  ASSERT_EQ(box.Run({"-md", "Thin"}).status, 0);
  EXPECT_EQ(box.ReadRc(), ExpectedRcFile("Other", {{"MediaType", "Thin"}}));

  // A file without a header is refused (see settool_rewrite_test); one with
  // the header and no entries takes the name it gives.
  box.WriteRc("[TST]\n");
  ASSERT_EQ(box.Run({"-pt", "Letter"}).status, 0);
  EXPECT_EQ(box.ReadRc(), ExpectedRcFile("TST", {{"PageSize", "Letter"}}));
}

// PageSize and Copies are in no pair here; their expected values come from the fixture file and
// show that a run carries over the settings it does not change.
TEST(SettoolOptions, LaterPairOfASwitchWins) {
  ToolSandbox box;
  box.UseFixtureModel();
  ASSERT_EQ(box.Run({"-md", "Thin", "-brit", "3", "-md", "Plain", "-brit", "-4"}).status, 0);
  EXPECT_EQ(box.ReadRc(), ExpectedRcFile("TST", {{"MediaType", "Plain"},
                                                 {"PageSize", "Letter"},
                                                 {"Copies", "2"},
                                                 {"Brightness", "-4"}}));
}

TEST(SettoolOptions, OnlyRcFileNormalisesTheNamedFile) {
  ToolSandbox box;
  box.UseFixtureModel();
  // Values read from a file are not refused like those of a pair: Copies=70000 is kept in sixteen
  // bits, 70000 - 65536 = 4464, whereas "-copies 70000" ends with status 12.
  const std::string other =
      box.Write("elsewhere/rc", "# by hand\n[Other]\n ZVGray = ON \nZVGray=OFF\nCopies=70000\n");
  const ProgramResult r = box.Run({"-rcfile", other});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(other).value(), ExpectedRcFile("Other", {{"Copies", "4464"}}));
  // Naming a file with -rcfile replaces the model's own resource file for the run, so that one
  // must stay as it was.
  EXPECT_EQ(box.ReadRc(), ToolSandbox::Fixture("zvTSTrc"));
}

TEST(SettoolOptions, RcFileAtAnyOptionPositionAndTheLastOneWins) {
  struct Case {
    std::vector<std::string> args;  // "A" and "B" stand for two resource files
    const char* written;            // which file is rewritten with -md Thin
  };
  const Case cases[] = {
      {{"-rcfile", "A", "-md", "Thin"}, "A"},
      {{"-md", "Thin", "-rcfile", "A"}, "A"},
      {{"-pt", "A4", "-rcfile", "A", "-md", "Thin"}, "A"},
      {{"-rcfile", "A", "-md", "Thin", "-rcfile", "B"}, "B"},
      {{"-rcfile", "B", "-pt", "A4", "-rcfile", "A", "-md", "Thin"}, "A"},
  };
  for (const Case& c : cases) {
    // A new sandbox for each case, so that a file rewritten by one case cannot satisfy the next.
    ToolSandbox box;
    box.UseFixtureModel();
    const std::string a = box.Write("A", "[FileA]\n");
    const std::string b = box.Write("B", "[FileB]\n");
    // The copy keeps the placeholders in c.args, which the trace below prints instead of temporary
    // paths.
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "A") arg = a;
      if (arg == "B") arg = b;
    }
    const ProgramResult r = box.Run(args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 0) << r.err;
    const bool toA = std::string(c.written) == "A";
    // Only MediaType is named, so PageSize is expected at its initial value even in the cases that
    // pass -pt A4.
    EXPECT_EQ(ReadFileBytes(a).value(),
              toA ? ExpectedRcFile("FileA", {{"MediaType", "Thin"}}) : "[FileA]\n");
    EXPECT_EQ(ReadFileBytes(b).value(),
              toA ? "[FileB]\n" : ExpectedRcFile("FileB", {{"MediaType", "Thin"}}));
    EXPECT_EQ(box.ReadRc(), ToolSandbox::Fixture("zvTSTrc"));
  }
}

// The word after a -rcfile path is taken as an ordinary switch when it is -rcfile again, and no
// such switch exists. With another pair in between, as in the test above, the second -rcfile is
// accepted.
TEST(SettoolOptions, RcFileRightAfterRcFileIsAnOptionPair) {
  ToolSandbox box;
  box.UseFixtureModel();
  const std::string a = box.Write("A", "[FileA]\n");
  const std::string b = box.Write("B", "[FileB]\n");
  const ProgramResult r = box.Run({"-rcfile", a, "-rcfile", b});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: -rcfile " + b + " :invalid option !!\n");
  EXPECT_EQ(ReadFileBytes(a).value(), "[FileA]\n");
  EXPECT_EQ(ReadFileBytes(b).value(), "[FileB]\n");

  // The second file is still the one chosen, and read: when it is missing,
  // that is what the run reports.
  const ProgramResult missing = box.Run({"-rcfile", a, "-rcfile", box.dir() + "/none"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: " + box.dir() + "/none :cannot open file !!\n");
}

// The odd argument count is reported only after the file has been read, so a file problem wins: a
// missing file gives 1, an entry before any header gives 5, and only a good file lets status 2
// through.
TEST(SettoolOptions, ThreeArgumentsStillChooseAndReadTheFile) {
  ToolSandbox box;
  box.UseFixtureModel();
  const std::string missing = box.dir() + "/none";
  ProgramResult r = box.Run({"-rcfile", missing, "-md"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + missing + " :cannot open file !!\n");

  const std::string invalid = box.Write("bad", "Copies=3\n");
  r = box.Run({"-rcfile", invalid, "-md"});
  EXPECT_EQ(r.status, 5);

  const std::string good = box.Write("good", "[G]\n");
  r = box.Run({"-rcfile", good, "-md"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: invalid option !!\n");
  EXPECT_EQ(ReadFileBytes(good).value(), "[G]\n");
}

TEST(SettoolOptions, BackupThatCannotBeMadeLeavesTheFile) {
  // A directory in the way of the backup name makes the rename fail (also as root).
  ToolSandbox box;
  box.UseFixtureModel();
  // Write takes a path relative to the sandbox, hence the cut of the directory and its slash. The
  // file "keep" turns the backup name into a directory that is not empty, which a rename of a
  // plain file cannot replace.
  box.Write(box.rcPath().substr(box.dir().size() + 1) + ".old/keep", "x");
  const ProgramResult r = box.Run({"-md", "Plain"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + box.rcPath() + ".old :cannot open file !!\n");
  EXPECT_EQ(box.ReadRc(), ToolSandbox::Fixture("zvTSTrc"));
}

TEST(SettoolOptions, UnwritableDirectoryLeavesTheFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into read-only directories";
  ToolSandbox box;
  box.UseFixtureModel();
  const std::string inf = box.root() + "/TST/inf";
  // Without write permission no name in the directory can be created or renamed, but the resource
  // file can still be opened and read, so the run gets as far as the backup.
  chmod(inf.c_str(), 0555);
  const ProgramResult r = box.Run({"-md", "Plain"});
  // Restored before the checks, because the files in the directory cannot be deleted while it is
  // read-only.
  chmod(inf.c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + box.rcPath() + ".old :cannot open file !!\n");
  EXPECT_EQ(box.ReadRc(), ToolSandbox::Fixture("zvTSTrc"));
}
