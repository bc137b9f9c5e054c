// Job driver: walks the PPM pages, makes the copies of each page, hands every
// page copy's raster to the hooks in bands, and ends the job (also on SIGTERM).
#include "job_driver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <memory>
#include <new>

#include "band_source.h"
#include "filter_messages.h"
#include "job_hooks.h"
#include "page_file.h"
#include "ppm_reader.h"
#include "terminate.h"

namespace {

PrintFuncTable g_printFuncTable;

constexpr std::size_t kTerminateZeroBytes = 5768;
// Bytes of a band of a streamed page: a few dozen lines, which stay in the
// processor's cache from the read through the blank check to the encoder.
constexpr std::size_t kBandBytes = 256 * 1024;

// A band buffer: a band of a page copy's raster, or a whole page held for a
// turned back side. The memory is kept across page copies of the same size,
// so later pages cost no fresh allocation, and is asked for as transparent
// huge pages, so a first touch of a whole page takes a few dozen faults
// rather than tens of thousands.
class BandBuffer {
 public:
  BandBuffer() = default;
  BandBuffer(const BandBuffer&) = delete;
  BandBuffer& operator=(const BandBuffer&) = delete;
  ~BandBuffer() { Release(); }

  enum class Result { kHeld, kInvalidSize, kNoMemory };
  // Holds a buffer of the size; the failures print their message.
  Result Alloc(std::int32_t nLineBytes, std::int16_t nLines) {
    if (nLineBytes == 0) {
      ReportFilterMessage(FilterMessage::kInvalidParameters);
      return Result::kInvalidSize;
    }
    const std::size_t length = static_cast<std::size_t>(nLineBytes) * static_cast<std::size_t>(nLines);
    if (length != capacity_) {
      Release();
      // Untouched pages cost nothing until the raster is read into them.
      void* memory = length == 0 ? nullptr
                                 : ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory == MAP_FAILED) {
        ReportFilterMessage(FilterMessage::kInsufficientMemory);
        return Result::kNoMemory;
      }
      if (memory != nullptr) ::madvise(memory, length, MADV_HUGEPAGE);
      memory_ = static_cast<std::uint8_t*>(memory);
      capacity_ = length;
    }
    length_ = length;
    held_ = true;
    return Result::kHeld;
  }
  void Free() { held_ = false; }
  bool Held() const { return held_; }
  std::span<std::uint8_t> Bytes() { return held_ ? std::span(memory_, length_) : std::span<std::uint8_t>(); }
  // Gives the memory back.
  void Release() {
    if (memory_ != nullptr) ::munmap(memory_, capacity_);
    memory_ = nullptr;
    capacity_ = 0;
    length_ = 0;
    held_ = false;
  }

 private:
  std::uint8_t* memory_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  bool held_ = false;
};

// State of one running job, on RunJob's frame.
struct JobRun {
  JobSettings* pSettings;
  PrintFuncTable hooks;  ///< the job's hooks
  PageInfo info;
  std::unique_ptr<PageSequence> seq;
  BandBuffer band;  ///< a band of a streamed page copy
  BandBuffer page;  ///< a page copy held whole
  TempRasterFile tmpRaster;
  std::int32_t nCopyNo = 0;
  std::int32_t nCopiesPerPage = 1;
  bool localFault = false;  ///< a page was lost to a local fault (file, memory)
  bool firstCopyHadPixels = false;  ///< the current page's first copy read raster bytes
};

// How the job goes on after a page copy.
enum class Step { kGoOn, kEndJob, kTerminate };

int AllocJobState(PageInfo* pInfo, std::unique_ptr<PageSequence>* pSeq) {
  try {
    *pSeq = std::make_unique<PageSequence>();
  } catch (const std::bad_alloc&) {
    return 1;
  }
  pInfo->pSeq = pSeq->get();
  return 0;
}

// Without a temporary raster file the copies of a page cannot be made: from
// the current page copy on, the job prints every page once.
void OneCopyOfEachPage(JobRun& job) { job.nCopiesPerPage = 1; }

// Lines of a band of a streamed page.
std::int16_t BandLines(const JobSettings& settings) {
  const std::size_t lineBytes = static_cast<std::size_t>(std::max(settings.nLineBytes, 1));
  const std::size_t lines = std::max<std::size_t>(1, kBandBytes / lineBytes);
  return static_cast<std::int16_t>(std::min<std::size_t>(lines, static_cast<std::size_t>(settings.nImageHeight)));
}

