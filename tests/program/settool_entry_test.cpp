// Whole-program tests of cavrelo_<model>: the model from the invocation name,
// the function list and resource file it needs, and how the function list
// decides which items and ranges the tool accepts.
#include <gtest/gtest.h>

#include "settool_harness.h"

namespace {

// Starts the tool through links of different names in a sandbox and checks how the name gives the
// model, how the model gives the paths of its function list and resource file, and what those
// files allow. WriteFunc and WriteRc prepare the two files, Run starts the tool, and ReadRc shows
// whether the resource file was changed. The tests also pin the order of the checks: a missing
// function list is reported before a bad option, and a broken resource file stops the run. The
// parameterized suite at the end tries one option pair against one small function list per case.
std::string OpenError(const std::string& path) {
  return "Error: " + path + " :cannot open file !!\n";
}

}  // namespace

TEST(SettoolEntry, NameWithoutPrefixIsNoPrinter) {
  ToolSandbox box;
  // A complete model is in place, so a tool that wrongly settled on TST could carry out the
  // option, and the resource file comparison at the end would show it.
  box.UseFixtureModel();
  // One name has another prefix, one lacks the underscore and the model, and one is in upper case:
  // the prefix has to match exactly.
  for (const std::string name : {"settings_TST", "cavrelo", "CAVRELO_TST"}) {
    SCOPED_TRACE(name);
    const std::string link = box.dir() + "/bin/" + name;
    ToolSandbox::Link(link);
    const ProgramResult r = box.Run({"-md", "Plain"}, link);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "No printer!\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(box.ReadRc(), ToolSandbox::Fixture("zvTSTrc"));
}

TEST(SettoolEntry, ModelIsTheRestAfterTheFirstPrefixEvenAcrossDirectories) {
  // Started as .../cavrelo_FOO/cavrelo_BAR the model is "FOO/cavrelo_BAR".
  ToolSandbox box;
  const std::string link = box.dir() + "/cavrelo_FOO/cavrelo_BAR";
  ToolSandbox::Link(link);
  // The model name goes into the path twice, as the directory and within the file name. Its slash
  // therefore splits the file name too: "zv" + "FOO/cavrelo_BAR" + "func" is the file
  // cavrelo_BARfunc in a directory zvFOO.
  const std::string inf = box.root() + "/FOO/cavrelo_BAR/inf/";
  box.Write("printers/FOO/cavrelo_BAR/inf/zvFOO/cavrelo_BARfunc", "[SelectionItem]\n");
  box.Write("printers/FOO/cavrelo_BAR/inf/zvFOO/cavrelo_BARrc", "# no header\n");
  // With no options the tool prints its listing. A resource file without any printer header is
  // good enough for that.
  const ProgramResult r = box.Run({}, link);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("Usage on")),
            "function list : " + inf + "zvFOO/cavrelo_BARfunc\n" + "resource file : " + inf +
                "zvFOO/cavrelo_BARrc\n\n");
  EXPECT_NE(r.out.find("Usage on FOO/cavrelo_BAR:\n" + link + " <[option"), std::string::npos);
}

TEST(SettoolEntry, ModelNameOf31CharactersFitsAnd32AreRefused) {
  const std::string name31(31, 'M');
  ToolSandbox fits(name31);
  // An empty section is enough here, because -sb is accepted whatever the function list says; see
  // the SkipBlankEntryIgnored case below.
  fits.WriteFunc("[SelectionItem]\n");
  fits.WriteRc("[" + name31 + "]\n");
  const ProgramResult ok = fits.Run({"-sb", "ON"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(fits.ReadRc(), ExpectedRcFile(name31, {{"ZVSkipBlank", "ON"}}));

  const std::string name32(32, 'M');
  ToolSandbox tooLong(name32);
  tooLong.WriteFunc("[SelectionItem]\n");
  // The header does not name this model, but the length error must come first, so it is the only
  // message expected.
  tooLong.WriteRc("[M]\n");
  const ProgramResult r = tooLong.Run({"-sb", "ON"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + name32 + " :model name longer than 31 characters !!\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(tooLong.ReadRc(), "[M]\n");
}

TEST(SettoolEntry, MissingFunctionListStopsBeforeAnythingElse) {
  ToolSandbox box;
  box.WriteRc(ToolSandbox::Fixture("zvTSTrc"));
  // No option, a valid pair and an option without its value must all end in the same error, which
  // shows that the function list is opened before the options are judged.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-md", "Plain"}, {"-md"}}) {
    const ProgramResult r = box.Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, OpenError(box.funcPath()));
    EXPECT_EQ(r.out, "");  // not even the listing
  }
  EXPECT_EQ(box.ReadRc(), ToolSandbox::Fixture("zvTSTrc"));
}

TEST(SettoolEntry, MissingOrInvalidResourceFile) {
  ToolSandbox box;
  // With the function list present, the run gets as far as the resource file, which is still
  // missing.
  box.WriteFunc(ToolSandbox::Fixture("zvTSTfunc"));

  ProgramResult r = box.Run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, OpenError(box.rcPath()));
  EXPECT_EQ(r.out, "");

  // The error must name the file given with -rcfile, not the model's own resource file.
  const std::string other = box.dir() + "/nowhere/rc";
  r = box.Run({"-rcfile", other});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, OpenError(other));

  // An entry before the first header, the same header twice and an empty header name are each
  // refused with status 5, and the file keeps its text.
  for (const std::string text : {"MediaType=Thin\n[TST]\n", "[TST]\n[TST]\n", "[]\n"}) {
    box.WriteRc(text);
    r = box.Run({"-md", "Plain"});
    EXPECT_EQ(r.status, 5) << text;
    EXPECT_EQ(r.err, "Error: invalid printer name at rc-file !!\n");
    EXPECT_EQ(box.ReadRc(), text);
  }
}

