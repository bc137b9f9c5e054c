// Whole-program tests of the filter's entry: command line, resource file and
// model files, with their exit statuses and messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// One 8 x 4 pixel page.
const std::string kPage = "P6\n8 4\n255\n" + std::string(8 * 4 * 3, '\x7f');

// A printers root holding model "M" with an 8 x 4 pixel A4 raster, and a
// resource file and paperinf beside it. Each file can be replaced per case.
class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {
        {"M/inf/ImagingArea", "A4: 1 2 3 4\n"},
        {"M/inf/PaperDimension", "A4: 595 842\n"},
        {"paperinf", "M paperinf 600dpi RGB\nA4: 8 4\n"},
        {"rc", "[M]\nPageSize=A4\n"},
        {"page", kPage},
    };
  }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  // Writes the files and runs the filter with args (names of files in the
  // root are given as "@name").
  ProgramResult Run(const std::vector<std::string>& args, const std::string& input = "",
                    bool setRoot = true) {
    for (const auto& [name, text] : files_) root_.Write(name, text);
    ProgramRun run{.argv = {RasterfilterPath()}, .input = input};
    for (const std::string& a : args) run.argv.push_back(a.starts_with("@") ? Path(a.substr(1)) : a);
    if (setRoot) run.env["OSTREL_PRINTERS_DIR"] = root_.path();
    return RunProgram(run);
  }
  void ExpectJobRan(const ProgramResult& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "INFO: The printer is ready to print.\n");
    EXPECT_TRUE(r.out.starts_with("\x1b%-12345X")) << r.out.substr(0, 20);
  }

  TempDir root_;
  std::map<std::string, std::string> files_;
};

