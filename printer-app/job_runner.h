// One job's run of rasterfilter: its private directory, its resource file
// (the printer's file plus the job's choices), the child process with its
// output going to the printer and its "ERROR:" lines to the job, and the
// Ghostscript step for PDF and PostScript. Knows nothing of PAPPL: the
// printer and the job are reached through the callbacks of JobHooks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "directories.h"
#include "filter_process.h"
#include "ghostscript_command.h"
#include "job_choices.h"
#include "model_catalog.h"

namespace printer_app {

/// The work directory of job jobId in base, "<base>/ostrel-job-ID-XXXXXX";
/// empty optional and the reason in error on failure.
std::optional<WorkDir> CreateJobWorkDir(const std::string& base, int jobId, std::string& error);

/// True for the name of a job's work directory ("ostrel-job-ID-XXXXXX", as
/// CreateJobWorkDir makes it): one left in the spool by a killed server,
/// which RemoveWorkDir removes.
bool IsJobWorkDir(std::string_view fileName);

/// How a job reaches the server around it.
struct JobHooks {
  std::function<bool(std::span<const std::uint8_t>)> toPrinter;  ///< false: the printer is gone
  std::function<void(const std::string&)> message;   ///< job state message and log (errors)
  std::function<void(const std::string&)> log;       ///< log only
  std::function<bool()> canceled;                     ///< the job is being canceled
  std::function<void()> stopOutput;                   ///< the job stops: its output may end soon (may be empty)
  std::function<std::string()> printerFault;          ///< why toPrinter failed, "" when not known (may be empty)
  std::function<void(int)> sides;                     ///< sides of the document given to the filter, copies
                                                      ///< included, to add to the job's count (may be empty)
};

/// What one job may take (server options; 0: no limit).
struct JobLimits {
  int seconds = 900;     ///< "job-time-limit": from the start of the job's filter
  int pages = 1000;      ///< "job-page-limit": pages of the document (each copy pass)
  int megapixels = 64;   ///< "picture-limit": pixels of a JPEG or PNG picture, in millions
  int stallSeconds = 300;  ///< "printer-stall-limit": time a network printer may take no data
};

/// The job messages of the limits, naming the server option.
std::string TimeLimitText(int seconds);
std::string PageLimitText(int pages);
std::string PictureLimitText(int width, int height, int megapixels);

/// Where the programs and files of a job are.
struct JobSetup {
  std::string rasterfilter;     ///< path of rasterfilter
  std::string ghostscript;      ///< gs, looked up in PATH when it has no "/"
  std::string workBase;         ///< directory of the private job directories
  std::string printerRcPath;    ///< the printer's resource file
  std::string printersRoot;     ///< OSTREL_PRINTERS_DIR for the filter
  int jobId = 0;
  JobLimits limits;
};

/// How a job ended.
enum class JobEnd { kCompleted, kCanceled, kAborted };

/// One run of rasterfilter for a job.
class FilterJob {
 public:
  /// Reads the printer's resource file, applies the plan's choices with the
  /// model's checks, writes the job's resource file (0600) in a private
  /// directory and starts rasterfilter on it. nullptr and the reason in error
  /// when any step fails; nothing is left behind then.
  static std::unique_ptr<FilterJob> Start(const ModelCapabilities& model, const JobSetup& setup,
                                          const JobPlan& plan, const PaperSize* paper, JobHooks hooks,
                                          std::string& error);
  ~FilterJob();

  /// The paper size of the job's resource file.
  const PaperSize& paper() const { return *paper_; }
  /// Copies in the job's resource file, and whether they are collated (then
  /// the page stream is fed once per copy; otherwise the filter makes them).
  int copies() const { return plan_.copies; }
  bool collated() const { return plan_.collated; }
  /// Times the page stream has to be fed.
  int Passes() const { return plan_.Passes(); }
  /// Whether the job prints on both sides of the sheet. Then a collated copy
  /// gets a blank back when the copies rule (CopyPlan::BlankBackAfter) says.
  bool twoSided() const { return plan_.twoSided; }
  const std::string& workDir() const { return dir_->path(); }

