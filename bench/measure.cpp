// Runs a command and reports what the kernel counted for it and the
// processes it waited for:
//
//   measure REPORT COMMAND [ARG...]
//
// writes "<user + system CPU seconds> <peak resident KiB> <minor faults>" to
// the file REPORT and exits with the command's status. The benchmark starts
// commands through it because a process forked from the benchmark's Python
// interpreter inherits the interpreter's resident size in its peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPORT COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 2;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::fprintf(report, "%.6f %ld %ld\n", cpu, usage.ru_maxrss, usage.ru_minflt);
  if (std::fclose(report) != 0) return 2;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
