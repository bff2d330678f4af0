#include "Module.h"
#include "SafeWrite.h"
#include "SaveTestSupport.h"
#include "SonavexCtrl.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using savetest::BornAt;
using savetest::TakesUserAttributes;

using namespace sonavex;

TEST(SafeWrite, CommitReplacesTheFileAndKeepsItsMode) {
  TempDir dir;
  const std::string path = dir.file("song.mp3");
  TempDir::Write(path, std::string("old content"));
  chmod(path.c_str(), 0640);

  TagFile src;
  ASSERT_TRUE(src.Open(path, TagFile::Mode::Read));
  FileState state;
  SafeRewrite w(state);
  ASSERT_TRUE(w.Begin(FromUtf8(path)));
  ASSERT_TRUE(w.Write("NEW ", 4));
  ASSERT_TRUE(w.CopyFrom(src, 4, 7));
  // Until the commit the original is untouched.
  EXPECT_EQ(TempDir::Read(path), std::vector<unsigned char>({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
  ASSERT_TRUE(w.Commit());
  const auto now = TempDir::Read(path);
  EXPECT_EQ(std::string(now.begin(), now.end()), "NEW content");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 1);
}

TEST(SafeWrite, FailuresLeaveTheOriginalWhole) {
  TempDir dir;
  const std::string path = dir.file("song.mp3");
  TempDir::Write(path, std::string("precious"));
  FileState state;

  {  // Abandoned rewrite: original unchanged, temporary removed.
    SafeRewrite w(state);
    ASSERT_TRUE(w.Begin(FromUtf8(path)));
    ASSERT_TRUE(w.Write("garbage", 7));
  }
  auto now = TempDir::Read(path);
  EXPECT_EQ(std::string(now.begin(), now.end()), "precious");

  {  // Copying more than the source holds fails and reports an error.
    TagFile src;
    ASSERT_TRUE(src.Open(path, TagFile::Mode::Read));
    SafeRewrite w(state);
    ASSERT_TRUE(w.Begin(FromUtf8(path)));
    state.lastError = 0;
    EXPECT_FALSE(w.CopyFrom(src, 0, 1000));
    EXPECT_NE(state.lastError, 0);
    EXPECT_FALSE(w.Commit());
  }
  now = TempDir::Read(path);
  EXPECT_EQ(std::string(now.begin(), now.end()), "precious");

  if (geteuid() != 0) {  // root may write anywhere
    chmod(dir.path().c_str(), 0555);
    SafeRewrite w(state);
    state.lastError = 0;
    EXPECT_FALSE(w.Begin(FromUtf8(path)));
    EXPECT_EQ(state.lastError, EACCES);
    chmod(dir.path().c_str(), 0755);
  }

  // A full disk: /dev/full fails every write.
  if (access("/dev/full", W_OK) == 0) {
    TagFile full;
    ASSERT_TRUE(full.Open(std::string("/dev/full"), TagFile::Mode::ReadWrite));
    state.lastError = 0;
    const std::string big(1 << 16, 'x');
    EXPECT_FALSE(full.Write(big.data(), big.size()));
    EXPECT_EQ(full.Error(), ENOSPC);
  }
  state.lastError = 0;
}

// The program's own files go through the same layer: a whole-file write of a
// file with a second name (in another folder) keeps the two names one file,
// and a sweep finds nothing to do in a clean folder and tells a missing one.
TEST(SafeWrite, WholeFileWriteOfAFileWithSeveralNamesKeepsThemOneFile) {
  TempDir dir;
  const std::string path = dir.file("presets.ini");
  std::filesystem::create_directory(dir.path() / "backup");
  const std::string twin = dir.file("backup/presets.ini");
  TempDir::Write(path, std::string(10000, 'o'));
  std::filesystem::create_hard_link(path, twin);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const std::string shorter = "[preset]\nname=New\n";
  ASSERT_EQ(safefile::WriteWholeFile(path, shorter.data(), shorter.size()), 0);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  const auto now = TempDir::Read(twin);
  EXPECT_EQ(std::string(now.begin(), now.end()), shorter);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 2);  // the file and the folder: no copy left
  EXPECT_EQ(safefile::SweepFolder(dir.path().string()), 0);
  EXPECT_EQ(safefile::SweepFolder(dir.file("missing")), ENOENT);
  EXPECT_EQ(safefile::RecoverFile(dir.file("missing")), 0);
}

namespace {

std::string ReadText(const std::string& path) {
  const auto bytes = TempDir::Read(path);
  return std::string(bytes.begin(), bytes.end());
}

std::set<std::string> NamesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The names of a rewrite's journal in a folder.
std::set<std::string> JournalIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& n : NamesIn(dir))
    if (n.rfind(".sonavex-copy-", 0) == 0 || n.rfind(".sonavex-new-", 0) == 0 || n.rfind(".sonavex-song-", 0) == 0)
      names.insert(n);
  return names;
}

// A song with a second name in another folder: <dir>/song.bin and <dir>/other/song.bin.
struct TwoNames {
  TempDir dir;
  std::string path = dir.file("song.bin");
  std::string twin = dir.file("other/song.bin");
  explicit TwoNames(const std::string& content) {
    TempDir::Write(path, content);
    std::filesystem::create_directory(dir.path() / "other");
    std::filesystem::create_hard_link(path, twin);
  }
};

// Runs a whole-file write in a child process that dies at the first report
// of `at`.
void WholeFileWriteKilledAt(const std::string& path, const std::string& content, safefile::Step at) {
  static safefile::Step target;
  target = at;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    safefile::Hooks().step = [](safefile::Step s, int64_t, int64_t) {
      if (s == target) raise(SIGKILL);
    };
    safefile::WriteWholeFile(path, content.data(), content.size());
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

struct ResetHooks {
  ~ResetHooks() { safefile::Hooks() = safefile::TestHooks{}; }
};

}  // namespace

// The rewrite of a file with several names keeps a mark on the file (a user
// extended attribute); the test folder's file system must take them, or the
// tests of that rewrite below are skipped.
TEST(SafeWrite, TheTestFolderTakesUserAttributes) {
  TempDir dir;
  EXPECT_TRUE(TakesUserAttributes(dir.path())) << "rewrites of files with several names are not tested here";
}

