// Resource file rewrite of the settings tool: the text, and that no failure of
// any file-system call loses the settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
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
enum class Fault { kNone, kRenameToBackup, kCreate, kWrite, kFchmod, kFsync, kClose, kRestore };

class FaultyOps : public FileOps {
 public:
  explicit FaultyOps(Fault fault) : fault_(fault) {}

  int Rename(const char* pszFrom, const char* pszTo) override {
    ++renames_;
    if ((fault_ == Fault::kRenameToBackup && renames_ == 1) ||
        (fault_ == Fault::kRestore && renames_ == 2)) {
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
    if (fault_ == Fault::kWrite || fault_ == Fault::kRestore) {
      if (writes_ > 6) return Fail(ENOSPC);  // after part of the file is written
    }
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

TEST_F(SettoolRcRewrite, FailedRestoreKeepsTheSettingsUnderTheBackupName) {
  FaultyOps ops(Fault::kRestore);
  std::string err;
  EXPECT_EQ(Rewrite(ops, &err), 1);
  EXPECT_EQ(err, "Error: " + path_ + " :cannot open file !!\nError: " + path_ +
                     ".old :cannot open file !!\n");
  EXPECT_EQ(ReadFileBytes(path_ + ".old"), kOld);
  EXPECT_FALSE(std::filesystem::exists(path_));  // no incomplete file under the name
}

}  // namespace
