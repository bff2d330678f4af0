// The put-back of a rewrite in place that was killed: a song with two names
// whose rewrite was killed midway gets its old content back from the
// journal's copy at the next read. That put-back can itself be stopped: by
// a full disk (a file-size limit stands for one here, or a small file
// system filled up), by an I/O error, by a kill. Whatever stops it, the song
// keeps its mark and the copy, the read that met it fails with the system's
// error, and a later read finishes it: the song ends as the old song, whole,
// and the copy is never removed while the song is torn.
#include "SafeWrite.h"
#include "SaveTestSupport.h"
#include "SonavexCtrl.h"
#include "TempDir.h"
#include "WString.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using savetest::InChild;
using savetest::TakesUserAttributes;

namespace {

constexpr char kMark[] = "user.sonavex.rewrite";

// Bytes that differ from block to block, as a song's audio does.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string ReadText(const std::string& path) {
  const auto bytes = TempDir::Read(path);
  return std::string(bytes.begin(), bytes.end());
}

// A song with names in two folders: <folder>/a/song.bin (saved through)
// and <folder>/b/song.bin (read through).
struct Song {
  std::filesystem::path folder;
  std::string a, b;
  Song(const std::filesystem::path& in, const std::string& content) : folder(in) {
    std::filesystem::create_directories(folder / "a");
    std::filesystem::create_directories(folder / "b");
    a = (folder / "a" / "song.bin").string();
    b = (folder / "b" / "song.bin").string();
    TempDir::Write(a, content);
    std::filesystem::create_hard_link(a, b);
  }
  // The journal's names beside the name saved.
  size_t Journal() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder / "a"))
      if (e.path().filename().string().rfind(".sonavex-", 0) == 0) ++n;
    return n;
  }
  bool Marked() const { return getxattr(a.c_str(), kMark, nullptr, 0) > 0; }
};

// A read of the file at path, as the tag library's reader makes one.
int Read(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = safefile::HoldForReading(fd);
  close(fd);
  return e;
}

// Whatever runs `body` in a child process that dies at the report number
// `index` (from 0) of the layer's steps.
int KilledAtReport(size_t index, const std::function<int()>& body) {
  static size_t target, seen;
  target = index;
  seen = 0;
  return InChild([&] {
    safefile::Hooks().step = [](safefile::Step, int64_t, int64_t) {
      if (seen++ == target) raise(SIGKILL);
    };
    return body();
  });
}

// The steps reported while `body` runs.
std::vector<safefile::Step> StepsOf(const std::function<void()>& body) {
  static std::vector<safefile::Step> steps;
  steps.clear();
  safefile::Hooks().step = [](safefile::Step s, int64_t, int64_t) { steps.push_back(s); };
  body();
  safefile::Hooks().step = nullptr;
  return steps;
}

size_t IndexOf(const std::vector<safefile::Step>& steps, safefile::Step step) {
  return static_cast<size_t>(std::find(steps.begin(), steps.end(), step) - steps.begin());
}

// The save of `content` into the song through its name a, killed at its
// first report of `step`.
void SaveKilledAt(const Song& song, const std::string& content, safefile::Step step) {
  const std::string old = ReadText(song.a);
  const Song scratch(song.folder / "scratch", old);
  const size_t at =
      IndexOf(StepsOf([&] { EXPECT_EQ(safefile::WriteWholeFile(scratch.a, content.data(), content.size()), 0); }), step);
  std::filesystem::remove_all(song.folder / "scratch");
  ASSERT_EQ(KilledAtReport(at, [&] { return safefile::WriteWholeFile(song.a, content.data(), content.size()); }),
            -SIGKILL);
  ASSERT_EQ(song.Journal(), 3u);
  ASSERT_TRUE(song.Marked());
}

// Kills and errors of one process are what the tests make: the syncs,
// which guard against a power cut, are left out to keep them quick.
int NoSync(int) { return 0; }
struct ResetHooks {
  ResetHooks() {
    safefile::Hooks().copyChunk = 128 * 1024;
    safefile::Hooks().sync = NoSync;
  }
  ~ResetHooks() { safefile::Hooks() = safefile::TestHooks{}; }
};

