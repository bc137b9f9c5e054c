// The thread that reads a job's children, their error lines and their pages.
#include "filter_process.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "filter_messages.h"
#include "zvfiletool.h"

namespace printer_app {

OutputPump::OutputPump(UniqueFd dataFd, std::vector<UniqueFd> lineFds, Sink sink, LineHandler onLine)
    : dataFd_(std::move(dataFd)), lineFds_(std::move(lineFds)), sink_(std::move(sink)), onLine_(std::move(onLine)) {
  // Started in the body, not in the initializer list, so that every member Run uses is constructed
  // before the thread can touch it.
  thread_ = std::thread([this] { Run(); });
}

// The thread uses this object's members, and destroying a joinable std::thread would terminate the
// program.
OutputPump::~OutputPump() { Join(); }

void OutputPump::Join() {
  if (thread_.joinable()) thread_.join();
}

// Runs on the pump's own thread, so the sink and the line handler are called there and must not
// call Join. The poll list is rebuilt on each round from the descriptors still open; when none is
// left, the thread ends.
void OutputPump::Run() {
  std::vector<std::string> pending(lineFds_.size());
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    std::vector<pollfd> polled;
    std::vector<int> source;  // -1: data, else line source
    if (dataFd_.Valid()) {
      polled.push_back({dataFd_.Get(), POLLIN, 0});
      source.push_back(-1);
    }
    for (std::size_t i = 0; i < lineFds_.size(); ++i) {
      if (!lineFds_[i].Valid()) continue;
      polled.push_back({lineFds_[i].Get(), POLLIN, 0});
      source.push_back(static_cast<int>(i));
    }
    if (polled.empty()) break;
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t p = 0; p < polled.size(); ++p) {
      // Any event leads to a read, not just POLLIN: a hang-up without data makes read return 0,
      // which is how the end of a pipe is noticed.
      if (polled[p].revents == 0) continue;
      const ssize_t n = ::read(polled[p].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      const int src = source[p];
      if (n <= 0) {
        if (src < 0) {
          dataFd_.Close();
        } else {
          // A last line without a newline is still delivered when its pipe closes.
          if (!pending[src].empty()) onLine_(src, pending[src]);
          pending[src].clear();
          lineFds_[src].Close();
        }
        continue;
      }
      const std::span<const std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(n));
      if (src < 0) {
        // After the first refusal the sink is not called again, but reading goes on and the data
        // is dropped. Otherwise the child would block on a full pipe and might never exit. Refused
        // bytes are not counted in written_.
        if (!sinkFailed_ && sink_(bytes)) {
          written_ += bytes.size();
        } else {
          sinkFailed_ = true;
        }
        continue;
      }
      std::string& line = pending[src];
      // Bytes beyond 4096 in a line are dropped until the newline, so endless output without one
      // cannot grow memory.
      for (std::uint8_t byte : bytes) {
        if (byte == '\n') {
          onLine_(src, line);
          line.clear();
        } else if (line.size() < 4096) {
          line += static_cast<char>(byte);
        }
      }
    }
  }
}

// Yields valid UTF-8 on one line: malformed bytes become "?" and ASCII control characters become
// blanks. With maxBytes 10, twelve letters are cut to seven plus "...", while ten letters stay
// whole.
std::string SanitizedText(std::string_view text, std::size_t maxBytes) {
  // Whole UTF-8 characters, each kept or replaced as one piece, so that the
  // cut below can only fall between characters.
  std::vector<std::string_view> pieces;
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else if (lead >= 0x80) length = 0;  // a continuation byte or a lead that UTF-8 never uses
    // A sequence cut off by the end of the text counts as malformed, which also keeps the loop
    // below within bounds.
    bool valid = length > 0 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      valid = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
    }
    if (valid && length == 3) {
      // No overlong forms and no surrogates.
      const auto second = static_cast<unsigned char>(text[at + 1]);
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    }
    if (valid && length == 4) {
      // F0 with a second byte under 0x90 would be an overlong form, and F4 with 0x90 or more would
      // lie above U+10FFFF.
      const auto second = static_cast<unsigned char>(text[at + 1]);
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (!valid) {
      // Advances by a single byte, so a good character after a broken lead is kept: C3 41 becomes
      // "?A".
      pieces.push_back("?");
      ++at;
    } else if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
      pieces.push_back(" ");
      ++at;
    } else {
      pieces.push_back(text.substr(at, length));
      at += length;
    }
  }
  // Blanks at both ends go; the cut leaves room for "...".
  std::size_t first = 0, last = pieces.size();
  while (first < last && pieces[first] == " ") ++first;
  while (last > first && pieces[last - 1] == " ") --last;
  // Measured after trimming and replacement, so blanks at the ends cannot cause a cut.
  std::size_t total = 0;
  for (std::size_t i = first; i < last; ++i) total += pieces[i].size();
  const bool cut = total > maxBytes;
  const std::size_t room = cut ? (maxBytes > 3 ? maxBytes - 3 : 0) : maxBytes;
  for (std::size_t i = first; i < last && out.size() + pieces[i].size() <= room; ++i) out += pieces[i];
  if (cut) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "...";
  }
  return out;
}