// Prints one page copy, sheet nSheet of the job. SIGTERM is answered from the
// start of the copy to its end (kTerminate: the caller runs Terminate). The
// first sheet starts the job. The copy's raster goes from the input (or, for
// a later copy, from the temporary raster file) through StartPage and
// OutputRaster in bands; only a page that becomes a turned back side is read
// whole first, as its last row is its first line record. EndPage ends every
// copy, also one that had no raster.
Step PrintPageCopy(JobRun& job, int nSheet, bool viaTempFile) {
  const JobSettings& settings = *job.pSettings;
  HandleTerminate();
  if (nSheet == 1) {
    const int status = job.hooks.StartJob(job.pSettings, &job.info);
    if ((status & 0xFFFF) != 0) {
      ReportFilterMessage(FilterMessage::kStartJobFailed);
      return TerminationRequested() ? Step::kTerminate : Step::kEndJob;
    }
  }
  // Only once the copy has started, so that a SIGTERM that kills the filter
  // before its first page copy never leaves the file behind.
  if (viaTempFile) {
    if (job.nCopyNo == 0) {
      if (!job.tmpRaster.Create()) {
        ReportFilterMessage(FilterMessage::kTempFileNotCreated);
        OneCopyOfEachPage(job);
      }
    } else if (job.tmpRaster.Fd() >= 0) {
      ::lseek(job.tmpRaster.Fd(), 0, SEEK_SET);
    }
  }
  if (TerminationRequested()) return Step::kTerminate;

  // A page of no rows calls no page hook.
  std::int16_t status = 0;
  if (settings.nImageHeight != 0) {
    const bool whole = NextSideIsTurned(settings, *job.seq);
    BandBuffer& buffer = whole ? job.page : job.band;
    const BandBuffer::Result alloc =
        buffer.Alloc(settings.nLineBytes, whole ? settings.nImageHeight : BandLines(settings));
    if (alloc != BandBuffer::Result::kHeld) {
      job.localFault = alloc == BandBuffer::Result::kNoMemory;
      status = 1;
    } else if (job.nCopyNo > 0 && job.tmpRaster.Fd() < 0) {
      // Later copies are made only while the page has its temporary raster file.
      job.localFault = true;
      status = 1;
    } else {
      const std::size_t lineBytes = static_cast<std::size_t>(settings.nLineBytes);
      InputBands input(*settings.pInput, buffer.Bytes(), lineBytes, settings.nImageHeight,
                       job.tmpRaster);
      TempFileBands copy(job.tmpRaster.Fd(), buffer.Bytes(), lineBytes, settings.nImageHeight);
      BandSource& source = job.nCopyNo > 0 ? static_cast<BandSource&>(copy) : input;
      const std::span<const std::uint8_t> first = source.Next();
      if (job.nCopyNo == 0) job.firstCopyHadPixels = !first.empty();
      if (TerminationRequested()) {
        // Terminate answers it below.
      } else if (first.empty()) {
        // A later copy's read failed (and said so), or the page yielded no byte.
        if (source.Failed()) {
          status = 1;
          // A page whose input ended before its raster has nothing in the file
          // to lose: the job ends as before, but it is no local fault to retry.
          if (job.firstCopyHadPixels) job.localFault = true;
        } else {
          ReportFilterMessage(FilterMessage::kReadingPixelsFailed);
        }
      } else {
        // StartPage fails only when its page file cannot be created,
        // OutputRaster only when the page cannot be read back or written to
        // it whole: local faults all.
        job.info.band = first;
        job.info.pBands = &source;
        const int startStatus = job.hooks.StartPage(job.pSettings, &job.info);
        if ((startStatus & 0xFFFF) != 0) {
          ReportFilterMessage(FilterMessage::kStartPageFailed);
          status = static_cast<std::int16_t>(startStatus);
          job.localFault = true;
        } else {
          status = static_cast<std::int16_t>(job.hooks.OutputRaster(job.pSettings, &job.info));
          if ((status & 0xFFFF) != 0) job.localFault = true;
        }
      }
      // The temporary raster file failed while the page went into it (and said so).
      if (input.CopiesLost()) OneCopyOfEachPage(job);
    }
    job.info.band = {};
    job.info.pBands = nullptr;
    buffer.Free();
  }
  if (TerminationRequested()) return Step::kTerminate;

  if (job.hooks.EndPage(job.pSettings, &job.info) == 0) {
    StdOut().Flush();
    IgnoreTerminate();
  }
  // A SIGTERM that came before the handler was switched off still counts.
  if (TerminationRequested()) return Step::kTerminate;
  return status != 0 ? Step::kEndJob : Step::kGoOn;
}