const std::string& Big() {
  static const std::string bytes = Noise(600 * 1024, 1);
  return bytes;
}
const std::string& Small() {
  static const std::string bytes = Noise(90 * 1024 + 123, 2);
  return bytes;
}

// The ways a rewrite is killed before the read that puts the old content
// back: a save that leaves a fraction of the song (a cover removed), once
// its new content was complete or amid its writes, and one that makes the
// song longer, once its new content was complete (the put-back then cuts it).
struct Killed {
  const char* what;
  const std::string& (*oldContent)();
  const std::string& (*newContent)();
  safefile::Step at;
  size_t stopAt;  // where a file-size limit stops the put-back's writes: amid what it changes
  // The put-back writes within the song's length (it cuts a longer song
  // first), so that a write stopped amid a block leaves that block part old.
  bool within;
};
const Killed kKilled[] = {
    {"a shorter save killed once complete", Big, Small, safefile::Step::kOverwritten, 300 * 1024, false},
    {"a shorter save killed amid its writes", Big, Small, safefile::Step::kOverwriting, 16 * 1024, true},
    {"a longer save killed once complete", Small, Big, safefile::Step::kOverwritten, 16 * 1024, true},
};

}  // namespace

// A read whose put-back is stopped partway, as a crash, a power cut or a
// disk that fails amid a write stops it: a file-size limit, lowered once the
// put-back has begun, makes its writes stop at a point (at a block's start,
// at a sector amid a block, at an odd byte amid one), and kills the read or
// refuses the write. The song is torn, marked, and the copy kept; the next
// read finishes the put-back (a block the put-back wrote in part is its
// own), and the old song is back whole.
TEST(PutBack, AStoppedPutBackIsFinishedByTheNextRead) {
  ResetHooks reset;
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  int round = 0;
  for (const Killed& killed : kKilled) {
    std::vector<size_t> stops = {killed.stopAt};
    if (killed.within) stops.insert(stops.end(), {killed.stopAt + 1536, killed.stopAt + 1001});
    for (const size_t stopAt : stops) {
      for (const bool killedByTheLimit : {false, true}) {
        // (A write refused amid a block is the failed put-back's case, below.)
        if (stopAt != killed.stopAt && !killedByTheLimit) continue;
        SCOPED_TRACE(std::string(killed.what) + ", stopped at " + std::to_string(stopAt) +
                     (killedByTheLimit ? ", the read killed by the file-size limit"
                                       : ", the read's writes refused by the file-size limit"));
        const std::string& old = killed.oldContent();
        const Song song(dir.path() / std::to_string(round++), old);
        ASSERT_NO_FATAL_FAILURE(SaveKilledAt(song, killed.newContent(), killed.at));
        static rlim_t limit;
        limit = stopAt;
        const int stopped = InChild([&] {
          if (!killedByTheLimit) signal(SIGXFSZ, SIG_IGN);
          safefile::Hooks().step = [](safefile::Step s, int64_t, int64_t) {
            if (s != safefile::Step::kPutBackMarked) return;
            const rlimit r{limit, limit};
            setrlimit(RLIMIT_FSIZE, &r);
          };
          return Read(song.b);
        });
        EXPECT_EQ(stopped, killedByTheLimit ? -SIGXFSZ : EFBIG);
        // Stopped halfway: neither song, and nothing of the journal gone.
        const std::string torn = ReadText(song.b);
        EXPECT_TRUE(torn != old);
        EXPECT_TRUE(torn != killed.newContent());
        EXPECT_EQ(song.Journal(), 3u);
        EXPECT_TRUE(song.Marked());
        EXPECT_EQ(Read(song.b), 0);
        EXPECT_TRUE(ReadText(song.b) == old);
        EXPECT_EQ(song.Journal(), 0u);
        EXPECT_FALSE(song.Marked());
        EXPECT_EQ(std::filesystem::hard_link_count(song.a), 2u);
      }
    }
  }
}