  /// Writes page stream bytes to the filter's input. False when the filter
  /// no longer reads (it ended, or was told to stop).
  bool Feed(std::span<const std::uint8_t> bytes);
  /// Keeps the page stream fed from now on in a file of the private
  /// directory (0600), so that FeedCopies can feed it again for collated copies.
  bool KeepForCopies();
  /// Feeds the kept stream Passes() - 1 more times, each after a blank back
  /// when it is needed, and counts those sides. False on failure or cancel.
  bool FeedCopies();

  /// Descriptor of the filter's input, for a Ghostscript child to write to.
  int InputFd() const { return input_.Get(); }

  /// Renders a PDF or PostScript document with Ghostscript, relayed into the
  /// filter's input once per pass (each after a blank back when it is
  /// needed), counting its sides and watching for a cancel and the limits.
  /// False when Ghostscript failed, the job was canceled or it went over a
  /// limit (then the filter gets only the pages within the page limit, or is
  /// stopped at the time limit, and Finish reports the limit).
  bool RenderDocument(const std::string& document);

  /// False once the job is over its time limit: the limit is reported and
  /// the filter told to stop (once).
  bool WithinTime();

  /// Tells the filter to stop (SIGTERM, once): it ends the page and the job;
  /// what it still writes gets a short time to reach the printer.
  void Cancel();
  /// Closes the filter's input, waits for it and its output to end, and says
  /// how the job ended. canceled: the job was canceled meanwhile (a cancel
  /// seen by the canceled hook while the filter ended counts too). A job over
  /// a limit is aborted with the limit's message. An aborted
  /// job's message names the cause in the children's own words: Ghostscript's
  /// error when it failed, else the filter's last error line.
  JobEnd Finish(bool canceled);

  /// True once the printer refused data.
  bool PrinterGone() const { return pump_ && pump_->SinkFailed(); }

 private:
  FilterJob() = default;
  /// One pass of RenderDocument; passPages: the pages it gave the filter.
  bool RenderPass(const std::string& document, int& passPages);
  /// Before another collated copy of a document of pages pages: a white page
  /// of the paper's raster size when the plan gives that copy a blank back.
  /// The filter prints it as the sheet's back (a job that skips blank pages
  /// leaves it out). False when the filter stopped taking it or the job was
  /// interrupted.
  bool NewSheet(int pages);
  /// Writes bytes to the filter's input, also while it does not block. False
  /// when the job was interrupted first or meanwhile, or the filter no longer
  /// reads; nothing to write is always done.
  bool SendToFilter(std::span<const std::uint8_t> bytes);
  /// True when the job has to stop: canceled, the printer or the filter
  /// gone, or over the time limit.
  bool Interrupted();
  const PaperSize* paper_ = nullptr;
  int dpi_ = 600;
  CopyPlan plan_;
  bool cancelSent_ = false;
  bool gsFailed_ = false;
  std::optional<WorkDir> dir_;
  std::optional<Child> filter_;
  UniqueFd input_;
  UniqueFd gsMessages_;   ///< write end of Ghostscript's standard error
  UniqueFd kept_;         ///< the kept page stream, when collated copies need it
  PpmPageCounter keptPages_{0};  ///< pages of the kept stream
  std::unique_ptr<OutputPump> pump_;
  JobHooks hooks_;
  JobSetup setup_;
  std::optional<int> gsStatus_;  ///< Ghostscript's exit status when it failed
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::string overLimit_;        ///< the message of the limit the job went over
  bool timeUp_ = false;
  std::mutex lastErrorMutex_;
  std::string lastError_;        ///< the filter's last error line (sanitised)
  std::string lastGsError_;      ///< Ghostscript's last error line (sanitised)
};

}  // namespace printer_app