// What makes a save survive a power cut: the new content is synced before
// it replaces the old one (or before the rewrite in place is taken as done),
// and a new file that does not hold every byte written never replaces the
// old one. A sync that fails, or a new file that lost bytes, leaves the old
// content under every name and nothing beside it.
TEST(SafeWrite, NewContentIsSyncedAndWhollyWrittenBeforeItReplacesTheOld) {
  ResetHooks reset;
  static std::string newContent;
  newContent = std::string(9000, 'n');
  const std::string oldContent(12000, 'o');
  struct Fault {
    const char* name;
    int expected;
    void (*arm)();
  };
  const Fault faults[] = {
      // The sync that must come before the new content counts: of the new
      // file before it is named, or of the file rewritten in place while
      // its mark still says that the rewrite is under way.
      {"the sync of the new content fails", EIO,
       [] {
         static bool failed;
         failed = false;
         safefile::Hooks().sync = [](int fd) -> int {
           struct stat st;
           const bool counts = !failed && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                               (st.st_nlink == 0 || fgetxattr(fd, "user.sonavex.rewrite", nullptr, 0) > 0);
           if (counts && st.st_size == static_cast<off_t>(newContent.size())) {
             std::string now(newContent.size(), '\0');
             if (pread(fd, now.data(), now.size(), 0) == static_cast<ssize_t>(now.size()) && now == newContent) {
               failed = true;
               return EIO;
             }
           }
           return fsync(fd) == 0 ? 0 : errno;
         };
       }},
      {"the new file lost its last byte", ENOSPC,
       [] {
         safefile::Hooks().written = [](int fd) {
           struct stat st;
           if (fstat(fd, &st) == 0) (void)!ftruncate(fd, st.st_size - 1);
         };
       }},
  };
  for (const bool linked : {false, true}) {
    if (linked && !TakesUserAttributes(std::filesystem::temp_directory_path())) continue;
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(fault.name) + (linked ? ", a file with two names" : ", a file with one name"));
      TwoNames song(oldContent);
      if (!linked) std::filesystem::remove(song.twin);
      const auto before = NamesIn(song.dir.path());
      safefile::Hooks() = safefile::TestHooks{};
      fault.arm();
      EXPECT_EQ(safefile::WriteWholeFile(song.path, newContent.data(), newContent.size()), fault.expected);
      safefile::Hooks() = safefile::TestHooks{};
      EXPECT_EQ(ReadText(song.path), oldContent);
      if (linked) {
        EXPECT_EQ(ReadText(song.twin), oldContent);
        EXPECT_EQ(std::filesystem::hard_link_count(song.path), 2u);
      }
      EXPECT_EQ(NamesIn(song.dir.path()), before);
      // Without the fault the same write goes through.
      EXPECT_EQ(safefile::WriteWholeFile(song.path, newContent.data(), newContent.size()), 0);
      EXPECT_EQ(ReadText(song.path), newContent);
    }
  }
}

// Two saves of one file exclude each other: while one runs, another waits
// (here: not at all) and then fails with EBUSY; a save that waited while the
// first finished finds the file changed and writes nothing; one that
// expects the file as the first left it goes through. A read of a file with
// one name is not held up by a running save.
TEST(SafeWrite, SavesOfOneFileExcludeEachOther) {
  ResetHooks reset;
  for (const bool linked : {false, true}) {
    if (linked && !TakesUserAttributes(std::filesystem::temp_directory_path())) continue;
    SCOPED_TRACE(linked ? "a file with two names" : "a file with one name");
    TwoNames song(std::string(5000, 'o'));
    if (!linked) std::filesystem::remove(song.twin);
    struct stat st;
    ASSERT_EQ(stat(song.path.c_str(), &st), 0);
    const safefile::FileIdentity old = safefile::IdentityOf(st);

    static safefile::Rewrite* first;
    safefile::Rewrite one;
    first = &one;
    ASSERT_TRUE(one.Begin(song.path, &old));
    ASSERT_TRUE(one.Write("first", 5));

    safefile::Hooks().lockWaitMs = 0;
    safefile::Rewrite two;
    EXPECT_FALSE(two.Begin(song.path, &old));
    EXPECT_EQ(two.Error(), safefile::kErrBusy);
    EXPECT_EQ(safefile::WriteInPlace(song.path, 0, "x", 1), safefile::kErrBusy);
    EXPECT_EQ(safefile::TruncateInPlace(song.path, 1), safefile::kErrBusy);
    EXPECT_EQ(safefile::WriteWholeFile(song.path, "whole", 5), safefile::kErrBusy);
    if (!linked) {
      const int fd = open(song.path.c_str(), O_RDONLY);
      EXPECT_EQ(safefile::HoldForReading(fd), 0);
      close(fd);
    }
    EXPECT_EQ(ReadText(song.path), std::string(5000, 'o'));

    // The second save waits; the first finishes meanwhile.
    safefile::Hooks().lockBusy = [] { return first->Commit(); };
    EXPECT_FALSE(two.Begin(song.path, &old));
    EXPECT_EQ(two.Error(), safefile::kErrChanged);
    EXPECT_EQ(ReadText(song.path), "first");
    safefile::Hooks() = safefile::TestHooks{};
    ASSERT_TRUE(two.Begin(song.path, &one.Result()));
    ASSERT_TRUE(two.Write("second", 6));
    ASSERT_TRUE(two.Commit());
    EXPECT_EQ(ReadText(song.path), "second");
    if (linked) {
      EXPECT_EQ(ReadText(song.twin), "second");
    }
    // The in-place writes compare the same way.
    EXPECT_EQ(safefile::WriteInPlace(song.path, 0, "S", 1, &old, nullptr), safefile::kErrChanged);
    EXPECT_EQ(safefile::TruncateInPlace(song.path, 1, &old, nullptr), safefile::kErrChanged);
    safefile::FileIdentity now;
    EXPECT_EQ(safefile::WriteInPlace(song.path, 0, "S", 1, &two.Result(), &now), 0);
    EXPECT_NE(now, two.Result());  // even within one tick of the clock
    EXPECT_EQ(safefile::TruncateInPlace(song.path, 1, &now, nullptr), 0);
    EXPECT_EQ(ReadText(song.path), "S");
    // A file that is gone is not made anew for a save that read it.
    std::filesystem::remove(song.path);
    EXPECT_FALSE(two.Begin(song.path, &now));
    EXPECT_EQ(two.Error(), safefile::kErrChanged);
    EXPECT_FALSE(std::filesystem::exists(song.path));
  }
}