// A read killed at each step of its put-back (the mark set, each piece of
// the old content back, the content whole before the mark says so); an
// I/O error at its syncs. The song stays marked with the copy kept until
// a read finishes: the old song, whole.
TEST(PutBack, AKillOrAnIoErrorAtAnyStepOfThePutBackLeavesItToTheNextRead) {
  ResetHooks reset;
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  int round = 0;
  for (const Killed& killed : kKilled) {
    SCOPED_TRACE(killed.what);
    const std::string& old = killed.oldContent();
    // The steps of the put-back, on a song killed the same way.
    std::vector<safefile::Step> steps;
    {
      const Song scratch(dir.path() / "steps", old);
      ASSERT_NO_FATAL_FAILURE(SaveKilledAt(scratch, killed.newContent(), killed.at));
      steps = StepsOf([&] { EXPECT_EQ(Read(scratch.b), 0); });
      std::filesystem::remove_all(dir.path() / "steps");
      ASSERT_EQ(steps.front(), safefile::Step::kPutBackMarked);
      ASSERT_EQ(steps.back(), safefile::Step::kPutBack);
    }
    for (size_t k = 0; k <= steps.size(); ++k) {
      const bool ioError = k == steps.size();
      SCOPED_TRACE(ioError ? "an I/O error at every sync of the put-back" : "killed at step " + std::to_string(k));
      const Song song(dir.path() / std::to_string(round++), old);
      ASSERT_NO_FATAL_FAILURE(SaveKilledAt(song, killed.newContent(), killed.at));
      if (ioError) {
        safefile::Hooks().sync = [](int) { return EIO; };
        EXPECT_EQ(Read(song.b), EIO);
        safefile::Hooks().sync = NoSync;
      } else {
        EXPECT_EQ(KilledAtReport(k, [&] { return Read(song.b); }), -SIGKILL);
      }
      const std::string now = ReadText(song.b);
      if (now != old && now != killed.newContent()) {
        EXPECT_EQ(song.Journal(), 3u) << "the copy went while the song was torn";
        EXPECT_TRUE(song.Marked());
      }
      EXPECT_EQ(Read(song.b), 0);
      EXPECT_EQ(ReadText(song.b), old);
      EXPECT_EQ(song.Journal(), 0u);
      EXPECT_FALSE(song.Marked());
    }
  }
}

// What the library tells of a put-back that could not finish: the read
// finds no format, its error is the system's and its text names the file;
// a save of that file is refused with the same error, not as a file of the
// wrong format. Once the disk works again, the next read finishes the
// put-back.
TEST(PutBack, AReadWhosePutBackCannotFinishNamesTheFileAndTheReason) {
  ResetHooks reset;
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  const Killed& killed = kKilled[0];
  const Song song(dir.path() / "song", killed.oldContent());
  ASSERT_NO_FATAL_FAILURE(SaveKilledAt(song, killed.newContent(), killed.at));
  const sonavex::WString path = sonavex::FromUtf8(song.b);
  const sonavex::WString text =
      u"An earlier save of \"" + path + u"\" was cut short, and its earlier content could not be put back yet "
      u"(Input/output error): the file is read again once that is mended.";

  sonavex::CSonavexCtrl c;
  safefile::Hooks().sync = [](int) { return EIO; };
  EXPECT_EQ(c.AUDIOAnalyzeFile(path), 0);
  EXPECT_EQ(c.AUDIOGetLastErrorNumber(), EIO);
  EXPECT_EQ(c.AUDIOGetLastErrorText(), text);
  c.SetAUDIOTitle(u"New");
  EXPECT_FALSE(c.AUDIOSaveChangesToFile(path));
  EXPECT_EQ(c.AUDIOGetLastErrorNumber(), EIO);
  EXPECT_EQ(c.AUDIOGetLastErrorText(), text);
  EXPECT_TRUE(song.Marked());
  EXPECT_EQ(song.Journal(), 3u);

  // Another error afterwards is told as itself.
  EXPECT_EQ(c.AUDIOAnalyzeFile(sonavex::FromUtf8(dir.file("missing.mp3"))), 0);
  EXPECT_EQ(c.AUDIOGetLastErrorText(), u"No such file or directory");

  safefile::Hooks().sync = NoSync;
  EXPECT_EQ(c.AUDIOAnalyzeFile(path), 0);  // noise: no format, but read
  EXPECT_NE(c.AUDIOGetLastErrorNumber(), EIO);
  EXPECT_EQ(ReadText(song.b), killed.oldContent());
  EXPECT_FALSE(song.Marked());
  EXPECT_EQ(song.Journal(), 0u);
}

