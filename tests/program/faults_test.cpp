// Fault tests of rasterfilter (and cavrelo where it reads files): page files
// that cannot be written, a printer that goes away, SIGTERM at each point of a job,
// truncated, oversized and garbage input files, and jobs running in parallel.
// Every fault must end in a defined status, never in a signal death (except
// SIGTERM before the first page, which keeps its default effect), and leave no
// page file or temporary raster file behind.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace {

constexpr std::size_t kTerminateZeros = 5768;

// --- Launching the filter with a fault ----------------------------------------

struct Launch {
  std::vector<std::string> argv;               // argv[0] is the program path
  std::map<std::string, std::string> env;      // nothing else is inherited but PATH
  std::optional<rlim_t> fileSizeLimit;         // RLIMIT_FSIZE
  bool ignoreFileSizeSignal = true;            // SIGXFSZ ignored (else its default action)
  std::vector<int> takenPageFiles;             // page file numbers made to exist already
  bool outputWithoutReader = false;                    // standard output a pipe nobody reads
  std::optional<std::string> outputPath;               // standard output on this file instead
  std::optional<std::string> privateTmp;               // the program's /tmp (a mount namespace)
  std::vector<std::string> readOnlyMounts;             // paths made read-only in that namespace
};

// Status of a child that could not set up its private /tmp.
constexpr int kNoNamespace = 125;

struct Outcome {
  int status = -1;  // exit status, -1 when killed
  int signal = 0;   // terminating signal
  std::string out;
  std::string err;
  pid_t pid = 0;
};

std::string PageFilePath(pid_t pid, int number) {
  return "/tmp/ec_tmppage_" + std::to_string(pid) + "_" + std::to_string(number);
}

// Page files of process pid still in /tmp.
std::vector<std::string> LeftoverPageFiles(pid_t pid) {
  std::vector<std::string> left;
  const std::string prefix = "ec_tmppage_" + std::to_string(pid) + "_";
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) left.push_back(entry.path().string());
  }
  return left;
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().string());
  return names;
}