// The journal of a rewrite in place that was killed midway (the file torn:
// the first piece of the new content over the old) goes back into the file
// that carries its mark, and nowhere else: not into a file that took the
// folder's names after the song was deleted, not into a copy of the song
// that took its attributes along; without its copy, or with a copy or a
// table of checksums that no longer match what the mark records, reads and
// saves of the song fail rather than see it torn, and nothing goes back.
TEST(SafeWrite, AJournalGoesOnlyIntoTheFileThatCarriesItsMark) {
  ResetHooks reset;
  if (!TakesUserAttributes(std::filesystem::temp_directory_path())) GTEST_SKIP() << "no user attributes here";
  const std::string oldContent(20000, 'o'), newContent(12000, 'n');
  enum class Then {
    kReadThroughOtherName,
    kSongDeletedAndANewFileMade,
    kSongCopiedWithItsAttributes,
    kCopyLost,
    kCopyCut,            // a cleaner or a bad disk took bytes off the copy
    kCopyChanged,        // the same length, other bytes
    kTableChanged,       // an entry of the new content's checksums, of a block the save had not written
    kJournalFolderGone,  // the folder of the journal and of the name saved is deleted
  };
  for (const Then then : {Then::kReadThroughOtherName, Then::kSongDeletedAndANewFileMade,
                          Then::kSongCopiedWithItsAttributes, Then::kCopyLost, Then::kCopyCut, Then::kCopyChanged,
                          Then::kTableChanged, Then::kJournalFolderGone}) {
    SCOPED_TRACE(static_cast<int>(then));
    TwoNames song(oldContent);
    struct stat first;
    ASSERT_EQ(stat(song.path.c_str(), &first), 0);
    safefile::Hooks().copyChunk = 4096;
    ASSERT_NO_FATAL_FAILURE(WholeFileWriteKilledAt(song.path, newContent, safefile::Step::kOverwriting));
    safefile::Hooks() = safefile::TestHooks{};
    // The file keeps the old length until the shorter new content is
    // written; its first block written lies in the middle of what both
    // contents hold.
    const std::string torn = ReadText(song.path);
    ASSERT_EQ(torn, std::string(4096, 'o') + std::string(4096, 'n') + std::string(20000 - 8192, 'o'));
    ASSERT_EQ(JournalIn(song.dir.path()).size(), 3u);
    switch (then) {
      case Then::kReadThroughOtherName: {
        const int fd = open(song.twin.c_str(), O_RDONLY);
        EXPECT_EQ(safefile::HoldForReading(fd), 0);
        close(fd);
        EXPECT_EQ(ReadText(song.twin), oldContent);
        EXPECT_EQ(std::filesystem::hard_link_count(song.path), 2u);
        break;
      }
      case Then::kSongDeletedAndANewFileMade: {
        std::filesystem::remove(song.path);
        std::filesystem::remove(song.twin);
        const std::string fresh = song.dir.file("fresh.bin");
        TempDir::Write(fresh, std::string("fresh"));
        struct stat st;
        ASSERT_EQ(stat(fresh.c_str(), &st), 0);
        EXPECT_NE(st.st_ino, first.st_ino);  // the journal keeps the song's number taken
        EXPECT_EQ(safefile::SweepFolder(song.dir.path().string()), 0);
        EXPECT_EQ(ReadText(fresh), "fresh");
        EXPECT_EQ(NamesIn(song.dir.path()), (std::set<std::string>{"fresh.bin", "other"}));
        break;
      }
      case Then::kSongCopiedWithItsAttributes: {
        // The copy has two names of its own, so that readers look at it.
        const std::string copy = song.dir.file("copy.bin");
        TempDir::Write(copy, torn);
        std::vector<char> mark(4096);
        const ssize_t n = getxattr(song.path.c_str(), "user.sonavex.rewrite", mark.data(), mark.size());
        ASSERT_GT(n, 0);
        ASSERT_EQ(setxattr(copy.c_str(), "user.sonavex.rewrite", mark.data(), static_cast<size_t>(n), 0), 0);
        std::filesystem::create_hard_link(copy, song.dir.file("copy2.bin"));
        const int fd = open(copy.c_str(), O_RDONLY);
        EXPECT_EQ(safefile::HoldForReading(fd), 0);
        close(fd);
        EXPECT_EQ(safefile::SweepFolder(song.dir.path().string()), 0);  // puts the song's old content back
        EXPECT_EQ(ReadText(copy), torn);
        EXPECT_EQ(safefile::WriteWholeFile(copy, "mine", 4), 0);
        EXPECT_EQ(ReadText(song.dir.file("copy2.bin")), "mine");
        EXPECT_EQ(getxattr(copy.c_str(), "user.sonavex.rewrite", nullptr, 0), -1);
        EXPECT_EQ(ReadText(song.twin), oldContent);
        break;
      }
      case Then::kCopyLost:
      case Then::kCopyCut:
      case Then::kCopyChanged:
      case Then::kTableChanged:
      case Then::kJournalFolderGone: {
        // The copy is no longer what was made, or is gone: the song is
        // refused by every read and save, through any name and again and
        // again, and nothing is written into it.
        std::string copy;
        for (const auto& n : JournalIn(song.dir.path()))
          if (n.rfind(".sonavex-copy-", 0) == 0) copy = (song.dir.path() / n).string();
        ASSERT_FALSE(copy.empty());
        std::string left = song.path;  // a name the song keeps
        if (then == Then::kCopyLost) std::filesystem::remove(copy);
        if (then == Then::kCopyCut) std::filesystem::resize_file(copy, 1000);
        if (then == Then::kCopyChanged || then == Then::kTableChanged) {
          // The table follows the old content: one entry of 8 bytes a
          // block, the last block's last.
          const off_t at = then == Then::kCopyChanged ? 5000 : static_cast<off_t>(oldContent.size() + 16);
          const int fd = open(copy.c_str(), O_WRONLY);
          ASSERT_EQ(pwrite(fd, "x", 1, at), 1);
          close(fd);
        }
        if (then == Then::kJournalFolderGone) {
          // The save went through the name in the main folder; the user
          // deletes that name and the journal beside it.
          std::filesystem::remove(song.path);
          for (const auto& n : JournalIn(song.dir.path())) std::filesystem::remove(song.dir.path() / n);
          left = song.twin;
          ASSERT_EQ(std::filesystem::hard_link_count(left), 1u);
        }
        for (int round = 0; round < 2; ++round) {
          const int fd = open(left.c_str(), O_RDONLY);
          EXPECT_EQ(safefile::HoldForReading(fd), safefile::kErrUnfinished);
          close(fd);
          TagFile file;
          EXPECT_FALSE(file.Open(left, TagFile::Mode::Read));
          EXPECT_EQ(file.Error(), kErrSaveUnfinished);
          EXPECT_EQ(safefile::RecoverFile(left), safefile::kErrUnfinished);
          EXPECT_EQ(safefile::WriteWholeFile(left, "x", 1), safefile::kErrUnfinished);
          EXPECT_EQ(safefile::WriteInPlace(left, 0, "x", 1), safefile::kErrUnfinished);
          const int sweep = safefile::SweepFolder(song.dir.path().string());
          EXPECT_EQ(sweep, then == Then::kJournalFolderGone ? 0 : safefile::kErrUnfinished);
          EXPECT_EQ(ReadText(left), torn);
        }
        // The library's text of the error names the song.
        CSonavexCtrl c;
        EXPECT_EQ(c.AUDIOAnalyzeFile(FromUtf8(left)), kFormatNone);
        EXPECT_EQ(c.AUDIOGetLastErrorNumber(), kErrSaveUnfinished);
        EXPECT_NE(c.AUDIOGetLastErrorText().find(FromUtf8(left)), std::u16string::npos);
        c.SetAUDIOTitle(u"x");
        EXPECT_FALSE(c.AUDIOSaveChangesToFile(FromUtf8(left)));
        EXPECT_EQ(c.AUDIOGetLastErrorNumber(), kErrSaveUnfinished);
        EXPECT_NE(c.AUDIOGetLastErrorText().find(FromUtf8(left)), std::u16string::npos);
        EXPECT_EQ(ReadText(left), torn);
        continue;
      }
    }
    EXPECT_TRUE(JournalIn(song.dir.path()).empty());
  }
}

