// Job driver: walks the PPM pages, makes the copies of each page, hands every
// page copy's raster to the hooks, and ends the job (also on SIGTERM).
#include "job_driver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "job_hooks.h"
#include "page_file.h"
#include "ppm_reader.h"
#include "terminate.h"

// The temporary raster file is named after the time of day, which a 32-bit
// time_t cannot hold after January 2038.
static_assert(sizeof(time_t) >= 8, "build with _TIME_BITS=64");

namespace {

PrintFuncTable g_printFuncTable;

constexpr std::size_t kTmpRasterPathSize = 1024;
constexpr std::size_t kTerminateZeroBytes = 5768;

void Message(const char* pszText) { std::fputs(pszText, stderr); }

// The band buffer: one page copy's raster. The memory is kept across page
// copies of the same size, so later pages cost no fresh allocation, and is
// asked for as transparent huge pages, so a first touch of a page's raster
// takes a few dozen faults rather than tens of thousands.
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
      Message("Invalid Parameter(s).\n");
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
        Message("ERROR: Insufficient memory!\n");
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

 private:
  void Release() {
    if (memory_ != nullptr) ::munmap(memory_, capacity_);
    memory_ = nullptr;
    capacity_ = 0;
  }

  std::uint8_t* memory_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  bool held_ = false;
};