// In a child before exec: gives the process a /tmp of its own through a mount
// namespace, so that the filter's fixed paths there (the debug log, the page
// files) never touch those of other runs on the machine. A user who is not
// root gets a user namespace that maps the user to itself: the program keeps
// the user's own rights. Then the given paths are made read-only. A checkout
// that itself lies under /tmp stays reachable: *pOldTmp is left open on the
// machine's own /tmp, for RebaseUnderOldTmp.
bool EnterPrivateTmp(const std::string& privateTmp, const std::vector<std::string>& readOnly, int* pOldTmp) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto put = [](const char* path, const std::string& text) {
      const int fd = open(path, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return false;
    }
  } else if (unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  *pOldTmp = open("/tmp", O_PATH | O_DIRECTORY);
  if (*pOldTmp < 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(privateTmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) {
    return false;
  }
  for (const std::string& path : readOnly) {
    struct statvfs vfs {};
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 || statvfs(path.c_str(), &vfs) != 0) {
      return false;
    }
    // A remount must keep the flags a user namespace has locked.
    unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
    if (vfs.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (vfs.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (vfs.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (mount(nullptr, path.c_str(), nullptr, flags, nullptr) != 0) return false;
  }
  return true;
}

// A path under the machine's /tmp (the program, its model files, its input),
// hidden in the child by the private /tmp, reached through the descriptor
// left open on the old /tmp instead.
std::string RebaseUnderOldTmp(const std::string& text, int oldTmp) {
  const std::size_t at = text.find("/tmp/");
  if (at == std::string::npos || (at > 0 && text[at - 1] != '=')) return text;
  return text.substr(0, at) + "/proc/self/fd/" + std::to_string(oldTmp) + text.substr(at + 4);
}

// Runs the program with the launch's faults and collects what it wrote.
Outcome RunWithFaults(const Launch& launch) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // A printer gone from the start: standard output is a pipe without a reader.
  if (launch.outputWithoutReader || launch.outputPath) {
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  std::vector<std::string> envStrings;
  if (const char* path = std::getenv("PATH")) envStrings.push_back(std::string("PATH=") + path);
  for (const auto& [k, v] : launch.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  std::vector<std::string> args = ExecCommand(launch.argv);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (launch.privateTmp) {
      int oldTmp = -1;
      if (!EnterPrivateTmp(*launch.privateTmp, launch.readOnlyMounts, &oldTmp)) _exit(kNoNamespace);
      for (std::string& arg : args) arg = RebaseUnderOldTmp(arg, oldTmp);
      for (std::string& entry : envStrings) entry = RebaseUnderOldTmp(entry, oldTmp);
      for (std::size_t i = 0; i < args.size(); ++i) argv[i] = args[i].data();
      for (std::size_t i = 0; i < envStrings.size(); ++i) envp[i] = envStrings[i].data();
    }
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(launch.outputPath ? open(launch.outputPath->c_str(), O_WRONLY) : outPipe[1], 1);
    dup2(errPipe[1], 2);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.fileSizeLimit) {
      // Ignored, writes past the limit fail with EFBIG instead of raising SIGXFSZ.
      signal(SIGXFSZ, launch.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
      const rlimit limit{*launch.fileSizeLimit, *launch.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const int number : launch.takenPageFiles) {
      char name[300];
      std::snprintf(name, sizeof name, "/tmp/ec_tmppage_%d_%d", static_cast<int>(getpid()), number);
      if (symlink("/nonexistent/ec_target", name) != 0) _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);

  Outcome result;
  result.pid = pid;
  int outFd = outPipe[0], errFd = errPipe[0];
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    std::vector<pollfd> fds;
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) <= 0) continue;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      const ssize_t n = read(p.fd, buf, sizeof buf);
      std::string& target = p.fd == outFd ? result.out : result.err;
      if (n > 0) target.append(buf, static_cast<std::size_t>(n));
      if (n <= 0) {
        close(p.fd);
        (p.fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

// --- A small model and its pages --------------------------------------------

// A printers root holding the sample model's paper files, a resource file with
// the given overrides and a paperinf file with a small A4 raster.
class SmallModel {
 public:
  SmallModel(int width, int height, const std::map<std::string, std::string>& settings = {}) {
    for (const char* name : {"ImagingArea", "PaperDimension"}) {
      dir_.Write(std::string("root/LX6000/inf/") + name,
                 *ReadFileBytes(std::string(MODELS_DIR) + "/LX6000/inf/" + name));
    }
    paperInf_ = dir_.Write("paperinf", "LX6000 paperinf 600dpi RGB\nA4: " + std::to_string(width) +
                                           " " + std::to_string(height) + "\n");
    WriteRc(settings);
    std::filesystem::create_directories(TmpDir());
  }
  void WriteRc(const std::map<std::string, std::string>& settings) {
    std::string rc = *ReadFileBytes(std::string(MODELS_DIR) + "/LX6000/inf/zvLX6000rc");
    for (const auto& [key, value] : settings) rc += key + "=" + value + "\n";  // later entries win
    rc_ = dir_.Write("zvLX6000rc", rc);
  }
  std::string Root() const { return dir_.path() + "/root"; }
  std::string TmpDir() const { return dir_.path() + "/tmpdir"; }
  const std::string& Rc() const { return rc_; }
  const std::string& PaperInf() const { return paperInf_; }
  std::string Write(const std::string& name, const std::string& contents) const {
    return dir_.Write(name, contents);
  }

  // The filter on input file `input`, with TMPDIR pointing at a private directory.
  Launch FilterOn(const std::string& input) const {
    Launch launch;
    launch.argv = {RasterfilterPath(), "-pi", paperInf_, "-rc", rc_, input};
    launch.env = {{"OSTREL_PRINTERS_DIR", Root()}, {"TMPDIR", TmpDir()}};
    return launch;
  }
  // The filter reading its pages from standard input.
  ProgramRun FilterOnInput() const {
    return {.argv = {RasterfilterPath(), "-pi", paperInf_, "-rc", rc_},
            .env = {{"OSTREL_PRINTERS_DIR", Root()}, {"TMPDIR", TmpDir()}}};
  }

 private:
  TempDir dir_;
  std::string rc_;
  std::string paperInf_;
};

std::string PpmPage(int width, int height, const std::string& pixels) {
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels;
}

std::string NoisePixels(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::string pixels(static_cast<std::size_t>(width) * height * 3, '\0');
  for (auto& c : pixels) c = static_cast<char>(rng() & 0xFF);
  return pixels;
}

std::string WhitePixels(int width, int height) {
  return std::string(static_cast<std::size_t>(width) * height * 3, '\xFF');
}

// Asserts that the filter run pid left nothing temporary behind.
void ExpectNoLeftovers(int pid, const SmallModel& model) {
  EXPECT_EQ(LeftoverPageFiles(pid), std::vector<std::string>{});
  EXPECT_EQ(DirEntries(model.TmpDir()), std::vector<std::string>{});
}
void ExpectNoLeftovers(const Outcome& run, const SmallModel& model) { ExpectNoLeftovers(run.pid, model); }

// --- Page files and the temporary raster file cannot be written ------------

// A full /tmp, as the file size limit shows it: page 1 (white, a few bytes
// of line data) fits, page 2 (noise, over 6 KB) cannot be written. Page 2
// must not reach the printer in part; the job ends with its trailer, and
// fails, so that the spooler tries it again.
TEST(Faults, PageFileWriteFailsOnFullDisk) {
  constexpr int kWidth = 64, kHeight = 32;
  SmallModel model(kWidth, kHeight);
  const std::string page1 = PpmPage(kWidth, kHeight, WhitePixels(kWidth, kHeight));
  const std::string page2 = PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 1));
  const Outcome reference = RunWithFaults(model.FilterOn(model.Write("one.ppm", page1)));
  ASSERT_EQ(reference.status, 0) << reference.err;

  // Whether the spooler started the filter with SIGXFSZ ignored or not: the
  // signal must not kill it with its page file left behind.
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ at its default action");
    Launch launch = model.FilterOn(model.Write("two.ppm", page1 + page2));
    launch.fileSizeLimit = 4096;
    launch.ignoreFileSizeSignal = ignored;
    const Outcome run = RunWithFaults(launch);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "ERROR: Writing the page to its page file failed!\n");
    EXPECT_EQ(run.out, reference.out) << FirstDifference(reference.out, run.out);
    ExpectNoLeftovers(run, model);
  }
}

// The same limit on the temporary raster file of uncollated copies: every
// page is printed once, and the job ends normally with its trailer.
TEST(Faults, TempRasterFileWriteFailsOnFullDisk) {
  constexpr int kWidth = 64, kHeight = 32;
  SmallModel model(kWidth, kHeight, {{"Copies", "3"}, {"Collate", "OFF"}});
  const std::string page = PpmPage(kWidth, kHeight, WhitePixels(kWidth, kHeight));
  SmallModel once(kWidth, kHeight);
  const Outcome reference = RunWithFaults(once.FilterOn(once.Write("one.ppm", page + page)));
  ASSERT_EQ(reference.status, 0) << reference.err;

  Launch launch = model.FilterOn(model.Write("two.ppm", page + page));
  launch.fileSizeLimit = 4096;
  const Outcome run = RunWithFaults(launch);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("ERROR: Writing raster data to temporary file failed,just ONE copy will be "
                         "printed!\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, reference.out) << FirstDifference(reference.out, run.out);
  ExpectNoLeftovers(run, model);
}

// A page file name that already exists (here a symbolic link planted before
// the filter starts) is neither reused nor followed: the job ends with the
// pages before it and its trailer.
TEST(Faults, PageFileNameTakenEndsJobCleanly) {
  constexpr int kWidth = 16, kHeight = 8;
  SmallModel model(kWidth, kHeight);
  const std::string page1 = PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 2));
  const std::string page2 = PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 3));
  const Outcome reference = RunWithFaults(model.FilterOn(model.Write("one.ppm", page1)));
  ASSERT_EQ(reference.status, 0) << reference.err;

  Launch launch = model.FilterOn(model.Write("two.ppm", page1 + page2));
  launch.takenPageFiles = {2};
  const Outcome run = RunWithFaults(launch);
  const std::string planted = PageFilePath(run.pid, 2);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.find("INFO: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("ERROR: Initializing the printer for new page failed.\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, reference.out) << FirstDifference(reference.out, run.out);
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/ec_target"));
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  std::filesystem::remove(planted);
  ExpectNoLeftovers(run, model);
}