TEST(SettoolEntry, ModelFilesPathTooLongIsRefused) {
  ToolSandbox box;
  ProgramRun run{.argv = {box.link()}};
  // The directory alone has 1101 characters, so the limit of 1024 is passed before any model part
  // is added. The message describes the path instead of printing it.
  run.env["OSTREL_PRINTERS_DIR"] = "/" + std::string(1100, 'r');
  const ProgramResult r = RunProgram(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: path of the model files longer than 1024 characters :cannot open file !!\n");
}

namespace {

// One function list, one option pair, and whether the tool accepts the pair
// (0) or refuses it as not offered (11) or out of range (12).
struct FuncCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* func;
  std::vector<std::string> args;
  int status;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FuncCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FuncCase& c, std::ostream* os) { *os << c.name; }

class SettoolFunctionList : public testing::TestWithParam<FuncCase> {};

}  // namespace

TEST_P(SettoolFunctionList, DecidesWhatTheToolAccepts) {
  const FuncCase& c = GetParam();
  ToolSandbox box;
  box.WriteFunc(c.func);
  box.WriteRc("[TST]\n");
  const ProgramResult r = box.Run(c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, "");
  // An accepted pair must cause no message. For a refused one the status is compared and the
  // resource file must still be the bare header; the message text is not checked.
  if (c.status == 0) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(box.ReadRc(), "[TST]\n");
  }
}