// A full file system (a small one of its own, where the machine lets the
// test mount one): a put-back that must make the song longer again fails
// before it changes anything, the read that met it fails with ENOSPC, and
// so does the next while the disk stays full; once there is room, a read
// puts the old song back. One that only writes over the song (a save
// killed amid its writes keeps the song's length) needs no room.
TEST(PutBack, AFullDiskFailsThePutBackBeforeItChangesAnything) {
  ResetHooks reset;
  TempDir dir;
  const std::string mounted = dir.file("fs");
  std::filesystem::create_directory(mounted);
  if (geteuid() != 0 || mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=3m") != 0)
    GTEST_SKIP() << "no small file system of its own here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mounted};
  if (!TakesUserAttributes(mounted)) GTEST_SKIP() << "no user attributes on the small file system";
  for (const Killed& killed : kKilled) {
    SCOPED_TRACE(killed.what);
    const std::string& old = killed.oldContent();
    const Song song(std::filesystem::path(mounted) / "song", old);
    ASSERT_NO_FATAL_FAILURE(SaveKilledAt(song, killed.newContent(), killed.at));
    // The disk is filled up.
    const std::string filler = (std::filesystem::path(mounted) / "filler").string();
    {
      const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const std::string chunk(4096, 'f');
      while (write(fd, chunk.data(), chunk.size()) > 0) {
      }
      close(fd);
    }
    const std::string before = ReadText(song.b);
    // A put-back that only writes over the song needs no room.
    for (int tries = 0; tries < 2 && before.size() < old.size(); ++tries) {
      EXPECT_EQ(Read(song.b), ENOSPC);
      EXPECT_EQ(ReadText(song.b), before);
      EXPECT_EQ(song.Journal(), 3u);
      EXPECT_TRUE(song.Marked());
    }
    if (before.size() < old.size()) std::filesystem::remove(filler);
    EXPECT_EQ(Read(song.b), 0);
    EXPECT_EQ(ReadText(song.b), old);
    EXPECT_EQ(song.Journal(), 0u);
    std::filesystem::remove_all(song.folder);
    std::filesystem::remove(filler);
  }
}

// A write error partway through the first block a rewrite writes (a
// file-size limit set right before it, amid that block): the song is torn,
// so the journal and the copy stay (the put-back, stopped by the same limit,
// leaves them), and the next read puts the old song back.
TEST(PutBack, AWriteErrorAmidTheFirstBlockKeepsTheJournalForTheNextRead) {
  ResetHooks reset;
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  const Song song(dir.path(), Big());
  safefile::Hooks().copyChunk = 4096;  // the first write is the first block, amid which the limit stands
  static rlim_t limit;
  const int64_t blocks = (static_cast<int64_t>(Small().size()) + 4095) / 4096;
  limit = static_cast<rlim_t>(blocks / 2 * 4096 + 2000);
  const int e = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    safefile::Hooks().step = [](safefile::Step s, int64_t, int64_t length) {
      if (s == safefile::Step::kOverwrite && length > 0) {
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
      }
    };
    return safefile::WriteWholeFile(song.a, Small().data(), Small().size());
  });
  EXPECT_EQ(e, EFBIG);
  EXPECT_EQ(song.Journal(), 3u);
  EXPECT_TRUE(song.Marked());
  EXPECT_EQ(Read(song.b), 0);
  EXPECT_TRUE(ReadText(song.b) == Big());
  EXPECT_EQ(song.Journal(), 0u);
  EXPECT_FALSE(song.Marked());
}