// A copy that cannot be read back from the temporary raster file is lost: the
// job ends with the pages before it and its trailer, and fails. The filter is
// held inside the first copy of page 2 by a printer that takes no more data
// (two copies of page 1 fill the pipe), while the file is cut short.
TEST(Faults, TempRasterFileReadBackFailsEndsJobAsFailed) {
  constexpr int kWidth = 160, kHeight = 100;  // one copy of noise: about 50 KB of output
  SmallModel model(kWidth, kHeight, {{"Copies", "2"}, {"Collate", "OFF"}, {"ZVMonoColor", "FullColor"}});
  const std::string page1 = PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 30));
  const std::string page2 = PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 31));
  SmallModel once(kWidth, kHeight, {{"ZVMonoColor", "FullColor"}});
  const Outcome reference = RunWithFaults(once.FilterOn(once.Write("ref.ppm", page1 + page1 + page2)));
  ASSERT_EQ(reference.status, 0) << reference.err;

  RunningProgram program(model.FilterOnInput(), RunningProgram::Output::kHeld);
  {
    // The printer's pipe takes 64 KiB, whatever the system's default.
    const int out = open(("/proc/" + std::to_string(program.pid()) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_EQ(fcntl(out, F_SETPIPE_SZ, 65536), 65536);
    close(out);
  }
  ASSERT_TRUE(program.Write(page1 + page2));
  ASSERT_TRUE(program.WaitUntilBlockedWritingOutput());
  const std::vector<std::string> files = DirEntries(model.TmpDir());
  ASSERT_EQ(files.size(), 1u) << "the filter did not stop between the copies of page 2";
  ASSERT_EQ(std::filesystem::file_size(files[0]), static_cast<std::uintmax_t>(kWidth) * kHeight * 3);
  ASSERT_EQ(truncate(files[0].c_str(), 0), 0);
  const int pid = program.pid();
  const ProgramResult result = program.Finish();
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ERROR: Reading raster data from temporary file failed!\n");
  EXPECT_EQ(result.out, reference.out) << FirstDifference(reference.out, result.out);
  EXPECT_EQ(LeftoverPageFiles(pid), std::vector<std::string>{});
  EXPECT_EQ(DirEntries(model.TmpDir()), std::vector<std::string>{});
}

// --- The debug log cannot be used ----------------------------------------------

// What a path is: its type and contents, or a link's target.
std::string Describe(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) return "directory of " + std::to_string(DirEntries(path).size()) + " entries";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string("file of mode ") + mode + ": " + ReadFileBytes(path).value_or("(unreadable)");
}

