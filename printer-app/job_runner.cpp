// One job's run of rasterfilter and Ghostscript.
#include "job_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "page_feed.h"
#include "settings_store.h"
#include "write_all.h"

namespace printer_app {
namespace {

// Longest single wait in this file's polling loops, so a cancel, the time limit or a filter that
// has ended is noticed within about this time.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Both names are fixed because each job has a directory of its own, so two jobs cannot meet in one
// file.
constexpr const char* kJobRcName = "job.rc";
constexpr const char* kKeptName = "pages.ppm";

}  // namespace

std::string TimeLimitText(int seconds) {
  return "The job ran longer than the server's limit of " + std::to_string(seconds) + " seconds (job-time-limit)";
}

std::string PageLimitText(int pages) {
  return "The job has more pages than the server's limit of " + std::to_string(pages) + " (job-page-limit)";
}

std::string PictureLimitText(int width, int height, int megapixels) {
  return "The picture of " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels is larger than the server's limit of " + std::to_string(megapixels) +
         " megapixels (picture-limit)";
}

// Shared by the function that names job directories and the one that recognises them; the two must
// keep agreeing on the form prefix, job id, dash, suffix.
constexpr std::string_view kWorkDirPrefix = "ostrel-job-";

// Checks the form only, not whether the directory exists. For "ostrel-job-17-a1B2c3" the rest is
// "17-a1B2c3": the dash is at 2, 9 - 2 - 1 leaves the six characters required, and "17" is all
// digits, so it matches. "ostrel-job--a1B2c3" fails because the job id is empty. The six last
// characters may be anything.
bool IsJobWorkDir(std::string_view name) {
  if (!name.starts_with(kWorkDirPrefix)) return false;
  const std::string_view rest = name.substr(kWorkDirPrefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || rest.size() - dash - 1 != 6) return false;
  return std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dash),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<WorkDir> CreateJobWorkDir(const std::string& base, int jobId, std::string& error) {
  // Only the job's own files go in there: its resource file, the kept page
  // stream and the filter's temporary raster files.
  auto dir = WorkDir::Create(base, std::string(kWorkDirPrefix) + std::to_string(jobId) + "-");
  if (!dir) error = "cannot create a job directory in " + base + ": " + std::strerror(errno);
  return dir;
}

// Runs in stages: settings file, paper and copy plan, pipes, filter, pump. A failure at any stage
// fills error and returns null, and the destructor of the half-built job cleans up what exists by
// then. That is why the destructor has to cope with a missing filter.
std::unique_ptr<FilterJob> FilterJob::Start(const ModelCapabilities& model, const JobSetup& setup,
                                            const JobPlan& plan, const PaperSize* paper, JobHooks hooks,
                                            std::string& error) {
  if (!plan.error.empty()) {
    error = plan.error;
    return nullptr;
  }
  std::unique_ptr<FilterJob> job(new FilterJob());
  job->hooks_ = std::move(hooks);
  job->setup_ = setup;

  // The printer's settings plus the job's choices, checked against the
  // model and written by the settings tool's code; the filter reads that
  // file, and so does this job.
  std::vector<Choice> choices = plan.choices;
  // Goes in last, behind any page size among the plan's own choices. A null paper adds nothing and
  // leaves the size to the plan and the printer's settings.
  if (paper) choices.push_back({kRowPageSize, paper->pageSize});
  auto dir = CreateJobWorkDir(setup.workBase, setup.jobId, error);
  if (!dir) return nullptr;
  job->dir_.emplace(std::move(*dir));
  const std::string rcPath = job->dir_->path() + "/" + kJobRcName;
  if (std::string why = WriteJobSettings(model.options, setup.printerRcPath, rcPath, choices); !why.empty()) {
    error = why;
    return nullptr;
  }
  // Starts from a copy of what the model offers and reads the written file back into it, so paper,
  // duplex and copies below are the values the filter will see, including those the job did not
  // ask for.
  RcInfo table = model.offer;
  if (std::string why = ReadSettings(rcPath, table); !why.empty()) {
    error = why;
    return nullptr;
  }
  // Looked up from the table rather than taken from the paper argument, which may be null.
  job->paper_ = model.FindPaper(CurrentValue(table, kRowPageSize));
  if (!job->paper_) {
    error = "paper size " + CurrentValue(table, kRowPageSize) + " has no raster size for this printer";
    return nullptr;
  }
  job->dpi_ = model.dpi;
  const std::string duplex = CurrentValue(table, kRowDuplex);
  // Any duplex value other than these two counts as one-sided.
  job->plan_ = CopyPlan::Make(table.pParams[kRowCopies].nValue, CurrentValue(table, kRowCollate) == "ON",
                              duplex == "DuplexTumble" || duplex == "DuplexNoTumble");
  job->hooks_.log("paper " + job->paper_->pageSize + ", " + (job->twoSided() ? "two" : "one") + "-sided, " +
                  std::to_string(job->copies()) + (job->collated() ? " collated" : " uncollated") + " copies, " +
                  std::to_string(choices.size()) + " job settings");

  auto input = Pipe::Make();
  auto output = Pipe::Make();
  auto messages = Pipe::Make();
  auto gsMessages = Pipe::Make();
  if (!input || !output || !messages || !gsMessages) {
    error = "cannot create pipes for the filter";
    return nullptr;
  }
  Child::Launch launch{.argv = {setup.rasterfilter, "-pi", model.paperInfPath, "-rc", rcPath},
                   .env = plan.env,
                   .stdinFd = input->read.Get(),
                   .stdoutFd = output->write.Get(),
                   .stderrFd = messages->write.Get()};
  launch.env.push_back("TMPDIR=" + job->dir_->path());
  launch.env.push_back("OSTREL_PRINTERS_DIR=" + setup.printersRoot);
  if (const char* path = std::getenv("PATH")) launch.env.push_back(std::string("PATH=") + path);
  auto filter = Child::Spawn(launch, error);
  if (!filter) return nullptr;
  job->filter_.emplace(std::move(*filter));

  // The job keeps only the write end. The parent's read end must not outlive this function: while
  // it is open, a write after the filter's death would fill the pipe and block instead of failing.
  job->input_ = std::move(input->write);
  // Kept open for the whole job because each Ghostscript run gets it as its standard error. The
  // pump cannot reach its end until this is closed, which Finish and the destructor do before they
  // wait for the pump.
  job->gsMessages_ = std::move(gsMessages->write);
  std::vector<UniqueFd> lineFds;
  // The order gives the source numbers: position 0 is kFilterMessages, position 1 is
  // kGhostscriptMessages.
  lineFds.push_back(std::move(messages->read));
  lineFds.push_back(std::move(gsMessages->read));
  FilterJob* self = job.get();
  // The handler runs on the pump's thread, so the last error texts are guarded by a mutex, and the
  // log and message hooks can be called from two threads. It holds a plain pointer to the job, so
  // the pump has to end before the job's members do.
  job->pump_ = std::make_unique<OutputPump>(
      std::move(output->read), std::move(lineFds), self->hooks_.toPrinter,
      [self](int source, const std::string& line) {
        if (source == kFilterMessages) {
          // A filter error becomes the job's message at once and is also kept for Finish, the
          // latest replacing earlier ones. A Ghostscript error is only kept and logged here;
          // Finish decides whether it is worth a message.
          if (auto text = FilterErrorText(line)) {
            {
              std::lock_guard lock(self->lastErrorMutex_);
              self->lastError_ = *text;
            }
            self->hooks_.message(*text);
            return;
          }
          self->hooks_.log("rasterfilter: " + line);
        } else {
          if (auto text = GhostscriptErrorText(line)) {
            std::lock_guard lock(self->lastErrorMutex_);
            self->lastGsError_ = *text;
          }
          self->hooks_.log("ghostscript: " + line);
        }
      });
  return job;
}

FilterJob::~FilterJob() {
  // An unfinished job (an error path): stop the children before the
  // directory goes; Child's destructor reaps them.
  input_.Close();
  gsMessages_.Close();
  if (filter_ && !filter_->Poll()) {
    filter_->Signal(SIGTERM);
    // Gives the filter up to 100 waits of 50 ms, about 5 seconds, to end after SIGTERM.
    for (int i = 0; i < 100 && !filter_->Poll(); ++i) std::this_thread::sleep_for(kPollInterval);
  }
  // The filter goes before the pump: the pump's destructor joins its thread, which ends only when
  // the writers of its pipes have closed them.
  filter_.reset();
  pump_.reset();
}

// Passes bytes to the filter and, when pages are being kept, writes them to the file first. A
// failure to keep them stops the feed, since later copies would be incomplete. Returns false after
// a cancel or once the input is closed.
bool FilterJob::Feed(std::span<const std::uint8_t> bytes) {
  if (!input_.Valid() || cancelSent_) return false;
  if (kept_.Valid()) {
    if (!WriteAll(kept_.Get(), bytes)) {
      hooks_.message("cannot keep the pages for collated copies: " + std::string(std::strerror(errno)));
      kept_.Close();
      return false;
    }
    keptPages_.Take(bytes);
  }
  return WriteAll(input_.Get(), bytes);
}

// Has to come before the first Feed, as only bytes fed while the file is open are kept. With fewer
// than two passes nothing is needed and no file is made.
bool FilterJob::KeepForCopies() {
  if (Passes() < 2) return true;
  const std::string path = dir_->path() + "/" + kKeptName;
  // Opened for reading too, because FeedCopies rewinds and reads this same descriptor. O_EXCL
  // makes the call fail if the name already exists.
  kept_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!kept_.Valid()) hooks_.message("cannot keep the pages for collated copies: " + std::string(std::strerror(errno)));
  return kept_.Valid();
}

