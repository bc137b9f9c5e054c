// The LPRng wrapper: model files, the job file, Ghostscript and rasterfilter,
// and the LPRng exit code of the job.
#include "lprng_wrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "directories.h"
#include "document_kind.h"
#include "filter_outcome.h"
#include "ghostscript_command.h"
#include "job_options.h"
#include "job_processes.h"
#include "job_settings.h"
#include "model_files.h"
#include "unique_fd.h"
#include "wrapper_options.h"
#include "write_all.h"
#include "zvfiletool.h"

namespace {

constexpr const char* kProgram = "ostrel-lprng-filter";
// How long a process of a cancelled job may take to end before it is killed.
constexpr std::chrono::seconds kCancelGrace{30};

void Message(const std::string& text) { WriteAll(2, std::string(kProgram) + ": " + text + "\n"); }

int Fail(int code, const std::string& text) {
  Message(text);
  return code;
}

void ReportCancel() { Message("job cancelled: ending the page and the job on the printer"); }

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Ghostscript as named: a path, or a program looked up in PATH.
bool ProgramFound(const std::string& name) {
  const std::string path = FindProgram(name);
  return !path.empty() && IsExecutable(path);
}

void SetOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::optional<std::string> NonEmpty(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value;
}

// Ghostscript's command: every collated copy in the one run, each after the
// blank back the copies rule gives it.
std::vector<std::string> GhostscriptCommand(const std::string& gs, const JobSettings& settings,
                                            Scaling scaling, const std::string& document) {
  return GhostscriptArgs({.program = gs,
                          .document = document,
                          .width = settings.nImageWidth,
                          .height = settings.nImageHeight,
                          .dpi = 600,
                          .scaling = scaling,
                          .plan = CopyPlan::Make(settings.nCopies, settings.nCollate == 1,
                                                 settings.nDuplex == 1 || settings.nDuplex == 2),
                          .allPasses = true});
}

// Writes the job's resource file: the model's with the job's choices applied.
// A choice the model does not offer is reported and left out, so the job
// prints with the printer's setting for it. kJobSuccess, or the exit code.
int WriteJobChoices(const WrapperOptions& options, const std::string& rcfile,
                    const std::string& jobRcfile) {
  ModelOptions model;
  std::string error;
  if (model.Load(options.printersDir, options.model, &error) != 0) {
    return Fail(kJobHold, "cannot check the job's -Z options: " + error);
  }
  const JobOptionsResult result = WriteJobRcFile(model, rcfile.c_str(), jobRcfile.c_str(),
                                                 options.jobChoices, BadChoices::kSkip);
  for (const ChoiceProblem& problem : result.problems) {
    if (problem.kind != ChoiceProblem::Kind::kNotOffered) {
      Message("ignoring unknown -Z option '" + problem.key + "'");
    } else {
      Message("ignoring -Z " + problem.message);
    }
  }
  if (result.status == JobOptionsStatus::kConfig) {
    // The job's file goes into the wrapper's own new directory: failing to
    // write it there is the machine's fault for now (a full disk), not the
    // printer's setup, and the job is tried again later.
    return Fail(result.outputFailed ? kJobFail : kJobHold,
                "cannot apply the job's -Z options: " + result.error);
  }
  return kJobSuccess;
}

}  // namespace

