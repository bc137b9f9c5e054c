// Resource file rewrite of the settings tool: the text, and that no failure of
// any file-system call loses the settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "rc_writer.h"
#include "run_program.h"

namespace {

// The file of the table as initialised, named "X", line by line.
constexpr const char* kInitialFile =
    "[X]\n"
    "MediaType=Plain\n"
    "PageSize=A4\n"
    "InputSlot=AutoSelect\n"
    "ZVResolution=Fine\n"
    "Copies=1\n"
    "Collate=OFF\n"
    "ZVReverse=OFF\n"
    "ZVMonoColor=Auto\n"
    "ZVColorMatching=Auto\n"
    "ZVGray=OFF\n"
    "ZVEnhanceBlkPrt=OFF\n"
    "TonerSaveMode=OFF\n"
    "ZVImproveOutput=OFF\n"
    "Brightness=0\n"
    "Contrast=0\n"
    "RedKey=0\n"
    "GreenKey=0\n"
    "BlueKey=0\n"
    "Saturation=0\n"
    "ZVDuplex=None\n"
    "ZVSkipBlank=OFF\n"
    "Language=us\n";

RcInfo NamedTable(const char* pszName) {
  RcInfo table = kInitialRcInfo;
  std::snprintf(table.szPrinterName, sizeof table.szPrinterName, "%s", pszName);
  return table;
}

TEST(SettoolRcWriter, FormatsOneLinePerRowInTableOrder) {
  RcInfo table = NamedTable("X");
  EXPECT_EQ(FormatRcFile(table), kInitialFile);

  table.pParams[kRowBrightness].nValue = -20;
  table.pParams[kRowCopies].nValue = 999;
  table.pParams[kRowLanguage].nIndex = 1;
  table.pParams[kRowPageSize].nIndex = 24;
  std::string expected = kInitialFile;
  for (const auto& [from, to] : {std::pair{"Brightness=0", "Brightness=-20"},
                                 {"Copies=1", "Copies=999"},
                                 {"Language=us", "Language=canada"},
                                 {"PageSize=A4", "PageSize=IndianLegal"}}) {
    expected.replace(expected.find(from), std::string(from).size(), to);
  }
  EXPECT_EQ(FormatRcFile(table), expected);
}

// File operations that fail at one chosen call, or write in small pieces and
// get interrupted, and otherwise do the real thing.
enum class Fault {
  kNone,
  kRenameToBackup,
  kCreate,
  kWrite,
  kFchmod,
  kFsync,
  kClose,
  kRenameIntoPlace,
  kLink,
};

class FaultyOps : public FileOps {
 public:
  explicit FaultyOps(Fault fault) : fault_(fault) {}

  int Rename(const char* pszFrom, const char* pszTo) override {
    ++renames_;
    if (renames_ == 2 && onRenameIntoPlace) onRenameIntoPlace();
    if ((fault_ == Fault::kRenameToBackup && renames_ == 1) ||
        (fault_ == Fault::kRenameIntoPlace && renames_ == 2)) {
      return Fail(EACCES);
    }
    return FileOps::Rename(pszFrom, pszTo);
  }
  int Create(const char* pszPath, mode_t mode) override {
    return fault_ == Fault::kCreate ? Fail(EACCES) : FileOps::Create(pszPath, mode);
  }
  ssize_t Write(int fd, const void* pData, std::size_t nSize) override {
    // Every other call is interrupted; the others write at most 7 bytes.
    if (++writes_ % 2 == 1) return Fail(EINTR);
    if (fault_ == Fault::kWrite && writes_ > 6) return Fail(ENOSPC);  // after part of the file
    return FileOps::Write(fd, pData, std::min<std::size_t>(nSize, 7));
  }
  int Fchmod(int fd, mode_t mode) override {
    return fault_ == Fault::kFchmod ? Fail(EPERM) : FileOps::Fchmod(fd, mode);
  }
  int Fsync(int fd) override { return fault_ == Fault::kFsync ? Fail(EIO) : FileOps::Fsync(fd); }
  int Close(int fd) override {
    const int result = FileOps::Close(fd);  // the descriptor is gone either way
    return fault_ == Fault::kClose ? Fail(EIO) : result;
  }
  int Link(const char* pszFrom, const char* pszTo) override {
    return fault_ == Fault::kLink ? Fail(EPERM) : FileOps::Link(pszFrom, pszTo);
  }

