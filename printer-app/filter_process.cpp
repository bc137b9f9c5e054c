// Child processes of a job, their pipes and the thread that reads them.
#include "filter_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "filter_messages.h"
#include "page_fitting.h"

namespace printer_app {

std::optional<Pipe> Pipe::Make() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

namespace {

// The program a child runs: argv[0] as it is when it has a "/", else the
// first executable of that name on the server's PATH (as posix_spawnp looks).
std::string ProgramPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* own = std::getenv("PATH");
  const std::string path = own && *own ? own : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find(':', at), path.size());
    const std::string dir = end > at ? path.substr(at, end - at) : ".";
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

}  // namespace

std::optional<Child> Child::Spawn(const Launch& launch, std::string& error) {
  if (launch.argv.empty()) {
    error = "no program to start";
    return std::nullopt;
  }
  const std::string program = ProgramPath(launch.argv[0]);
  if (program.empty()) {
    error = "cannot start " + launch.argv[0] + ": " + std::strerror(ENOENT);
    return std::nullopt;
  }
  // Everything the child needs is made before fork: between fork and exec
  // a child of a threaded program may only make async-signal-safe calls.
  std::vector<char*> argv, envp;
  for (const std::string& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& var : launch.env) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  const std::array<int, 3> fds = {launch.stdinFd, launch.stdoutFd, launch.stderrFd};
  // The exec's failure comes back through this pipe (close-on-exec: it
  // closes without a byte when the exec succeeds).
  auto report = Pipe::Make();
  if (!report) {
    error = "cannot start " + launch.argv[0] + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = "cannot start " + launch.argv[0] + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (pid == 0) {
    // The child dies with the server, whatever ends the server (SIGKILL
    // too): the kernel sends SIGKILL when the thread that forked it ends.
    // That thread is the job's, which waits for its children before it
    // ends. A server that died before this call is caught by getppid().
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int reportFd = report->write.Get();
    // Descriptors 0 to 2 of the child, moved above 2 first so that no dup2
    // overwrites another's source.
    int moved[3];
    for (int target = 0; target < 3; ++target) {
      moved[target] = fds[target] >= 0 ? ::fcntl(fds[target], F_DUPFD_CLOEXEC, 3) : -1;
    }
    for (int target = 0; target < 3; ++target) {
      int source = moved[target];
      if (source < 0) source = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (source < 0 || ::dup2(source, target) < 0) {
        const int code = errno;
        (void)!::write(reportFd, &code, sizeof code);
        ::_exit(127);
      }
    }
    // Anything else of the server's stays behind (descriptors without
    // close-on-exec included), except the report pipe until the exec.
    ::close_range(3, reportFd - 1 >= 3 ? static_cast<unsigned>(reportFd - 1) : 2, 0);
    ::close_range(static_cast<unsigned>(reportFd) + 1, ~0U, 0);
    // The server's threads may block or ignore signals; the child starts clean.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGPIPE, SIGINT, SIGHUP, SIGCHLD, SIGXFSZ}) ::sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    const int code = errno;
    (void)!::write(reportFd, &code, sizeof code);
    ::_exit(127);
  }
  report->write.Close();
  int code = 0;
  ssize_t n = 0;
  do {
    n = ::read(report->read.Get(), &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof code)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    error = "cannot start " + launch.argv[0] + ": " + std::strerror(code);
    return std::nullopt;
  }
  return Child(pid);
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

void Child::Signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

namespace {
int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 255;
}
}  // namespace

std::optional<int> Child::Poll() {
  if (status_ || pid_ <= 0) return status_;
  int waitStatus = 0;
  const pid_t done = ::waitpid(pid_, &waitStatus, WNOHANG);
  if (done == pid_) status_ = StatusOf(waitStatus);
  if (done < 0 && errno != EINTR) status_ = 255;
  return status_;
}

int Child::Wait() {
  while (!status_ && pid_ > 0) {
    int waitStatus = 0;
    const pid_t done = ::waitpid(pid_, &waitStatus, 0);
    if (done == pid_) status_ = StatusOf(waitStatus);
    if (done < 0 && errno != EINTR) status_ = 255;
  }
  return status_.value_or(255);
}

OutputPump::OutputPump(UniqueFd dataFd, std::vector<UniqueFd> lineFds, Sink sink, LineHandler onLine)
    : dataFd_(std::move(dataFd)), lineFds_(std::move(lineFds)), sink_(std::move(sink)), onLine_(std::move(onLine)) {
  thread_ = std::thread([this] { Run(); });
}

OutputPump::~OutputPump() { Join(); }

void OutputPump::Join() {
  if (thread_.joinable()) thread_.join();
}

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
      if (polled[p].revents == 0) continue;
      const ssize_t n = ::read(polled[p].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      const int src = source[p];
      if (n <= 0) {
        if (src < 0) {
          dataFd_.Close();
        } else {
          if (!pending[src].empty()) onLine_(src, pending[src]);
          pending[src].clear();
          lineFds_[src].Close();
        }
        continue;
      }
      const std::span<const std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(n));
      if (src < 0) {
        if (!sinkFailed_ && sink_(bytes)) {
          written_ += bytes.size();
        } else {
          sinkFailed_ = true;
        }
        continue;
      }
      std::string& line = pending[src];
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
      const auto second = static_cast<unsigned char>(text[at + 1]);
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (!valid) {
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
  if (auto text = After(line, "Error:", false)) {
    // The settings library ends its messages with " !!".
    std::string_view rest = *text;
    const auto end = rest.find_last_not_of(" \t\r");
    rest = rest.substr(0, end == std::string_view::npos ? 0 : end + 1);
    if (rest.ends_with("!!")) rest.remove_suffix(2);
    return SanitizedText(rest);
  }
  return std::nullopt;
}

std::optional<std::string> GhostscriptErrorText(const std::string& line) {
  if (auto text = After(line, "Error:", true)) return SanitizedText(*text);
  return std::nullopt;
}

bool PpmPageCounter::HeaderDone() {
  // "P6", three numbers and the one blank after the last: the header is
  // complete at that blank. A "#" comment runs to the end of its line
  // (Ghostscript writes one after "P6").
  if (header_.size() >= 2 && header_.compare(0, 2, "P6") != 0) {
    broken_ = true;
    return false;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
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
  pixelBytes_ = numbers[0] * numbers[1] * 3 * (numbers[2] > 255 ? 2 : 1);
  header_.clear();
  return true;
}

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
        overLimit_ = true;
        return at;
      }
      ++pages_;
    }
    header_ += static_cast<char>(bytes[at++]);
    if (header_.size() > 1024) broken_ = true;
    HeaderDone();
  }
  return bytes.size();
}

std::vector<std::string> GhostscriptArgs(const std::string& gs, const std::string& document, int width,
                                         int height, int dpi) {
  std::vector<std::string> argv = {gs,
                                   "-q",
                                   "-dSAFER",
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-dNOINTERPOLATE",
                                   "-sDEVICE=ppmraw",
                                   "-r" + std::to_string(dpi),
                                   "-g" + std::to_string(width) + "x" + std::to_string(height),
                                   "-dFIXEDMEDIA",
                                   "-sstdout=%stderr",
                                   "-sOutputFile=-"};
  for (std::string& arg : PageFittingArgs(Scaling::kAuto)) argv.push_back(std::move(arg));
  argv.push_back("-f");
  argv.push_back(document);
  return argv;
}

}  // namespace printer_app
