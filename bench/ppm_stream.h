// Minimal reader of a stream of binary PPM (P6, maximum value 255) pages for
// the benchmark tools.
#pragma once

#include <cstdio>

struct PpmPageSize {
  unsigned width = 0;
  unsigned height = 0;
};

// Reads one header number, skipping white space and '#' comments before it.
inline bool ReadPpmNumber(std::FILE* in, unsigned* value) {
  int c = std::fgetc(in);
  for (;;) {
    if (c == '#') {
      while (c != '\n' && c != EOF) c = std::fgetc(in);
    } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
      c = std::fgetc(in);
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') return false;
  *value = 0;
  while (c >= '0' && c <= '9') {
    *value = *value * 10 + static_cast<unsigned>(c - '0');
    c = std::fgetc(in);
  }
  // The single white-space byte after the last number ends the header.
  return c != EOF;
}

// Reads the next page header; false at the end of the stream or on a header
// that is not "P6 <width> <height> 255".
inline bool ReadPpmPageHeader(std::FILE* in, PpmPageSize* size) {
  unsigned maxValue = 0;
  if (std::fgetc(in) != 'P' || std::fgetc(in) != '6') return false;
  return ReadPpmNumber(in, &size->width) && ReadPpmNumber(in, &size->height) &&
         ReadPpmNumber(in, &maxValue) && maxValue == 255;
}