namespace {

// The steps a whole-file write reports, from a run that goes through (on a
// scratch file with the same old content and a second name).
std::vector<safefile::Step> StepsOfWholeFileWrite(const std::string& oldContent, const std::string& newContent) {
  static std::vector<safefile::Step> steps;
  steps.clear();
  TwoNames scratch(oldContent);
  safefile::Hooks().step = [](safefile::Step s, int64_t, int64_t) { steps.push_back(s); };
  EXPECT_EQ(safefile::WriteWholeFile(scratch.path, newContent.data(), newContent.size()), 0);
  safefile::Hooks().step = nullptr;
  return steps;
}

// Runs a whole-file write in a child process that dies at its report number
// `index` (from 0).
void WholeFileWriteKilledAtReport(const std::string& path, const std::string& content, size_t index) {
  static size_t target, seen;
  target = index;
  seen = 0;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    safefile::Hooks().step = [](safefile::Step, int64_t, int64_t) {
      if (seen++ == target) raise(SIGKILL);
    };
    safefile::WriteWholeFile(path, content.data(), content.size());
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

void WriteAt(const std::string& path, int64_t at, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

}  // namespace

// A rewrite in place killed at one of its steps, then another program's
// save into the file (in place, as taggers save a file they may not
// replace), then a read. The read gives the old content back only where
// the file holds a state the killed save itself left. Another program's
// change stays: with the journal and the mark gone when the killed save had
// provably not torn the file (it had not begun to write, or had written
// everything: the blocks that tell old from new show it, with the order of
// the writes; or the mark said the write was complete, in this boot of the
// system), and without the zero byte by which the killed save had made the
// file longer than its new content (killed before its last cut); otherwise
// the file is refused (215) and left as it is, journal kept. After a
// restart of the system the order of the writes tells nothing (any block
// may have reached the disk). The contents: blocks 1 to 3 of five differ
// between old and new; the other program writes into block 0 or 4 (where
// both agree) or into block 2 (the first block the save writes).
TEST(SafeWrite, ARecoveryNeverUndoesAnotherProgramsLaterSave) {
  ResetHooks reset;
  if (!TakesUserAttributes(std::filesystem::temp_directory_path())) GTEST_SKIP() << "no user attributes here";
  const std::string oldContent(20000, 'o');
  std::string newContent = oldContent;
  std::fill(newContent.begin() + 4096, newContent.begin() + 4 * 4096, 'n');
  safefile::Hooks().copyChunk = 4096;
  const std::vector<safefile::Step> steps = StepsOfWholeFileWrite(oldContent, newContent);
  auto indexOf = [&](safefile::Step s, bool last) {
    const auto at = last ? std::find(steps.rbegin(), steps.rend(), s).base() - 1 : std::find(steps.begin(), steps.end(), s);
    EXPECT_NE(at, steps.end());
    return static_cast<size_t>(at - steps.begin());
  };
  enum class Kill { kBeforeTheWrite, kAfterTheFirstBlock, kAfterTheLastBlock, kWriteComplete };
  enum class Other { kNothing, kInBlock0, kInBlock2, kInBlock4 };
  enum class Outcome { kOld, kTheirs, kRefused };
  struct Case {
    Kill kill;
    Other other;
    bool restarted;
    Outcome outcome;
  };
  const Case cases[] = {
      {Kill::kBeforeTheWrite, Other::kNothing, false, Outcome::kOld},
      {Kill::kBeforeTheWrite, Other::kInBlock0, false, Outcome::kTheirs},
      {Kill::kBeforeTheWrite, Other::kInBlock4, false, Outcome::kTheirs},
      {Kill::kBeforeTheWrite, Other::kInBlock2, false, Outcome::kRefused},  // hides whether block 2 was written
      {Kill::kAfterTheFirstBlock, Other::kNothing, false, Outcome::kOld},
      {Kill::kAfterTheFirstBlock, Other::kInBlock0, false, Outcome::kRefused},
      {Kill::kAfterTheFirstBlock, Other::kInBlock2, false, Outcome::kRefused},
      {Kill::kAfterTheLastBlock, Other::kNothing, false, Outcome::kOld},
      {Kill::kAfterTheLastBlock, Other::kInBlock0, false, Outcome::kTheirs},
      {Kill::kAfterTheLastBlock, Other::kInBlock2, false, Outcome::kTheirs},
      {Kill::kWriteComplete, Other::kNothing, false, Outcome::kOld},
      {Kill::kWriteComplete, Other::kInBlock2, false, Outcome::kTheirs},
      {Kill::kBeforeTheWrite, Other::kInBlock0, true, Outcome::kTheirs},
      {Kill::kBeforeTheWrite, Other::kInBlock2, true, Outcome::kRefused},
      {Kill::kAfterTheFirstBlock, Other::kInBlock0, true, Outcome::kRefused},
      {Kill::kAfterTheLastBlock, Other::kInBlock4, true, Outcome::kTheirs},
      {Kill::kWriteComplete, Other::kInBlock2, true, Outcome::kRefused},  // "complete" held in the boot before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kill " + std::to_string(static_cast<int>(c.kill)) + ", other " +
                 std::to_string(static_cast<int>(c.other)) + (c.restarted ? ", after a restart" : ""));
    TwoNames song(oldContent);
    safefile::Hooks() = safefile::TestHooks{};
    safefile::Hooks().copyChunk = 4096;
    size_t at = 0;
    switch (c.kill) {
      case Kill::kBeforeTheWrite: at = indexOf(safefile::Step::kOldKept, false); break;
      case Kill::kAfterTheFirstBlock: at = indexOf(safefile::Step::kOverwriting, false); break;
      case Kill::kAfterTheLastBlock: at = indexOf(safefile::Step::kOverwriting, true); break;
      case Kill::kWriteComplete: at = indexOf(safefile::Step::kOverwritten, false); break;
    }
    ASSERT_NO_FATAL_FAILURE(WholeFileWriteKilledAtReport(song.path, newContent, at));
    safefile::Hooks() = safefile::TestHooks{};
    ASSERT_EQ(JournalIn(song.dir.path()).size(), 3u);
    const int64_t where[] = {0, 100, 9000, 17000};
    if (c.other != Other::kNothing) WriteAt(song.twin, where[static_cast<int>(c.other)], "THEIRS");
    const std::string left = ReadText(song.twin);
    if (c.restarted) safefile::Hooks().bootId = "another boot";
    const int fd = open(song.twin.c_str(), O_RDONLY);
    const int read = safefile::HoldForReading(fd);
    close(fd);
    const bool marked = getxattr(song.path.c_str(), "user.sonavex.rewrite", nullptr, 0) > 0;
    switch (c.outcome) {
      case Outcome::kOld:
        EXPECT_EQ(read, 0);
        EXPECT_EQ(ReadText(song.twin), oldContent);
        break;
      case Outcome::kTheirs: {
        EXPECT_EQ(read, 0);
        std::string kept = left;
        if (c.kill == Kill::kAfterTheLastBlock) {
          ASSERT_EQ(kept.back(), '\0');
          kept.pop_back();
        }
        EXPECT_EQ(ReadText(song.twin), kept);
        break;
      }
      case Outcome::kRefused:
        EXPECT_EQ(read, safefile::kErrUnfinished);
        EXPECT_EQ(ReadText(song.twin), left);
        EXPECT_EQ(safefile::WriteWholeFile(song.path, "x", 1), safefile::kErrUnfinished);
        EXPECT_EQ(safefile::SweepFolder(song.dir.path().string()), safefile::kErrUnfinished);
        EXPECT_EQ(ReadText(song.twin), left);
        break;
    }
    EXPECT_EQ(marked, c.outcome == Outcome::kRefused);
    EXPECT_EQ(JournalIn(song.dir.path()).size(), c.outcome == Outcome::kRefused ? 3u : 0u);
    EXPECT_EQ(std::filesystem::hard_link_count(song.twin), c.outcome == Outcome::kRefused ? 3u : 2u);
  }
}

namespace {

// Noise, as a song's audio: no two blocks alike.
std::string NoiseText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

// A rewrite in place of a song with two names killed at report `at` of its
// steps (a scratch run gives them), from old to fresh.
void RewriteKilledAt(const TwoNames& song, const std::string& fresh, size_t at) {
  safefile::Hooks() = safefile::TestHooks{};
  ASSERT_NO_FATAL_FAILURE(WholeFileWriteKilledAtReport(song.path, fresh, at));
  ASSERT_EQ(JournalIn(song.dir.path()).size(), 3u);
}

// A read through the song's other name: 0 or the error.
int ReadTwin(const TwoNames& song) {
  const int fd = open(song.twin.c_str(), O_RDONLY);
  const int read = safefile::HoldForReading(fd);
  close(fd);
  return read;
}

}  // namespace

// After a restart, any block of a rewrite in place may have reached the
// disk, and a power cut may have torn a block at its sectors. Where one
// block alone tells the old song from the new and another program changed
// the song since, the read keeps their change only where no block can be
// torn beneath it: a block holding sectors of both songs around their byte,
// or one whose every byte is the old or the new song's (their byte lying in
// another block), is refused (215), the song left as they made it; the
// block whole, old or new, beneath their byte keeps their change (the
// journal and the mark go). Their change here also cut the zero by which
// the save had made the song one byte longer.
TEST(SafeWrite, ASingleBlockTornBeneathAnotherProgramsChangeIsRefused) {
  ResetHooks reset;
  if (!TakesUserAttributes(std::filesystem::temp_directory_path())) GTEST_SKIP() << "no user attributes here";
  const std::string oldContent = NoiseText(20000, 1);
  std::string newContent = oldContent;
  newContent.replace(2 * 4096, 4096, NoiseText(4096, 2));  // block 2 alone differs
  const std::vector<safefile::Step> steps = StepsOfWholeFileWrite(oldContent, newContent);
  const size_t kept =
      static_cast<size_t>(std::find(steps.begin(), steps.end(), safefile::Step::kOldKept) - steps.begin());
  ASSERT_LT(kept, steps.size());
  enum class Block { kOld, kNew, kTornAtASector };
  struct Case {
    const char* what;
    Block block2;
    int64_t theirs;  // where their byte goes
    bool refused;
  };
  const Case cases[] = {
      {"torn, their byte in it (amid its old sectors)", Block::kTornAtASector, 2 * 4096 + 3000, true},
      {"torn, their byte in it (amid its new sectors)", Block::kTornAtASector, 2 * 4096 + 700, true},
      {"torn, their byte in block 4", Block::kTornAtASector, 17000, true},
      {"new, their byte in it", Block::kNew, 2 * 4096 + 3000, false},
      {"old, their byte in it", Block::kOld, 2 * 4096 + 3000, false},
      {"new, their byte in block 4", Block::kNew, 17000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("block 2 ") + c.what);
    TwoNames song(oldContent);
    ASSERT_NO_FATAL_FAILURE(RewriteKilledAt(song, newContent, kept));
    // What a power cut left: the song one byte longer (a zero), synced before
    // the first write, and block 2 as the case says (torn: its first four
    // sectors new, the others old).
    std::string state = oldContent + '\0';
    if (c.block2 == Block::kNew) state.replace(2 * 4096, 4096, newContent.substr(2 * 4096, 4096));
    if (c.block2 == Block::kTornAtASector) state.replace(2 * 4096, 2048, newContent.substr(2 * 4096, 2048));
    // Their change: one byte, the file cut to the song's length.
    std::string theirs = state.substr(0, oldContent.size());
    theirs[static_cast<size_t>(c.theirs)] = '#';
    WriteAt(song.twin, 0, theirs);
    ASSERT_EQ(truncate(song.twin.c_str(), static_cast<off_t>(theirs.size())), 0);
    safefile::Hooks().bootId = "another boot";
    const int read = ReadTwin(song);
    EXPECT_EQ(read, c.refused ? safefile::kErrUnfinished : 0);
    EXPECT_EQ(ReadText(song.twin), theirs);
    EXPECT_EQ(JournalIn(song.dir.path()).size(), c.refused ? 3u : 0u);
    EXPECT_EQ(getxattr(song.path.c_str(), "user.sonavex.rewrite", nullptr, 0) > 0, c.refused);
  }
}

// A rewrite in place that makes a song shorter writes its blocks, then
// cuts the file; a power cut before it synced them may keep the cut
// without the write of the one block that tells the two songs apart: the
// old song cut short, torn. Another program's change over it after the
// restart (a byte in that block, or a longer tag at the song's start) is
// refused (215), the song as they made it; over the new song, whole, their
// longer tag is kept.
TEST(SafeWrite, AShorterSavesCutKeptWithoutItsWriteBeneathAnotherProgramsChangeIsRefused) {
  ResetHooks reset;
  if (!TakesUserAttributes(std::filesystem::temp_directory_path())) GTEST_SKIP() << "no user attributes here";
  const std::string oldContent = NoiseText(20000, 6);
  const std::string newContent = oldContent.substr(0, 4 * 4096) + NoiseText(1616, 7);  // block 4 alone differs
  const std::vector<safefile::Step> steps = StepsOfWholeFileWrite(oldContent, newContent);
  const size_t kept =
      static_cast<size_t>(std::find(steps.begin(), steps.end(), safefile::Step::kOldKept) - steps.begin());
  ASSERT_LT(kept, steps.size());
  struct Case {
    const char* what;
    bool written;  // the block's write reached the disk with the cut
    bool tagGrown;  // their change: a longer tag at the start, else a byte in block 4
    bool refused;
  };
  const Case cases[] = {
      {"the cut alone, their byte in the last block", false, false, true},
      {"the cut alone, their longer tag", false, true, true},
      {"the new song, their longer tag", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoNames song(oldContent);
    ASSERT_NO_FATAL_FAILURE(RewriteKilledAt(song, newContent, kept));
    const std::string state = c.written ? newContent : oldContent.substr(0, newContent.size());
    std::string theirs = state;
    if (c.tagGrown) theirs = state.substr(0, 10) + std::string(700, 'T') + state.substr(10);
    else theirs[17000] = '#';
    WriteAt(song.twin, 0, theirs);
    ASSERT_EQ(truncate(song.twin.c_str(), static_cast<off_t>(theirs.size())), 0);
    safefile::Hooks().bootId = "another boot";
    EXPECT_EQ(ReadTwin(song), c.refused ? safefile::kErrUnfinished : 0);
    EXPECT_EQ(ReadText(song.twin), theirs);
    EXPECT_EQ(JournalIn(song.dir.path()).size(), c.refused ? 3u : 0u);
  }
}

// A rewrite in place that makes a song longer, killed at its last cut (the
// song holds the new content and the zero one byte past it); then another
// tagger gives the song a longer tag at its start, moving the content
// on, and keeps what follows it. The read keeps their change and cuts the
// zero, which only the killed save put there: the song ends where their
// save left it. Where the byte past the moved content is theirs (not that
// zero), it is not cut: the read is refused (215), the song as they made
// it.
TEST(SafeWrite, OnlyTheStoppedSavesOwnBytesPastAMovedContentAreCut) {
  ResetHooks reset;
  if (!TakesUserAttributes(std::filesystem::temp_directory_path())) GTEST_SKIP() << "no user attributes here";
  const std::string oldContent = NoiseText(20000, 3);
  std::string newContent = oldContent;
  newContent.replace(4096, 3 * 4096, NoiseText(3 * 4096, 4));
  newContent += NoiseText(3000, 5);
  const std::vector<safefile::Step> steps = StepsOfWholeFileWrite(oldContent, newContent);
  // The last cut: the report right before the write is complete.
  const auto written = std::find(steps.begin(), steps.end(), safefile::Step::kOverwritten);
  ASSERT_NE(written, steps.end());
  ASSERT_EQ(*(written - 1), safefile::Step::kOverwrite);
  const size_t cut = static_cast<size_t>(written - steps.begin()) - 1;
  for (const bool theirByteAtTheEnd : {false, true}) {
    SCOPED_TRACE(theirByteAtTheEnd ? "their byte past the moved content" : "the killed save's zero past it");
    TwoNames song(oldContent);
    ASSERT_NO_FATAL_FAILURE(RewriteKilledAt(song, newContent, cut));
    ASSERT_EQ(ReadText(song.twin), newContent + '\0');
    std::string theirs = newContent.substr(0, 10) + std::string(700, 'T') + newContent.substr(10) + '\0';
    if (theirByteAtTheEnd) theirs.back() = '#';
    WriteAt(song.twin, 0, theirs);
    const int read = ReadTwin(song);
    if (theirByteAtTheEnd) {
      EXPECT_EQ(read, safefile::kErrUnfinished);
      EXPECT_EQ(ReadText(song.twin), theirs);
      EXPECT_EQ(JournalIn(song.dir.path()).size(), 3u);
    } else {
      EXPECT_EQ(read, 0);
      EXPECT_EQ(ReadText(song.twin), theirs.substr(0, theirs.size() - 1));
      EXPECT_EQ(JournalIn(song.dir.path()).size(), 0u);
    }
  }
}

// A new file takes its name only while no file has it: another program that
// creates the name while the save runs keeps its file, and the save fails
// with kErrChanged (nothing of it left).
TEST(SafeWrite, ANewFileNeverTakesTheNameOfAFileMadeMeanwhile) {
  ResetHooks reset;
  TempDir dir;
  static std::string path;
  path = dir.file("new.ini");
  safefile::Hooks().step = [](safefile::Step s, int64_t, int64_t) {
    if (s == safefile::Step::kLinked) TempDir::Write(path, std::string("theirs"));
  };
  EXPECT_EQ(safefile::WriteWholeFile(path, "ours", 4), safefile::kErrChanged);
  EXPECT_EQ(ReadText(path), "theirs");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"new.ini"});
}

