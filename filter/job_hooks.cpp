// The printer model's job hooks.
#include "job_hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "blank_page.h"
#include "page_file.h"
#include "pjl.h"
#include "pwg_encoder.h"
#include "terminate.h"

namespace {

constexpr std::uint8_t kSyncWord[4] = {'R', 'a', 'S', '2'};

// Appends the records of a page to its page file. A SIGTERM stops the
// encoding at the next record: the interrupted page is never completed.
class PageFileSink final : public RecordSink {
 public:
  explicit PageFileSink(PageFile& file) : file_(file) {}
  bool PutRecord(std::span<const std::uint8_t> record) override {
    if (TerminationRequested()) return false;
    return file_.Write(record);
  }

 private:
  PageFile& file_;
};

// A page that cannot be written whole never reaches the printer.
int DropPage(PageSequence& seq, const char* pszReason) {
  seq.pageFile.Discard();
  std::fprintf(stderr, "ERROR: %s\n", pszReason);
  return 1;
}

}  // namespace

int StartJob(const JobSettings* pSettings, PageInfo* pInfo) {
  WritePjlHeader(pSettings);
  pInfo->pSeq->nPageNo = 0;
  pInfo->pSeq->nSideNo = 0;
  return 0;
}

int EndJob(PageInfo* pInfo) {
  if (pInfo->pSeq != nullptr) FlushPageFile(pInfo->pSeq);
  WritePjlTrailer();
  return 0;
}

int StartPage(const JobSettings* pSettings, PageInfo* pInfo) {
  PageSequence& seq = *pInfo->pSeq;
  ++seq.nPageNo;

  PageFile newFile;
  if (!newFile.Create(seq.nPageNo)) {
    // The previous page stays in its file for EndJob.
    std::fprintf(stderr, "ERROR: Unable to create the page file " "/tmp/ec_tmppage_%d_%d: %s\n",
                 static_cast<int>(::getpid()), seq.nPageNo, std::strerror(errno));
    return 1;
  }
  if (seq.nPageNo > 1) FlushPageFile(&seq);
  seq.pageFile = std::move(newFile);
  if (seq.nPageNo == 1 && !seq.pageFile.Write(kSyncWord)) return 0;

  if (CheckBlankPage(pSettings, pInfo) == 1) return 0;

  ++seq.nSideNo;
  const auto header = BuildPageHeader(*pSettings);
  static_cast<void>(seq.pageFile.Write(header));
  return 0;
}

int EndPage(const JobSettings*, PageInfo*) { return 0; }

int OutputRaster(const JobSettings* pSettings, PageInfo* pInfo) {
  PageSequence& seq = *pInfo->pSeq;
  if ((pInfo->wFlags & kPageBlankFlag) != 0 && CheckBlankPage(pSettings, pInfo) == 1) {
    if (!seq.pageFile.Finish()) return DropPage(seq, "Writing the page to its page file failed!");
    return 0;
  }

  const bool grey = pSettings->nMonoColor == 0;
  const bool backSide = pSettings->nDuplex == 2 && seq.nSideNo % 2 == 0;
  PageFileSink sink(seq.pageFile);
  const EncodeResult result =
      EncodePageLines(pInfo->band, pSettings->nImageWidth, pSettings->nImageHeight, grey,
                      backSide, sink, &pInfo->pLine);
  pInfo->pLine = nullptr;
  // An interrupted page is left incomplete; the job driver ends the job.
  if (TerminationRequested()) return 0;
  switch (result) {
    case EncodeResult::kOk:
      if (!seq.pageFile.Finish()) return DropPage(seq, "Writing the page to its page file failed!");
      return 0;
    case EncodeResult::kWriteFailed:
      return DropPage(seq, "Writing the page to its page file failed!");
    case EncodeResult::kNoMemory:
      return DropPage(seq, "Insufficient memory!");
  }
  return 0;
}
