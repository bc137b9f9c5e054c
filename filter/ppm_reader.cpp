// PPM page header reader.
#include "ppm_reader.h"

#include "zvfiletool.h"

namespace {

// The range '\t' to '\r' also takes in line feed, vertical tab and form feed.
bool IsPpmSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int ReadPpmHeader(InputStream* pInput, PpmHeader* pHeader) {
  char token[kPpmTokenMax + 1];
  int length = 0;
  int field = 0;  // 0 magic, 1 width, 2 height, 3 maximum value
  bool inComment = false;
  bool anyRead = false;
  std::int32_t values[3] = {0, 0, 0};

  for (;;) {
    const int c = pInput->GetChar();
    // A stream that ends after even one character, comment text included, gives -1; 1 is kept for
    // a clean end between pages.
    if (c < 0) return anyRead ? -1 : 1;
    anyRead = true;
    if (inComment) {
      // The line end is swallowed with its comment; treated as a separator, it would fail the
      // empty-token test below, as in "P6\n# x\n8 4\n255\n".
      if (c == '\r' || c == '\n') inComment = false;
      continue;
    }
    if (c == '#' && length == 0) {
      inComment = true;
      continue;
    }
    if (IsPpmSpace(c)) {
      // Exactly one separator: white space with no token before it is malformed.
      if (length == 0) return -1;
      token[length] = '\0';
      if (field == 0) {
        if (length != 2 || token[0] != 'P' || token[1] != '6') return -1;
      } else {
        values[field - 1] = ReadInt32(token);
      }
      length = 0;
      // The single white space after the fourth token is already consumed here, so no raster byte
      // is read.
      if (++field == 4) {
        TraceLog("PPM Header:width(%d) length(%d) maxColor(%d)\n", values[0], values[1],
                 values[2]);
        if (pHeader != nullptr) *pHeader = {values[0], values[1], values[2]};
        return 0;
      }
      continue;
    }
    // Index kPpmTokenMax stays free for the terminating '\0'.
    if (length == kPpmTokenMax) return -1;
    token[length++] = static_cast<char>(c);
  }
}