// A sweep finishes a journal only as the mark of the file behind its extra
// name says, and only when the mark carries the journal's own token: the
// song here carries the mark of a later killed save (still overwriting, or
// done and not yet tidied), and a stale journal of an earlier save (another
// token, a copy of other content) leads to it too. That one is only
// removed; the song ends old (the later save undone) or new (it was done).
TEST(SafeWrite, ASweepFinishesOnlyTheJournalWhoseTokenTheSongCarries) {
  ResetHooks reset;
  if (!TakesUserAttributes(std::filesystem::temp_directory_path())) GTEST_SKIP() << "no user attributes here";
  const std::string oldContent(20000, 'o'), newContent(12000, 'n');
  struct Case {
    safefile::Step killedAt;
    const std::string* after;
  };
  for (const Case& c : {Case{safefile::Step::kOverwriting, &oldContent}, Case{safefile::Step::kUnmarked, &newContent}}) {
    SCOPED_TRACE(static_cast<int>(c.killedAt));
    TwoNames song(oldContent);
    safefile::Hooks().copyChunk = 4096;
    ASSERT_NO_FATAL_FAILURE(WholeFileWriteKilledAt(song.path, newContent, c.killedAt));
    safefile::Hooks() = safefile::TestHooks{};
    ASSERT_EQ(JournalIn(song.dir.path()).size(), 3u);
    // The stale journal sorts before the live one, so that a sweep meets it first.
    const std::string stale = "000000000000";
    TempDir::Write(song.dir.file(".sonavex-copy-" + stale), std::string(20000, 's'));
    std::filesystem::create_hard_link(song.path, song.dir.file(".sonavex-song-" + stale));
    EXPECT_EQ(safefile::SweepFolder(song.dir.path().string()), 0);
    EXPECT_EQ(ReadText(song.twin), *c.after);
    EXPECT_TRUE(JournalIn(song.dir.path()).empty());
    EXPECT_EQ(std::filesystem::hard_link_count(song.path), 2u);
  }
}

