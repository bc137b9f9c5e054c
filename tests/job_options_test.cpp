// Job options: every key and alias, refused and hostile values, the listing,
// and the resource files made from choices.
#include "job_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rc_writer.h"
#include "run_program.h"

namespace {

// FIXTURES_DIR and MODELS_DIR are macros the build must define. A model's function list is looked
// up below such a root, for TST as TST/inf/zvTSTfunc.
const std::string kFixtureRoot = std::string(FIXTURES_DIR) + "/settool";

// EXPECT is used because ASSERT cannot appear in a function that returns a value. A failed load is
// recorded and the caller goes on with whatever options holds.
ModelOptions Load(const std::string& root, const std::string& model) {
  ModelOptions options;
  std::string error;
  EXPECT_EQ(options.Load(root, model, &error), 0) << error;
  return options;
}

// The "Key=value" line of a row in the table's resource file text.
std::string LineOf(const RcInfo& table, const std::string& key) {
  const std::string text = FormatRcFile(table);
  // The leading newline ties the key to the start of a line, so "Gray" does not match inside
  // "ZVGray=". A key on the very first line of the text would not be found.
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "<none>";
  // The match stands on the newline before the key, hence the + 1 and - 1. In "\nCopies=3\n" the
  // match is at 0 and the next newline at 9, which gives 9 - 0 - 1 = 8 characters, "Copies=3".
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(JobOptions, EveryKeyAndAliasSelectsItsSetting) {
  const ModelOptions options = Load(MODELS_DIR, "LX6000");
  struct Case {
    const char* choice;
    const char* line;
  };
  const Case cases[] = {
      {"md=Glossy", "MediaType=Glossy"},
      {"pt=Letter", "PageSize=Letter"},
      {"inslot=MPTray", "InputSlot=MPTray"},
      {"reso=Normal", "ZVResolution=Normal"},
      {"copies=999", "Copies=999"},
      {"collate=ON", "Collate=ON"},
      {"rev=ON", "ZVReverse=ON"},
      {"corm=FullColor", "ZVMonoColor=FullColor"},
      {"cm=Vivid", "ZVColorMatching=Vivid"},
      {"gray=ON", "ZVGray=ON"},
      {"bp=ON", "ZVEnhanceBlkPrt=ON"},
      {"ts=ON", "TonerSaveMode=ON"},
      {"improve=ZVFixIntensity", "ZVImproveOutput=ZVFixIntensity"},
      {"brit=-20", "Brightness=-20"},
      {"cont=20", "Contrast=20"},
      {"red=+5", "RedKey=5"},
      {"green=-1", "GreenKey=-1"},
      {"blue=7", "BlueKey=7"},
      {"satu=0", "Saturation=0"},
      {"duplex=DuplexTumble", "ZVDuplex=DuplexTumble"},
      {"sb=ON", "ZVSkipBlank=ON"},
      // Aliases and readable words.
      {"duplex=long", "ZVDuplex=DuplexNoTumble"},
      {"duplex=short", "ZVDuplex=DuplexTumble"},
      {"Duplex=NONE", "ZVDuplex=None"},
      {"color=mono", "ZVMonoColor=Mono"},
      {"color=color", "ZVMonoColor=FullColor"},
      {"color=auto", "ZVMonoColor=Auto"},
      {"paper=Legal", "PageSize=Legal"},
      {"mediatype=Thick", "MediaType=Thick"},
      {"tray=Tray2", "InputSlot=Tray2"},
      {"resolution=normal", "ZVResolution=Normal"},
      {"collate=on", "Collate=ON"},
      {"tonersave=on", "TonerSaveMode=ON"},
      {"skipblank=on", "ZVSkipBlank=ON"},
      {"gray=Off", "ZVGray=OFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    // Each case starts from a fresh copy of the loaded table, so a setting made by an earlier
    // choice cannot make a later one pass.
    RcInfo table = options.table();
    EXPECT_EQ(options.Apply(c.choice, &table), std::nullopt);
    const std::string line = c.line;
    // The row to look up is cut from the expected line, "MediaType" from "MediaType=Glossy".
    // Comparing the whole line checks both the key mapping and the stored spelling: "red=+5" is
    // stored as 5 and "duplex=long" as DuplexNoTumble.
    EXPECT_EQ(LineOf(table, line.substr(0, line.find('='))), line);
  }
}

// Refused choices, on the test model, which offers less than the LX6000
// (no Glossy, ZVReverse OFF only, no DuplexTumble, Copies 1 to 999).
TEST(JobOptions, RefusedChoicesLeaveTheTableAlone) {
  const ModelOptions options = Load(kFixtureRoot, "TST");
  using Kind = ChoiceProblem::Kind;
  struct Case {
    std::string choice;
    Kind kind;
    std::string message;  // empty: not looked at
  };
  const std::string longValue(5000, 'A');
  // The embedded null needs the explicit length: 3 for "md=", 5 for "Plain", 1 for the null and 4
  // for "Thin" make 13. Built from the bare literal, the string would end at the null and become
  // "md=Plain", which this model does offer.
  const Case cases[] = {
      {"md=Glossy", Kind::kNotOffered,
       "md=Glossy: MediaType does not offer this value (offered: Plain|Thin|Thick)"},
      {"md=glossy", Kind::kNotOffered, ""},  // item values are exact
      {"rev=ON", Kind::kNotOffered, ""},
      {"duplex=short", Kind::kNotOffered,
       "duplex=short: ZVDuplex does not offer this value (offered: none|long|DuplexNoTumble)"},
      {"copies=0", Kind::kNotOffered,
       "copies=0: Copies does not offer this value (offered: 1 to 999)"},
      {"copies=1000", Kind::kNotOffered, ""},
      {"green=1", Kind::kNotOffered, ""},  // no range in the function list: 0 to 0
      {"language=canada", Kind::kUnknownKey, "language=canada: unknown option"},
      {"-md=Plain", Kind::kUnknownKey, ""},
      {"ZVDuplex=None", Kind::kUnknownKey, ""},  // resource file keys are no option keys
      {"=Plain", Kind::kUnknownKey, ""},
      {"md", Kind::kNotKeyValue, "md: not a key=value choice"},
      {"", Kind::kNotKeyValue, ""},
      // Values that must never reach a file, a command or a message line.
      {"pt=Letter\nZVGray=ON", Kind::kNotOffered, ""},
      {"pt=Letter\r", Kind::kNotOffered, ""},
      {"md=[TST]", Kind::kNotOffered, ""},
      {"md=Plain=Thin", Kind::kNotOffered, ""},
      {std::string("md=Plain\0Thin", 13), Kind::kNotOffered, ""},
      {"md=" + longValue, Kind::kNotOffered, ""},
      {"md=$(touch /tmp/x)", Kind::kNotOffered, ""},
      {"md=*", Kind::kNotOffered, ""},
      {"md='Plain'", Kind::kNotOffered, ""},
      {"md=Plain Paper", Kind::kNotOffered, ""},
      {"md=", Kind::kNotOffered, ""},
      {"copies=5abc", Kind::kNotOffered, ""},  // the tool would read 5; a job choice is exact
      {"copies= 5", Kind::kNotOffered, ""},
      {"copies=", Kind::kNotOffered, ""},
      {"copies=0x10", Kind::kNotOffered, ""},
      {"copies=99999999999", Kind::kNotOffered, ""},
      {"copies=2\nPageSize=A4", Kind::kNotOffered, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.choice.substr(0, 40)));
    RcInfo table = options.table();
    table.pParams[kRowDuplex].nIndex = 2;  // a current item other than the first
    // The snapshot is taken after the duplex row was moved, so a refusal that puts the row back to
    // its first item shows up as a changed text.
    const std::string before = FormatRcFile(table);
    const std::optional<ChoiceProblem> problem = options.Apply(c.choice, &table);
    // This has to be an ASSERT, since the lines below dereference problem.
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(problem->message, c.message);
    }
    // One printable line, whatever the choice held.
    EXPECT_LE(problem->message.size(), 3 * kMaxChoiceValue + 400);
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound, so bytes
    // outside ASCII are caught along with newlines and other control characters.
    for (const char ch : problem->message) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << problem->message;
    EXPECT_EQ(FormatRcFile(table), before);
  }
}

// A typed choice is checked as the text of its row's switch and value: the
// same table after it, the same problem. A row without a switch has no key.
TEST(JobOptions, TypedChoiceIsItsSwitchText) {
  const ModelOptions options = Load(kFixtureRoot, "TST");
  const SettingChoice cases[] = {
      {kRowMediaType, "Thin"},  {kRowMediaType, "Glossy"}, {kRowDuplex, "long"},
      {kRowDuplex, "short"},    {kRowCollate, "on"},       {kRowCopies, "2"},
      {kRowCopies, "0"},        {kRowCopies, "5abc"},      {kRowPageSize, "Letter=A4"},
      {kRowPageSize, "Letter"}, {kRowSkipBlank, "ON"},     {kRowLanguage, "canada"},
      {-1, "x"},                {kParamCount, "x"},
  };
  for (const SettingChoice& c : cases) {
    SCOPED_TRACE(std::to_string(c.nRow) + " " + c.value);
    const bool hasSwitch = c.nRow >= 0 && c.nRow < kParamCount &&
                           kInitialRcInfo.pParams[c.nRow].pszOption != nullptr;
    const std::string text =
        (hasSwitch ? std::string(kInitialRcInfo.pParams[c.nRow].pszOption + 1) : "") + "=" + c.value;
    RcInfo typed = options.table();
    RcInfo parsed = options.table();
    const std::optional<ChoiceProblem> typedProblem = options.Apply(c, &typed);
    const std::optional<ChoiceProblem> textProblem = options.Apply(text, &parsed);
    EXPECT_EQ(FormatRcFile(typed), FormatRcFile(parsed));
    ASSERT_EQ(typedProblem.has_value(), textProblem.has_value());
    if (typedProblem) {
      EXPECT_EQ(typedProblem->kind, textProblem->kind);
      EXPECT_EQ(typedProblem->message, textProblem->message);
    }
    if (!hasSwitch) {
      EXPECT_EQ(typedProblem->message, text + ": unknown option");
    }
  }
}

TEST(JobOptions, ListingComesFromTheFunctionList) {
  const ModelOptions tst = Load(kFixtureRoot, "TST");
  const std::string text = FormatOptionListing(tst, ListingFormat::kText);
  // The newline at the end of each fragment proves that the value list stops there: "rev=off\n"
  // would not match if "on" followed. The ranges agree with what Apply accepts, so copies=1..999
  // goes with the refusal of 0 and 1000.
  for (const char* line :
       {"md=Plain|Thin|Thick\n", "copies=1..999\n", "brit=-20..20\n", "rev=off\n",
        "duplex=none|long|DuplexNoTumble\n", "color=auto|mono\n", "paper=A4|Letter\n",
        "green=0..0\n",
        "    two-sided printing; setting ZVDuplex, settings tool switch -duplex\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  // Options in table order, switches first: the first and the last key.
  EXPECT_EQ(text.substr(0, 3), "md=");
  EXPECT_NE(text.find("\nskipblank=on|off\n"), std::string::npos);
  // A setting without an option key stays out of the listing, in line with Apply reporting
  // "language=canada" as an unknown key.
  EXPECT_EQ(text.find("language"), std::string::npos);

  const std::string markdown = FormatOptionListing(tst, ListingFormat::kMarkdown);
  // The inner find gives the end of the first line and the outer one the end of the second. Adding
  // 1 turns that position into a length that includes the newline, so exactly two lines are
  // compared.
  EXPECT_EQ(markdown.substr(0, markdown.find('\n', markdown.find('\n') + 1) + 1),
            "| Option | Values | Setting |\n|---|---|---|\n");
  EXPECT_NE(markdown.find("| `duplex` | `none`, `long`, `DuplexNoTumble` | two-sided printing "
                          "(`ZVDuplex`, `-duplex`) |\n"),
            std::string::npos);
  const std::string man = FormatOptionListing(tst, ListingFormat::kMan);
  // In the man format a minus sign is written as \- so that it prints as a real minus, and \% in
  // front of a word keeps it from being hyphenated.
  EXPECT_NE(man.find(".TP\n\\%\\fBbrit\\fR=\\fI\\-20\\fR..\\fI20\\fR\nbrightness; setting "
                     "Brightness, settings tool switch \\-brit.\n"),
            std::string::npos)
      << man;
  // The \: after each bar lets a long value list break there without a hyphen being added.
  EXPECT_NE(man.find("=\\%\\fBnone\\fR|\\:\\%\\fBlong\\fR|\\:\\%\\fBDuplexNoTumble\\fR\n"),
            std::string::npos)
      << man;
}

TEST(JobOptions, LoadRefusesModelNamesThatAreNoFileName) {
  // "TST/.." and "../TST" could lead to directories that exist, so the name must be judged by its
  // form and not by whether a path opens. The last name has 34 characters and is refused for its
  // length.
  for (const char* model :
       {"", ".", "..", "../TST", "TST/..", "0123456789012345678901234567890123"}) {
    SCOPED_TRACE(model);
    ModelOptions options;
    std::string error;
    EXPECT_EQ(options.Load(kFixtureRoot, model, &error), 1);
    EXPECT_NE(error.find("invalid model name"), std::string::npos);
  }
  ModelOptions options;
  std::string error;
  // NONE is well formed, so it passes the name check and fails when its function list is opened.
  // The message then has to give the full path.
  EXPECT_EQ(options.Load(kFixtureRoot, "NONE", &error), 1);
  EXPECT_NE(error.find("cannot read the function list " + kFixtureRoot + "/NONE/inf/zvNONEfunc"),
            std::string::npos)
      << error;
}

// Each test starts with a base file on disk and with out_ as a mere path. Nothing exists at out_
// until WriteJobRcFile creates it.
class JobRcFile : public testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.Write("zvTSTrc", kBase);
    out_ = dir_.path() + "/job.rc";
  }
  static constexpr const char* kBase = "# printer defaults\n[Queue1]\nMediaType=Thin\nCopies=2\n";
  TempDir dir_;
  std::string base_, out_;
  const ModelOptions options_ = Load(kFixtureRoot, "TST");
};

TEST_F(JobRcFile, WritesBaseWithChoicesAsANewPrivateFile) {
  const std::vector<std::string> choices = {"duplex=long", "pt=Letter", "copies=3", "md=Plain"};
  const JobOptionsResult result =
      WriteJobRcFile(options_, base_.c_str(), out_.c_str(), choices, BadChoices::kRefuse);
  EXPECT_EQ(result.status, JobOptionsStatus::kOk) << result.error;
  EXPECT_TRUE(result.problems.empty());
  // The expected file is the initial table plus the rows set here. MediaType is not among them:
  // md=Plain must replace the base's Thin with the initial value. The base's comment line is not
  // expected in the output either.
  RcInfo expected = kInitialRcInfo;
  std::snprintf(expected.szPrinterName, sizeof expected.szPrinterName, "Queue1");
  // List settings are held as an item index, where item 2 is the DuplexNoTumble that "long" stands
  // for. Copies is a number and is held in nValue.
  expected.pParams[kRowDuplex].nIndex = 2;
  expected.pParams[kRowPageSize].nIndex = 1;
  expected.pParams[kRowCopies].nValue = 3;
  EXPECT_EQ(ReadFileBytes(out_), FormatRcFile(expected));
  struct stat st {};
  ASSERT_EQ(stat(out_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFileBytes(base_), kBase);
}

TEST_F(JobRcFile, BadChoicesAreRefusedOrSkipped) {
  // Good and bad choices alternate, so the test shows that processing goes on after a bad one:
  // copies=3 comes last and must still take effect when bad choices are skipped.
  const std::vector<std::string> choices = {"duplex=long", "md=Glossy", "foo=1", "copies=3"};
  JobOptionsResult result =
      WriteJobRcFile(options_, base_.c_str(), out_.c_str(), choices, BadChoices::kRefuse);
  EXPECT_EQ(result.status, JobOptionsStatus::kBadChoice);
  ASSERT_EQ(result.problems.size(), 2u);
  // Problems are reported in the order of the choices, md before foo.
  EXPECT_EQ(result.problems[0].kind, ChoiceProblem::Kind::kNotOffered);
  EXPECT_EQ(result.problems[1].kind, ChoiceProblem::Kind::kUnknownKey);
  // The refused call must leave no file for its own sake, and also because the next call writes to
  // the same path and an existing output is an error.
  EXPECT_FALSE(std::filesystem::exists(out_));

  result = WriteJobRcFile(options_, base_.c_str(), out_.c_str(), choices, BadChoices::kSkip);
  // The status is kBadChoice under kSkip too, although the file was written. A caller cannot
  // conclude from this status alone that there is no output.
  EXPECT_EQ(result.status, JobOptionsStatus::kBadChoice);
  EXPECT_EQ(result.problems.size(), 2u);
  const std::string written = ReadFileBytes(out_).value_or("");
  // MediaType=Thin comes from the base file: the skipped md=Glossy leaves the base's value in
  // place and does not reset it to the initial one.
  for (const char* line : {"\nMediaType=Thin\n", "\nZVDuplex=DuplexNoTumble\n", "\nCopies=3\n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(ReadFileBytes(base_), kBase);
}

TEST_F(JobRcFile, ConfigurationErrorsWriteNothing) {
  // With no choices given, a failure can come only from the base file or the output.
  const std::vector<std::string> none;
  struct Case {
    const char* name;
    std::string base;
    std::string out;
    std::string error;
    bool outputFailed;  // the output's fault, not the base file's
  };
  const std::string headerless = dir_.Write("headerless", "# nothing\n");
  const std::string existing = dir_.Write("existing", "keep\n");
  const std::string target = dir_.Write("target", "keep\n");
  const std::string link = dir_.path() + "/link";
  // The link's target exists and can be written, so an open that followed the link would succeed
  // and could overwrite it. The name itself must count as taken, and the target's text is checked
  // at the end.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string missing = dir_.path() + "/missing";
  const Case cases[] = {
      {"missing base", missing, out_, "cannot read the resource file " + missing, false},
      {"base without header", headerless, out_,
       "resource file without a section header " + headerless, false},
      {"output exists", base_, existing, "cannot create " + existing + ": File exists", true},
      {"output is a link", base_, link, "cannot create " + link + ": File exists", true},
      {"output directory missing", base_, dir_.path() + "/no/job.rc", "cannot create", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JobOptionsResult result =
        WriteJobRcFile(options_, c.base.c_str(), c.out.c_str(), none, BadChoices::kRefuse);
    EXPECT_EQ(result.status, JobOptionsStatus::kConfig);
    // Only the start of the message is compared, which lets the missing directory case give just
    // "cannot create" and leave the rest open.
    EXPECT_EQ(result.error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(result.outputFailed, c.outputFailed);
  }
  EXPECT_EQ(ReadFileBytes(existing), "keep\n");
  EXPECT_EQ(ReadFileBytes(target), "keep\n");
  EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(JobRcFile, ChangeDefaultsRewritesInPlaceOrNotAtAll) {
  // The good choice comes first, so the unchanged file shows that nothing is written before the
  // whole list has been checked.
  const std::vector<std::string> bad = {"ts=on", "md=Glossy"};
  JobOptionsResult result = ChangeDefaults(options_, base_.c_str(), bad);
  EXPECT_EQ(result.status, JobOptionsStatus::kBadChoice);
  EXPECT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(ReadFileBytes(base_), kBase);

  const std::vector<std::string> good = {"ts=on", "duplex=long"};
  result = ChangeDefaults(options_, base_.c_str(), good);
  EXPECT_EQ(result.status, JobOptionsStatus::kOk) << result.error;
  const std::string written = ReadFileBytes(base_).value_or("");
  // MediaType and Copies were not among the choices, so finding them with the base's values shows
  // that the rewrite keeps the other settings and the section name.
  for (const char* line : {"[Queue1]\n", "\nMediaType=Thin\n", "\nCopies=2\n",
                           "\nTonerSaveMode=ON\n", "\nZVDuplex=DuplexNoTumble\n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(base_ + ".old"));

  const std::string headerless = dir_.Write("headerless", "");
  // ChangeDefaults prints this message to stderr itself, so the capture must begin before the call
  // and be collected after it.
  testing::internal::CaptureStderr();
  result = ChangeDefaults(options_, headerless.c_str(), good);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: section not found !!\n");
  EXPECT_EQ(result.status, JobOptionsStatus::kConfig);
  EXPECT_EQ(ReadFileBytes(headerless), "");
}

// The settings tool's rewrite leaves the file 0666; a caller that keeps the
// file private (the printer application's per-printer files) gets 0600 on
// every rewrite, whatever the file's mode and the umask were.
TEST_F(JobRcFile, ChangeDefaultsGivesTheFileModeAsked) {
  const std::vector<std::string> good = {"ts=on"};
  // The mode is read through the path and not an open descriptor, so it is that of whatever file
  // now has the name, even if a rewrite replaced the old one.
  const auto mode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(base_.c_str(), &info), 0);
    return info.st_mode & 07777;
  };
  ASSERT_EQ(ChangeDefaults(options_, base_.c_str(), good).status, JobOptionsStatus::kOk);
  // With a common umask of 022, creating a file with 0666 would give 0644, so this result needs
  // more than the mode passed at creation.
  EXPECT_EQ(mode(), 0666u);
  // The second rewrite starts from the 0666 file left by the first, so it has to narrow the mode
  // and cannot just keep it.
  ASSERT_EQ(ChangeDefaults(options_, base_.c_str(), good, kPrivateRcFileMode).status,
            JobOptionsStatus::kOk);
  EXPECT_EQ(mode(), 0600u);
}

}  // namespace
