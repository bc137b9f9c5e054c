// Runs a command and reports what the kernel counted for it alone:
//
//   measure [--feed IN] [--sink OUT] REPORT COMMAND [ARG...]
//
// writes "<user + system CPU seconds> <peak resident KiB> <minor faults>
// <wall seconds>" to the file REPORT and exits with the command's status.
// Wall time runs from just before the command is forked until it has been
// waited for. The benchmark starts commands through it because a process
// forked from the benchmark's Python interpreter inherits the interpreter's
// resident size in its peak.
//
// --feed IN: the command reads IN from a pipe, written by a feeder process
// (as `cat IN |` would); --sink OUT: the command writes into a pipe, read by
// a sink process that stores what arrives in OUT, as a spooler's pipe to the
// printer would take it. Neither helper's CPU time is counted.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Copies everything from one descriptor to another; false on an error.
bool Pump(int from, int to) {
  std::vector<char> buffer(1 << 17);
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
  }
}

// Forks a process that copies `from` to `to` and exits; closes nothing in
// the caller.
pid_t StartPump(int from, int to, const std::array<int, 2>& close_in_child) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd : close_in_child) {
      if (fd >= 0) close(fd);
    }
    _exit(Pump(from, to) ? 0 : 1);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const char* feed = nullptr;
  const char* sink = nullptr;
  int arg = 1;
  for (; arg + 1 < argc; arg += 2) {
    const std::string_view option = argv[arg];
    if (option == "--feed") {
      feed = argv[arg + 1];
    } else if (option == "--sink") {
      sink = argv[arg + 1];
    } else {
      break;
    }
  }
  if (argc - arg < 2) {
    std::fprintf(stderr, "usage: %s [--feed IN] [--sink OUT] REPORT COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const char* report_path = argv[arg];
  char** command = argv + arg + 1;

  std::array<int, 2> in_pipe{-1, -1};
  std::array<int, 2> out_pipe{-1, -1};
  pid_t feeder = -1;
  pid_t sinker = -1;
  if (feed != nullptr) {
    const int in = open(feed, O_RDONLY | O_CLOEXEC);
    if (in < 0 || pipe2(in_pipe.data(), O_CLOEXEC) != 0) return 2;
    feeder = StartPump(in, in_pipe[1], {in_pipe[0], -1});
    close(in);
    if (feeder < 0) return 2;
  }
  if (sink != nullptr) {
    const int out = open(sink, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || pipe2(out_pipe.data(), O_CLOEXEC) != 0) return 2;
    sinker = StartPump(out_pipe[0], out, {out_pipe[1], in_pipe[1]});
    close(out);
    if (sinker < 0) return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (feeder > 0 && dup2(in_pipe[0], STDIN_FILENO) < 0) _exit(127);
    if (sinker > 0 && dup2(out_pipe[1], STDOUT_FILENO) < 0) _exit(127);
    execvp(command[0], command);
    _exit(127);
  }
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  // The helpers end when their pipes do; a helper that failed fails the run.
  for (pid_t helper : {feeder, sinker}) {
    int helper_status = 0;
    if (helper > 0 && (waitpid(helper, &helper_status, 0) != helper ||
                       !WIFEXITED(helper_status) || WEXITSTATUS(helper_status) != 0)) {
      // A feeder whose reader stopped early is not a fault of the measure.
      if (helper == sinker) return 2;
    }
  }
  std::FILE* report = std::fopen(report_path, "w");
  if (report == nullptr) return 2;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::fprintf(report, "%.6f %ld %ld %.6f\n", cpu, usage.ru_maxrss, usage.ru_minflt, wall.count());
  if (std::fclose(report) != 0) return 2;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