namespace {
bool Later(const statx_timestamp& a, const statx_timestamp& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}
// Makes a file at path born after `than` (the file system's clock moves in
// ticks of a few milliseconds: the file is made again until it has moved).
bool MakeBornAfter(const std::string& path, const std::string& content, const statx_timestamp& than) {
  for (int tries = 0; tries < 100000; ++tries) {
    std::filesystem::remove(path);
    TempDir::Write(path, content);
    statx_timestamp born{};
    if (!BornAt(path, born)) return false;
    if (Later(born, than)) return true;
  }
  return false;
}
}  // namespace

// A copy of the old content in an earlier form, named by the file's inode
// number alone, goes back only into the file it was made from: a file of
// the folder with that number and two names that was born before it. A
// file that took the number over after the song was gone, or one with one
// name, is never written; the copy is removed.
TEST(SafeWrite, ACopyOfTheEarlierFormGoesBackOnlyIntoTheFileItWasMadeFrom) {
  TempDir dir;
  statx_timestamp born{};
  TempDir::Write(dir.file("probe"), std::string("p"));
  if (!BornAt(dir.file("probe"), born)) GTEST_SKIP() << "no birth times here";
  auto legacyName = [&](const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    char name[48];
    std::snprintf(name, sizeof name, ".sonavex-old-%llx", static_cast<unsigned long long>(st.st_ino));
    return std::string(name);
  };
  // The song, born first, torn by a killed save of that form.
  const std::string song = dir.file("song.bin");
  TempDir::Write(song, std::string("torn-content"));
  std::filesystem::create_hard_link(song, dir.file("twin.bin"));
  ASSERT_TRUE(BornAt(song, born));
  const std::string copy = dir.file("copy");
  ASSERT_TRUE(MakeBornAfter(copy, "old content", born));
  std::filesystem::rename(copy, dir.path() / legacyName(song));
  // A file born after its copy, that carries the number in the copy's name.
  const std::string early = dir.file("early");
  TempDir::Write(early, std::string("stale copy"));
  ASSERT_TRUE(BornAt(early, born));
  const std::string other = dir.file("other.bin");
  ASSERT_TRUE(MakeBornAfter(other, "other file", born));
  std::filesystem::create_hard_link(other, dir.file("other2.bin"));
  std::filesystem::rename(early, dir.path() / legacyName(other));
  // A copy whose number names a file with one name.
  const std::string single = dir.file("single.bin");
  TempDir::Write(single, std::string("single file"));
  TempDir::Write(dir.file(legacyName(single)), std::string("stale too"));

  EXPECT_EQ(safefile::SweepFolder(dir.path().string()), 0);
  EXPECT_EQ(ReadText(dir.file("twin.bin")), "old content");
  EXPECT_EQ(ReadText(other), "other file");
  EXPECT_EQ(ReadText(single), "single file");
  EXPECT_EQ(NamesIn(dir.path()),
            (std::set<std::string>{"probe", "song.bin", "twin.bin", "other.bin", "other2.bin", "single.bin"}));
}

namespace {

// What another program does to the song at one moment of our rewrite.
enum class Their {
  kSameLengthWrite,   // a few bytes written into the song
  kWriteKeepingTime,  // the same, its modification time then put back
  kShorterVersion,    // a shorter song of its own written over it, the file then cut to its length
};
struct OtherProgram {
  static std::string path;
  static Their their;
  static safefile::Step at;
  static int occurrence, seen;  // acts at the occurrence-th report of `at` (0: at the first sync)
  static std::string theirs;
  static void Act() {
    const int fd = open(path.c_str(), O_WRONLY);
    struct stat before;
    fstat(fd, &before);
    if (their == Their::kShorterVersion) {
      const std::string version(8000, 't');
      (void)!pwrite(fd, version.data(), version.size(), 0);
      (void)!ftruncate(fd, static_cast<off_t>(version.size()));
    } else {
      (void)!pwrite(fd, "THEIRS", 6, 100);
      if (their == Their::kWriteKeepingTime) {
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        futimens(fd, times);
      }
    }
    close(fd);
    theirs = ReadText(path);
  }
  static void Step(safefile::Step s, int64_t, int64_t) {
    if (occurrence > 0 && s == at && ++seen == occurrence) Act();
  }
  static int Sync(int fd) {
    if (occurrence == 0 && ++seen == 1) Act();
    return fsync(fd) == 0 ? 0 : errno;
  }
};
std::string OtherProgram::path, OtherProgram::theirs;
Their OtherProgram::their;
safefile::Step OtherProgram::at;
int OtherProgram::occurrence, OtherProgram::seen;

}  // namespace