// Another tagger appends its tag to the song while a rewrite is about to
// lengthen it. Met by the check before the lengthening, the save fails with
// 213 and their tag stays. Appended after that check, right before the
// lengthening, the old content still stands, but what follows it is not the
// zeros of the lengthening: the save fails with 213 all the same, never
// writing its own content over their tag; the old song is put back (their
// tag, written inside that one step, is lost).
TEST(PutBack, ATagAppendedAsTheRewriteLengthensTheSongFailsTheSave) {
  ResetHooks reset;
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  static std::string other, theirs;
  static safefile::Step when;
  theirs = "TAG" + std::string(125, 't');
  int round = 0;
  for (const safefile::Step at : {safefile::Step::kOldKept, safefile::Step::kOverwrite}) {
    SCOPED_TRACE(at == safefile::Step::kOldKept ? "before the check" : "after the check");
    const Song song(dir.path() / std::to_string(round++), Small());
    other = song.b;
    when = at;
    safefile::Hooks().step = [](safefile::Step s, int64_t offset, int64_t length) {
      if (s != when || (s == safefile::Step::kOverwrite && (length != 0 || offset <= int64_t(Small().size()))))
        return;
      const int fd = open(other.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      EXPECT_EQ(write(fd, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
      close(fd);
    };
    EXPECT_EQ(safefile::WriteWholeFile(song.a, Big().data(), Big().size()), safefile::kErrChanged);
    safefile::Hooks().step = nullptr;
    const std::string now = ReadText(song.b);
    EXPECT_TRUE(now == (at == safefile::Step::kOldKept ? Small() + theirs : Small()));
    EXPECT_EQ(song.Journal(), 0u);
    EXPECT_FALSE(song.Marked());
    EXPECT_EQ(Read(song.b), 0);
  }
}

// A read's look at a folder that met a leftover it could not finish (the
// copy of a killed save's journal held, as a running save holds it) is made
// again by the next read there, which then finishes it.
TEST(PutBack, AFolderLookThatCouldNotFinishIsMadeAgainByTheNextRead) {
  ResetHooks reset;
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  const Song song(dir.path(), Small());
  ASSERT_NO_FATAL_FAILURE(SaveKilledAt(song, Big(), safefile::Step::kOverwriting));
  const std::string plain = (dir.path() / "a" / "plain.bin").string();
  TempDir::Write(plain, std::string("another song"));
  std::string copy;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "a"))
    if (e.path().filename().string().rfind(".sonavex-copy-", 0) == 0) copy = e.path().string();
  ASSERT_FALSE(copy.empty());
  const int held = open(copy.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &fl), 0);
  EXPECT_EQ(Read(plain), 0);
  EXPECT_EQ(song.Journal(), 3u);
  close(held);
  EXPECT_EQ(Read(plain), 0);
  EXPECT_EQ(song.Journal(), 0u);
  EXPECT_FALSE(song.Marked());
  EXPECT_TRUE(ReadText(song.b) == Small());
}