  /// Called just before the new file is renamed into place.
  std::function<void()> onRenameIntoPlace;

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  Fault fault_;
  int renames_ = 0;
  int writes_ = 0;
};

class SettoolRcRewrite : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Write("zvXrc", kOld);
    chmod(path_.c_str(), 0640);
  }
  int Rewrite(FileOps& ops, std::string* pErr) {
    const RcInfo table = NamedTable("X");
    testing::internal::CaptureStderr();
    const int status = WriteRcFile(path_.c_str(), &table, ops);
    *pErr = testing::internal::GetCapturedStderr();
    return status;
  }
  int Mode(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  int FileCount() const {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) ++n;
    return n;
  }

  static constexpr const char* kOld = "# old settings\n[X]\nMediaType=Thin\n";
  TempDir dir_;
  std::string path_;
};

TEST_F(SettoolRcRewrite, WritesTheWholeFileWithMode0666AndDropsTheBackup) {
  FaultyOps ops(Fault::kNone);  // short and interrupted writes only
  const mode_t oldMask = umask(077);
  std::string err;
  const int status = Rewrite(ops, &err);
  umask(oldMask);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(ReadFileBytes(path_), kInitialFile);
  EXPECT_EQ(Mode(path_), 0666);
  EXPECT_EQ(FileCount(), 1);
}

TEST_F(SettoolRcRewrite, EveryFailurePutsTheOldFileBack) {
  struct Case {
    Fault fault;
    const char* name;
  };
  for (const Case c : {Case{Fault::kCreate, "create"}, Case{Fault::kWrite, "write"},
                       Case{Fault::kFchmod, "fchmod"}, Case{Fault::kFsync, "fsync"},
                       Case{Fault::kClose, "close"}}) {
    SCOPED_TRACE(c.name);
    FaultyOps ops(c.fault);
    std::string err;
    EXPECT_EQ(Rewrite(ops, &err), 1);
    EXPECT_EQ(err, "Error: " + path_ + " :cannot open file !!\n");
    EXPECT_EQ(ReadFileBytes(path_), kOld);
    EXPECT_EQ(Mode(path_), 0640);
    EXPECT_EQ(FileCount(), 1);  // no backup, no partial file
  }
}

TEST_F(SettoolRcRewrite, FailedBackupLeavesTheFileUntouched) {
  FaultyOps ops(Fault::kRenameToBackup);
  std::string err;
  EXPECT_EQ(Rewrite(ops, &err), 1);
  EXPECT_EQ(err, "Error: " + path_ + ".old :cannot open file !!\n");
  EXPECT_EQ(ReadFileBytes(path_), kOld);
  EXPECT_EQ(FileCount(), 1);
}

TEST_F(SettoolRcRewrite, FailedRenameIntoPlaceLeavesTheOldFileWhole) {
  FaultyOps ops(Fault::kRenameIntoPlace);
  std::string err;
  EXPECT_EQ(Rewrite(ops, &err), 1);
  EXPECT_EQ(err, "Error: " + path_ + " :cannot open file !!\n");
  EXPECT_EQ(ReadFileBytes(path_), kOld);
  EXPECT_EQ(Mode(path_), 0640);
  EXPECT_EQ(FileCount(), 1);  // no backup, no new file
}

// While the new file goes in, the old one is whole under both names, with its
// mode: linked where the file system allows it, copied where it refuses links.
TEST_F(SettoolRcRewrite, BackupHoldsTheOldFileUntilTheNewOneIsInPlace) {
  for (const Fault fault : {Fault::kNone, Fault::kLink}) {
    SCOPED_TRACE(fault == Fault::kLink ? "copied" : "linked");
    SetUp();
    FaultyOps ops(fault);
    bool checked = false;
    ops.onRenameIntoPlace = [&] {
      EXPECT_EQ(ReadFileBytes(path_), kOld);
      EXPECT_EQ(ReadFileBytes(path_ + ".old"), kOld);
      EXPECT_EQ(Mode(path_ + ".old"), 0640);
      EXPECT_EQ(FileCount(), 3);  // the file, its backup, the new file
      checked = true;
    };
    std::string err;
    EXPECT_EQ(Rewrite(ops, &err), 0) << err;
    EXPECT_TRUE(checked);
    EXPECT_EQ(ReadFileBytes(path_), kInitialFile);
    EXPECT_EQ(FileCount(), 1);
  }
}