int LprngWrapperMain(int argc, char** argv, const char* builtRasterfilter) {
  // From here on no cancel signal is lost: each is read when the wrapper looks.
  SignalWatch signals;
  // LPRng reads standard error through a pipe that is gone once a job has been
  // removed: a message then must not kill the wrapper before it has cleaned up.
  std::signal(SIGPIPE, SIG_IGN);

  const char* tmpEnv = std::getenv("TMPDIR");
  const WrapperOptions options =
      ParseWrapperArguments(std::vector<std::string>(argv + 1, argv + argc), PrintersRoot(),
                            tmpEnv != nullptr && tmpEnv[0] != '\0' ? tmpEnv : "/tmp");
  if (!options.configError.empty()) return Fail(kJobHold, options.configError);
  for (const std::string& note : options.notes) Message(note);

  // --- Model files ---
  const std::string& model = options.model;
  if (model.empty()) {
    return Fail(kJobHold, "no printer model: give --model=MODEL in the printcap :if= entry");
  }
  if (model.find('/') != std::string::npos || model.front() == '.') {
    return Fail(kJobHold, "invalid printer model name '" + model + "'");
  }
  const std::string paperinf = ModelFilePath(options.printersDir, model, ModelFile::kPaperInf);
  const std::string rcfile = ModelFilePath(options.printersDir, model, ModelFile::kRcFile);
  if (::access(rcfile.c_str(), R_OK) != 0) return Fail(kJobHold, "cannot read model file " + rcfile);

  std::string rasterfilter = options.rasterfilter;
  if (rasterfilter.empty()) {
    rasterfilter = OwnDirectory(argv[0]) + "/rasterfilter";
    if (!IsExecutable(rasterfilter)) rasterfilter = builtRasterfilter;
  }
  if (!IsExecutable(rasterfilter)) return Fail(kJobHold, "cannot run " + rasterfilter);
  if (!ProgramFound(options.gs)) {
    return Fail(kJobHold, "Ghostscript (" + options.gs + ") not found");
  }

  // --- Job environment ---
  ::umask(077);
  ::mkdir(options.tmpBase.c_str(), 0700);
  std::optional<WorkDir> made = WorkDir::Create(options.tmpBase, "ostrel-lprng.");
  if (!made) return Fail(kJobFail, "cannot create a temporary directory in " + options.tmpBase);
  const WorkDir& work = *made;

  // The job's choices of the model's settings go into its own copy of the
  // resource file, checked against the model's function list; the model's
  // file is only read.
  std::string jobRcfile = rcfile;
  if (!options.jobChoices.empty()) {
    const int status = WriteJobChoices(options, rcfile, work.path() + "/job.rc");
    if (status != kJobSuccess) return status;
    jobRcfile = work.path() + "/job.rc";
  }

  // The page size comes from the filter's own entry code, reading the same
  // files as rasterfilter will: Ghostscript renders exactly the raster the
  // filter then reads. Its messages are the filter's own.
  ::setenv("OSTREL_PRINTERS_DIR", options.printersDir.c_str(), 1);
  JobSettings settings;
  settings.pszPaperInfPath = paperinf.c_str();
  settings.pszRcPath = jobRcfile.c_str();
  if (const int status = LoadJobSettings(&settings)) {
    const char* paper = FindParamValue("PageSize", &ProgramRcInfo());
    const JobOutcome outcome = EntryRefused(status, model, paper != nullptr ? paper : "");
    return Fail(outcome.exitCode, outcome.message);
  }
  if (settings.nImageWidth <= 0 || settings.nImageHeight <= 0) {
    const char* paper = FindParamValue("PageSize", &ProgramRcInfo());
    return Fail(kJobHold, std::string("paper size ") + (paper != nullptr ? paper : "") +
                              " has no usable raster size in " + paperinf);
  }

  ::setenv("TMPDIR", work.path().c_str(), 1);
  SetOrUnset("OWNER", NonEmpty(options.owner));
  SetOrUnset("TITLE", NonEmpty(options.title));
  SetOrUnset("PASSWORD", options.password);
  SetOrUnset("OUTPUTTRAY", options.outputTray);
  SetOrUnset("ZVREDVAL", options.redValue);

  // --- Document ---
  // LPRng gives a seekable spool file, which Ghostscript reopens through its
  // descriptor 3 (PDF needs to seek). Anything else is copied to a file first.
  struct stat input {};
  const bool spooled = ::fstat(0, &input) == 0 && S_ISREG(input.st_mode);
  std::string document = "/dev/fd/3";
  UniqueFd copy;
  if (!spooled) {
    document = work.path() + "/document";
    copy = UniqueFd(::open(document.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    bool cancelled = false;
    const bool copied = copy.Valid() && CopyUntilCancel(0, copy.Get(), signals, &cancelled);
    if (cancelled) {
      ReportCancel();
      return kJobSuccess;
    }
    if (!copied) return Fail(kJobFail, "cannot copy the job file to " + work.path());
  }
  const int documentFd = spooled ? 0 : copy.Get();
  struct stat documentStat {};
  ::fstat(documentFd, &documentStat);
  std::vector<std::uint8_t> head(kSniffBytes);
  const ssize_t headLength = ::pread(documentFd, head.data(), head.size(), 0);
  head.resize(headLength > 0 ? static_cast<std::size_t>(headLength) : 0);
  std::array<std::uint8_t, 16> epsStart{};
  ssize_t epsLength = 0;
  if (const long offset = DosEpsPostScriptOffset(head); offset >= 0) {
    epsLength = ::pread(documentFd, epsStart.data(), epsStart.size(), offset);
  }
  copy.Close();
  if (documentStat.st_size == 0 || head.empty()) {
    return Fail(kJobRemove, "the job file is empty: nothing to print");
  }
  const DocumentKind kind = SniffDocument(
      head, std::span(epsStart.data(), epsLength > 0 ? static_cast<std::size_t>(epsLength) : 0));
  if (kind == DocumentKind::kOther) {
    return Fail(kJobRemove, "the job file is neither PostScript nor PDF: not printed");
  }

  // --- Print ---
  Child::Launch ghostscript{.argv = GhostscriptCommand(options.gs, settings, options.scaling, document),
                            .fd3 = spooled ? 0 : -1,
                            .deathSignal = SIGKILL};
  // On the wrapper's death rasterfilter ends its page and the job.
  Child::Launch filter{.argv = {rasterfilter, "-pi", paperinf, "-rc", jobRcfile}, .deathSignal = SIGTERM};
  const PipelineEnd end = RunPipeline(std::move(ghostscript), std::move(filter), signals, ReportCancel, kCancelGrace);
  if (end.cancelled) return kJobSuccess;
  const JobOutcome outcome = ClassifyOutcome(end.filter, end.messages, end.ghostscript, model);
  if (!outcome.message.empty()) Message(outcome.message);
  return outcome.exitCode;
}