namespace {

// The journal's file of the new content beside the name saved, removed (a
// journal as an earlier version left it).
void RemoveNewContent(const Song& song) {
  for (const auto& e : std::filesystem::directory_iterator(song.folder / "a"))
    if (e.path().filename().string().rfind(".sonavex-new-", 0) == 0) std::filesystem::remove(e.path());
}

// Writes bytes into the file at path at `at`, in place.
void WriteAt(const std::string& path, size_t at, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

}  // namespace

// The put-back of a longer save's song, killed once it has cut the song to
// its old length and put back its first block; then a power cut that brings
// back the longer length (the cut had not reached the disk: zeros past the
// old length); then another program writes a byte past the old length (in
// the old length's last, partial block, or further on). Their byte stays:
// the read is refused (215) and the song left as they made it. Without
// their byte the next read finishes the put-back. With the journal's file
// of the new content and without it (as an earlier version's journal,
// where the mark's checksum of that block tells).
TEST(PutBack, AnotherProgramsBytePastTheOldLengthOfAStoppedPutBackStays) {
  ResetHooks reset;
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  safefile::Hooks().copyChunk = 4096;
  const size_t oldLength = Small().size();
  ASSERT_NE(oldLength % 4096, 0u);
  int round = 0;
  for (const bool newContentKept : {true, false}) {
    for (const long theirs : {-1L, 100L, 5000L}) {
      SCOPED_TRACE(std::string(newContentKept ? "" : "no file of the new content, ") +
                   (theirs < 0 ? "no byte of theirs" : "their byte at the old length + " + std::to_string(theirs)));
      const Song song(dir.path() / std::to_string(round++), Small());
      ASSERT_NO_FATAL_FAILURE(SaveKilledAt(song, Big(), safefile::Step::kOverwritten));
      if (!newContentKept) RemoveNewContent(song);
      ASSERT_EQ(KilledAtReport(1, [&] { return Read(song.b); }), -SIGKILL);  // after the first block put back
      ASSERT_EQ(TempDir::Read(song.b).size(), oldLength);
      std::filesystem::resize_file(song.b, Big().size());
      if (theirs >= 0) WriteAt(song.b, oldLength + static_cast<size_t>(theirs), "T");
      const std::string left = ReadText(song.b);
      if (theirs < 0) {
        EXPECT_EQ(Read(song.b), 0);
        EXPECT_TRUE(ReadText(song.b) == Small());
        EXPECT_FALSE(song.Marked());
      } else {
        EXPECT_EQ(Read(song.b), safefile::kErrUnfinished);
        EXPECT_TRUE(ReadText(song.b) == left);
        EXPECT_TRUE(song.Marked());
      }
    }
  }
}

// A put-back whose write fails amid a block (a failing disk; a file-size
// limit lowered once the put-back has begun stands for it: the write goes in
// up to an odd byte and then is refused), the block then showing other bytes
// where the write failed, as a failing disk can: the next read finishes the
// put-back whatever the song holds (a write that failed leaves no state the
// put-back can tell as its own). A put-back killed there instead, the block
// then holding another program's bytes, is finished only over a state of its
// own: their bytes stay (215).
TEST(PutBack, AFailedPutBackIsFinishedWhateverItsWriteLeftAKilledOneOnlyOverItsOwn) {
  ResetHooks reset;
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  int round = 0;
  for (const bool failed : {true, false}) {
    SCOPED_TRACE(failed ? "its write failed, then zeros where it failed" : "killed, then their bytes there");
    const Song song(dir.path() / std::to_string(round++), Small());
    ASSERT_NO_FATAL_FAILURE(SaveKilledAt(song, Big(), safefile::Step::kOverwritten));
    static rlim_t limit;
    limit = 16 * 1024 + 1001;
    const int stopped = InChild([&] {
      if (failed) signal(SIGXFSZ, SIG_IGN);
      safefile::Hooks().step = [](safefile::Step s, int64_t, int64_t) {
        if (s != safefile::Step::kPutBackMarked) return;
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
      };
      return Read(song.b);
    });
    ASSERT_EQ(stopped, failed ? EFBIG : -SIGXFSZ);
    WriteAt(song.b, limit, failed ? std::string(64, '\0') : std::string(64, 'T'));
    const std::string left = ReadText(song.b);
    if (failed) {
      EXPECT_EQ(Read(song.b), 0);
      EXPECT_TRUE(ReadText(song.b) == Small());
      EXPECT_FALSE(song.Marked());
      EXPECT_EQ(song.Journal(), 0u);
    } else {
      EXPECT_EQ(Read(song.b), safefile::kErrUnfinished);
      EXPECT_TRUE(ReadText(song.b) == left);
      EXPECT_TRUE(song.Marked());
    }
  }
}