bool FilterJob::FeedCopies() {
  if (Passes() < 2) return true;
  if (!kept_.Valid()) return false;
  // Moved out of the member so that Feed, which appends to kept_ while it is valid, does not write
  // the pages back into the file being read.
  UniqueFd kept = std::move(kept_);
  std::vector<std::uint8_t> buffer(1 << 20);
  // Starts at 1 because the live feed was the first pass: with three passes, the file is replayed
  // twice.
  for (int pass = 1; pass < Passes(); ++pass) {
    if (!NewSheet(keptPages_.pages())) return false;
    if (::lseek(kept.Get(), 0, SEEK_SET) != 0) return false;
    // Without a limit; it serves only to report sides. A page counts at its first byte, so one
    // read may report none or several.
    PpmPageCounter counter(0);
    for (;;) {
      if (hooks_.canceled() || !WithinTime()) return false;
      const ssize_t n = ::read(kept.Get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      const auto bytes = std::span(buffer.data(), static_cast<std::size_t>(n));
      const int before = counter.pages();
      counter.Take(bytes);
      if (hooks_.sides && counter.pages() > before) hooks_.sides(counter.pages() - before);
      if (!Feed(bytes)) return false;
    }
  }
  return true;
}

// Runs Ghostscript once per pass instead of keeping the pages. The page count of one pass tells
// NewSheet whether a blank back is due before the next; the first pass has none before it.
bool FilterJob::RenderDocument(const std::string& document) {
  // The filter's input does not block while Ghostscript's pages are relayed
  // into it, so that a cancel or the time limit is seen while the filter is
  // busy with a page.
  const int flags = ::fcntl(input_.Get(), F_GETFL);
  ::fcntl(input_.Get(), F_SETFL, flags | O_NONBLOCK);
  bool rendered = true;
  int pages = 0;
  for (int pass = 0; pass < Passes() && rendered; ++pass) {
    rendered = (pass == 0 || NewSheet(pages)) && RenderPass(document, pages);
  }
  ::fcntl(input_.Get(), F_SETFL, flags);
  return rendered;
}

// WithinTime comes last because it acts when the time is up, sending a message and stopping the
// filter. A job that is already canceled, or whose filter has ended, therefore does not get the
// time limit's message.
bool FilterJob::Interrupted() {
  return hooks_.canceled() || PrinterGone() || (filter_ && filter_->Poll()) || !WithinTime();
}

bool FilterJob::SendToFilter(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  // The filter's input may not block (RenderDocument): wait for room,
  // watching for the job to stop.
  const auto waitForRoom = [this] {
    if (Interrupted()) return false;
    pollfd polled{input_.Get(), POLLOUT, 0};
    // A timeout returns 0 and counts as success: the write is tried again, and if there is still
    // no room the next call checks for an interruption first. Only a real poll error gives up.
    return ::poll(&polled, 1, static_cast<int>(kPollInterval.count())) >= 0 || errno == EINTR;
  };
  return !Interrupted() && WriteAllVia(::write, input_.Get(), bytes, waitForRoom);
}

// Writes one complete white PPM page when the copy plan calls for it, and otherwise succeeds
// without writing. The blank page is not reported to the sides hook.
bool FilterJob::NewSheet(int pages) {
  if (!plan_.BlankBackAfter(pages)) return true;
  hooks_.log("a blank back after the copy's last page: the next copy starts on a new sheet");
  const std::string header = PpmHeader(paper_->rasterWidth, paper_->rasterHeight);
  if (!SendToFilter(std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()))) return false;
  const std::vector<std::uint8_t> white(1 << 16, 0xff);
  // Widened before multiplying so that large papers do not overflow an int. A raster of 1000 x 100
  // gives 300000 bytes: four pieces of 65536 and a last one of 37856.
  std::uint64_t pixelBytes = std::uint64_t{static_cast<unsigned>(paper_->rasterWidth)} *
                             static_cast<unsigned>(paper_->rasterHeight) * 3;
  while (pixelBytes > 0) {
    const auto piece = std::span(white).first(static_cast<std::size_t>(std::min<std::uint64_t>(pixelBytes, white.size())));
    if (!SendToFilter(piece)) return false;  // the job stopped, or the filter no longer reads
    pixelBytes -= piece.size();
  }
  return true;
}