TEST_F(SettoolRcRewrite, EarlierBackupIsReplacedWhole) {
  dir_.Write("zvXrc.old", "[X]\nleft by an earlier run\n");
  FaultyOps ops(Fault::kNone);
  ops.onRenameIntoPlace = [&] { EXPECT_EQ(ReadFileBytes(path_ + ".old"), kOld); };
  std::string err;
  EXPECT_EQ(Rewrite(ops, &err), 0) << err;
  EXPECT_EQ(FileCount(), 1);
}

// File operations that kill the process just before their nth call.
class KillingOps : public FileOps {
 public:
  explicit KillingOps(int killAt) : killAt_(killAt) {}
  int Rename(const char* pszFrom, const char* pszTo) override {
    Step();
    return FileOps::Rename(pszFrom, pszTo);
  }
  int Create(const char* pszPath, mode_t mode) override {
    Step();
    return FileOps::Create(pszPath, mode);
  }
  ssize_t Write(int fd, const void* pData, std::size_t nSize) override {
    Step();
    return FileOps::Write(fd, pData, std::min<std::size_t>(nSize, 64));  // several steps
  }
  int Fchmod(int fd, mode_t mode) override {
    Step();
    return FileOps::Fchmod(fd, mode);
  }
  int Fsync(int fd) override {
    Step();
    return FileOps::Fsync(fd);
  }
  int Close(int fd) override {
    Step();
    return FileOps::Close(fd);
  }
  int Unlink(const char* pszPath) override {
    Step();
    return FileOps::Unlink(pszPath);
  }
  int Link(const char* pszFrom, const char* pszTo) override {
    Step();
    return FileOps::Link(pszFrom, pszTo);
  }
  int FsyncDirectory(const char* pszDir) override {
    Step();
    return FileOps::FsyncDirectory(pszDir);
  }

 private:
  void Step() {
    if (++calls_ == killAt_) ::raise(SIGKILL);
  }
  int killAt_;
  int calls_ = 0;
};

// A rewrite killed before any one of its file-system calls leaves the file
// old or new and whole, and the next rewrite starts from what it holds and
// clears away the killed run's temporary files.
TEST_F(SettoolRcRewrite, KilledAtAnyStepLeavesTheFileWhole) {
  bool finished = false;
  for (int killAt = 1; !finished && killAt < 100; ++killAt) {
    SCOPED_TRACE("killed before call " + std::to_string(killAt));
    SetUp();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      KillingOps ops(killAt);
      RcInfo table = NamedTable("X");
      table.pParams[kRowBrightness].nValue = 3;
      _exit(WriteRcFile(path_.c_str(), &table, ops));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    std::string expectedNew = kInitialFile;
    expectedNew.replace(expectedNew.find("Brightness=0"), 12, "Brightness=3");
    const std::string now = ReadFileBytes(path_).value_or("<missing>");
    EXPECT_TRUE(now == kOld || now == expectedNew) << now;

    // The next run reads the settings and rewrites them with its own change.
    RcInfo next = NamedTable("");
    next.szPrinterName[0] = '\0';
    testing::internal::CaptureStderr();
    ASSERT_EQ(ReadRcFile(path_.c_str(), &next), 0);
    next.pParams[kRowContrast].nValue = 4;
    EXPECT_EQ(WriteRcFile(path_.c_str(), &next), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string after = ReadFileBytes(path_).value_or("<missing>");
    EXPECT_NE(after.find("[X]\n"), std::string::npos) << after;
    EXPECT_NE(after.find("Contrast=4\n"), std::string::npos) << after;
    EXPECT_NE(after.find(now == kOld ? "MediaType=Thin\n" : "Brightness=3\n"), std::string::npos)
        << after;
    EXPECT_EQ(FileCount(), 1);  // what the killed run left beside it is gone
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
  }
  EXPECT_TRUE(finished) << "the rewrite never ran to its end";
}

}  // namespace
