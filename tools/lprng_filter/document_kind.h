// Recognises the kinds of job file the printer path takes: PostScript (also
// after Ctrl-D bytes or a PJL header, and EPS with the binary DOS header) and
// PDF. Anything else is refused before Ghostscript sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class DocumentKind { kPostScript, kPdf, kOther };

/// Bytes of the file's start that SniffDocument needs at most.
inline constexpr std::size_t kSniffBytes = 64 * 1024;

/// The kind of the document whose first bytes are `head` (up to kSniffBytes).
/// For an EPS file with the DOS header, `postScriptStart` is the start of its
/// PostScript section (read by the caller from the header's offset); without
/// one it is empty.
DocumentKind SniffDocument(std::span<const std::uint8_t> head,
                           std::span<const std::uint8_t> postScriptStart = {});

/// Offset of the PostScript section of an EPS file with the DOS header, or -1
/// when `head` does not start with that header.
long DosEpsPostScriptOffset(std::span<const std::uint8_t> head);
