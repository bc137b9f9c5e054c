// LPRng wrapper: its command line, the job file kinds it takes, and the
// LPRng exit code it gives for each way rasterfilter and Ghostscript end.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "document_kind.h"
#include "filter_outcome.h"
#include "wrapper_options.h"

namespace {

// The two directory arguments are the same in each call, so any difference in the result comes
// from args.
WrapperOptions Parse(const std::vector<std::string>& args) {
  return ParseWrapperArguments(args, "/root", "/tmp");
}

TEST(WrapperOptions, OwnAndLprngOptions) {
  // Names and values inside -Z match in any letter case, as Scaling=FIT shows, and several may
  // share one option with commas between them. -A and -P are accepted without a note. Of the two
  // bare arguments only "stray" is reported; "acct", standing last, is taken silently.
  const WrapperOptions o = Parse({"--model=LX6000", "--printers-dir=/p", "--gs=/bin/gs",
                                  "--tmpdir=/t", "-Aroot@host+1", "-nalice", "-JMonthly report",
                                  "-Zpassword=4321,OutTray=OFF", "-Zredval=200,Scaling=FIT", "-Pq1",
                                  "stray", "acct"});
  EXPECT_EQ(o.model, "LX6000");
  EXPECT_EQ(o.printersDir, "/p");
  EXPECT_EQ(o.gs, "/bin/gs");
  EXPECT_EQ(o.tmpBase, "/t");
  EXPECT_EQ(o.owner, "alice");
  EXPECT_EQ(o.title, "Monthly report");
  EXPECT_EQ(o.password, "4321");
  EXPECT_EQ(o.outputTray, "OFF");
  EXPECT_EQ(o.redValue, "200");
  EXPECT_EQ(o.scaling, Scaling::kFit);
  // Choices the wrapper handles itself are taken out of the list, so nothing remains here.
  EXPECT_TRUE(o.jobChoices.empty());
  EXPECT_EQ(o.notes, std::vector<std::string>{"ignoring argument 'stray'"});
  EXPECT_EQ(o.configError, "");
  // An unknown "--" option is a configuration error quoting the whole argument, whereas a stray
  // bare word only adds a note.
  EXPECT_EQ(Parse({"--model=M", "--bogus=1"}).configError,
            "unknown option '--bogus=1' in the printcap filter entry");
}

// -Z values are taken literally: nothing is expanded, split or interpreted.
TEST(WrapperOptions, ZValuesAreLiteral) {
  // Only commas separate choices, and the first "=" ends the name, so "Duplex=a=b" stays in one
  // piece. The empty pieces of "-Z,," vanish, but "=1" is kept although it has no name. An unknown
  // scaling value adds a note and leaves kAuto.
  const WrapperOptions o = Parse(
      {"-Z*", "-Z/etc/pa*", "-Zpassword=$(id)*,Duplex=a=b", "-Zx", "-Z,,", "-Zscaling=zoom", "-Z=1"});
  EXPECT_EQ(o.password, "$(id)*");
  const std::vector<std::string> choices = {"*", "/etc/pa*", "Duplex=a=b", "x", "=1"};
  EXPECT_EQ(o.jobChoices, choices);
  EXPECT_EQ(o.scaling, Scaling::kAuto);
  EXPECT_EQ(o.notes, std::vector<std::string>{
                         "ignoring -Z scaling='zoom': the values are auto, fit and none; auto is used"});
  // An option given with an empty value is still given.
  EXPECT_EQ(Parse({"-Zpassword="}).password, "");
  // Without the option the password stays unset, which keeps "not given" distinct from "given
  // empty".
  EXPECT_FALSE(Parse({"-Zoutputtray"}).password.has_value());
}

// The second span stands for the bytes found at the PostScript offset of a DOS EPS file; it stays
// empty for other inputs. Both spans only view the strings, which outlive the call.
DocumentKind Sniff(const std::string& head, const std::string& postScript = "") {
  return SniffDocument(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()),
                       std::span(reinterpret_cast<const std::uint8_t*>(postScript.data()),
                                 postScript.size()));
}