constexpr const char* kLogName = "zv_lprng_debuglog.txt";

// Each run gets a /tmp of its own (see EnterPrivateTmp), so the log's fixed
// name can be broken without touching the one other runs on the machine use.
// The printer is gone (a full device, or a pipe nobody reads), so the filter
// logs a write error, and the log cannot take it. The job still ends cleanly.
TEST(Faults, DebugLogThatCannotBeUsedStillEndsTheJobCleanly) {
  constexpr int kWidth = 16, kHeight = 8;
  SmallModel model(kWidth, kHeight, {{"Copies", "2"}, {"Collate", "OFF"}});
  std::string input;
  for (unsigned i = 0; i < 3; ++i) input += PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 40 + i));
  const std::string pages = model.Write("pages.ppm", input);
  enum class Log { kDanglingLink, kDirectory, kReadOnlyFile, kFileOverSizeLimit };
  struct Case {
    const char* pszName;
    Log log;
    const char* pszError;  // "open" or "write"
  };
  const Case cases[] = {
      {"a dangling symbolic link", Log::kDanglingLink, "open"},
      {"a directory", Log::kDirectory, "open"},
      {"a file the filter cannot write", Log::kReadOnlyFile, "open"},
      {"a file past the file size limit", Log::kFileOverSizeLimit, "write"},
  };
  for (const Case& c : cases) {
    for (const bool fullDevice : {true, false}) {
      SCOPED_TRACE(std::string("log name is ") + c.pszName + ", standard output " +
                   (fullDevice ? "/dev/full" : "a pipe without a reader"));
      TempDir tmp;
      const std::string log = tmp.path() + "/" + kLogName;
      Launch launch = model.FilterOn(pages);
      launch.privateTmp = tmp.path();
      if (fullDevice) {
        launch.outputPath = "/dev/full";
      } else {
        launch.outputWithoutReader = true;
      }
      switch (c.log) {
        case Log::kDanglingLink:
          ASSERT_EQ(symlink((tmp.path() + "/no/such/target").c_str(), log.c_str()), 0);
          break;
        case Log::kDirectory:
          ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
          break;
        case Log::kReadOnlyFile:
          // Read-only for its owner, and mounted read-only, which holds for root too.
          tmp.Write(kLogName, "old entries\n");
          ASSERT_EQ(chmod(log.c_str(), 0400), 0);
          launch.readOnlyMounts = {std::string("/tmp/") + kLogName};
          break;
        case Log::kFileOverSizeLimit:
          tmp.Write(kLogName, std::string(8192, 'x'));
          launch.fileSizeLimit = 4096;
          break;
      }
      const std::string before = Describe(log);
      const Outcome run = RunWithFaults(launch);
      if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace for a private /tmp";
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, std::string("\n!!! log file ") + c.pszError +
                             " error.!!! [/tmp/zv_lprng_debuglog.txt]\n"
                             "ERROR: Writing the job to the printer failed!\n");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(DirEntries(tmp.path()), std::vector<std::string>{log}) << "page files left behind";
      EXPECT_EQ(DirEntries(model.TmpDir()), std::vector<std::string>{});
      EXPECT_EQ(Describe(log), before);
    }
  }
}

