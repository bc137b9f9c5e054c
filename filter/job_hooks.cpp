// The printer model's job hooks.
#include "job_hooks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "band_source.h"
#include "blank_page.h"
#include "filter_messages.h"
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

// True once the page copy's raster has been taken whole from its input.
bool PageReadWhole(const PageInfo& info) { return info.pBands == nullptr || info.pBands->AllRead(); }

// The page copy's band after the current one; empty after the last.
std::span<const std::uint8_t> NextBand(const PageInfo& info) {
  if (info.pBands == nullptr) return {};
  return info.pBands->Next();
}

// A page that cannot be written whole never reaches the printer.
int DropPage(PageSequence& seq, FilterMessage reason) {
  seq.pageFile.Discard();
  ReportFilterMessage(reason);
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
    const char* pszReason = std::strerror(errno);
    std::fprintf(stderr, FilterMessageRowOf(FilterMessage::kPageFileNotCreated).pszText,
                 PageFilePath(seq.nPageNo).c_str(), pszReason);
    return 1;
  }
  // The previous page goes out once this page has been read whole, as when a
  // page is read in one piece before it starts: a SIGTERM while this page is
  // still being read puts its zero bytes before the previous page.
  if (seq.nPageNo > 1) {
    FlushPreviousPageFile(&seq);
    seq.previousPageFile = std::move(seq.pageFile);
  }
  seq.pageFile = std::move(newFile);
  if (PageReadWhole(*pInfo)) FlushPreviousPageFile(&seq);
  seq.headerOffset.reset();
  if (seq.nPageNo == 1 && !seq.pageFile.Write(kSyncWord)) return 0;

  // Whether the page is blank is known only once all of it was seen: the
  // header is written now and taken back by OutputRaster for a blank page.
  ++seq.nSideNo;
  seq.headerOffset = seq.pageFile.Size();
  const auto header = BuildPageHeader(*pSettings);
  static_cast<void>(seq.pageFile.Write(header));
  return 0;
}

int EndPage(const JobSettings*, PageInfo*) { return 0; }

int OutputRaster(const JobSettings* pSettings, PageInfo* pInfo) {
  PageSequence& seq = *pInfo->pSeq;
  const bool grey = pSettings->nMonoColor == 0;
  const bool backSide = pSettings->nDuplex == 2 && seq.nSideNo % 2 == 0;
  const std::size_t lineBytes = static_cast<std::size_t>(std::max(pSettings->nLineBytes, 0));
  PageFileSink sink(seq.pageFile);
  PageEncoder encoder(pSettings->nImageWidth, grey, backSide, sink);
  // The scan is only needed when blank pages are skipped: otherwise no page
  // is blank, whatever it holds.
  const bool skipBlank = SkipBlankPages();
  BlankScan scan;

  // Every band is looked at by the blank check and encoded into the page
  // file. After a failed write the rest of the page is still read, so that
  // the page's input is taken whole as on every other path.
  int rowsLeft = std::max<int>(pSettings->nImageHeight, 0);
  std::span<const std::uint8_t> band = pInfo->band;
  while (!band.empty() && rowsLeft > 0) {
    if (PageReadWhole(*pInfo)) FlushPreviousPageFile(&seq);
    const int rows = lineBytes == 0 ? rowsLeft
                                    : static_cast<int>(std::min<std::size_t>(
                                          band.size() / lineBytes, static_cast<std::size_t>(rowsLeft)));
    if (rows == 0) break;
    const std::span<const std::uint8_t> pageRows = band.first(static_cast<std::size_t>(rows) * lineBytes);
    if (skipBlank) scan.Add(pageRows);
    encoder.Put(pageRows, rows, &pInfo->pLine);
    rowsLeft -= rows;
    if (rowsLeft == 0 || TerminationRequested()) break;
    band = NextBand(*pInfo);
  }
  pInfo->pLine = nullptr;
  // An interrupted page is left incomplete; the job driver ends the job.
  if (TerminationRequested()) return 0;
  if (pInfo->pBands != nullptr && pInfo->pBands->Failed()) {
    // Its read failed (and said so): the page never reaches the printer.
    seq.pageFile.Discard();
    return 1;
  }

  // A blank page gets neither page header nor line data, and is no side.
  if (CheckBlankPage(pSettings, pInfo, scan) == 1) {
    if (seq.headerOffset) {
      --seq.nSideNo;
      static_cast<void>(seq.pageFile.Truncate(*seq.headerOffset));
      seq.headerOffset.reset();
    }
    if (!seq.pageFile.Finish()) return DropPage(seq, FilterMessage::kPageFileWriteFailed);
    return 0;
  }

  switch (encoder.Finish()) {
    case EncodeResult::kOk:
      if (!seq.pageFile.Finish()) return DropPage(seq, FilterMessage::kPageFileWriteFailed);
      return 0;
    case EncodeResult::kWriteFailed:
      return DropPage(seq, FilterMessage::kPageFileWriteFailed);
    case EncodeResult::kNoMemory:
      return DropPage(seq, FilterMessage::kInsufficientMemory);
  }
  return 0;
}