namespace {

// The text after prefix when line starts with it (after leading blanks and
// stars when skipDecoration), else an empty optional.
std::optional<std::string_view> After(std::string_view line, std::string_view prefix, bool skipDecoration) {
  // The returned view points into line's text and is valid only as long as that text is. A line of
  // nothing but decoration becomes empty and does not match.
  if (skipDecoration) {
    const auto start = line.find_first_not_of(" \t*");
    line.remove_prefix(start == std::string_view::npos ? line.size() : start);
  }
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

}  // namespace

std::optional<std::string> FilterErrorText(const std::string& line) {
  if (auto text = After(line, kErrorTag, false)) return SanitizedText(*text);
  // The settings library's messages: "Error: ... !!". The blanks around
  // them are not required here, as they are not in the filter's own lines.
  constexpr std::string_view kStoreTag = kStoreMessagePrefix.substr(0, kStoreMessagePrefix.size() - 1);
  constexpr std::string_view kStoreMark = kStoreMessageEnd.substr(1);
  if (auto text = After(line, kStoreTag, false)) {
    std::string_view rest = *text;
    const auto end = rest.find_last_not_of(" \t\r");
    rest = rest.substr(0, end == std::string_view::npos ? 0 : end + 1);
    if (rest.ends_with(kStoreMark)) rest.remove_suffix(kStoreMark.size());
    return SanitizedText(rest);
  }
  return std::nullopt;
}

std::optional<std::string> GhostscriptErrorText(const std::string& line) {
  // Leading stars and blanks are skipped, so "   **** Error: bad file" is recognised as well.
  if (auto text = After(line, "Error:", true)) return SanitizedText(*text);
  return std::nullopt;
}

// Called after each header byte and parses the collected text afresh. False means either that more
// bytes are needed or, with broken_ set, that this is not a P6 stream. On success pixelBytes_
// holds the size of the raster that follows and header_ is empty again.
bool PpmPageCounter::HeaderDone() {
  // "P6", three numbers and the one blank after the last: the header is
  // complete at that blank. A "#" comment runs to the end of its line
  // (Ghostscript writes one after "P6").
  if (header_.size() >= 2 && header_.compare(0, 2, "P6") != 0) {
    broken_ = true;
    return false;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  // The header can end only at a blank, so the parse is skipped after other bytes.
  if (header_.size() < 3 || !blank(header_.back())) return false;
  std::uint64_t numbers[3] = {};
  int count = 0;
  bool inNumber = false, inComment = false;
  for (std::size_t i = 2; i < header_.size(); ++i) {
    const char c = header_[i];
    if (inComment) {
      inComment = c != '\n' && c != '\r';
    } else if (c >= '0' && c <= '9') {
      if (!inNumber) ++count;
      inNumber = true;
      // Capping at 2^30 stops a long run of digits from overflowing, and keeps the product below
      // in range: 2^30 * 2^30 * 6 is still less than 2^64.
      numbers[count - 1] = std::min<std::uint64_t>(numbers[count - 1] * 10 + static_cast<unsigned>(c - '0'), 1u << 30);
    } else if (blank(c)) {
      inNumber = false;
      if (count == 3) break;
    } else if (c == '#' && !inNumber) {
      inComment = true;
    } else {
      broken_ = true;
      return false;
    }
  }
  if (count < 3 || inNumber || inComment) return false;
  // Three samples per pixel, with two bytes per sample when the maximum exceeds 255: 100 by 50 at
  // 255 is 15000 bytes.
  pixelBytes_ = numbers[0] * numbers[1] * 3 * (numbers[2] > 255 ? 2 : 1);
  header_.clear();
  return true;
}

// Returns how many leading bytes may be passed on. That is all of them unless a page beyond the
// limit begins, in which case it is the offset of that page's first byte. State carries over
// between calls, so headers and pixels may be split anywhere. A broken stream is still passed on
// whole, but no longer counted.
std::size_t PpmPageCounter::Take(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && !broken_) {
    if (pixelBytes_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pixelBytes_, bytes.size() - at));
      pixelBytes_ -= n;
      at += n;
      continue;
    }
    if (header_.empty()) {
      // The first byte of a page.
      if (limit_ > 0 && pages_ == limit_) {
        // With a limit of 2, the third page's first byte stops the count here. Nothing has been
        // consumed from that page, so a further call with more data returns 0.
        overLimit_ = true;
        return at;
      }
      ++pages_;
    }
    header_ += static_cast<char>(bytes[at++]);
    // Bounds the memory and the repeated parsing that an endless comment could cause.
    if (header_.size() > 1024) broken_ = true;
    HeaderDone();
  }
  return bytes.size();
}

}  // namespace printer_app