// With a working log, a printer that went away leaves its one entry there.
TEST(Faults, WorkingDebugLogGetsTheWriteErrorEntry) {
  constexpr int kWidth = 16, kHeight = 8;
  SmallModel model(kWidth, kHeight, {{"Copies", "2"}, {"Collate", "OFF"}});
  std::string input;
  for (unsigned i = 0; i < 3; ++i) input += PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 40 + i));
  TempDir tmp;
  Launch launch = model.FilterOn(model.Write("pages.ppm", input));
  launch.privateTmp = tmp.path();
  launch.outputWithoutReader = true;
  const Outcome run = RunWithFaults(launch);
  if (run.status == kNoNamespace) GTEST_SKIP() << "no mount namespace for a private /tmp";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ERROR: Writing the job to the printer failed!\n");
  const std::string log = tmp.path() + "/" + kLogName;
  EXPECT_EQ(Describe(log), "file of mode 0600: Write error\xC2\xA5n");
  EXPECT_EQ(DirEntries(tmp.path()), std::vector<std::string>{log});
  EXPECT_EQ(DirEntries(model.TmpDir()), std::vector<std::string>{});
}

// --- The printer goes away ----------------------------------------------------

// The printer goes away before the first byte, between two pages, or while
// the filter waits for it to take a page: the filter notices at the end of
// that page copy and ends by itself, with its input still open and no more
// page given, with status 1 and a message, and removes its page files and
// temporary raster file.
TEST(Faults, PrinterGoneEndsAtThatPageWithoutLeftovers) {
  constexpr int kWidth = 200, kHeight = 200;  // one copy of noise: about 120 KB of output
  SmallModel model(kWidth, kHeight, {{"Copies", "2"}, {"Collate", "OFF"}});
  std::vector<std::string> pages;
  for (unsigned i = 0; i < 4; ++i) pages.push_back(PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 10 + i)));
  const auto expectEndedForPrinterGone = [&](RunningProgram& program) {
    const int pid = program.pid();
    ASSERT_TRUE(program.WaitForExit());
    const ProgramResult run = program.Finish();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("ERROR: Writing the job to the printer failed!"), std::string::npos) << run.err;
    ExpectNoLeftovers(pid, model);
  };
  // Between pages: the pages before are read out whole, then the reader closes.
  for (const std::size_t pagesRead : {0u, 1u, 3u}) {
    SCOPED_TRACE("reader gone after " + std::to_string(pagesRead) + " pages");
    RunningProgram program(model.FilterOnInput());
    for (std::size_t i = 0; i < pagesRead; ++i) ASSERT_TRUE(program.Write(pages[i]));
    if (pagesRead > 0) {
      ASSERT_TRUE(program.WaitUntilInputTaken());
    }
    program.CloseOutput();
    ASSERT_TRUE(program.Write(pages[pagesRead]));
    expectEndedForPrinterGone(program);
  }
  {
    // Inside a write: the two copies of page 1 do not fit the pipe.
    SCOPED_TRACE("reader gone while the filter waits for it");
    RunningProgram program(model.FilterOnInput(), RunningProgram::Output::kHeld);
    ASSERT_TRUE(program.Write(pages[0]));
    ASSERT_TRUE(program.WaitUntilBlockedWritingOutput());
    program.CloseOutput();
    expectEndedForPrinterGone(program);
  }
}

// --- SIGTERM at each point of a job -------------------------------------------

// Splits a complete job into its PJL header, its page files' contents (the
// first one starting with "RaS2") and its trailer, walking the line records.
struct JobParts {
  std::string header;
  std::vector<std::string> pageFiles;
  std::string trailer;
};

std::optional<JobParts> SplitJob(const std::string& job, int width, int height, int bytesPerPixel) {
  JobParts parts;
  const std::size_t sync = job.find("RaS2");
  if (sync == std::string::npos) return std::nullopt;
  parts.header = job.substr(0, sync);
  std::size_t at = sync + 4;
  std::size_t pageStart = sync;
  while (at + 1796 <= job.size() && job.compare(at, 9, "PwgRaster") == 0) {
    at += 1796;
    for (int lines = 0; lines < height;) {
      if (at >= job.size()) return std::nullopt;
      lines += static_cast<std::uint8_t>(job[at++]) + 1;
      for (int pixels = 0; pixels < width;) {
        if (at >= job.size()) return std::nullopt;
        const auto run = static_cast<std::uint8_t>(job[at++]);
        const int n = run < 0x80 ? run + 1 : 257 - run;
        at += static_cast<std::size_t>(run < 0x80 ? bytesPerPixel : n * bytesPerPixel);
        pixels += n;
      }
    }
    parts.pageFiles.push_back(job.substr(pageStart, at - pageStart));
    pageStart = at;
  }
  parts.trailer = job.substr(at);
  return parts;
}