// A DOS EPS header: magic, PostScript offset and length (little-endian).
std::string DosEpsHeader(unsigned offset, unsigned length) {
  std::string h = "\xC5\xD0\xD3\xC6";
  for (const unsigned v : {offset, length}) {
    // Lowest byte first: an offset of 30 becomes 1E 00 00 00.
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // The magic and two numbers take 4 + 4 + 4 = 12 bytes; 18 zero bytes fill the header up to 30.
  return h + std::string(30 - 12, '\0');
}

TEST(DocumentKind, PostScriptPdfAndOthers) {
  // The escape sequence that switches a printer to PJL, placed in front of the "@PJL" lines.
  const std::string uel = "\x1b%-12345X";
  struct Case {
    std::string head, postScript;
    DocumentKind kind;
  };
  // Leading 0x04 bytes and PJL lines are skipped, and the first other line decides. A declared
  // language must agree with the content: PCL before "%!PS" is refused, and so is POSTSCRIPT
  // before plain text. "%PDF-" may follow 500 other bytes but not 1100, while "%!" allows not even
  // one leading blank.
  const Case cases[] = {
      {"%!PS-Adobe-3.0\n", "", DocumentKind::kPostScript},
      {"\x04%!PS\n", "", DocumentKind::kPostScript},
      {"\x04\x04%!\n", "", DocumentKind::kPostScript},
      {uel + "@PJL JOB NAME=\"x\"\r\n@PJL SET RESOLUTION=600\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\r\n%!PS\n",
       "", DocumentKind::kPostScript},
      {"\x04" + uel + "@PJL\n@pjl enter language=postscript\n\x04%!PS\n", "",
       DocumentKind::kPostScript},
      {uel + "@PJL ENTER LANGUAGE=PDF\n%PDF-1.7\n", "", DocumentKind::kPdf},
      {DosEpsHeader(30, 100), "%!PS-Adobe-3.0 EPSF-3.0\n", DocumentKind::kPostScript},
      {"%PDF-1.4\n", "", DocumentKind::kPdf},
      {std::string(500, '\0') + "%PDF-1.4\n", "", DocumentKind::kPdf},
      // Neither PostScript nor PDF.
      {"plain text\n", "", DocumentKind::kOther},
      {" %!PS\n", "", DocumentKind::kOther},
      {std::string(1100, ' ') + "%PDF-1.4\n", "", DocumentKind::kOther},
      {uel + "@PJL ENTER LANGUAGE=PCL\n%!PS\n", "", DocumentKind::kOther},
      {uel + "@PJL JOB\nplain text\n%!PS\n", "", DocumentKind::kOther},
      {uel + "@PJL ENTER LANGUAGE=POSTSCRIPT\nplain text\n", "", DocumentKind::kOther},
      {uel + "@PJL JOB\n", "", DocumentKind::kOther},
      {DosEpsHeader(30, 100), "plain text", DocumentKind::kOther},
      {DosEpsHeader(4, 100), "", DocumentKind::kOther},
      {"\x89PNG\r\n\x1a\n", "", DocumentKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 40));
    EXPECT_EQ(Sniff(c.head, c.postScript), c.kind);
  }
  // The offset is read from bytes 4 to 7 of the header. The temporary string lives until the call
  // has returned, so the span stays valid.
  EXPECT_EQ(DosEpsPostScriptOffset(std::span(
                reinterpret_cast<const std::uint8_t*>(DosEpsHeader(64, 9).data()), 30)),
            64);
}

// A normal end carries a status and signal 0; Killed() is the reverse, with status 0 that must not
// be taken for success.
ProcessEnd Exit(int status) { return {true, status, 0}; }
ProcessEnd Killed(int signal) { return {false, 0, signal}; }

// Feeds the text in one piece. Finish() is needed for a last line without a line end, as in the
// case "a message cut at the end".
FilterMessages Said(const std::string& text) {
  FilterMessages messages;
  messages.Take(text);
  messages.Finish();
  return messages;
}