// The answer to SIGTERM during a page copy, run at the next safe point: the
// zero bytes, the end of the job, and nothing more of the interrupted copy.
void Terminate(JobRun& job) {
  static constexpr std::uint8_t kZeros[512] = {};
  IgnoreTerminate();
  std::size_t left = kTerminateZeroBytes;
  while (left > 0) {
    const std::size_t n = std::min(left, sizeof kZeros);
    StdOut().Write(std::span(kZeros, n));
    left -= n;
  }
  job.hooks.EndJob(&job.info);
  StdOut().Flush();
  job.info.band = {};
  job.info.pBands = nullptr;
  job.band.Release();
  job.page.Release();
  job.tmpRaster.Remove();
}

}  // namespace

int SetPrintFuncTable(int nModel) {
  if (nModel < 3 || nModel > 5) return 1;
  g_printFuncTable = PrintFuncTable{StartJob, EndJob, StartPage, EndPage, OutputRaster};
  return 0;
}

void ClearPrintFuncTable() { g_printFuncTable = PrintFuncTable{}; }

PrintFuncTable& ThePrintFuncTable() { return g_printFuncTable; }

std::int16_t RunJob(JobSettings* pSettings) {
  if (SetPrintFuncTable(nPrinterModel) != 0) {
    ReportFilterMessage(FilterMessage::kSetFuncTableFailed);
    return 1;
  }
  const std::int16_t result = RunJob(pSettings, ThePrintFuncTable());
  ClearPrintFuncTable();
  return result;
}

std::int16_t RunJob(JobSettings* pSettings, const PrintFuncTable& hooks) {
  assert(hooks.StartJob != nullptr && hooks.EndJob != nullptr && hooks.StartPage != nullptr &&
         hooks.EndPage != nullptr && hooks.OutputRaster != nullptr);
  JobRun job{pSettings, hooks, PageInfo{}, nullptr, {}, {}, {}, 0, 1};
  if (AllocJobState(&job.info, &job.seq) != 0) {
    ReportFilterMessage(FilterMessage::kJobStateNotAllocated);
    return 1;
  }

  int nPage = 0;
  bool printerGone = false;
  for (;; ++nPage) {
    const int header = ReadPpmHeader(pSettings->pInput);
    if (header == -1) ReportError(ErrorCode::ERR_PRINT_PHASE);
    if (header != 0) break;
    if (nPage == 0) {
      job.nCopiesPerPage = pSettings->nCopies;
      if (pSettings->nCollate == 1 || pSettings->nCopies < 2) job.nCopiesPerPage = 1;
    }
    const bool viaTempFile = pSettings->nCollate == 0 && job.nCopiesPerPage > 1;
    Step step = Step::kGoOn;
    for (job.nCopyNo = 0; job.nCopyNo < job.nCopiesPerPage; ++job.nCopyNo) {
      const int nSheet = nPage * job.nCopiesPerPage + job.nCopyNo + 1;
      step = PrintPageCopy(job, nSheet, viaTempFile);
      if (step == Step::kTerminate) break;
      if (viaTempFile && job.nCopyNo == job.nCopiesPerPage - 1) job.tmpRaster.Remove();
      if (step == Step::kEndJob) break;
      if (StdOut().Failed()) {
        printerGone = true;
        break;
      }
    }
    if (step == Step::kTerminate) {
      Terminate(job);
      return 0;
    }
    if (step == Step::kEndJob || printerGone) {
      ++nPage;
      break;
    }
  }

  // The job's pages are all read: what is left is copying out.
  job.band.Release();
  job.page.Release();
  if (nPage == 0) {
    ReportFilterMessage(FilterMessage::kNoPages);
    return 1;
  }
  job.hooks.EndJob(&job.info);
  StdOut().Flush();
  if (StdOut().Failed()) {
    // The printer went away: the job did not reach it.
    ReportFilterMessage(FilterMessage::kPrinterGone);
    return 1;
  }
  // A page lost to a local fault (its ERROR line printed already) fails the
  // job, so that the spooler tries it again.
  if (job.localFault) return 1;
  ReportFilterMessage(FilterMessage::kReady);
  return 0;
}