// What a run ended by SIGTERM inside page copy `complete` + 1 writes: the
// header, the page files completed before it except the last, the zero
// bytes, the last completed page file (held back until the page being read
// was whole) and the trailer. The interrupted copy is never written.
std::string TerminatedJob(const JobParts& parts, std::size_t complete) {
  std::string job = parts.header;
  for (std::size_t m = 0; m + 1 < complete; ++m) job += parts.pageFiles[m];
  job += std::string(kTerminateZeros, '\0');
  if (complete > 0) job += parts.pageFiles[complete - 1];
  return job + parts.trailer;
}

// What SIGTERM does at a point of the job (see the job driver):
enum class TermAnswer {
  kKills,       // before the first page copy starts: its default action
  kTerminates,  // while a page copy waits for its raster: zero bytes, the end of the job
  kIsIgnored,   // between page copies, and after the last: the job goes on
};

struct TermPoint {
  std::string name;
  std::size_t fed;                 // input bytes the filter has taken when the signal comes
  TermAnswer answer;
  std::size_t completePageFiles;   // page copies finished by then
};

// The filter is fed through a pipe up to each point of the job's structure,
// waits there for more input, and gets SIGTERM. Killed or terminated, it ends
// by itself with its input still open; ignoring the signal, it takes the rest
// of the job and prints all of it.
TEST(Faults, SigtermAtEachPointOfTheJobEndsItCleanly) {
  constexpr int kWidth = 300, kHeight = 300, kPages = 4;
  SmallModel model(kWidth, kHeight, {{"Copies", "2"}, {"Collate", "OFF"}, {"ZVMonoColor", "FullColor"}});
  std::string input;
  for (unsigned i = 0; i < kPages; ++i) input += PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 20 + i));
  const Outcome full = RunWithFaults(model.FilterOn(model.Write("pages.ppm", input)));
  ASSERT_EQ(full.status, 0) << full.err;
  const auto parts = SplitJob(full.out, kWidth, kHeight, 3);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->pageFiles.size(), 2u * kPages);

  // A page's raster is read in bands of whole rows, 256 KiB at most: two
  // bands of this page, the second one 9 rows.
  const std::size_t headerSize = PpmPage(kWidth, kHeight, "").size();
  const std::size_t pageSize = input.size() / kPages;
  const std::size_t bandSize = (256 * 1024) / (kWidth * 3) * (kWidth * 3);
  ASSERT_LT(bandSize, pageSize - headerSize);
  std::vector<TermPoint> points;
  for (std::size_t page = 0; page < kPages; ++page) {
    const std::string name = "page " + std::to_string(page + 1) + ": ";
    const std::size_t start = page * pageSize;
    const std::size_t done = 2 * page;
    const TermAnswer beforeCopy = page == 0 ? TermAnswer::kKills : TermAnswer::kIsIgnored;
    points.push_back({name + "before it", start, beforeCopy, done});
    points.push_back({name + "inside its header", start + 7, beforeCopy, done});
    points.push_back({name + "after its header", start + headerSize, TermAnswer::kTerminates, done});
    points.push_back({name + "inside its first band", start + headerSize + 1000, TermAnswer::kTerminates, done});
    points.push_back({name + "after its first band", start + headerSize + bandSize, TermAnswer::kTerminates, done});
    points.push_back({name + "inside its last band", start + headerSize + bandSize + 1000, TermAnswer::kTerminates,
                      done});
  }
  points.push_back({"after the last page", input.size(), TermAnswer::kIsIgnored, 2u * kPages});

  for (const TermPoint& point : points) {
    SCOPED_TRACE(point.name + " (" + std::to_string(point.fed) + " bytes fed)");
    RunningProgram program(model.FilterOnInput());
    const int pid = program.pid();
    ASSERT_TRUE(program.Write(input.substr(0, point.fed)));
    ASSERT_TRUE(program.WaitUntilInputTaken());
    program.Signal(SIGTERM);
    if (point.answer == TermAnswer::kIsIgnored) {
      ASSERT_TRUE(program.Write(input.substr(point.fed)));
    } else {
      ASSERT_TRUE(program.WaitForExit());
    }
    const ProgramResult run = program.Finish();
    switch (point.answer) {
      case TermAnswer::kKills:
        EXPECT_EQ(run.signal, SIGTERM);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        break;
      case TermAnswer::kTerminates: {
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const std::string expected = TerminatedJob(*parts, point.completePageFiles);
        EXPECT_TRUE(run.out == expected) << FirstDifference(expected, run.out);
        break;
      }
      case TermAnswer::kIsIgnored:
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, full.err);
        EXPECT_TRUE(run.out == full.out) << FirstDifference(full.out, run.out);
        break;
    }
    ExpectNoLeftovers(pid, model);
  }
}

