// Recognises PostScript and PDF job files.
#include "document_kind.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kPdfWindow = 1024;  // "%PDF-" may follow some junk within this
constexpr std::string_view kUel = "\x1b%-12345X";

bool StartsPostScript(std::string_view text) {
  // Ctrl-D ends a job on a serial PostScript printer; files often start with one.
  while (!text.empty() && text.front() == '\x04') text.remove_prefix(1);
  return text.starts_with("%!");
}

// A PJL line, upper-cased, without blanks and line end.
std::string Squeezed(std::string_view line) {
  std::string out;
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// After a PJL header: the kind of what follows its ENTER LANGUAGE line, or
// kOther when there is none within the head.
DocumentKind AfterPjl(std::string_view text) {
  while (text.starts_with(kUel)) text.remove_prefix(kUel.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return DocumentKind::kOther;
    const std::string line = Squeezed(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (line.empty()) continue;
    if (!line.starts_with("@PJL")) return DocumentKind::kOther;
    if (line.starts_with("@PJLENTERLANGUAGE=")) {
      const std::string language = line.substr(18);
      if (language == "POSTSCRIPT") {
        return StartsPostScript(text) ? DocumentKind::kPostScript : DocumentKind::kOther;
      }
      if (language == "PDF") {
        return text.substr(0, kPdfWindow).find("%PDF-") != std::string_view::npos
                   ? DocumentKind::kPdf
                   : DocumentKind::kOther;
      }
      return DocumentKind::kOther;
    }
  }
  return DocumentKind::kOther;
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

long DosEpsPostScriptOffset(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kMagic[] = {0xC5, 0xD0, 0xD3, 0xC6};
  if (head.size() < 12 || !std::equal(std::begin(kMagic), std::end(kMagic), head.begin())) {
    return -1;
  }
  // Little-endian offset and length of the PostScript section.
  const auto word = [&](std::size_t at) {
    return static_cast<unsigned long>(head[at]) | static_cast<unsigned long>(head[at + 1]) << 8 |
           static_cast<unsigned long>(head[at + 2]) << 16 |
           static_cast<unsigned long>(head[at + 3]) << 24;
  };
  const unsigned long offset = word(4);
  const unsigned long length = word(8);
  if (offset < 30 || length == 0 || offset > 0x7FFFFFFFUL) return -1;
  return static_cast<long>(offset);
}

DocumentKind SniffDocument(std::span<const std::uint8_t> head,
                           std::span<const std::uint8_t> postScriptStart) {
  if (DosEpsPostScriptOffset(head) >= 0) {
    return StartsPostScript(AsText(postScriptStart)) ? DocumentKind::kPostScript
                                                     : DocumentKind::kOther;
  }
  std::string_view text = AsText(head);
  if (StartsPostScript(text)) return DocumentKind::kPostScript;
  std::string_view start = text;
  while (!start.empty() && start.front() == '\x04') start.remove_prefix(1);
  if (start.starts_with(kUel)) {
    const DocumentKind kind = AfterPjl(start);
    if (kind != DocumentKind::kOther) return kind;
  }
  if (text.substr(0, kPdfWindow).find("%PDF-") != std::string_view::npos) return DocumentKind::kPdf;
  return DocumentKind::kOther;
}
