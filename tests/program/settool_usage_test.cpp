// Whole-program tests of the usage listing of cavrelo_<model>.
#include <gtest/gtest.h>

#include <cstdio>

#include "settool_harness.h"

namespace {

// Left-aligns text in a field of `width` characters; longer text stays whole.
std::string Field(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The listing built from its rule over the table as initialised: the two
// paths, the usage line, one block per row with a switch, the -rcfile block.
std::string ExpectedUsage(const std::string& inf, const std::string& name,
                          const std::string& invocation) {
  std::string text = "function list : " + inf + "zv" + name + "func\n" + "resource file : " + inf +
                     "zv" + name + "rc\n" + "\n" + "Usage on " + name + ":\n" + invocation +
                     " <[option command] [setting]>...\n";
  for (const Param& param : kInitialRcInfo.pParams) {
    if (param.pszOption == nullptr) continue;
    text += " " + Field(param.pszOption, 6) + " : " + param.pszName + "\n";
    if (param.nItemCount == 0) text += "   numerical value\n";
    for (int i = 0; i < param.nItemCount; ++i) {
      text += "   " + Field(param.ppszItemValue[i], 9) + " : " + param.ppszItemLabel[i] + "\n";
    }
  }
  return text + " -rcfile \n" + " The rc file full path\n";
}

}  // namespace

TEST(SettoolUsage, ListsFilesAndEverySwitchByteForByte) {
  ToolSandbox box;
  box.UseFixtureModel();  // its resource file names the section "TST" as well
  const ProgramResult r = box.Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string expected = ExpectedUsage(box.root() + "/TST/inf/", "TST", box.link());
  EXPECT_EQ(r.out, expected) << FirstDifference(expected, r.out);

  // Spot checks of the rule the expectation is built from.
  for (const char* line :
       {"\n -md    : MediaType\n   Plain     : Plain Paper\n", "\n -inslot : InputSlot\n",
        "\n   PRA5Rotated : PRA5Rotated\n", "\n -improve : ZVImproveOutput\n   OFF       : off\n",
        "\n -cm    : ZVColorMatching\n   Auto      : Auto\n   Normal    : Normal\n"
        "   Vivid     : Vivid\n   None      : None\n -gray  : ZVGray\n",
        "\n -copies : Copies\n   numerical value\n -collate : Collate\n",
        "\n -sb    : ZVSkipBlank\n   OFF       : OFF\n   ON        : ON\n -rcfile \n"
        " The rc file full path\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(r.out.find("Language"), std::string::npos);
}

TEST(SettoolUsage, HasTwentyOneSwitchBlocksOfTheRightSizes) {
  ToolSandbox box;
  box.UseFixtureModel();
  const std::string out = box.Run({}).out;
  // Count the value lines under each switch line.
  std::map<std::string, int> lines;
  std::string current;
  std::size_t start = out.find(" <[option command] [setting]>...\n");
  ASSERT_NE(start, std::string::npos);
  start = out.find('\n', start) + 1;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    if (line.rfind("   ", 0) == 0) {
      ++lines[current];
    } else {
      current = line.substr(1, line.find(' ', 1) - 1);
      lines[current];
    }
  }
  const std::map<std::string, int> expected = {
      {"-md", 12},     {"-pt", 25},    {"-inslot", 8},  {"-reso", 2}, {"-copies", 1},
      {"-collate", 2}, {"-rev", 2},    {"-corm", 3},    {"-cm", 4},   {"-gray", 2},
      {"-bp", 2},      {"-ts", 2},     {"-improve", 3}, {"-brit", 1}, {"-cont", 1},
      {"-red", 1},     {"-green", 1},  {"-blue", 1},    {"-satu", 1}, {"-duplex", 3},
      {"-sb", 2},      {"-rcfile", 0}, {"The", 0}};
  EXPECT_EQ(lines, expected);
}

TEST(SettoolUsage, ShowsTheSectionNameOfTheResourceFile) {
  ToolSandbox box;
  box.WriteFunc("[SelectionItem]\n");
  box.WriteRc("[Other]\nMediaType=Glossy\n");
  const ProgramResult r = box.Run({});
  EXPECT_EQ(r.status, 0);
  // Items not offered are listed all the same.
  EXPECT_EQ(r.out, ExpectedUsage(box.root() + "/Other/inf/", "Other", box.link()));
}

TEST(SettoolUsage, InvocationNameIsShownUnchanged) {
  ToolSandbox box;
  box.UseFixtureModel();
  const std::string link = box.dir() + "/bin/../bin/cavrelo_TST";
  const ProgramResult r = box.Run({}, link);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n" + link + " <[option command] [setting]>...\n"), std::string::npos);
}