// --- Truncated, oversized and garbage files ----------------------------------------

std::string Garbage(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

std::string Truncated(const std::string& text) { return text.substr(0, text.size() / 2 + 3); }

std::string Oversized(const std::string& text) {
  std::string big(200000, 'x');  // one line far beyond the line buffer
  big += '\n';
  while (big.size() < 4u << 20) big += text;
  return big;
}

// Which file of a job is broken, and how.
struct BadFile {
  const char* pszKind;     // paperinf, ImagingArea, PaperDimension, rc, ppm, func
  const char* pszVariant;  // empty, truncated, oversized, garbage
};

class BadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, GiveDefinedStatusNeverSignalDeath) {
  constexpr int kWidth = 8, kHeight = 4;
  const BadFile bad = GetParam();
  SmallModel model(kWidth, kHeight);
  const std::string kind = bad.pszKind;
  const std::string variant = bad.pszVariant;
  std::string good;
  std::string path;
  if (kind == "paperinf") {
    good = *ReadFileBytes(model.PaperInf());
    path = model.PaperInf();
  } else if (kind == "rc") {
    good = *ReadFileBytes(model.Rc());
    path = model.Rc();
  } else if (kind == "ppm") {
    good = PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 5)) +
           PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 6));
    path = model.Write("pages.ppm", good);
  } else {
    path = model.Root() + "/LX6000/inf/" + kind;
    good = *ReadFileBytes(path);
  }
  std::string contents;
  if (variant == "empty") contents = "";
  if (variant == "truncated") contents = Truncated(good);
  if (variant == "oversized") contents = Oversized(good);
  if (variant == "garbage") contents = Garbage(good.size() * 3 + 100, 7);
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::fclose(file);
  }
  const std::string input =
      kind == "ppm" ? path : model.Write("pages.ppm", PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 5)));
  const Outcome run = RunWithFaults(model.FilterOn(input));
  EXPECT_EQ(run.signal, 0) << run.err;
  // 0 job printed, 1 no pages or file unreadable, 4 rc without a section
  // header, 5 rc invalid, 6/7 paperinf, 13/14 malformed paper line (silent by design).
  EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 4 || run.status == 5 || run.status == 6 ||
              run.status == 7 || run.status == 13 || run.status == 14)
      << "status " << run.status << "\n" << run.err;
  if (run.status != 0 && run.status != 13 && run.status != 14) {
    EXPECT_TRUE(run.err.find("Error: ") != std::string::npos || run.err.find("ERROR: ") != std::string::npos)
        << run.err;
  }
  if (run.status != 0) {
    EXPECT_EQ(run.out, "");
  }
  ExpectNoLeftovers(run, model);
}

