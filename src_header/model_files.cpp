// Per-model files: the directory layout and the paper file reader.
#include "model_files.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zvfiletool.h"

#ifndef OSTREL_PRINTERS_ROOT
#define OSTREL_PRINTERS_ROOT "/opt/ostrel/Printers"
#endif

const char* PrintersRoot() {
  const char* pszRoot = std::getenv("OSTREL_PRINTERS_DIR");
  if (pszRoot != nullptr && pszRoot[0] != '\0') return pszRoot;
  return OSTREL_PRINTERS_ROOT;
}

std::string ModelInfDir(std::string_view root, std::string_view model) {
  std::string dir(root);
  dir += '/';
  dir += model;
  dir += "/inf";
  return dir;
}

std::string ModelFilePath(std::string_view root, std::string_view model, ModelFile file) {
  std::string path = ModelInfDir(root, model);
  path += '/';
  const std::string_view name = kModelFileNames[static_cast<int>(file)];
  const std::size_t hole = name.find("%s");
  if (hole == std::string_view::npos) return path += name;
  path += name.substr(0, hole);
  path += model;
  path += name.substr(hole + 2);
  return path;
}

bool BuildModelPath(char* pszBuf, std::size_t nSize, const char* pszModel, ModelFile file) {
  const std::string path = ModelFilePath(PrintersRoot(), pszModel, file);
  if (path.size() >= nSize) return false;
  std::memcpy(pszBuf, path.c_str(), path.size() + 1);
  return true;
}

namespace {

bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads white-space separated items from a character source the way
// formatted input does: words skip leading white space; numbers are an
// optional sign and at least one digit. The source is a stream or a text;
// a stream keeps the position, so a scanner may stop and another go on.
class Scanner {
 public:
  explicit Scanner(std::FILE* pFile) : file_(pFile) {}
  explicit Scanner(const char* pszText) : text_(pszText) {}

  // Reads a word of at most maxLength characters; false at the end of input
  // or when the word is longer (the word is then malformed, not cut).
  bool Word(std::string* pWord, std::size_t maxLength) {
    SkipSpace();
    pWord->clear();
    int c;
    while ((c = Get()) != EOF && !IsSpace(c)) {
      if (pWord->size() == maxLength) return false;
      pWord->push_back(static_cast<char>(c));
    }
    Unget(c);
    return !pWord->empty();
  }

  // Reads a decimal integer, saturating at the 32-bit limits.
  bool Int(std::int32_t* pValue) {
    SkipSpace();
    int c = Get();
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = Get();
    }
    if (c == EOF || !std::isdigit(c)) {
      Unget(c);
      return false;
    }
    long long value = 0;
    for (; c != EOF && std::isdigit(c); c = Get()) {
      if (value <= INT_MAX + 1LL) value = value * 10 + (c - '0');
    }
    Unget(c);
    if (negative) value = -value;
    *pValue = static_cast<std::int32_t>(value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value);
    return true;
  }

  // An integer's low 16 bits, as every reader of the paper files keeps it.
  bool Short(std::int16_t* pValue) {
    std::int32_t value = 0;
    if (!Int(&value)) return false;
    *pValue = static_cast<std::int16_t>(value);
    return true;
  }

  void SkipSpace() {
    int c;
    while ((c = Get()) != EOF && IsSpace(c)) {
    }
    Unget(c);
  }

  bool AtEnd() {
    const int c = Get();
    Unget(c);
    return c == EOF;
  }

 private:
  int Get() {
    if (file_ != nullptr) return std::getc(file_);
    return *text_ == '\0' ? EOF : static_cast<unsigned char>(*text_++);
  }
  void Unget(int c) {
    if (c == EOF) return;
    if (file_ != nullptr) {
      std::ungetc(c, file_);
    } else {
      --text_;
    }
  }

  std::FILE* file_ = nullptr;
  const char* text_ = nullptr;
};

// True when text starts with the paper name followed at once by a colon.
bool NamesPaper(std::string_view text, std::string_view paper) {
  return text.size() > paper.size() && text.substr(0, paper.size()) == paper &&
         text[paper.size()] == ':';
}

}  // namespace

bool ReadPaperInfHeader(std::FILE* pFile, PaperInfHeader* pHeader) {
  Scanner scanner(pFile);
  for (std::string& word : *pHeader) {
    if (!scanner.Word(&word, kPaperInfHeaderWordMax)) return false;
  }
  return true;
}

PaperLookup FindPaperInf(std::FILE* pFile, std::string_view paper, RasterSize* pSize) {
  PaperInfHeader header;
  if (!ReadPaperInfHeader(pFile, &header)) return PaperLookup::kMalformed;
  // The end-of-file test comes before each entry, and the white space after
  // an entry goes with it, so trailing white space ends the search cleanly.
  Scanner scanner(pFile);
  scanner.SkipSpace();
  std::string name;
  while (!scanner.AtEnd()) {
    RasterSize size;
    if (!scanner.Word(&name, kPaperInfNameMax) || !scanner.Short(&size.width) ||
        !scanner.Short(&size.height)) {
      return PaperLookup::kMalformed;
    }
    if (NamesPaper(name, paper)) {
      *pSize = size;
      return PaperLookup::kFound;
    }
    scanner.SkipSpace();
  }
  return PaperLookup::kNotFound;
}

PaperLookup FindPaperLine(std::FILE* pFile, std::string_view paper,
                          std::span<std::int16_t> values) {
  char szLine[kLineBufSize];
  while (ReadFileLine(szLine, kLineBufSize, pFile) != nullptr) {
    if (!NamesPaper(szLine, paper)) continue;
    Scanner scanner(szLine);
    std::string name;
    if (!scanner.Word(&name, kPaperLineNameMax)) return PaperLookup::kMalformed;
    for (std::int16_t& value : values) {
      if (!scanner.Short(&value)) return PaperLookup::kMalformed;
    }
    return PaperLookup::kFound;
  }
  return PaperLookup::kNotFound;
}
