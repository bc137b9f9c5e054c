// PJL job header and trailer: golden byte strings assembled from the header's
// literal lines, for settings tables, environment values and special red.
#include "pjl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "io.h"
#include "run_program.h"

namespace {

using Env = std::map<std::string, std::string>;

// The returned function keeps a reference to the map, so the map must outlive it, and the pointers
// it hands out point into the map's own strings. A name that is not in the map gives nullptr,
// while a name with an empty value gives "", so the cases can tell "not set" from "set but empty".
EnvLookup LookupIn(const Env& env) {
  return [&env](const char* pszName) -> const char* {
    const auto it = env.find(pszName);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

const std::string kUel = "\x1b%-12345X";

// These seven lines go together: they are either all expected or, with automatic colour matching,
// all left out.
const std::string kZeroColorDetails =
    "@PJL SET IMPROVEGRAY=OFF\n"
    "@PJL SET UCRGCRFORIMAGE=OFF\n"
    "@PJL SET BRIGHTNESS=0\n"
    "@PJL SET CONTRAST=0\n"
    "@PJL SET DENSITYRED=0\n"
    "@PJL SET DENSITYGREEN=0\n"
    "@PJL SET DENSITYBLUE=0\n";

// The variable parts of the header, in header order. The defaults are the
// lines for zeroed settings and an empty environment.
struct HeaderLines {
  // A password replaces this one line with three: STORE, PRIVATE and the key.
  std::string hold = "@PJL SET HOLD=OFF\n";
  // OWNER supplies the first and third of these lines and TITLE the second and fourth. They
  // interleave, so a case with both values must write all four in this order.
  std::string names;  // USERNAME, JOBNAME, LOGINUSER, JOB NAME
  std::string specialRed;
  // Just the value and its line end, because Assemble puts the "@PJL SET PAPER=" in front. The
  // media field works the same way; the other fields hold complete lines.
  std::string paper = "LETTER\n";
  // Both lines follow from nMonoColor: 0 gives GRAYSCALE and OFF, 2 gives COLOR and ON, and the
  // other codes tried here (1, 3 and -1) give COLOR and OFF.
  std::string render = "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET COLORADAPT=OFF\n";
  // The whole line is kept because the key changes along with the value: off is ECONOPRINT=OFF,
  // but on is ECONOMODE=ON. Both 1 and -1 in nTonerSave count as on.
  std::string economy = "@PJL SET ECONOPRINT=OFF\n";
  std::string aptMode = "@PJL SET APTMODE=OFF\n";
  std::string duplex = "@PJL SET DUPLEX=OFF\n";
  std::string media = "REGULAR\n";
  // Manual feed (slot 7) is a single MANUALFEED=ON line with no SOURCETRAY line, so the pair is
  // replaced as one field.
  std::string slot = "@PJL SET MANUALFEED=OFF\n@PJL SET SOURCETRAY=AUTO\n";
  std::string outBin;
  // Codes 1 and 2 each turn on one of the two lines; 0 and 3 leave both off.
  std::string improve = "@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=OFF\n";
  std::string colorMode = "@PJL SET COLORMODE=NONE\n";
  // Must be set to "" for nColorMatching 3 (AUTO), where none of these lines is sent. The unknown
  // code 4 still gets them, together with COLORMODE=NONE.
  std::string colorDetails = kZeroColorDetails;
};

// Holds the lines that no setting or variable changes, and fixes the order of everything else. A
// case therefore names just the fields that differ from the defaults, and a change of order in the
// header has to be made here too.
std::string Assemble(const HeaderLines& lines) {
  return kUel + "@PJL \n" + lines.hold + lines.names + lines.specialRed +
         "@PJL SET STRINGCODESET=UTF8\n" + "@PJL SET PAPER=" + lines.paper + lines.render +
         lines.economy + lines.aptMode + lines.duplex + "@PJL SET MEDIATYPE=" + lines.media +
         lines.slot + lines.outBin + lines.improve + lines.colorMode + lines.colorDetails +
         "@PJL SET FIDELITY=TRUE\n" + "@PJL ENTER LANGUAGE=PWGRASTER\n";
}

// The check is not fatal, so the remaining rows of a table still run after a mismatch. The
// FirstDifference text is added to the failure message on a mismatch only.
void ExpectSameBytes(const std::string& expected, const std::string& actual) {
  EXPECT_EQ(expected, actual) << FirstDifference(expected, actual);
}

// Fields left out of a row keep their defaults, both in the settings and in the expected lines.
struct SettingsCase {
  const char* pszName;
  JobSettings settings;
  HeaderLines expected;
};

TEST(PjlHeader, SettingsTables) {
  // Paper code 261 is 256 + 5. Cut down to a byte it would become 5, the code for LEGAL in a later
  // row, so P3X5 shows that the full number is looked up. The densities -32768 and 32767 are the
  // ends of the 16-bit range and must appear unchanged in decimal.
  const SettingsCase cases[] = {
      {"zeroed settings", {}, {}},
      {"letter, full colour, auto matching, tray 3",
       {.nMediaType = 4,
        .nResolution = 2,
        .nPaperSize = 1,
        .nInputSlot = 3,
        .nMonoColor = 1,
        .nColorMatching = 3,
        .nImproveOutput = 1,
        .nDuplex = 1,
        .nTonerSave = 1},
       {.paper = "LETTER\n",
        .render = "@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=OFF\n",
        .economy = "@PJL SET ECONOMODE=ON\n",
        .aptMode = "@PJL SET APTMODE=ON\n",
        .duplex = "@PJL SET DUPLEX=ON\n",
        .media = "REGULAR\n",
        .slot = "@PJL SET MANUALFEED=OFF\n@PJL SET SOURCETRAY=TRAY3\n",
        .improve = "@PJL SET LESSPAPERCURL=ON\n@PJL SET FIXINTENSITYUP=OFF\n",
        .colorMode = "@PJL SET COLORMODE=AUTO\n",
        .colorDetails = ""}},
      {"B6, auto colour, vivid, manual feed, extreme densities",
       {.nMediaType = 12,
        .nResolution = 1,
        .nPaperSize = 35,
        .nInputSlot = 7,
        .nMonoColor = 2,
        .nColorMatching = 2,
        .nEnhanceBlkPrt = 1,
        .nImproveOutput = 2,
        .nBrightness = -20,
        .nContrast = 15,
        .nRedKey = -32768,
        .nGreenKey = 32767,
        .nBlueKey = -1,
        .nDuplex = 2,
        .nTonerSave = -1,
        .nGray = 1},
       {.paper = "B6\n",
        .render = "@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=ON\n",
        .economy = "@PJL SET ECONOMODE=ON\n",
        .duplex = "@PJL SET DUPLEX=ON\n",
        .media = "GLOSSY\n",
        .slot = "@PJL SET MANUALFEED=ON\n",
        .improve = "@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=ON\n",
        .colorMode = "@PJL SET COLORMODE=VIVID\n",
        .colorDetails = "@PJL SET IMPROVEGRAY=ON\n"
                        "@PJL SET UCRGCRFORIMAGE=ON\n"
                        "@PJL SET BRIGHTNESS=-20\n"
                        "@PJL SET CONTRAST=15\n"
                        "@PJL SET DENSITYRED=-32768\n"
                        "@PJL SET DENSITYGREEN=32767\n"
                        "@PJL SET DENSITYBLUE=-1\n"}},
      {"3x5 (code above a byte), other colour mode, normal matching, MP tray",
       {.nMediaType = -1,
        .nPaperSize = 261,
        .nInputSlot = 6,
        .nMonoColor = 3,
        .nColorMatching = 1,
        .nImproveOutput = 3,
        .nRedKey = -5,
        .nDuplex = 3},
       {.paper = "P3X5\n",
        .render = "@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=OFF\n",
        .media = "REGULAR\n",
        .slot = "@PJL SET MANUALFEED=OFF\n@PJL SET SOURCETRAY=MPTRAY\n",
        .colorMode = "@PJL SET COLORMODE=NORMAL\n",
        .colorDetails = "@PJL SET IMPROVEGRAY=OFF\n"
                        "@PJL SET UCRGCRFORIMAGE=OFF\n"
                        "@PJL SET BRIGHTNESS=0\n"
                        "@PJL SET CONTRAST=0\n"
                        "@PJL SET DENSITYRED=-5\n"
                        "@PJL SET DENSITYGREEN=0\n"
                        "@PJL SET DENSITYBLUE=0\n"}},
      {"unknown codes fall back to the default rows",
       {.nMediaType = 13,
        .nResolution = 3,
        .nPaperSize = 999,
        .nInputSlot = 8,
        .nMonoColor = -1,
        .nColorMatching = 4,
        .nDuplex = -2},
       {.paper = "LETTER\n",
        .render = "@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=OFF\n",
        .media = "REGULAR\n",
        .slot = "@PJL SET MANUALFEED=OFF\n@PJL SET SOURCETRAY=AUTO\n",
        .colorMode = "@PJL SET COLORMODE=NONE\n"}},
      {"legal, thicker, tray 1",
       {.nMediaType = 3, .nPaperSize = 5, .nInputSlot = 1},
       {.paper = "LEGAL\n",
        .media = "THICK2\n",
        .slot = "@PJL SET MANUALFEED=OFF\n@PJL SET SOURCETRAY=TRAY1\n"}},
      {"A4, envelopes, negative slot",
       {.nMediaType = 7, .nPaperSize = 9, .nInputSlot = -1},
       {.paper = "A4\n", .media = "ENVELOPES\n"}},
      {"folio, post card, tray 5",
       {.nMediaType = 10, .nPaperSize = 14, .nInputSlot = 5},
       {.paper = "FOLIO\n",
        .media = "POSTCARD\n",
        .slot = "@PJL SET MANUALFEED=OFF\n@PJL SET SOURCETRAY=TRAY5\n"}},
      {"negative paper code", {.nPaperSize = -1}, {.paper = "LETTER\n"}},
  };
  // Empty, so that what differs between the rows comes from the settings alone.
  const Env noEnv;
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    ExpectSameBytes(Assemble(c.expected), BuildPjlHeader(c.settings, LookupIn(noEnv)));
  }
}

struct EnvCase {
  const char* pszName;
  Env env;
  HeaderLines expected;
};

TEST(PjlHeader, EnvironmentValues) {
  // An empty value counts as absent, but this is decided before cleaning: a title made only of
  // removable bytes still gets its lines, with empty quotes. OWNER and TITLE lose double quotes
  // because they are written between quotes; PASSWORD is written bare and keeps them. Only the
  // exact text OFF selects UPPER, and any other non-empty tray value gives AUTO. "\xC3\x9C" is
  // split from "ber" because b and e are hex digits and would be read as part of the escape.
  const EnvCase cases[] = {
      {"nothing set", {}, {}},
      {"password",
       {{"PASSWORD", "1234"}},
       {.hold = "@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=1234\n"}},
      {"empty password is absent", {{"PASSWORD", ""}}, {}},
      {"password keeps quotes, loses control bytes",
       {{"PASSWORD", "a\"b\tc\x7f"}},
       {.hold = "@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=a\"bc\n"}},
      {"owner only",
       {{"OWNER", "bob"}},
       {.names = "@PJL SET USERNAME=\"bob\"\n@PJL SET LOGINUSER=\"bob\"\n"}},
      {"title only",
       {{"TITLE", "Report"}},
       {.names = "@PJL SET JOBNAME=\"Report\"\n@PJL JOB NAME=\"Report\"\n"}},
      {"empty owner and title are absent", {{"OWNER", ""}, {"TITLE", ""}}, {}},
      {"owner and title cleaned, UTF-8 kept",
       {{"OWNER", "o\"k\x7f"}, {"TITLE", "Q\"3\nBericht \xC3\x9C" "ber"}},
       {.names = "@PJL SET USERNAME=\"ok\"\n"
                 "@PJL SET JOBNAME=\"Q3Bericht \xC3\x9C" "ber\"\n"
                 "@PJL SET LOGINUSER=\"ok\"\n"
                 "@PJL JOB NAME=\"Q3Bericht \xC3\x9C" "ber\"\n"}},
      {"title of removable bytes only gives empty quotes",
       {{"TITLE", "\"\n\x7f\x01"}},
       {.names = "@PJL SET JOBNAME=\"\"\n@PJL JOB NAME=\"\"\n"}},
      {"output tray OFF",
       {{"OUTPUTTRAY", "OFF"}},
       {.outBin = "@PJL SET OUTBIN=UPPER\n@PJL SET FINISH=NONE\n"}},
      {"output tray off", {{"OUTPUTTRAY", "off"}}, {.outBin = "@PJL SET OUTBIN=AUTO\n"}},
      {"output tray OFF and a blank", {{"OUTPUTTRAY", "OFF "}}, {.outBin = "@PJL SET OUTBIN=AUTO\n"}},
      {"output tray OFF and a line feed",
       {{"OUTPUTTRAY", "OFF\n"}},
       {.outBin = "@PJL SET OUTBIN=AUTO\n"}},
      {"empty output tray is absent", {{"OUTPUTTRAY", ""}}, {}},
      {"empty special red is absent", {{"ZVREDVAL", ""}}, {}},
      {"all five",
       {{"PASSWORD", "77"},
        {"OWNER", "ann"},
        {"TITLE", "t"},
        {"ZVREDVAL", "14"},
        {"OUTPUTTRAY", "OFF"}},
       {.hold = "@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=77\n",
        .names = "@PJL SET USERNAME=\"ann\"\n"
                 "@PJL SET JOBNAME=\"t\"\n"
                 "@PJL SET LOGINUSER=\"ann\"\n"
                 "@PJL JOB NAME=\"t\"\n",
        .specialRed = "@PJL SET SPECIALRED=0x00F7F7\n",
        .outBin = "@PJL SET OUTBIN=UPPER\n@PJL SET FINISH=NONE\n"}},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    ExpectSameBytes(Assemble(c.expected), BuildPjlHeader(JobSettings{}, LookupIn(c.env)));
  }
}

TEST(PjlHeader, SpecialRedNumbers) {
  struct RedCase {
    const char* pszValue;
    // Six digits without the "0x", which the expected line adds.
    const char* pszHex;
  };
  // The rows fit one rule: limit the number to 0..168, then the middle byte is 255 - 8 * (n % 13)
  // and the last byte is 255 - 8 * (n / 13). For 14 both parts are 1, giving F7F7; for 12 the
  // middle byte is 255 - 96 = 9F; 168 is 12 * 13 + 12 and gives 9F9F, as do 200 and larger
  // numbers. Negative numbers and text without digits count as 0, and reading stops at the first
  // byte that is not a digit.
  const RedCase cases[] = {
      {"0", "00FFFF"},
      {"1", "00F7FF"},
      {"12", "009FFF"},
      {"13", "00FFF7"},
      {"14", "00F7F7"},
      {"+13", "00FFF7"},
      {"168", "009F9F"},
      {"abc", "00FFFF"},
      {"-5", "00FFFF"},
      {"12x", "009FFF"},
      {"200", "009F9F"},
      {" 14", "00F7F7"},
      {"\t14", "00F7F7"},
      {"1\n4", "00F7FF"},  // the number ends at the line feed
      {"4294967310", "009F9F"},  // 2^32 + 14 must not wrap to 14
      {"99999999999999999999999", "009F9F"},
      {"-99999999999999999999999", "00FFFF"},
  };
  for (const RedCase& c : cases) {
    SCOPED_TRACE(c.pszValue);
    // Needs a name of its own because the lookup refers to this map while the header is built.
    const Env env = {{"ZVREDVAL", c.pszValue}};
    const HeaderLines expected{.specialRed = std::string("@PJL SET SPECIALRED=0x") + c.pszHex + "\n"};
    ExpectSameBytes(Assemble(expected), BuildPjlHeader(JobSettings{}, LookupIn(env)));
  }
}

TEST(PjlTrailer, TitleLine) {
  struct TrailerCase {
    const char* pszName;
    Env env;
    std::string expected;
  };
  // The trailer is one kUel, the EOJ line if there is a title, a second kUel and a line feed.
  // Without a title the two kUel strings follow each other directly. The title is cleaned as in
  // the header, so removable bytes alone again leave empty quotes rather than no line.
  const TrailerCase cases[] = {
      {"no title", {}, kUel + kUel + "\n"},
      {"empty title", {{"TITLE", ""}}, kUel + kUel + "\n"},
      {"other variables do not matter",
       {{"OWNER", "bob"}, {"PASSWORD", "1"}},
       kUel + kUel + "\n"},
      {"title", {{"TITLE", "Report"}}, kUel + "@PJL EOJ NAME=\"Report\"\n" + kUel + "\n"},
      {"title cleaned",
       {{"TITLE", "a\"b\nc\x7f\xC3\xA9"}},
       kUel + "@PJL EOJ NAME=\"abc\xC3\xA9\"\n" + kUel + "\n"},
      {"title of removable bytes only",
       {{"TITLE", "\"\"\r\n"}},
       kUel + "@PJL EOJ NAME=\"\"\n" + kUel + "\n"},
  };
  for (const TrailerCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    ExpectSameBytes(c.expected, BuildPjlTrailer(LookupIn(c.env)));
  }
}

// Points descriptor 1 at a file for the test's lifetime, so that what the
// buffered standard output writes can be read back.
class StdoutToFile {
 public:
  // Both buffers are flushed before descriptor 1 is switched; otherwise text written earlier would
  // end up in the file and spoil the comparison.
  explicit StdoutToFile(const std::string& path) {
    std::fflush(stdout);
    StdOut().Flush();
    // A second descriptor for the old output, because dup2 closes descriptor 1 before reusing the
    // number.
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutToFile() {
    // Must come before descriptor 1 is restored, or bytes still in the buffer would go to the real
    // standard output instead of the file.
    StdOut().Flush();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

 private:
  int saved_ = -1;
};

TEST(PjlOutput, WriteOutputBuffersWithoutFlushing) {
  TempDir dir;
  const std::string path = dir.path() + "/out";
  {
    StdoutToFile redirect(path);
    // Null with length 0 is accepted and returns 1, like a normal write; 0 is the failure value,
    // as the negative length below shows.
    EXPECT_EQ(1, WriteOutput(nullptr, 0));
    EXPECT_EQ(1, WriteOutput("ab", 2));
    EXPECT_EQ(0, WriteOutput("cd", -1));
    // The file already exists because the redirect created it, so an empty string is expected here
    // and not nullopt. The "ab" is still in the buffer at this point.
    EXPECT_EQ(std::optional<std::string>(""), ReadFileBytes(path)) << "WriteOutput flushed";
    ASSERT_TRUE(StdOut().Flush());
    // Also shows that the refused write left nothing of "cd" behind.
    EXPECT_EQ(std::optional<std::string>("ab"), ReadFileBytes(path));
  }
}

// Sets the PJL variables for a test and restores the process environment after it.
class ScopedPjlEnv {
 public:
  // Clears all five variables before setting the wanted ones, so values from the developer's shell
  // cannot reach the header. Names passed in should be from kNames, since those are the ones put
  // back afterwards.
  explicit ScopedPjlEnv(const Env& env) {
    for (const char* pszName : kNames) {
      // The value is copied into a string first, because the pointer from getenv need not stay
      // valid after unsetenv. A variable that was not set gets no entry and so stays unset after
      // the test.
      if (const char* pszOld = std::getenv(pszName)) saved_[pszName] = pszOld;
      ::unsetenv(pszName);
    }
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedPjlEnv() {
    // Clearing first removes variables the test set that did not exist before it.
    for (const char* pszName : kNames) ::unsetenv(pszName);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ScopedPjlEnv(const ScopedPjlEnv&) = delete;
  ScopedPjlEnv& operator=(const ScopedPjlEnv&) = delete;

 private:
  static constexpr const char* kNames[] = {"PASSWORD", "OWNER", "TITLE", "ZVREDVAL", "OUTPUTTRAY"};
  Env saved_;
};

TEST(PjlOutput, HeaderAndTrailerUseTheProcessEnvironment) {
  TempDir dir;
  const std::string path = dir.path() + "/out";
  // The empty password must leave HOLD=OFF, and 300 is limited to 168, hence 009F9F below.
  ScopedPjlEnv env({{"PASSWORD", ""}, {"TITLE", "Memo"}, {"ZVREDVAL", "300"}});
  const JobSettings settings{.nPaperSize = 9, .nColorMatching = 3};
  {
    // Header and trailer are both written inside this scope; its end flushes them to the file,
    // which is read afterwards.
    StdoutToFile redirect(path);
    EXPECT_EQ(0, WritePjlHeader(&settings));
    EXPECT_EQ(0, WritePjlTrailer());
  }
  const HeaderLines header{.names = "@PJL SET JOBNAME=\"Memo\"\n@PJL JOB NAME=\"Memo\"\n",
                           .specialRed = "@PJL SET SPECIALRED=0x009F9F\n",
                           .paper = "A4\n",
                           .colorMode = "@PJL SET COLORMODE=AUTO\n",
                           .colorDetails = ""};
  const std::string trailer = kUel + "@PJL EOJ NAME=\"Memo\"\n" + kUel + "\n";
  // An unreadable file shows up as a plain mismatch instead of an access to an empty optional.
  ExpectSameBytes(Assemble(header) + trailer, ReadFileBytes(path).value_or("<unreadable>"));
}

}  // namespace