// Another program, which takes no lock of ours, changes a song with two
// names while we rewrite it in place: between two of our writes into it,
// right before one of them (after the check that precedes it), or while
// the journal's copy is synced. Our save never reports success: it fails
// with 213. A change made before anything of ours went into the song stays
// (the time put back does not hide it); one that overlapped our writes
// meets the layer's rule: the old song goes back whole (the file was half
// ours when it changed it, or our writes went over it), whatever it did to
// the file's length.
TEST(SafeWrite, AnotherProgramsChangeDuringARewriteInPlaceFailsItAndLeavesTheSongWhole) {
  ResetHooks reset;
  if (!TakesUserAttributes(std::filesystem::temp_directory_path())) GTEST_SKIP() << "no user attributes here";
  std::string oldContent(20000, 'o');
  for (size_t i = 0; i < oldContent.size(); i += 97) oldContent[i] = static_cast<char>('a' + i % 26);
  const std::string shorter(12000, 's'), longer(28000, 'l');
  using S = safefile::Step;
  struct Case {
    const char* what;
    const std::string* newContent;
    Their their;
    S at;
    int occurrence;
    bool theirsStay;
  };
  const Case cases[] = {
      {"a same-length write between two of our writes", &shorter, Their::kSameLengthWrite, S::kOverwriting, 1, false},
      {"a write that puts the time back while the copy is synced", &shorter, Their::kWriteKeepingTime, S::kWritten, 0,
       true},
      {"a shorter song of theirs right before our first change, ours shorter", &shorter, Their::kShorterVersion,
       S::kOverwrite, 1, false},
      {"a shorter song of theirs right before our first change, ours longer", &longer, Their::kShorterVersion,
       S::kOverwrite, 1, false},
      {"a shorter song of theirs right before a later write of ours, ours shorter", &shorter, Their::kShorterVersion,
       S::kOverwrite, 2, false},
      {"a shorter song of theirs right before a later write of ours, ours longer", &longer, Their::kShorterVersion,
       S::kOverwrite, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoNames song(oldContent);
    safefile::Hooks() = safefile::TestHooks{};
    safefile::Hooks().copyChunk = 4096;
    OtherProgram::path = song.twin;
    OtherProgram::their = c.their;
    OtherProgram::at = c.at;
    OtherProgram::occurrence = c.occurrence;
    OtherProgram::seen = 0;
    OtherProgram::theirs.clear();
    if (c.occurrence > 0) safefile::Hooks().step = OtherProgram::Step;
    else safefile::Hooks().sync = OtherProgram::Sync;
    EXPECT_EQ(safefile::WriteWholeFile(song.path, c.newContent->data(), c.newContent->size()), safefile::kErrChanged);
    safefile::Hooks() = safefile::TestHooks{};
    ASSERT_FALSE(OtherProgram::theirs.empty()) << "the other program never came";
    EXPECT_EQ(ReadText(song.path), c.theirsStay ? OtherProgram::theirs : oldContent);
    EXPECT_TRUE(JournalIn(song.dir.path()).empty());
    EXPECT_EQ(getxattr(song.path.c_str(), "user.sonavex.rewrite", nullptr, 0), -1);
    EXPECT_EQ(std::filesystem::hard_link_count(song.path), 2u);
  }
}

// The folder of the name saved through renamed, or deleted with the name
// and the journal in it, while the save runs (a write within one page, a
// rewrite in place of a song with a second name in another folder): no
// change of the song. The save's change lands and is reported done; no
// mark is left on the song.
TEST(SafeWrite, AFolderRenamedOrDeletedDuringASaveIsNoChangeOfTheSong) {
  ResetHooks reset;
  const bool attributes = TakesUserAttributes(std::filesystem::temp_directory_path());
  static std::string folder, moved;
  static safefile::Step at;
  static bool deleteIt, done;
  struct Case {
    const char* what;
    bool rewrite;
    safefile::Step at;
    bool deleteIt;
  };
  const Case cases[] = {
      {"a write within one page, the folder renamed before it", false, safefile::Step::kInPlaceWrite, false},
      {"a write within one page, the folder renamed after it", false, safefile::Step::kInPlaceWritten, false},
      {"a rewrite in place, the folder renamed amid it", true, safefile::Step::kOverwriting, false},
      {"a rewrite in place, the folder deleted amid it", true, safefile::Step::kOverwriting, true},
      {"a rewrite in place, the folder deleted once it is complete", true, safefile::Step::kOverwritten, true},
  };
  for (const Case& c : cases) {
    if (c.rewrite && !attributes) continue;
    SCOPED_TRACE(c.what);
    TempDir dir;
    folder = dir.file("a");
    moved = dir.file("moved");
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");
    const std::string path = dir.file("a/song.bin"), twin = dir.file("b/song.bin");
    const std::string oldContent(20000, 'o'), newContent(c.rewrite ? 30000 : 20000, 'n');
    TempDir::Write(path, oldContent);
    std::filesystem::create_hard_link(path, twin);
    at = c.at;
    deleteIt = c.deleteIt;
    done = false;
    safefile::Hooks().copyChunk = 4096;
    safefile::Hooks().step = [](safefile::Step s, int64_t, int64_t) {
      if (done || s != at) return;
      done = true;
      if (deleteIt) std::filesystem::remove_all(folder);
      else std::filesystem::rename(folder, moved);
    };
    const int e = c.rewrite ? safefile::WriteWholeFile(path, newContent.data(), newContent.size())
                            : safefile::WriteInPlace(path, 0, "n", 1);
    safefile::Hooks() = safefile::TestHooks{};
    ASSERT_TRUE(done);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(ReadText(twin), c.rewrite ? newContent : "n" + oldContent.substr(1));
    EXPECT_EQ(getxattr(twin.c_str(), "user.sonavex.rewrite", nullptr, 0), -1);
    EXPECT_EQ(std::filesystem::hard_link_count(twin), c.deleteIt ? 1u : 2u);
  }
}

// A save that makes a song with two names shorter keeps its old length
// until its last cut: killed before that cut, the song holds the new blocks
// and the old tail. Another program's write into that tail, past the new
// content's end but within its last block, is theirs: a read never puts
// the old content back over it (it keeps it, or refuses the song as it is).
TEST(SafeWrite, AWriteIntoTheOldTailOfAShorterSaveIsNeverUndone) {
  ResetHooks reset;
  if (!TakesUserAttributes(std::filesystem::temp_directory_path())) GTEST_SKIP() << "no user attributes here";
  std::string oldContent(20000, 'o'), newContent(10000, 'n');
  for (size_t i = 0; i < oldContent.size(); i += 89) oldContent[i] = static_cast<char>('a' + i % 26);
  safefile::Hooks().copyChunk = 4096;
  const std::vector<safefile::Step> steps = StepsOfWholeFileWrite(oldContent, newContent);
  const size_t lastBlock =
      static_cast<size_t>(std::find(steps.rbegin(), steps.rend(), safefile::Step::kOverwriting).base() - steps.begin()) -
      1;
  TwoNames song(oldContent);
  ASSERT_NO_FATAL_FAILURE(WholeFileWriteKilledAtReport(song.path, newContent, lastBlock));
  safefile::Hooks() = safefile::TestHooks{};
  ASSERT_EQ(ReadText(song.twin), newContent + oldContent.substr(newContent.size()));
  WriteAt(song.twin, static_cast<int64_t>(newContent.size()) + 100, "THEIRS");
  const std::string theirs = ReadText(song.twin);
  const int fd = open(song.twin.c_str(), O_RDONLY);
  const int read = safefile::HoldForReading(fd);
  close(fd);
  EXPECT_TRUE(read == 0 || read == safefile::kErrUnfinished) << read;
  EXPECT_EQ(ReadText(song.twin), theirs);
}

// A reader looks at the folder of the file it opens once a process: a new
// file a killed save left there (its hidden name), and the new content a
// killed rewrite in place left alone (its copy of the old one removed, by a
// cleaner say: as large as a song, it would stay for good), go at the first
// read, whether the reader names the file's path or not, and through a
// symlink from another folder the folder looked at is the target's. Each
// read runs in a process of its own, whose first look at these folders it
// is.
TEST(SafeWrite, AReaderLooksAtTheFoldersOfTheFilesItOpens) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "songs");
  std::filesystem::create_directories(dir.path() / "links");
  const std::string song = dir.file("songs/song.bin");
  TempDir::Write(song, std::string("song"));
  std::filesystem::create_symlink(song, dir.path() / "links" / "link.bin");
  for (const bool named : {false, true}) {
    for (const std::string& path : {song, dir.file("links/link.bin")}) {
      SCOPED_TRACE(path + (named ? ", the path given" : ", the descriptor alone"));
      const std::string left = dir.file("songs/.sonavex-Xy12z9"), lone = dir.file("songs/.sonavex-new-Ab12Cd34Ef56");
      TempDir::Write(left, std::string("a killed save's new file"));
      TempDir::Write(lone, std::string(300000, 'n'));
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        _exit(fd >= 0 && (named ? safefile::HoldForReading(fd, path) : safefile::HoldForReading(fd)) == 0 ? 0 : 1);
      }
      int status = -1;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_FALSE(std::filesystem::exists(left));
      EXPECT_FALSE(std::filesystem::exists(lone));
      EXPECT_EQ(ReadText(song), "song");
    }
  }
}