// Refused list items give 11, refused numbers 12. An item counts once a comma or the closing brace
// ends it: "{Plain,Thin" without the brace offers Plain but loses Thin. Range ends may come in
// either order, so "999~1" accepts 1 and 999 and refuses 0 and 1000. A range that cannot be read,
// or is not there, leaves only zero: with {1~999} lacking its quotes, -copies 0 passes and -copies
// 1 gives 12. The closing quote ends a range, so what follows it does not matter, not even a
// missing brace.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettoolFunctionList,
    testing::Values(
        // Section rules.
        FuncCase{
            "BlanksInsideHeader", "[ Selection Item ]\nMediaType={Thin}\n", {"-md", "Thin"}, 0},
        FuncCase{"TextAfterHeaderIsNoSection",
                 "[SelectionItem]x\nMediaType={Thin}\n",
                 {"-md", "Thin"},
                 11},
        FuncCase{"LowerCaseHeaderIsNoSection",
                 "[selectionitem]\nMediaType={Thin}\n",
                 {"-md", "Thin"},
                 11},
        FuncCase{"EntriesBeforeSectionIgnored",
                 "MediaType={Thin}\n[SelectionItem]\n",
                 {"-md", "Thin"},
                 11},
        FuncCase{"OtherSectionEndsIt",
                 "[SelectionItem]\n[Other]\nMediaType={Thin}\n",
                 {"-md", "Thin"},
                 11},
        FuncCase{"SectionMayComeAgain",
                 "[SelectionItem]\n[Other]\nCopies={\"1~9\"}\n[SelectionItem]\nMediaType={Thin}\n",
                 {"-md", "Thin"},
                 0},
        FuncCase{"CommentedEntryIgnored",
                 "[SelectionItem]\n  # MediaType={Thin}\n\n \t\n",
                 {"-md", "Thin"},
                 11},
        // Item lists.
        FuncCase{"BlanksAnywhere",
                 "[SelectionItem]\nMedia Type = { Plain ,\tThin }\n",
                 {"-md", "Thin"},
                 0},
        FuncCase{"UnknownItemSkipped",
                 "[SelectionItem]\nMediaType={Plain,Bogus,Thin}\n",
                 {"-md", "Thin"},
                 0},
        FuncCase{"OnlyListedItems",
                 "[SelectionItem]\nMediaType={Plain,Bogus,Thin}\n",
                 {"-md", "Glossy"},
                 11},
        FuncCase{"ItemsCompareExactly", "[SelectionItem]\nMediaType={thin}\n", {"-md", "Thin"}, 11},
        FuncCase{"MissingBraceKeepsEarlierItems",
                 "[SelectionItem]\nMediaType={Plain,Thin\n",
                 {"-md", "Plain"},
                 0},
        FuncCase{"MissingBraceLosesLastItem",
                 "[SelectionItem]\nMediaType={Plain,Thin\n",
                 {"-md", "Thin"},
                 11},
        FuncCase{"SingleItemWithoutBraceLost",
                 "[SelectionItem]\nMediaType={Thin\n",
                 {"-md", "Thin"},
                 11},
        FuncCase{
            "ListWithoutOpeningBrace", "[SelectionItem]\nMediaType=Thin\n", {"-md", "Thin"}, 11},
        FuncCase{"UnknownKeyAndLineWithoutEquals",
                 "[SelectionItem]\nMediatype={Thin}\nMediaType{Thin}\n",
                 {"-md", "Thin"},
                 11},
        FuncCase{"EntriesOnlyAdd",
                 "[SelectionItem]\nMediaType={Thin}\nMediaType={Plain}\n",
                 {"-md", "Thin"},
                 0},
        FuncCase{"SkipBlankEntryIgnored", "[SelectionItem]\nZVSkipBlank={OFF}\n", {"-sb", "ON"}, 0},
        // Ranges.
        FuncCase{"RangeUpperEnd", "[SelectionItem]\nCopies={\"1~999\"}\n", {"-copies", "999"}, 0},
        FuncCase{"ReversedRangeUpperEnd",
                 "[SelectionItem]\nCopies={\"999~1\"}\n",
                 {"-copies", "999"},
                 0},
        FuncCase{
            "ReversedRangeLowerEnd", "[SelectionItem]\nCopies={\"999~1\"}\n", {"-copies", "1"}, 0},
        FuncCase{
            "ReversedRangeAbove", "[SelectionItem]\nCopies={\"999~1\"}\n", {"-copies", "1000"}, 12},
        FuncCase{
            "ReversedRangeBelow", "[SelectionItem]\nCopies={\"999~1\"}\n", {"-copies", "0"}, 12},
        FuncCase{"NegativeRange",
                 "[SelectionItem]\nBrightness = { \" 20 ~ -20 \" }\n",
                 {"-brit", "-20"},
                 0},
        FuncCase{
            "OneValueRangeTakesIt", "[SelectionItem]\nCopies={\"5~5\"}\n", {"-copies", "5"}, 0},
        FuncCase{"OneValueRangeRefusesOthers",
                 "[SelectionItem]\nCopies={\"5~5\"}\n",
                 {"-copies", "6"},
                 12},
        FuncCase{"TextAfterClosingQuoteIgnored",
                 "[SelectionItem]\nCopies={\"1~9\"xyz\n",
                 {"-copies", "9"},
                 0},
        FuncCase{"RangeWithoutQuotes", "[SelectionItem]\nCopies={1~999}\n", {"-copies", "1"}, 12},
        FuncCase{"RangeWithoutQuotesLeavesZero",
                 "[SelectionItem]\nCopies={1~999}\n",
                 {"-copies", "0"},
                 0},
        FuncCase{"RangeWrittenAsList", "[SelectionItem]\nCopies={1,999}\n", {"-copies", "1"}, 12},
        FuncCase{
            "RangeWithoutTilde", "[SelectionItem]\nCopies={\"1-999\"}\n", {"-copies", "1"}, 12},
        FuncCase{"RangeWithoutClosingQuote",
                 "[SelectionItem]\nCopies={\"1~999}\n",
                 {"-copies", "1"},
                 12},
        FuncCase{"NoRangeEntryMeansZeroOnly", "[SelectionItem]\n", {"-green", "1"}, 12}),
    [](const testing::TestParamInfo<FuncCase>& info) { return std::string(info.param.name); });
