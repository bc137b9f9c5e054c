// The filter's job messages: every text the job driver, its band sources and
// its hooks print, in one table, shared by the programs that read them.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

/// The job messages, in table order.
enum class FilterMessage {
  kSetFuncTableFailed,
  kJobStateNotAllocated,
  kNoPages,
  kStartJobFailed,
  kTempFileNotCreated,
  kTempFileWriteFailed,
  kTempFileReadFailed,
  kReadingPixelsFailed,
  kStartPageFailed,
  kInvalidParameters,
  kInsufficientMemory,
  kPageFileNotCreated,
  kPageFileWriteFailed,
  kPrinterGone,
  kReady,
  kPageCopyWriteError,
};

/// Where a message goes.
enum class MessageChannel { kStandardError, kDebugLog };

struct FilterMessageRow {
  FilterMessage id;
  MessageChannel channel;
  const char* pszText;  ///< a printf format where the row says so
};

/// The start of every error line, and of the informational line.
inline constexpr std::string_view kErrorPrefix = "ERROR: ";
inline constexpr std::string_view kInfoPrefix = "INFO: ";
/// The tag of the error lines, before the blanks that lead to the text.
inline constexpr std::string_view kErrorTag = kErrorPrefix.substr(0, kErrorPrefix.size() - 1);

inline constexpr FilterMessageRow kFilterMessages[] = {
    {FilterMessage::kSetFuncTableFailed, MessageChannel::kStandardError,
     "ERROR: Setting function table failed!\n"},
    {FilterMessage::kJobStateNotAllocated, MessageChannel::kStandardError, "molloc fasle\n"},
    {FilterMessage::kNoPages, MessageChannel::kStandardError, "ERROR: No pages found!\n"},
    {FilterMessage::kStartJobFailed, MessageChannel::kStandardError,
     "ERROR: Initializing printer for new job failed.\n"},
    {FilterMessage::kTempFileNotCreated, MessageChannel::kStandardError,
     "ERROR: Unable to create a temporay file\n"},
    {FilterMessage::kTempFileWriteFailed, MessageChannel::kStandardError,
     "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n"},
    {FilterMessage::kTempFileReadFailed, MessageChannel::kStandardError,
     "ERROR: Reading raster data from temporary file failed!\n"},
    {FilterMessage::kReadingPixelsFailed, MessageChannel::kStandardError,
     "ERROR:   Reading pixels failed\n"},
    {FilterMessage::kStartPageFailed, MessageChannel::kStandardError,
     "ERROR: Initializing the printer for new page failed.\n"},
    {FilterMessage::kInvalidParameters, MessageChannel::kStandardError, "Invalid Parameter(s).\n"},
    {FilterMessage::kInsufficientMemory, MessageChannel::kStandardError,
     "ERROR: Insufficient memory!\n"},
    // Format: the page file's path, then the reason (strerror).
    {FilterMessage::kPageFileNotCreated, MessageChannel::kStandardError,
     "ERROR: Unable to create the page file %s: %s\n"},
    {FilterMessage::kPageFileWriteFailed, MessageChannel::kStandardError,
     "ERROR: Writing the page to its page file failed!\n"},
    {FilterMessage::kPrinterGone, MessageChannel::kStandardError,
     "ERROR: Writing the job to the printer failed!\n"},
    {FilterMessage::kReady, MessageChannel::kStandardError,
     "INFO: The printer is ready to print.\n"},
    // "Write error", the yen sign in UTF-8, the letter n: 14 bytes, no line end.
    {FilterMessage::kPageCopyWriteError, MessageChannel::kDebugLog, "Write error\xC2\xA5n"},
};
static_assert(std::size(kFilterMessages) == 16);

/// The message's row.
constexpr const FilterMessageRow& FilterMessageRowOf(FilterMessage id) {
  return kFilterMessages[static_cast<std::size_t>(id)];
}

/// The message's text, line end included.
constexpr std::string_view FilterMessageText(FilterMessage id) {
  return FilterMessageRowOf(id).pszText;
}

/// The message as a reader of standard error sees its line: without the line end.
constexpr std::string_view FilterMessageLine(FilterMessage id) {
  std::string_view text = FilterMessageText(id);
  if (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

namespace filter_messages_check {
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kFilterMessages); ++i) {
    if (static_cast<std::size_t>(kFilterMessages[i].id) != i) return false;
  }
  return true;
}
// Every standard error message is one line; one that starts with the error
// tag starts with the error prefix.
constexpr bool LinesWellFormed() {
  for (const FilterMessageRow& row : kFilterMessages) {
    const std::string_view text = row.pszText;
    if (row.channel != MessageChannel::kStandardError) continue;
    if (!text.ends_with('\n') || text.find('\n') != text.size() - 1) return false;
    if (text.starts_with(kErrorTag) && !text.starts_with(kErrorPrefix)) return false;
  }
  return true;
}
static_assert(RowsInOrder(), "rows in the order of FilterMessage");
static_assert(LinesWellFormed());
static_assert(FilterMessageText(FilterMessage::kPageCopyWriteError).size() == 14);
}  // namespace filter_messages_check

/// Prints the message where its row says (standard error or the debug log).
/// Not for a message whose text is a format.
void ReportFilterMessage(FilterMessage id);
