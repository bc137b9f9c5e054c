// Function list file of a printer model: which items of the selection settings
// the model offers and which range each numeric setting may take.
#pragma once

#include <string_view>

#include "zvfiletool.h"

/// Name of the only section of the function list that is read.
inline constexpr std::string_view kSelectionSection = "[SelectionItem]";

/// Reads the function list at pszPath into pRcInfo: sets anEnable flags of the
/// listed items of PARAM_TYPE_SELECT rows to 1 and nMin/nMax of the
/// PARAM_TYPE_NUMERIC rows with a range entry. Only adds availability. 0 read;
/// 1 the file cannot be opened (told to reporter with the path, the table
/// untouched).
int LoadFuncFile(const char* pszPath, RcInfo* pRcInfo,
                 ErrorReporter& reporter = StandardErrorReporter());

/// Applies the list value pszValue ("{item,item,...}") of row nRow: every item
/// whose value string it names becomes available. A value without "{" does
/// nothing; items after the last "," without a closing "}" are lost.
void EntrySelectItems(int nRow, const char* pszValue, RcInfo* pRcInfo);

/// Applies the range value pszValue ("{\"a~b\"}") of row nRow: the smaller
/// number becomes nMin, the larger nMax, each saturated to the 16-bit range.
/// A malformed range leaves the row as it was.
void EntrySelectRange(int nRow, const char* pszValue, RcInfo* pRcInfo);
