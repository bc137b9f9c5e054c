// Outcomes of a rasterfilter run.
#include "filter_outcome.h"

#include <sys/wait.h>

#include "filter_messages.h"
#include "zvfiletool.h"

namespace {

// Counts the bytes kept per line: Take drops what lies beyond it, up to the next line feed.
constexpr std::size_t kLineLimit = 4096;  // longer lines are looked at in pieces

// Statuses only the filter's entry ends with, before the job starts: the
// store's error codes 2 to 12, and the silent statuses of malformed paper lines.
bool IsEntryStatus(int status) { return status >= 2 && status <= 14; }
bool IsSilentEntryStatus(int status) { return status == 13 || status == 14; }

std::string StatusText(const ProcessEnd& end) {
  return end.exited ? "status " + std::to_string(end.status)
                    : "signal " + std::to_string(end.signal);
}

}  // namespace

// Pieces may split a line anywhere, so an unfinished tail waits in partial_ for the next call.
// RunPipeline passes on each read as it comes.
void FilterMessages::Take(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(text.substr(0, kLineLimit - std::min(kLineLimit, partial_.size())));
      return;
    }
    // The inner min keeps the unsigned subtraction from wrapping. With 4000 bytes already held and
    // the line feed 200 bytes on, 96 bytes are added and 104 dropped.
    partial_.append(text.substr(0, std::min(end, kLineLimit - std::min(kLineLimit, partial_.size()))));
    TakeLine(partial_);
    partial_.clear();
    text.remove_prefix(end + 1);
  }
}

// Call once after the last Take; without it, a final message lacking its line feed would not set
// its flag.
void FilterMessages::Finish() {
  if (!partial_.empty()) TakeLine(partial_);
  partial_.clear();
}

// The flags are never cleared, so they add up over the whole run. The two whole-line matches come
// first: such a line does not also count as a job error, even if it begins with kErrorPrefix.
void FilterMessages::TakeLine(std::string_view line) {
  if (line == FilterMessageLine(FilterMessage::kNoPages)) {
    noPages = true;
  } else if (line == FilterMessageLine(FilterMessage::kPrinterGone)) {
    printerGone = true;
  } else if (line.starts_with(kErrorPrefix) ||
             line == FilterMessageLine(FilterMessage::kJobStateNotAllocated)) {
    jobError = true;
    // Copies the text, as line points into partial_, which is cleared next. A later error replaces
    // an earlier one.
    lastJobError = line;
  } else if (line.starts_with(kStoreMessagePrefix) && line.ends_with(kStoreMessageEnd)) {
    entryError = true;
  } else if (line == FilterMessageLine(FilterMessage::kReady)) {
    finished = true;
  }
}

ProcessEnd ProcessEnd::FromWaitStatus(int waitStatus) {
  ProcessEnd end;
  if (WIFEXITED(waitStatus)) {
    end.exited = true;
    end.status = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    end.signal = WTERMSIG(waitStatus);
  }
  return end;
}

JobOutcome EntryRefused(int status, std::string_view model, std::string_view paper) {
  std::string text;
  // ClassifyOutcome passes an empty paper, so its refusals get the general wording below.
  if ((status == 6 || status == 7) && !paper.empty()) {
    text = "paper size " + std::string(paper) +
           " has no raster size or paper dimensions in the model files of " + std::string(model) +
           " (status " + std::to_string(status) + ")";
  } else {
    text = "rasterfilter refused the model files of " + std::string(model) + " (status " +
           std::to_string(status) + ")";
  }
  return {kJobHold, text};
}

// The first matching rule wins, so the order of the tests matters.
JobOutcome ClassifyOutcome(const ProcessEnd& filter, const FilterMessages& messages,
                           const ProcessEnd& ghostscript, std::string_view model) {
  // Ghostscript ended by a signal it did not get from us (memory, a crash)
  // says nothing about the document.
  const bool gsFailed = !(ghostscript.exited && ghostscript.status == 0);
  const bool gsKilled = !ghostscript.exited;

  if (!filter.exited) {
    return {kJobFail, "rasterfilter was ended by " + StatusText(filter) + "; the job is retried"};
  }
  // Status 0 without the ready message is no success; it falls through to the last return and is
  // retried.
  if (filter.status == 0 && messages.finished) {
    if (!gsFailed) return {kJobSuccess, ""};
    if (gsKilled) {
      return {kJobFail, "Ghostscript was ended by " + StatusText(ghostscript) +
                            "; the job is retried"};
    }
    return {kJobRemove, "Ghostscript could not render the whole document (" +
                            StatusText(ghostscript) + "); the pages before the error were printed"};
  }
  // Tested before the page and error rules, so a lost printer means a retry whatever else was
  // printed.
  if (filter.status == 1 && messages.printerGone) {
    return {kJobFail, "the printer did not take the job; it is retried"};
  }
  // With a job error as well, the job falls to the retry further down instead of being removed.
  if (filter.status == 1 && messages.noPages && !messages.jobError) {
    if (gsKilled) {
      return {kJobFail, "Ghostscript was ended by " + StatusText(ghostscript) +
                            "; the job is retried"};
    }
    return {kJobRemove, "no page to print (Ghostscript " + StatusText(ghostscript) + ")"};
  }
  if (filter.status == 1 && messages.entryError && !messages.jobError && !messages.finished) {
    // The store's "cannot open file": a model file went missing since the check.
    return EntryRefused(filter.status, model, "");
  }
  // Status 6 needs the store's message to hold the job, while 13 holds it without one. Status 6
  // alone ends in a retry.
  if (IsEntryStatus(filter.status) && !messages.jobError && !messages.finished &&
      (messages.entryError || IsSilentEntryStatus(filter.status))) {
    return EntryRefused(filter.status, model, "");
  }
  if (filter.status == 1 && messages.jobError) {
    return {kJobFail, "rasterfilter could not finish the job (" + messages.lastJobError +
                          "); it is retried"};
  }
  return {kJobFail, "rasterfilter ended with status " + std::to_string(filter.status) +
                        "; the job is retried"};
}