std::vector<BadFile> AllBadFiles() {
  std::vector<BadFile> cases;
  for (const char* kind : {"paperinf", "ImagingArea", "PaperDimension", "rc", "ppm"}) {
    for (const char* variant : {"empty", "truncated", "oversized", "garbage"}) cases.push_back({kind, variant});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, BadFiles, ::testing::ValuesIn(AllBadFiles()),
                         [](const ::testing::TestParamInfo<BadFile>& info) {
                           return std::string(info.param.pszKind) + "_" + info.param.pszVariant;
                         });

#ifdef CAVRELO_PATH
// The settings tool on a broken function list or resource file, once listing
// and once changing settings: a defined status with a message, and a resource
// file either rewritten or left exactly as it was, with no backup left.
class ToolBadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(ToolBadFiles, GiveDefinedStatusNeverSignalDeath) {
  const BadFile bad = GetParam();
  TempDir dir;
  const std::string inf = "root/LX6000/inf/";
  const std::string func = *ReadFileBytes(std::string(MODELS_DIR) + "/LX6000/inf/zvLX6000func");
  const std::string rc = *ReadFileBytes(std::string(MODELS_DIR) + "/LX6000/inf/zvLX6000rc");
  const std::string& good = std::string(bad.pszKind) == "func" ? func : rc;
  const std::string variant = bad.pszVariant;
  std::string contents;
  if (variant == "truncated") contents = Truncated(good);
  if (variant == "oversized") contents = Oversized(good);
  if (variant == "garbage") contents = Garbage(good.size() * 3 + 100, 8);
  const bool funcBroken = std::string(bad.pszKind) == "func";
  dir.Write(inf + "zvLX6000func", funcBroken ? contents : func);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"-copies", "3", "-md", "Thin"}}) {
    const std::string rcPath = dir.Write(inf + "zvLX6000rc", funcBroken ? rc : contents);
    const std::string before = *ReadFileBytes(rcPath);
    Launch launch;
    launch.argv = {CavreloPath()};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.env = {{"OSTREL_PRINTERS_DIR", dir.path() + "/root"}};
    // The model comes from the invocation name.
    const std::string link = dir.path() + "/cavrelo_LX6000";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(CavreloPath(), link);
    launch.argv[0] = link;
    const Outcome run = RunWithFaults(launch);
    SCOPED_TRACE(arguments.empty() ? "listing" : "changing settings");
    EXPECT_EQ(run.signal, 0) << run.err;
    // 4: a resource file without a section header is not rewritten.
    EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2 || run.status == 4 ||
                run.status == 5 || run.status == 11 || run.status == 12)
        << "status " << run.status << "\n" << run.err;
    if (run.status != 0) {
      EXPECT_NE(run.err.find("Error: "), std::string::npos) << run.err;
    }
    const std::string after = *ReadFileBytes(rcPath);
    if (run.status != 0 || arguments.empty()) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_NE(after.find("Copies=3\n"), std::string::npos) << after;
    }
    EXPECT_FALSE(std::filesystem::exists(rcPath + ".old"));
  }
}

std::vector<BadFile> ToolBadFileCases() {
  std::vector<BadFile> cases;
  for (const char* kind : {"func", "rc"}) {
    for (const char* variant : {"empty", "truncated", "oversized", "garbage"}) cases.push_back({kind, variant});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, ToolBadFiles, ::testing::ValuesIn(ToolBadFileCases()),
                         [](const ::testing::TestParamInfo<BadFile>& info) {
                           return std::string(info.param.pszKind) + "_" + info.param.pszVariant;
                         });
#endif  // CAVRELO_PATH

// --- Jobs in parallel -----------------------------------------------------------

// Eight filters at once on the same model and the same temporary directory,
// each making many uncollated copies (so many temporary raster files are
// created within the same microseconds): every output equals the serial one.
TEST(Faults, ParallelJobsMatchSerialOutput) {
  constexpr int kWidth = 4, kHeight = 2;
  SmallModel model(kWidth, kHeight, {{"Copies", "3"}, {"Collate", "OFF"}});
  std::string input;
  for (unsigned i = 0; i < 60; ++i) input += PpmPage(kWidth, kHeight, NoisePixels(kWidth, kHeight, 100 + i));
  const std::string path = model.Write("pages.ppm", input);
  const Outcome serial = RunWithFaults(model.FilterOn(path));
  ASSERT_EQ(serial.status, 0) << serial.err;

  constexpr int kJobs = 8;
  std::vector<pid_t> pids;
  std::vector<std::string> outPaths;
  TempDir outputs;
  std::vector<std::string> command =
      ExecCommand({RasterfilterPath(), "-pi", model.PaperInf(), "-rc", model.Rc(), path});
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (int j = 0; j < kJobs; ++j) {
    outPaths.push_back(outputs.path() + "/out" + std::to_string(j));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int out = open(outPaths.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open((outPaths.back() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      const std::string root = "OSTREL_PRINTERS_DIR=" + model.Root();
      const std::string tmp = "TMPDIR=" + model.TmpDir();
      const char* envp[] = {root.c_str(), tmp.c_str(), nullptr};
      execve(argv[0], argv.data(), const_cast<char**>(envp));
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (int j = 0; j < kJobs; ++j) {
    int wstatus = 0;
    waitpid(pids[j], &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << *ReadFileBytes(outPaths[j] + ".err");
    const std::string out = *ReadFileBytes(outPaths[j]);
    EXPECT_EQ(out, serial.out) << "job " << j << ": " << FirstDifference(serial.out, out);
    EXPECT_EQ(*ReadFileBytes(outPaths[j] + ".err"), serial.err);
    EXPECT_EQ(LeftoverPageFiles(pids[j]), std::vector<std::string>{});
  }
  EXPECT_EQ(DirEntries(model.TmpDir()), std::vector<std::string>{});
}

}  // namespace