bool FilterJob::RenderPass(const std::string& document, int& passPages) {
  auto pages = Pipe::Make();
  if (!pages) {
    hooks_.message("cannot create a pipe for Ghostscript");
    gsFailed_ = true;
    return false;
  }
  std::string error;
  // One pass per run: the passes and their blank backs are fed from here.
  Child::Launch launch{.argv = GhostscriptArgs({.program = setup_.ghostscript,
                                                .document = document,
                                                .width = paper_->rasterWidth,
                                                .height = paper_->rasterHeight,
                                                .dpi = dpi_,
                                                .scaling = Scaling::kAuto,
                                                .interpolateImages = false}),
                       .env = {},
                       .stdinFd = -1,
                       .stdoutFd = pages->write.Get(),
                       .stderrFd = gsMessages_.Get()};
  if (const char* path = std::getenv("PATH")) launch.env.push_back(std::string("PATH=") + path);
  launch.env.push_back("TMPDIR=" + dir_->path());
  auto gs = Child::Spawn(launch, error);
  // The parent's copy must go, or the read below would never report the end of the pages after
  // Ghostscript exits.
  pages->write.Close();
  if (!gs) {
    hooks_.message(error);
    gsFailed_ = true;
    return false;
  }
  // Returns false so that callers can end the pass with it in one statement; the wait leaves no
  // child behind.
  const auto stop = [&gs] {
    gs->Signal(SIGTERM);
    gs->Wait();
    return false;
  };
  const auto interrupted = [this] { return Interrupted(); };

  // Ghostscript's pages are counted on their way to the filter: past the
  // page limit, Ghostscript is stopped and the filter gets the pages within.
  // Each page is a side of the job, copies times when the filter makes the
  // copies.
  PpmPageCounter counter(setup_.limits.pages);
  const int sidesPerPage = collated() ? 1 : copies();
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    if (interrupted()) return stop();
    pollfd polled{pages->read.Get(), POLLIN, 0};
    const int ready = ::poll(&polled, 1, static_cast<int>(kPollInterval.count()));
    if (ready < 0 && errno != EINTR) return stop();
    // Covers both a timeout and an interrupted poll; going round again repeats the interruption
    // check.
    if (ready <= 0) continue;
    const ssize_t n = ::read(pages->read.Get(), buffer.data(), buffer.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;  // no more pages
    const int before = counter.pages();
    // Less than n when the limit is crossed inside this read. With a limit of 2 and page 3
    // starting at byte 1000, pending is 1000 and the count stays 2, so page 2 still reaches the
    // filter whole.
    const std::size_t pending = counter.Take(std::span(buffer.data(), static_cast<std::size_t>(n)));
    passPages = counter.pages();
    // Two new pages in one read with three uncollated copies report 6 sides; collated, they report
    // 2, and later passes report theirs.
    if (hooks_.sides && passPages > before) hooks_.sides((passPages - before) * sidesPerPage);
    if (counter.overLimit()) {
      overLimit_ = PageLimitText(setup_.limits.pages);
      hooks_.message(overLimit_);
      gs->Signal(SIGTERM);
      gs->Wait();
    }
    if (!SendToFilter(std::span(buffer.data(), pending))) return stop();
    if (counter.overLimit()) break;
  }
  // False keeps RenderDocument from starting another pass; Finish turns the text into an aborted
  // job.
  if (!overLimit_.empty()) return false;
  // Ghostscript may go on after closing its output.
  std::optional<int> status;
  // The loop tests whether there is a status, not its value, so an exit status of 0 ends it too.
  while (!(status = gs->Poll())) {
    if (interrupted()) return stop();
    std::this_thread::sleep_for(kPollInterval);
  }
  if (*status != 0) {
    // Its message waits for Finish, which has read all it wrote.
    gsStatus_ = *status;
    gsFailed_ = true;
    return false;
  }
  return true;
}