// A process looks at a folder's leftovers at its first save there, and
// again when something other than its own saves changed the folder since,
// at most once in two seconds: a new file a save of another process left
// there when it was killed goes at this process's next save there once two
// seconds have passed since its last look (a replacing save or a write
// within one page), also right after a save of this process there; a save
// before that leaves it.
TEST(SafeWrite, LeftoversOfAnotherProcessGoAtTheNextSaveThere) {
  TempDir dir;
  const std::string mine = dir.file("mine.bin"), theirs = dir.file("theirs.bin");
  TempDir::Write(mine, std::string("my song"));
  TempDir::Write(theirs, std::string("their song"));
  static int64_t now;
  now = 1000000;
  safefile::Hooks().clockMs = [] { return now; };
  auto hidden = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind(".sonavex-", 0) == 0) names.insert(e.path().filename().string());
    return names;
  };
  for (const bool onePage : {false, true}) {
    SCOPED_TRACE(onePage ? "a write within one page" : "a replacing save");
    ASSERT_EQ(safefile::WriteWholeFile(mine, "my new song", 11), 0);
    const int killed = savetest::InChild([&] {
      safefile::Hooks().step = [](safefile::Step s, int64_t, int64_t) {
        if (s == safefile::Step::kLinked) raise(SIGKILL);
      };
      return safefile::WriteWholeFile(theirs, "their new song", 14);
    });
    ASSERT_EQ(killed, -SIGKILL);
    ASSERT_EQ(hidden().size(), 1u);
    now += 2000 - 1;  // the README's two seconds, less a millisecond
    EXPECT_EQ(safefile::WriteWholeFile(mine, "my song, soon after", 19), 0);
    EXPECT_EQ(hidden().size(), 1u);
    now += 1;
    if (onePage) EXPECT_EQ(safefile::WriteInPlace(mine, 0, "M", 1), 0);
    else EXPECT_EQ(safefile::WriteWholeFile(mine, "my song again", 13), 0);
    EXPECT_EQ(hidden(), std::set<std::string>{});
    now += 2000;
  }
  safefile::Hooks() = safefile::TestHooks{};
}

// A write that a limit of the process's file sizes would cut short amid a
// block is refused before it changes anything (EFBIG), as a full disk
// refuses one: a write within one page that would end past the limit (within
// the file or past its end), and the put-back of a killed rewrite whose old
// content is longer than the limit (the next read, without the limit, puts
// it back). One that ends at the limit goes in.
TEST(SafeWrite, AWriteThatAFileSizeLimitWouldCutShortIsRefusedBeforeItChangesAnything) {
  ResetHooks reset;
  const std::string content(20000, 'o');
  const auto underLimit = [](rlim_t limit, const std::function<int()>& body) {
    return savetest::InChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit r{limit, limit};
      setrlimit(RLIMIT_FSIZE, &r);
      return body();
    });
  };
  struct OnePage {
    int64_t offset, length;
  };
  for (const OnePage& w : {OnePage{10000, 100}, OnePage{19950, 100}}) {
    for (const int64_t over : {1, 0}) {
      SCOPED_TRACE("a write of " + std::to_string(w.length) + " bytes at " + std::to_string(w.offset) +
                   (over ? ", one byte past the limit" : ", ending at the limit"));
      TempDir dir;
      const std::string path = dir.file("song.bin");
      TempDir::Write(path, content);
      const std::string bytes(static_cast<size_t>(w.length), 'n');
      const int e = underLimit(static_cast<rlim_t>(w.offset + w.length - over),
                               [&] { return safefile::WriteInPlace(path, w.offset, bytes.data(), bytes.size()); });
      std::string expected = content;
      if (!over) {
        expected.resize(std::max<size_t>(expected.size(), static_cast<size_t>(w.offset + w.length)));
        expected.replace(static_cast<size_t>(w.offset), bytes.size(), bytes);
      }
      EXPECT_EQ(e, over ? EFBIG : 0);
      EXPECT_EQ(ReadText(path), expected);
    }
  }
  if (!TakesUserAttributes(std::filesystem::temp_directory_path())) return;
  for (const int64_t over : {1, 0}) {
    SCOPED_TRACE(over ? "a put-back one byte past the limit" : "a put-back ending at the limit");
    TwoNames song(content);
    ASSERT_NO_FATAL_FAILURE(WholeFileWriteKilledAt(song.path, std::string(30000, 'n'), safefile::Step::kOverwritten));
    const std::string torn = ReadText(song.twin);
    const int e = underLimit(static_cast<rlim_t>(static_cast<int64_t>(content.size()) - over), [&] {
      const int fd = open(song.twin.c_str(), O_RDONLY | O_CLOEXEC);
      const int held = safefile::HoldForReading(fd);
      close(fd);
      return held;
    });
    EXPECT_EQ(e, over ? EFBIG : 0);
    EXPECT_EQ(ReadText(song.twin), over ? torn : content);
    const int fd = open(song.twin.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(safefile::HoldForReading(fd), 0);
    close(fd);
    EXPECT_EQ(ReadText(song.twin), content);
  }
}