// Each way the filter can end, told apart by its status and its messages.
TEST(FilterOutcome, StatusesAndMessagesGiveTheLprngCode) {
  // Marks a completed job. Status 0 without this line counts as a failure.
  const std::string ready = "INFO: The printer is ready to print.\n";
  struct Case {
    const char* what;
    ProcessEnd filter;
    std::string err;
    ProcessEnd gs;
    int code;
    std::string message;  // part of it
  };
  // Messages weigh more than numbers: status 1 leads to remove, hold or fail depending on the
  // text. A document without pages is removed, unless Ghostscript was killed, when a retry may
  // still print it. Refused model files hold the job. "Insufficient memory!" outranks the "No
  // pages found!" that follows it, so that job is retried and not removed.
  const Case cases[] = {
      {"printed", Exit(0), ready, Exit(0), kJobSuccess, ""},
      {"Ghostscript error after pages", Exit(0), ready, Exit(1), kJobRemove,
       "could not render the whole document"},
      {"Ghostscript killed after pages", Exit(0), ready, Killed(SIGKILL), kJobFail, "retried"},
      {"printer gone", Exit(1),
       "ERROR: Writing the page to the printer failed!\nERROR: Writing the job to the printer failed!\n",
       Exit(0), kJobFail, "the printer did not take the job"},
      {"no page", Exit(1), "ERROR: No pages found!\n", Exit(1), kJobRemove, "no page to print"},
      {"no page, malformed header", Exit(1),
       "Error: error occurred at print phase !!\nERROR: No pages found!\n", Exit(0), kJobRemove,
       "no page to print"},
      {"no page, Ghostscript killed", Exit(1), "ERROR: No pages found!\n", Killed(SIGKILL),
       kJobFail, "retried"},
      {"model file gone", Exit(1), "Error: /p/M/inf/ImagingArea :cannot open file !!\n", Exit(0),
       kJobHold, "refused the model files of M (status 1)"},
      {"no section header", Exit(4), "Error: section not found !!\n", Exit(0), kJobHold,
       "(status 4)"},
      {"invalid resource file", Exit(5), "Error: invalid printer name at rc-file !!\n", Exit(0),
       kJobHold, "(status 5)"},
      {"paper not found", Exit(7), "Error: A4: paper info not found in paperinf !!\n", Exit(0),
       kJobHold, "(status 7)"},
      {"malformed ImagingArea line", Exit(13), "", Exit(0), kJobHold, "(status 13)"},
      {"malformed PaperDimension line", Exit(14), "", Exit(0), kJobHold, "(status 14)"},
      {"page file not written", Exit(1), "ERROR: Writing the page to its page file failed!\n",
       Exit(0), kJobFail, "Writing the page to its page file failed!"},
      {"no memory", Exit(1), "ERROR: Insufficient memory!\nERROR: No pages found!\n", Exit(0),
       kJobFail, "Insufficient memory"},
      {"job state not allocated", Exit(1), "molloc fasle\n", Exit(0), kJobFail, "molloc fasle"},
      // A number alone says nothing: never removed, never held.
      {"status 1 without a message", Exit(1), "", Exit(0), kJobFail, "status 1"},
      {"status 5 without a message", Exit(5), "", Exit(0), kJobFail, "status 5"},
      {"status 0 without the end of the job", Exit(0), "", Exit(0), kJobFail, "status 0"},
      {"filter killed", Killed(SIGSEGV), "", Exit(0), kJobFail, "signal 11"},
      {"a message cut at the end", Exit(1), "ERROR: No pages found!", Exit(1), kJobRemove,
       "no page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The model name passed here is the one the hold message quotes, as in "the model files of M".
    const JobOutcome outcome = ClassifyOutcome(c.filter, Said(c.err), c.gs, "M");
    EXPECT_EQ(outcome.exitCode, c.code);
    // An empty expected part is found in any message, so the "printed" case checks the code alone.
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
  }
}

TEST(FilterOutcome, MessagesArriveInPieces) {
  FilterMessages messages;
  // One character per call, so an unfinished line has to be kept between calls; "ERROR: No pages "
  // is completed only by the next Take().
  for (const char c : std::string("INFO: x\nERROR: No pages ")) messages.Take(std::string(1, c));
  messages.Take("found!\nINFO: The printer is ready to print.\n");
  messages.Finish();
  EXPECT_TRUE(messages.noPages);
  EXPECT_TRUE(messages.finished);
  // "No pages found!" has a flag of its own and does not count as a job error, although its line
  // begins with "ERROR:".
  EXPECT_FALSE(messages.jobError);
  EXPECT_FALSE(messages.entryError);
}

}  // namespace