// Once the time is up it stays up, and the message and the cancel happen only on the first call
// that notices. A limit of 0 or less means none.
bool FilterJob::WithinTime() {
  if (timeUp_) return false;
  if (setup_.limits.seconds <= 0 ||
      std::chrono::steady_clock::now() - started_ < std::chrono::seconds(setup_.limits.seconds)) {
    return true;
  }
  timeUp_ = true;
  // Set before Cancel so that Finish can tell a job over its limit from one the user canceled.
  overLimit_ = TimeLimitText(setup_.limits.seconds);
  hooks_.message(overLimit_);
  Cancel();
  return false;
}

// Acts once. It neither closes the filter's input nor waits; Feed refuses bytes from here on, and
// Finish does the rest.
void FilterJob::Cancel() {
  if (cancelSent_ || !filter_) return;
  cancelSent_ = true;
  filter_->Signal(SIGTERM);
  if (hooks_.stopOutput) hooks_.stopOutput();
}

// Closing the input tells the filter that no more pages come, and closing the message end lets the
// pump finish; only then can waiting for both succeed. The checks that follow go from cause to
// consequence, and the first that applies decides the job's end.
JobEnd FilterJob::Finish(bool canceled) {
  input_.Close();
  gsMessages_.Close();
  kept_.Close();
  // Without a filter the status is 255, which the checks below treat as a failure.
  const int status = filter_ ? filter_->Wait() : 255;
  if (pump_) pump_->Join();
  // A cancel may come while the filter ends: its output then stops short,
  // which is the cancel's doing, not the printer's.
  if (canceled || (hooks_.canceled && hooks_.canceled())) return JobEnd::kCanceled;
  if (!overLimit_.empty()) {
    // Sent again now that the pump has ended, so that it follows any complaint the filter made
    // while being stopped.
    hooks_.message(overLimit_);
    return JobEnd::kAborted;
  }
  // Must stay below the limit check: WithinTime also goes through Cancel, and a job out of time
  // would otherwise end as canceled.
  if (cancelSent_) return JobEnd::kCanceled;
  if (PrinterGone()) {
    const std::string fault = hooks_.printerFault ? hooks_.printerFault() : std::string();
    hooks_.message(fault.empty() ? "The printer does not take data any more; the job was stopped" : fault);
    return JobEnd::kAborted;
  }
  // The children's own words: the pump has read all they wrote. When
  // Ghostscript failed, the filter's complaint (no pages) follows from it.
  std::string filterError, gsError;
  {
    std::lock_guard lock(lastErrorMutex_);
    filterError = lastError_;
    gsError = lastGsError_;
  }
  if (gsStatus_) {
    hooks_.message("Ghostscript could not render the document" + (gsError.empty() ? "" : ": " + gsError) +
                   " (status " + std::to_string(*gsStatus_) + ")");
    return JobEnd::kAborted;
  }
  if (status != 0) {
    std::string text = (filterError.empty() ? std::string("The printer driver failed") : filterError) +
                       " (rasterfilter status " + std::to_string(status) + ")";
    if (!gsError.empty()) text += "; Ghostscript: " + gsError;
    hooks_.message(text);
    return JobEnd::kAborted;
  }
  // Still set here when Ghostscript could not be started at all; RenderPass has already sent that
  // message.
  return gsFailed_ ? JobEnd::kAborted : JobEnd::kCompleted;
}

}  // namespace printer_app
