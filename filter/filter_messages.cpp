// The filter's job messages.
#include "filter_messages.h"

#include <cstdio>

#include "zvfiletool.h"

void ReportFilterMessage(FilterMessage id) {
  const FilterMessageRow& row = FilterMessageRowOf(id);
  switch (row.channel) {
    case MessageChannel::kStandardError:
      std::fputs(row.pszText, stderr);
      break;
    case MessageChannel::kDebugLog:
      DebugLog("%s", row.pszText);
      break;
  }
}