TEST_F(Entry, NoArgumentsIsInvalidOption) {
  const ProgramResult r = Run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: invalid option !!\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Entry, CommandLineFailures) {
  const std::string page = Path("page");
  const std::string missing = Path("missing");
  struct Case {
    std::vector<std::string> args;
    int nStatus;
    std::string err;
  };
  const Case cases[] = {
      {{"-rc", "@rc", "-pi"}, 2, "Error: invalid option !!\n"},
      {{"-pi", "@paperinf", "-rc", "@rc", "-pi"}, 2, "Error: invalid option !!\n"},
      {{"-pi", "@paperinf"}, 2, "Error: invalid option !!\n"},
      {{"@page"}, 2, "Error: invalid option !!\n"},
      {{"-pi", "@paperinf", "-rc", "@rc", "@page", "second", "third"}, 2,
       "Error: second :invalid option !!\n"},
      {{"-pi", "@paperinf", "-rc", "@rc", "@missing", "second"}, 1,
       "Error: " + missing + " :cannot open file !!\n"},
      // -rc is taken as the paperinf path, so the resource path is missing.
      {{"-pi", "-rc", "@page"}, 2, "Error: invalid option !!\n"},
      // An argument that begins with a dash names the input file.
      {{"-pi", "@paperinf", "-rc", "@rc", "-x"}, 1, "Error: -x :cannot open file !!\n"},
      // A path value is taken verbatim, also when it begins with a dash.
      {{"-rc", "@rc", "-pi", "-rc"}, 1, "Error: -rc :cannot open file !!\n"},
      {{"-pi", "@paperinf", "-rc", "@missing"}, 1,
       "Error: " + missing + " :cannot open file !!\n"},
      {{"-pi", "@missing", "-rc", "@rc"}, 1, "Error: " + missing + " :cannot open file !!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramResult r = Run(c.args, kPage);
    EXPECT_EQ(r.status, c.nStatus);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Entry, ArgumentOrderIsFreeAndLaterPathsWin) {
  ExpectJobRan(Run({"@page", "-rc", "@rc", "-pi", "@paperinf"}));
  ExpectJobRan(Run({"-pi", "@missing", "-rc", "@missing", "-pi", "@paperinf", "-rc", "@rc"},
                   kPage));
  ExpectJobRan(Run({"-rc", "@rc", "-pi", "@paperinf"}, kPage));
}

TEST_F(Entry, ModelFileFailures) {
  const std::string inf = Path("M/inf/");
  struct Case {
    std::string file, text;  // replaced file ("" removes it)
    int nStatus;
    std::string err;
  };
  const Case cases[] = {
      {"rc", "Copies=2\n[M]\n", 5, "Error: invalid printer name at rc-file !!\n"},
      {"rc", "[M]\n[N]\n", 5, "Error: invalid printer name at rc-file !!\n"},
      // No section header: no printer whose paper files could be read.
      {"rc", "# comments only\n", 4, "Error: section not found !!\n"},
      {"rc", "\n", 4, "Error: section not found !!\n"},
      {"paperinf", "", 6, "Error: A4 :invalid format found in paperinf !!\n"},
      {"paperinf", "h e a d\n# sizes\nA4: 8 4\n", 6,
       "Error: A4 :invalid format found in paperinf !!\n"},
      {"paperinf", "h e a d\nLetter: 8 4\n", 7,
       "Error: A4: paper info not found in paperinf !!\n"},
      {"paperinf", "h e a d\n" + std::string(1100, 'A') + ": 1 2\nA4: 8 4\n", 6,
       "Error: A4 :invalid format found in paperinf !!\n"},
      {"M/inf/ImagingArea", "A4: 1 2 3\n", 13, ""},
      {"M/inf/PaperDimension", "A4: 595\n", 14, ""},
      {"M/inf/PaperDimension", "Letter: 612 792\n", 0, ""},  // found in ImagingArea
      {"M/inf/ImagingArea", "Letter: 1 2 3 4\n", 0, ""},     // found in PaperDimension
      {"M/inf/ImagingArea", "", 1, "Error: " + inf + "ImagingArea :cannot open file !!\n"},
      {"M/inf/PaperDimension", "", 1, "Error: " + inf + "PaperDimension :cannot open file !!\n"},
      // Negative or unholdable raster sizes end the filter before any output.
      {"paperinf", "h e a d\nA4: -8 4\n", 6, "Error: A4 :invalid format found in paperinf !!\n"},
      {"paperinf", "h e a d\nA4: 8 -4\n", 6, "Error: A4 :invalid format found in paperinf !!\n"},
      {"paperinf", "h e a d\nA4: 32767 32767\n", 6,
       "Error: A4 :invalid format found in paperinf !!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.text.substr(0, 40));
    SetUp();
    std::filesystem::remove_all(root_.path() + "/M");
    if (c.text.empty() && c.file != "paperinf") {
      files_.erase(c.file);
    } else {
      files_[c.file] = c.text;
    }
    const ProgramResult r = Run({"-pi", "@paperinf", "-rc", "@rc"}, kPage);
    if (c.nStatus == 0) {
      ExpectJobRan(r);
      continue;
    }
    EXPECT_EQ(r.status, c.nStatus);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Entry, PaperMissingFromBothModelFiles) {
  files_["rc"] = "[M]\nPageSize=Letter\n";
  files_["paperinf"] = "h e a d\nLetter: 8 4\n";
  const ProgramResult r = Run({"-pi", "@paperinf", "-rc", "@rc"}, kPage);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "Error: Letter: paper info not found in paperinf !!\n");
  EXPECT_EQ(r.out, "");
}

// CRLF line ends are line ends: the selected paper is the one written.
TEST_F(Entry, ResourceFileWithCrLfLineEnds) {
  files_["rc"] = "[M]\r\nPageSize=Letter\r\n";
  files_["paperinf"] = "h e a d\r\nA4: 8 4\r\nLetter: 4 2\r\n";
  files_["M/inf/PaperDimension"] = "A4: 595 842\r\nLetter: 612 792\r\n";
  const ProgramResult r =
      Run({"-pi", "@paperinf", "-rc", "@rc"}, "P6\n4 2\n255\n" + std::string(4 * 2 * 3, '\x7f'));
  ExpectJobRan(r);
  EXPECT_NE(r.out.find("@PJL SET PAPER=LETTER"), std::string::npos);
}

TEST_F(Entry, ModelDirectoryComesFromThePrinterName) {
  files_["rc"] = "[Other]\n";
  const ProgramResult r = Run({"-pi", "@paperinf", "-rc", "@rc"}, kPage);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + Path("Other/inf/ImagingArea") + " :cannot open file !!\n");
}

TEST_F(Entry, DefaultPrintersRoot) {
  if (std::filesystem::exists("/opt/ostrel/Printers/M")) GTEST_SKIP() << "model M installed";
  const ProgramResult r = Run({"-pi", "@paperinf", "-rc", "@rc"}, kPage, /*setRoot=*/false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: /opt/ostrel/Printers/M/inf/ImagingArea :cannot open file !!\n");
}

}  // namespace
