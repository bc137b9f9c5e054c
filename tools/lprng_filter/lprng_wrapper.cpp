// The LPRng wrapper: model files, the job file, Ghostscript and rasterfilter,
// and the LPRng exit code of the job.
#include "lprng_wrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "document_kind.h"
#include "filter_outcome.h"
#include "job_options.h"
#include "job_processes.h"
#include "job_settings.h"
#include "model_files.h"
#include "page_fitting.h"
#include "wrapper_options.h"
#include "zvfiletool.h"

namespace {

constexpr const char* kProgram = "ostrel-lprng-filter";
// How long a process of a cancelled job may take to end before it is killed.
constexpr std::chrono::seconds kCancelGrace{30};

// Most collated copies rendered for one job (the settings tool's own limit).
constexpr int kMaxCollatedCopies = 999;
// Between collated copies of a two-sided job: a blank back after an odd page.
constexpr const char* kNewSheet = "currentpagedevice /PageCount get 2 mod 1 eq { showpage } if";

void Message(const std::string& text) {
  const std::string line = std::string(kProgram) + ": " + text + "\n";
  WriteAllFd(2, line.data(), line.size());
}

int Fail(int code, const std::string& text) {
  Message(text);
  return code;
}

void ReportCancel() { Message("job cancelled: ending the page and the job on the printer"); }

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Ghostscript as named: a path, or a program looked up in PATH.
bool ProgramFound(const std::string& name) {
  if (name.find('/') != std::string::npos) return IsExecutable(name);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    if (IsExecutable((dir.empty() ? "." : dir) + "/" + name)) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

std::string OwnDirectory(const char* argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) self = argv0;
  return self.parent_path().string();
}

// The job's private temporary directory, removed with everything in it.
class WorkDir {
 public:
  bool Create(const std::string& base) {
    ::mkdir(base.c_str(), 0700);
    std::string pattern = base + "/ostrel-lprng.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }
  ~WorkDir() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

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

// Ghostscript's command. rasterfilter makes uncollated copies itself, one
// page at a time, but not collated ones: for those Ghostscript renders the
// document once per copy, and with two-sided printing a copy that ends on a
// front side gets a blank back, so that the next copy starts on a new sheet.
std::vector<std::string> GhostscriptCommand(const std::string& gs, const JobSettings& settings,
                                            Scaling scaling, const std::string& document) {
  std::vector<std::string> argv = {
      gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r600",
      "-g" + std::to_string(settings.nImageWidth) + "x" + std::to_string(settings.nImageHeight),
      "-dFIXEDMEDIA", "-sstdout=%stderr", "-sOutputFile=-"};
  for (std::string& arg : PageFittingArgs(scaling)) argv.push_back(std::move(arg));
  const int copies = settings.nCollate == 1 && settings.nCopies > 1
                         ? std::min<int>(settings.nCopies, kMaxCollatedCopies)
                         : 1;
  const bool twoSided = settings.nDuplex == 1 || settings.nDuplex == 2;
  for (int copy = 0; copy < copies; ++copy) {
    if (copy > 0 && twoSided) {
      argv.push_back("-c");
      argv.push_back(kNewSheet);
    }
    argv.push_back("-f");
    argv.push_back(document);
  }
  return argv;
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
  WorkDir work;
  if (!work.Create(options.tmpBase)) {
    return Fail(kJobFail, "cannot create a temporary directory in " + options.tmpBase);
  }

  // The job's choices of the model's settings go into its own copy of the
  // resource file, checked against the model's function list; the model's
  // file is only read.
  std::string jobRcfile = rcfile;
  if (!options.jobChoices.empty()) {
    const int status = WriteJobChoices(options, rcfile, work.Path() + "/job.rc");
    if (status != kJobSuccess) return status;
    jobRcfile = work.Path() + "/job.rc";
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

  ::setenv("TMPDIR", work.Path().c_str(), 1);
  SetOrUnset("OWNER", NonEmpty(options.owner));
  SetOrUnset("TITLE", NonEmpty(options.title));
  SetOrUnset("PASSWORD", options.password);
  SetOrUnset("OUTPUTTRAY", options.outputTray);
  SetOrUnset("ZVREDVAL", options.redValue);

  // --- Document ---
  // LPRng gives a seekable spool file, which Ghostscript reopens through its
  // descriptor 3 (PDF needs to seek). Anything else is copied to a file first.
  struct stat input {};
  int documentFd = 0;
  std::string document = "/dev/fd/3";
  int copyFd = -1;
  if (::fstat(0, &input) != 0 || !S_ISREG(input.st_mode)) {
    document = work.Path() + "/document";
    copyFd = ::open(document.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool cancelled = false;
    const bool copied = copyFd >= 0 && CopyUntilCancel(0, copyFd, signals, &cancelled);
    if (cancelled) {
      if (copyFd >= 0) ::close(copyFd);
      ReportCancel();
      return kJobSuccess;
    }
    if (!copied) {
      if (copyFd >= 0) ::close(copyFd);
      return Fail(kJobFail, "cannot copy the job file to " + work.Path());
    }
    documentFd = copyFd;
  }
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
  if (copyFd >= 0) ::close(copyFd);
  if (documentStat.st_size == 0 || head.empty()) {
    return Fail(kJobRemove, "the job file is empty: nothing to print");
  }
  const DocumentKind kind = SniffDocument(
      head, std::span(epsStart.data(), epsLength > 0 ? static_cast<std::size_t>(epsLength) : 0));
  if (kind == DocumentKind::kOther) {
    return Fail(kJobRemove, "the job file is neither PostScript nor PDF: not printed");
  }

  // --- Print ---
  ChildLaunch ghostscript;
  ghostscript.argv = GhostscriptCommand(options.gs, settings, options.scaling, document);
  ghostscript.stdinFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ghostscript.fd3 = copyFd >= 0 ? -1 : 0;
  ghostscript.deathSignal = SIGKILL;
  ChildLaunch filter;
  filter.argv = {rasterfilter, "-pi", paperinf, "-rc", jobRcfile};
  // On the wrapper's death rasterfilter ends its page and the job.
  filter.deathSignal = SIGTERM;
  const PipelineEnd end = RunPipeline(ghostscript, filter, signals, ReportCancel, kCancelGrace);
  if (ghostscript.stdinFd >= 0) ::close(ghostscript.stdinFd);
  if (end.cancelled) return kJobSuccess;
  const JobOutcome outcome = ClassifyOutcome(end.filter, end.messages, end.ghostscript, model);
  if (!outcome.message.empty()) Message(outcome.message);
  return outcome.exitCode;
}