// The temporary raster file of one page's uncollated copies; removed when the
// object goes away.
class TempRasterFile {
 public:
  ~TempRasterFile() { Remove(); }
  bool Create() {
    const InterruptBlock block;
    fd_ = CreateTempRasterFile(szTmpRasterPath_, sizeof szTmpRasterPath_);
    if (fd_ >= 0) signalSlot_ = RegisterJobFile(szTmpRasterPath_);
    return fd_ >= 0;
  }
  int Fd() const { return fd_; }
  void Remove() {
    if (fd_ < 0) return;
    const InterruptBlock block;
    ::close(fd_);
    ::unlink(szTmpRasterPath_);
    UnregisterJobFile(signalSlot_);
    signalSlot_ = -1;
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int signalSlot_ = -1;
  char szTmpRasterPath_[kTmpRasterPathSize] = {};
};

// State of one running job, on RunJob's frame.
struct JobRun {
  JobSettings* pSettings;
  PageInfo info;
  std::unique_ptr<PageSequence> seq;
  BandBuffer band;
  TempRasterFile tmpRaster;
  std::int32_t nCopyNo = 0;
  std::int32_t nCopiesPerPage = 1;
  bool localFault = false;  ///< a page was lost to a local fault (file, memory)
};

// Result of a page step that the driver must stop on.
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

std::int16_t StartSheet(JobRun& job, int nSheet) {
  HandleTerminate();
  if (nSheet == 1) {
    const int status = g_printFuncTable.StartJob(job.pSettings, &job.info);
    if ((status & 0xFFFF) != 0) {
      Message("ERROR: Initializing printer for new job failed.\n");
      return static_cast<std::int16_t>(status);
    }
  }
  return 0;
}

// Without a temporary raster file the copies of a page cannot be made: from
// the current page copy on, the job prints every page once.
void OneCopyOfEachPage(JobRun& job) { job.nCopiesPerPage = 1; }

std::int16_t ReadPageRaster(JobRun& job) {
  const JobSettings& settings = *job.pSettings;
  if (settings.nImageHeight == 0) return 0;
  const BandBuffer::Result alloc = job.band.Alloc(settings.nLineBytes, settings.nImageHeight);
  if (alloc != BandBuffer::Result::kHeld) {
    job.localFault = alloc == BandBuffer::Result::kNoMemory;
    return 1;
  }
  std::span<std::uint8_t> raster = job.band.Bytes();

  if (job.nCopyNo > 0) {
    // Later copies are made only while the page has its temporary raster file.
    if (job.tmpRaster.Fd() < 0) {
      job.localFault = true;
      return 1;
    }
    bool failed = false;
    const std::size_t n = ReadFull(job.tmpRaster.Fd(), raster, &failed);
    if (TerminationRequested()) return 0;
    if (failed || n < raster.size()) {
      Message("ERROR: Reading raster data from temporary file failed!\n");
      job.localFault = true;
      return 1;
    }
  } else {
    const std::size_t n = settings.pInput->Read(raster);
    if (TerminationRequested()) return 0;
    if (n == 0) {
      Message("ERROR:   Reading pixels failed\n");
      return 0;
    }
    // A short last page is printed with the missing bytes as 0.
    std::memset(raster.data() + n, 0, raster.size() - n);
    if (job.tmpRaster.Fd() >= 0 && !WriteAll(job.tmpRaster.Fd(), raster)) {
      Message(
          "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n");
      job.tmpRaster.Remove();
      OneCopyOfEachPage(job);
    }
  }

  // StartPage fails only when its page file cannot be created, OutputRaster
  // only when the page cannot be written to it whole: local faults both.
  job.info.band = raster;
  const int startStatus = g_printFuncTable.StartPage(job.pSettings, &job.info);
  if ((startStatus & 0xFFFF) != 0) {
    Message("ERROR: Initializing the printer for new page failed.\n");
    job.info.band = {};
    job.band.Free();
    job.localFault = true;
    return static_cast<std::int16_t>(startStatus);
  }
  const int status = g_printFuncTable.OutputRaster(job.pSettings, &job.info);
  job.info.band = {};
  job.band.Free();
  if ((status & 0xFFFF) != 0) job.localFault = true;
  return static_cast<std::int16_t>(status);
}

void FinishSheet(JobRun& job) {
  if (g_printFuncTable.EndPage(job.pSettings, &job.info) == 0) {
    StdOut().Flush();
    IgnoreTerminate();
  }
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
  g_printFuncTable.EndJob(&job.info);
  StdOut().Flush();
  job.info.band = {};
  job.band.Free();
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

int CreateTempRasterFile(char* pszPath, std::size_t nSize) {
  const char* pszDir = std::getenv("TMPDIR");
  if (pszDir == nullptr) pszDir = "/tmp";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const int length = std::snprintf(pszPath, nSize, "%s/%08lx%05lx", pszDir,
                                     static_cast<unsigned long>(now.tv_sec),
                                     static_cast<unsigned long>(now.tv_usec));
    // A cut path would name another file: refuse it.
    if (length < 0 || static_cast<std::size_t>(length) >= nSize) return -1;
    const int fd = ::open(pszPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

std::int16_t RunJob(JobSettings* pSettings) {
  JobRun job{pSettings, PageInfo{}, nullptr, {}, {}, 0, 1};
  if (SetPrintFuncTable(nPrinterModel) != 0) {
    Message("ERROR: Setting function table failed!\n");
    return 1;
  }
  if (AllocJobState(&job.info, &job.seq) != 0) {
    Message("molloc fasle\n");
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
      if (StartSheet(job, nSheet) != 0) {
        step = TerminationRequested() ? Step::kTerminate : Step::kEndJob;
        break;
      }
      // Only once the sheet has started, so that a SIGTERM that kills the
      // filter before its first page copy never leaves the file behind.
      if (viaTempFile) {
        if (job.nCopyNo == 0) {
          if (!job.tmpRaster.Create()) {
            Message("ERROR: Unable to create a temporay file\n");
            OneCopyOfEachPage(job);
          }
        } else if (job.tmpRaster.Fd() >= 0) {
          ::lseek(job.tmpRaster.Fd(), 0, SEEK_SET);
        }
      }
      if (TerminationRequested()) {
        step = Step::kTerminate;
        break;
      }
      const std::int16_t status = ReadPageRaster(job);
      if (TerminationRequested()) {
        step = Step::kTerminate;
        break;
      }
      FinishSheet(job);
      // A SIGTERM that came before the handler was switched off still counts.
      if (TerminationRequested()) {
        step = Step::kTerminate;
        break;
      }
      if (viaTempFile && job.nCopyNo == job.nCopiesPerPage - 1) job.tmpRaster.Remove();
      if (status != 0) {
        step = Step::kEndJob;
        break;
      }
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

  if (nPage == 0) {
    ClearPrintFuncTable();
    Message("ERROR: No pages found!\n");
    return 1;
  }
  g_printFuncTable.EndJob(&job.info);
  StdOut().Flush();
  ClearPrintFuncTable();
  if (StdOut().Failed()) {
    // The printer went away: the job did not reach it.
    Message("ERROR: Writing the job to the printer failed!\n");
    return 1;
  }
  // A page lost to a local fault (its ERROR line printed already) fails the
  // job, so that the spooler tries it again.
  if (job.localFault) return 1;
  Message("INFO: The printer is ready to print.\n");
  return 0;
}
