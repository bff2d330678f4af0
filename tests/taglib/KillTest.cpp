// Saves killed midway. For each kind of save, a child process runs the save
// and kills itself (SIGKILL) at one of the save's steps: after the new file is
// created, after each chunk copied into it, after it is written, synced,
// named and renamed, before and after an in-place write. Every step of every
// kind is tried, with unnamed temporary files and with the named fallback.
// Afterwards the file must be the old one or the new one, whole and readable,
// and nothing may be left beside it once the next read of it, or the next
// save in the folder, has looked at the folder.
#include "RunCommand.h"
#include "SaveKinds.h"
#include "SafeWrite.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace sonavex;

namespace {

using namespace savekinds;
using mpegtest::W;

// The steps a save runs through, as the hook sees them.
struct Recorder {
  static std::vector<SaveStep> steps;
  static std::vector<std::pair<int64_t, int64_t>> inPlaceWrites;
  static void Hook(SaveStep step, int64_t offset, int64_t length) {
    steps.push_back(step);
    if (step == SaveStep::kInPlaceWrite) inPlaceWrites.emplace_back(offset, length);
  }
};
std::vector<SaveStep> Recorder::steps;
std::vector<std::pair<int64_t, int64_t>> Recorder::inPlaceWrites;

// A kill keeps every write: the syncs, which guard against a power cut, are
// left out of the saves killed here to keep them quick.
int NoSync(int) { return 0; }

// The clock by which a process's saves space their looks at a folder.
int64_t g_clockMs = 1000000;
int64_t TestClockMs() { return g_clockMs; }

// In the child: dies at the step with this number.
int g_killAt = -1;
int g_seen = 0;
void KillHook(SaveStep, int64_t, int64_t) {
  if (g_seen++ == g_killAt) raise(SIGKILL);
}

// Runs the save in a child process that dies at step k.
void SaveKilledAt(const SaveKind& kind, const std::string& path, const SaveTestHooks& hooks, size_t k) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SaveHooks() = hooks;
    g_killAt = static_cast<int>(k);
    g_seen = 0;
    SaveHooks().step = KillHook;
    AnalyseAndSave(kind, path);
    _exit(3);  // the save ran through: the kill never came
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// An analysis of the file in a process of its own (as by the program's next
// run: a process looks at a folder's leftovers once): the format it found.
int16_t AnalyseInAnotherProcess(const std::string& path) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    CSonavexCtrl read;
    _exit(read.AUDIOAnalyzeFile(W(path)));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? static_cast<int16_t>(WEXITSTATUS(status)) : -1;
}

std::set<std::string> Names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class KilledSave : public ::testing::TestWithParam<SaveKind> {
 protected:
  void TearDown() override { SaveHooks() = SaveTestHooks{}; }
};

}  // namespace

TEST_P(KilledSave, LeavesTheOldOrTheNewFileAndNothingElse) {
  const SaveKind& kind = GetParam();
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named fallback" : "unnamed temporary file");
    SaveTestHooks hooks;
    hooks.noTmpfile = named;
    hooks.copyChunk = 4096;  // many steps in the copy of the audio
    hooks.clockMs = TestClockMs;
    hooks.sync = NoSync;

    TempDir dir;
    const std::string path = dir.file(kind.as);
    std::filesystem::copy_file(FixturePath(kind.area, kind.fixture), path);
    if (kind.prepare) kind.prepare(path);
    const Bytes oldBytes = TempDir::Read(path);

    // The new file, from a save that runs through, and its steps.
    SaveHooks() = hooks;
    SaveHooks().step = Recorder::Hook;
    Recorder::steps.clear();
    Recorder::inPlaceWrites.clear();
    ASSERT_TRUE(AnalyseAndSave(kind, path));
    // A write in place cannot tear: it stays within one page (or cuts the file).
    for (const auto& [offset, length] : Recorder::inPlaceWrites)
      EXPECT_TRUE(length == 0 || FitsOnePage(offset, static_cast<size_t>(length))) << offset << "+" << length;
    const std::vector<SaveStep> steps = Recorder::steps;
    SaveHooks().step = nullptr;
    const Bytes newBytes = TempDir::Read(path);
    ASSERT_NE(newBytes, oldBytes);
    ASSERT_FALSE(steps.empty());
    {
      CSonavexCtrl check;
      ASSERT_EQ(check.AUDIOAnalyzeFile(W(path)), kind.format);
    }
    const bool inPlace = steps.front() == SaveStep::kInPlaceWrite;
    EXPECT_EQ(inPlace, kind.inPlace);

    for (size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE("killed at step " + std::to_string(k));
      TempDir::Write(path, oldBytes);
      ASSERT_NO_FATAL_FAILURE(SaveKilledAt(kind, path, hooks, k));

      // The old or the new file: the new one once it has replaced the old
      // one (or once the in-place write has happened).
      const Bytes now = TempDir::Read(path);
      const auto reached = steps.begin() + static_cast<std::ptrdiff_t>(k) + 1;
      const bool done =
          std::find(steps.begin(), reached, inPlace ? SaveStep::kInPlaceWritten : SaveStep::kRenamed) != reached;
      EXPECT_EQ(now, done ? newBytes : oldBytes);

      // Only a named new file can be left: a hidden one (the whole old or
      // new song), which the next read of the song in another process (the
      // first there to look at the folder) removes, or the next save of
      // another song in the folder (two seconds after this process's last
      // look there), a write within one page too.
      std::set<std::string> names = Names(dir.path());
      names.erase(kind.as);
      for (const auto& n : names) EXPECT_EQ(n.rfind(".sonavex-", 0), 0u) << n;
      const bool mayLeave = named || steps[k] == SaveStep::kLinked;
      if (!mayLeave) {
        EXPECT_TRUE(names.empty());
      }
      if (k % 2 == 0) {
        EXPECT_EQ(AnalyseInAnotherProcess(path), kind.format);
      } else {
        const std::string other = dir.file("other.bin");
        TempDir::Write(other, std::string("other song"));
        g_clockMs += 2000;  // the README's two seconds since this process's last look there
        EXPECT_EQ(safefile::WriteInPlace(other, 0, "O", 1), 0);
        std::filesystem::remove(other);
      }
      EXPECT_EQ(Names(dir.path()), std::set<std::string>{kind.as});
      CSonavexCtrl check;
      EXPECT_EQ(check.AUDIOAnalyzeFile(W(path)), kind.format);
    }
    SaveHooks() = SaveTestHooks{};
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfSave, KilledSave, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<SaveKind>& info) { return info.param.name; });

// The same saves on a file with a second name in another folder. A rewrite
// goes into the file itself, with a journal beside the name saved (a copy
// of the old content and a further name of the file) from the moment the
// copy is complete until the new content is synced and the file's mark is
// gone. Killed at any step, the file stays one file under both names (the
// same inode); where the mark is left, whatever meets the file next (an
// analysis or a save's start through either name, in either folder, or a
// sweep of the folder, taken in turn) gives the old content back; a
// journal without the mark is only removed; otherwise the file is the old
// or the new one as it stands.
TEST_P(KilledSave, FileWithSeveralNamesStaysOneFileAndOldOrNew) {
  const SaveKind& kind = GetParam();
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named fallback" : "unnamed temporary file");
    SaveTestHooks hooks;
    hooks.noTmpfile = named;
    hooks.copyChunk = 4096;  // many steps in the copies
    hooks.lockWaitMs = 0;    // nothing here waits for a lock
    hooks.sync = NoSync;

    TempDir dir;
    const std::string path = dir.file(kind.as);
    const std::string twin = dir.file("other/" + std::string(kind.as));
    std::filesystem::copy_file(FixturePath(kind.area, kind.fixture), path);
    std::filesystem::create_directory(dir.path() / "other");
    std::filesystem::create_hard_link(path, twin);
    if (kind.prepare) kind.prepare(path);
    const Bytes oldBytes = TempDir::Read(path);
    struct stat first;
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    ASSERT_EQ(first.st_nlink, 2u);

    // The journal's names left in the song's folder.
    auto journal = [&] {
      std::set<std::string> names = Names(dir.path());
      names.erase(kind.as);
      names.erase("other");
      std::set<std::string> ours;
      for (const auto& n : names)
        if (n.rfind(".sonavex-copy-", 0) == 0 || n.rfind(".sonavex-new-", 0) == 0 || n.rfind(".sonavex-song-", 0) == 0)
          ours.insert(n);
      return ours;
    };
    // One file under both names, and nothing of ours beside it.
    auto checkOneFile = [&](const Bytes& content) {
      struct stat now;
      ASSERT_EQ(stat(path.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, first.st_ino);
      EXPECT_EQ(now.st_nlink, 2u);
      EXPECT_EQ(TempDir::Read(path), content);
      EXPECT_EQ(TempDir::Read(twin), content);
    };

    SaveHooks() = hooks;
    SaveHooks().step = Recorder::Hook;
    Recorder::steps.clear();
    ASSERT_TRUE(AnalyseAndSave(kind, path));
    const std::vector<SaveStep> steps = Recorder::steps;
    SaveHooks().step = nullptr;
    const Bytes newBytes = TempDir::Read(path);
    ASSERT_NE(newBytes, oldBytes);
    checkOneFile(newBytes);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{kind.as, "other"}));
    const bool inPlace = steps.front() == SaveStep::kInPlaceWrite;
    EXPECT_EQ(inPlace, kind.inPlace);
    auto indexOf = [&](SaveStep s) {
      return static_cast<size_t>(std::find(steps.begin(), steps.end(), s) - steps.begin());
    };
    const size_t journalNamed = indexOf(SaveStep::kJournalNamed), kept = indexOf(SaveStep::kOldKept),
                 unmarked = indexOf(SaveStep::kUnmarked), dropped = indexOf(SaveStep::kOldDropped);
    if (!inPlace) {
      ASSERT_LT(journalNamed, kept);
      ASSERT_LT(kept, unmarked);
      ASSERT_LT(unmarked, dropped);
      ASSERT_LT(dropped, steps.size());
      EXPECT_LT(indexOf(SaveStep::kOverwriting), indexOf(SaveStep::kOverwritten));
    }

    for (size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE("killed at step " + std::to_string(k));
      TempDir::Write(path, oldBytes);  // into the same file
      ASSERT_NO_FATAL_FAILURE(SaveKilledAt(kind, path, hooks, k));

      const bool journalLeft = !inPlace && k >= journalNamed && k < dropped;
      const bool done = inPlace ? indexOf(SaveStep::kInPlaceWritten) <= k : k >= unmarked;
      EXPECT_EQ(journal().size(), journalLeft ? 3u : 0u);
      struct stat now;
      ASSERT_EQ(stat(path.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, first.st_ino);
      EXPECT_EQ(now.st_nlink, journalLeft ? 3u : 2u);  // the journal holds a further name
      if (!journalLeft) {
        checkOneFile(done ? newBytes : oldBytes);
      }

      // What finds the leftovers: an analysis or the next save's start
      // through the name in the other folder, a sweep of the song's folder,
      // or an analysis through the name saved. Then the file is whole: old,
      // or new when the save had finished.
      switch (k % 4) {
        case 0: {
          CSonavexCtrl check;
          EXPECT_EQ(check.AUDIOAnalyzeFile(W(twin)), kind.format);
          break;
        }
        case 1: {
          FileState state;
          SafeRewrite next(state);
          ASSERT_TRUE(next.Begin(W(twin))) << state.lastError;
          next.Abort();
          break;
        }
        case 2: EXPECT_EQ(safefile::SweepFolder(dir.path().string()), 0); break;
        default: {
          CSonavexCtrl check;
          EXPECT_EQ(check.AUDIOAnalyzeFile(W(path)), kind.format);
        }
      }
      // Never the old content once the save has finished, also after the
      // journal has gone. Each of them leaves no journal behind, in
      // whichever folder it is; a read or a save leaves no mark either.
      EXPECT_EQ(TempDir::Read(twin), done ? newBytes : oldBytes);
      EXPECT_TRUE(journal().empty());
      if (k % 4 != 2) {
        EXPECT_EQ(getxattr(path.c_str(), "user.sonavex.rewrite", nullptr, 0), -1);
      }
      EXPECT_EQ(safefile::SweepFolder(dir.path().string()), 0);
      checkOneFile(done ? newBytes : oldBytes);
      EXPECT_TRUE(journal().empty());
      CSonavexCtrl check;
      EXPECT_EQ(check.AUDIOAnalyzeFile(W(path)), kind.format);
      EXPECT_EQ(getxattr(path.c_str(), "user.sonavex.rewrite", nullptr, 0), -1);
      EXPECT_EQ(Names(dir.path()), (std::set<std::string>{kind.as, "other"}));
      EXPECT_EQ(Names(dir.path() / "other"), std::set<std::string>{kind.as});
    }
    SaveHooks() = SaveTestHooks{};
  }
}

// A save that is running keeps its copy of the old content: a sweep of the
// folder, a read of the file and another save's start leave it and the file
// alone (an analysis that may not wait fails rather than read the file
// torn), and the save then finishes with the new content.
TEST(KilledSave, RunningRewriteOfAFileWithSeveralNamesIsLeftAlone) {
  TempDir dir;
  const std::string path = dir.file("song.mp3");
  std::filesystem::copy_file(FixturePath("mpeg", "cbr128_stereo_noinfo.mp3"), path);
  std::filesystem::create_hard_link(path, dir.file("twin.mp3"));
  static std::string folder, song;
  static std::vector<int> results;
  folder = dir.path().string();
  song = path;
  results.clear();
  SaveHooks().copyChunk = 4096;
  SaveHooks().lockWaitMs = 0;
  SaveHooks().step = [](SaveStep step, int64_t, int64_t) {
    if (step != SaveStep::kOverwriting || !results.empty()) return;
    results.push_back(safefile::SweepFolder(folder));
    results.push_back(safefile::RecoverFile(song));
    FileState state;
    SafeRewrite other(state);
    results.push_back(other.Begin(W(song)) ? 0 : state.lastError);
    CSonavexCtrl reader;
    results.push_back(reader.AUDIOAnalyzeFile(W(folder + "/twin.mp3")) == kFormatNone ? reader.AUDIOGetLastErrorNumber()
                                                                                      : 0);
  };
  CSonavexCtrl c;
  ASSERT_EQ(c.AUDIOAnalyzeFile(W(path)), kFormatMPEG);
  c.SetID3V2Title(u"While others look");
  const bool ok = c.ID3V2SaveChangesToFile(W(path));
  SaveHooks() = SaveTestHooks{};
  ASSERT_TRUE(ok) << c.AUDIOGetLastErrorNumber();
  EXPECT_EQ(results, (std::vector<int>{safefile::kErrBusy, safefile::kErrBusy, kErrFileBusy, kErrFileBusy}));
  CSonavexCtrl r;
  ASSERT_EQ(r.AUDIOAnalyzeFile(W(dir.file("twin.mp3"))), kFormatMPEG);
  EXPECT_EQ(r.GetID3V2Title(), u"While others look");
  EXPECT_EQ(std::filesystem::hard_link_count(path), 2u);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"song.mp3", "twin.mp3"}));
}

// A song with names in two folders, its save through the first killed
// after the new content went in but before the file was cut to its length:
// a read through the second name finds the song as it was, a save through
// it succeeds, and nothing puts the killed save's old content back over
// that save afterwards (a read or a sweep through the first folder).
TEST(KilledSave, UndoneThroughAnotherFolderAndNeverAfterALaterSave) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "a");
  std::filesystem::create_directory(dir.path() / "b");
  const std::string a = dir.file("a/song.mp3"), b = dir.file("b/song.mp3");
  std::filesystem::copy_file(FixturePath("mpeg", "tag_ape_lyrics2_id3v1.mp3"), a);
  std::filesystem::create_hard_link(a, b);
  const Bytes oldBytes = TempDir::Read(a);
  const SaveKind& kind = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                       [](const SaveKind& k) { return std::string(k.name) == "ApeSave"; });
  SaveTestHooks hooks;
  hooks.copyChunk = 4096;
  SaveHooks() = hooks;
  SaveHooks().step = Recorder::Hook;
  Recorder::steps.clear();
  ASSERT_TRUE(AnalyseAndSave(kind, a));
  SaveHooks() = SaveTestHooks{};
  // The last piece of the new content is in: the next step cuts the file.
  const auto last = std::find(Recorder::steps.rbegin(), Recorder::steps.rend(), SaveStep::kOverwriting);
  ASSERT_NE(last, Recorder::steps.rend());
  const size_t k = static_cast<size_t>(Recorder::steps.rend() - last) - 1;
  ASSERT_EQ(Recorder::steps[k + 1], SaveStep::kOverwrite);
  ASSERT_EQ(Recorder::steps[k + 2], SaveStep::kOverwritten);

  TempDir::Write(a, oldBytes);
  ASSERT_NO_FATAL_FAILURE(SaveKilledAt(kind, a, hooks, k));
  ASSERT_NE(TempDir::Read(b), oldBytes);  // torn

  CSonavexCtrl throughB;
  ASSERT_EQ(throughB.AUDIOAnalyzeFile(W(b)), kFormatMPEG);
  EXPECT_EQ(TempDir::Read(b), oldBytes);
  throughB.SetAPETitle(u"Saved through B");
  ASSERT_TRUE(throughB.APESaveChangesToFile(W(b))) << throughB.AUDIOGetLastErrorNumber();
  const Bytes savedBytes = TempDir::Read(b);

  CSonavexCtrl throughA;
  ASSERT_EQ(throughA.AUDIOAnalyzeFile(W(a)), kFormatMPEG);
  EXPECT_EQ(throughA.GetAPETitle(), u"Saved through B");
  EXPECT_EQ(safefile::SweepFolder(dir.file("a")), 0);
  EXPECT_EQ(safefile::SweepFolder(dir.file("b")), 0);
  EXPECT_EQ(TempDir::Read(a), savedBytes);
  EXPECT_EQ(std::filesystem::hard_link_count(a), 2u);
  EXPECT_EQ(Names(dir.path() / "a"), std::set<std::string>{"song.mp3"});
  EXPECT_EQ(Names(dir.path() / "b"), std::set<std::string>{"song.mp3"});
}

namespace {

// Another tagger (mutagen) adds a composer to each song in place, as taggers
// save a file they may not replace. Whether it saved each.
std::vector<bool> OtherTaggerAddsAComposer(const std::vector<std::string>& paths) {
  std::string command =
      "/usr/bin/python3 -c '\n"
      "import sys, mutagen\n"
      "from mutagen.id3 import TCOM\n"
      "for p in sys.argv[1:]:\n"
      "  try:\n"
      "    f = mutagen.File(p)\n"
      "    if f.tags is None: f.add_tags()\n"
      "    k = type(f).__name__\n"
      "    if k == \"MP3\": f.tags.add(TCOM(encoding=3, text=[\"Their composer\"]))\n"
      "    elif k == \"ASF\": f.tags[\"WM/Composer\"] = \"Their composer\"\n"
      "    else: f.tags[\"composer\"] = [\"Their composer\"]\n"
      "    f.save()\n"
      "    print(1)\n"
      "  except Exception:\n"
      "    print(0)\n"
      "'";
  for (const auto& p : paths) command += " '" + p + "'";
  const std::string out = RunCommand(command + " 2>/dev/null");
  std::vector<bool> saved;
  for (const char c : out)
    if (c == '0' || c == '1') saved.push_back(c == '1');
  saved.resize(paths.size(), false);
  return saved;
}

bool HasTheirComposer(const std::string& path) {
  const Bytes b = TempDir::Read(path);
  const std::string bytes(b.begin(), b.end());
  // Stored as UTF-8 or as UTF-16 (WMA).
  std::string u16;
  for (const char c : std::string("Their composer")) u16 += {c, '\0'};
  return bytes.find("Their composer") != std::string::npos || bytes.find(u16) != std::string::npos;
}

}  // namespace

// A song with names in two folders, its rewrite killed before its write
// (the mark already says it is overwriting), after the first block, after
// the last block (the mark not yet saying the write is complete), or once
// the write is complete; then another tagger adds a composer in place
// through the other name; then a read of ours through one name, and a save
// through the other. The composer is never undone: where the killed save
// provably had not torn the song, its journal and mark go and the song
// reads and saves with the composer kept, and nothing of the killed save
// stays past its end (killed after the last block, the save had left the
// song one byte longer than its new content, a zero, which the tagger kept
// at the end: it goes); where it may have (killed after
// its first block), the song is refused (215) and left as the tagger made
// it, as it is where the tagger left nothing of the killed save's blocks
// to see (it numbered an Ogg file's pages anew). A song the tagger did not
// change (it could not read it) is the killed save's own: the old one comes
// back. Songs of tens of blocks (a middle apart from the tags), whose tags
// the saves make longer.
TEST(KilledSave, AnotherTaggersSaveAfterTheKillIsNeverUndone) {
  enum Kill { kBeforeTheWrite, kAfterTheFirstBlock, kAfterTheLastBlock, kWriteComplete, kKills };
  struct Song {
    const char* kind;
    const char* fixture;
    // The tagger leaves the audio's bytes as they were (moved at most); it
    // numbers an Ogg file's pages anew when their count changes.
    bool audioKept;
  };
  const Song songs[] = {
      {"Id3v2Rewrite", "damaged/chord_cbr.mp3", true},
      {"OggRewrite", "ogg/spanning.ogg", false},
      {"WmaRewrite", "audio/sine44s.wma", true},
      {"FlacRewrite", "audio/lr44s.flac", true},
  };
  for (const Song& entry : songs) {
    const std::string name = entry.kind, fixture = entry.fixture;
    const bool audioKept = entry.audioKept;
    const SaveKind& kind = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                         [&](const SaveKind& k) { return k.name == name; });
    SaveTestHooks hooks;
    hooks.copyChunk = 4096;
    TempDir dir;
    const std::string song = dir.file(kind.as);
    std::filesystem::copy_file(std::string(DJVP_TEST_FIXTURES) + "/" + fixture, song);
    if (kind.format == kFormatFLAC) {
      // Without padding, so that a longer comment moves the audio.
      int status = -1;
      RunCommand("metaflac --remove --block-type=PADDING --dont-use-padding '" + song + "' 2>&1", &status);
      ASSERT_EQ(status, 0);
    }
    const Bytes oldBytes = TempDir::Read(song);
    // The steps of the save (through one of two names).
    std::filesystem::create_hard_link(song, dir.file("twin"));
    SaveHooks() = hooks;
    SaveHooks().step = Recorder::Hook;
    Recorder::steps.clear();
    ASSERT_TRUE(AnalyseAndSave(kind, song));
    SaveHooks() = SaveTestHooks{};
    const std::vector<SaveStep> steps = Recorder::steps;
    ASSERT_NE(std::find(steps.begin(), steps.end(), SaveStep::kOldKept), steps.end()) << name;
    auto first = [&](SaveStep s) { return static_cast<size_t>(std::find(steps.begin(), steps.end(), s) - steps.begin()); };
    const size_t last = static_cast<size_t>(std::find(steps.rbegin(), steps.rend(), SaveStep::kOverwriting).base() -
                                            steps.begin()) - 1;
    const size_t at[kKills] = {first(SaveStep::kOldKept), first(SaveStep::kOverwriting), last,
                               first(SaveStep::kOverwritten)};
    // Each kill on a song of its own, in folders k/a and k/b; the tagger
    // saves them all through b.
    std::vector<std::string> as, bs;
    std::vector<Bytes> killed;
    for (int k = 0; k < kKills; ++k) {
      const std::filesystem::path folder = dir.path() / std::to_string(k);
      std::filesystem::create_directories(folder / "a");
      std::filesystem::create_directories(folder / "b");
      as.push_back((folder / "a" / kind.as).string());
      bs.push_back((folder / "b" / kind.as).string());
      TempDir::Write(as.back(), oldBytes);
      std::filesystem::create_hard_link(as.back(), bs.back());
      ASSERT_NO_FATAL_FAILURE(SaveKilledAt(kind, as.back(), hooks, at[k]));
      killed.push_back(TempDir::Read(bs.back()));
    }
    const std::vector<bool> tagged = OtherTaggerAddsAComposer(bs);
    for (int k = 0; k < kKills; ++k) {
      const bool readThroughA = k % 2 == 0;
      SCOPED_TRACE(std::string(name) + ", kill " + std::to_string(k) +
                   (readThroughA ? ", then a read through the name saved" : ", then a read through the other name"));
      const std::string& a = as[static_cast<size_t>(k)];
      const std::string& b = bs[static_cast<size_t>(k)];
      const Bytes theirs = TempDir::Read(b);
      // A tagger that failed midway may have written all the same.
      const bool changed = theirs != killed[static_cast<size_t>(k)];
      if (tagged[static_cast<size_t>(k)]) {
        EXPECT_TRUE(changed);
        EXPECT_TRUE(HasTheirComposer(b));
      }
      CSonavexCtrl c;
      const int16_t format = c.AUDIOAnalyzeFile(W(readThroughA ? a : b));
      // Where nothing of the killed save's blocks is left to see, the song
      // is refused whatever the kill.
      const bool whole = k != kAfterTheFirstBlock && (audioKept || format != kFormatNone);
      if (!changed) {
        // The tagger did not change the song: it is the killed save's.
        EXPECT_EQ(format, kind.format);
        EXPECT_EQ(TempDir::Read(b), oldBytes);
      } else if (whole) {
        EXPECT_EQ(format, kind.format) << c.AUDIOGetLastErrorNumber();
        Bytes kept = theirs;
        if (k == kAfterTheLastBlock) {
          ASSERT_EQ(kept.back(), 0);
          kept.pop_back();
        }
        EXPECT_TRUE(TempDir::Read(b) == kept);
        EXPECT_EQ(getxattr(a.c_str(), "user.sonavex.rewrite", nullptr, 0), -1);
        EXPECT_TRUE(kind.save(c, W(readThroughA ? b : a))) << c.AUDIOGetLastErrorNumber();
        EXPECT_EQ(HasTheirComposer(b), tagged[static_cast<size_t>(k)]);
      } else {
        EXPECT_EQ(format, kFormatNone);
        EXPECT_EQ(c.AUDIOGetLastErrorNumber(), kErrSaveUnfinished);
        EXPECT_FALSE(kind.save(c, W(readThroughA ? b : a)));
        EXPECT_EQ(c.AUDIOGetLastErrorNumber(), kErrSaveUnfinished);
        EXPECT_EQ(TempDir::Read(b), theirs);
      }
      const bool refused = changed && !whole;
      EXPECT_EQ(std::filesystem::hard_link_count(a), refused ? 3u : 2u);
      std::set<std::string> left = Names(std::filesystem::path(a).parent_path());
      left.erase(kind.as);
      EXPECT_EQ(left.size(), refused ? 3u : 0u);
      EXPECT_EQ(Names(std::filesystem::path(b).parent_path()), std::set<std::string>{kind.as});
    }
  }
}

namespace {

// Another tagger (mutagen) gives the song the title "Their title" where
// readers look first (an MP3's ID3v2 tag, in place within its padding; a
// FLAC's, an Ogg's or a WMA file's own tags). Whether it saved it.
bool OtherTaggerRetitles(const std::string& path) {
  const std::string out = RunCommand(
      "/usr/bin/python3 -c '\n"
      "import sys, mutagen\n"
      "from mutagen.id3 import ID3, TIT2\n"
      "p = sys.argv[1]\n"
      "f = mutagen.File(p)\n"
      "k = type(f).__name__\n"
      "if k == \"MP3\":\n"
      "  t = ID3(p); t.add(TIT2(encoding=3, text=[\"Their title\"])); t.save(p)\n"
      "elif k == \"ASF\":\n"
      "  f.tags[\"Title\"] = \"Their title\"; f.save()\n"
      "else:\n"
      "  f.tags[\"title\"] = [\"Their title\"]; f.save()\n"
      "print(\"saved\")\n"
      "' '" + path + "' 2>/dev/null");
  return out.find("saved") != std::string::npos;
}

// What another reader (mutagen) finds in the song: its title where readers
// look first, and the title of its APE tag ("none" where it finds no APE tag).
std::string OtherReaderFinds(const std::string& path) {
  return RunCommand(
      "/usr/bin/python3 -c '\n"
      "import sys, mutagen, mutagen.apev2\n"
      "p = sys.argv[1]\n"
      "f = mutagen.File(p)\n"
      "k = type(f).__name__\n"
      "t = f.tags\n"
      "title = str(t[\"TIT2\"]) if k == \"MP3\" else str(t[\"Title\"][0]) if k == \"ASF\" else t[\"title\"][0]\n"
      "try:\n"
      "  ape = str(mutagen.apev2.APEv2(p)[\"Title\"])\n"
      "except Exception:\n"
      "  ape = \"none\"\n"
      "print(title + \"|\" + ape)\n"
      "' '" + path + "' 2>/dev/null");
}

}  // namespace

// A rewrite of a song with two names that makes it longer, killed at its
// last cut (the new song written, the file one byte longer than it), or at
// its first write after it lengthened the file with zeros and then a
// restart of the system; then another tagger retitles the song in place
// through the other name (an MP3 with its APE tag at its end, whose ID3v2
// tag it retitles; one with Lyrics3 and ID3v1 tags after its APE tag; FLAC,
// Ogg, WMA).
// Our next read keeps their change, and nothing that only the killed save
// put past the song's end stays (its zero byte, its zeros): the song ends
// where their save left it, and other readers find its tags at its end
// (the MP3's APE tag: the new one, or the old one where the killed save
// had written nothing). Or, where it cannot tell, the read is refused
// (215) and the song left as they made it. Each row says which, for each
// kill: the MP3s' blocks all tell; the others are refused, each for what
// their change hides (see the rows).
TEST(KilledSave, AnotherTaggersChangeKeptLeavesNothingOfTheKilledSavePastTheSongsEnd) {
  struct Row {
    const char* kind;
    const char* fixture;  // in place of the kind's own, or nullptr
    bool keptAtTheCut;    // killed at its last cut: the read keeps their change (else refuses)
    bool keptRestarted;   // killed at its first write, then a restart: the same
  };
  const Row rows[] = {
      {"ApeSave", "tag_ape_only.mp3", true, true},
      // Its APE tag before a Lyrics3 and an ID3v1 tag.
      {"ApeSave", nullptr, true, true},
      // A song of three blocks: their title goes into the first block, the
      // one the save writes last, and hides whether it was written.
      {"FlacRewrite", nullptr, false, false},
      // The tagger numbers the pages anew: no block of ours is left to see.
      {"OggRewrite", nullptr, false, false},
      // The longer header moved the audio on, so that the old song's last,
      // partial block is the new song's end too: where the stopped save's
      // bytes past the content lie cannot be told; after the restart their
      // header hides whether its blocks were written.
      {"WmaRewrite", nullptr, false, false},
  };
  static std::vector<std::pair<SaveStep, int64_t>> steps;
  for (const Row& row : rows) {
    const std::string name = row.kind;
    const SaveKind& kind = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                         [&](const SaveKind& k) { return k.name == name; });
    for (const bool restarted : {false, true}) {
      SCOPED_TRACE(name + (restarted ? ", killed at its first write after lengthening the song, then a restart"
                                     : ", killed at its last cut"));
      TempDir dir;
      const std::string song = dir.file(kind.as), twin = dir.file("twin");
      std::filesystem::copy_file(FixturePath(kind.area, row.fixture ? row.fixture : kind.fixture), song);
      if (kind.format == kFormatMPEG) GiveId3v2Tag(song);
      const Bytes oldBytes = TempDir::Read(song);
      std::filesystem::create_hard_link(song, twin);
      // The save's steps, from a run that goes through.
      SaveHooks() = SaveTestHooks{};
      SaveHooks().step = [](SaveStep s, int64_t, int64_t length) { steps.emplace_back(s, length); };
      steps.clear();
      ASSERT_TRUE(AnalyseAndSave(kind, song));
      SaveHooks() = SaveTestHooks{};
      const Bytes newBytes = TempDir::Read(song);
      ASSERT_GE(newBytes.size(), oldBytes.size());
      const auto lengthening = std::find_if(steps.begin(), steps.end(), [](const auto& s) {
        return s.first == SaveStep::kOverwrite && s.second == 0;
      });
      ASSERT_NE(lengthening, steps.end());
      const auto at = restarted ? std::find_if(lengthening + 1, steps.end(), [](const auto& s) {
        return s.first == SaveStep::kOverwrite && s.second > 0;
      }) : std::find_if(steps.rbegin(), steps.rend(), [](const auto& s) {
        return s.first == SaveStep::kOverwrite && s.second == 0;
      }).base() - 1;
      TempDir::Write(song, oldBytes);
      ASSERT_NO_FATAL_FAILURE(SaveKilledAt(kind, song, SaveTestHooks{}, static_cast<size_t>(at - steps.begin())));
      // The killed save's own bytes past the content that stands: its zero
      // byte past the new song, or its zeros past the old one.
      const size_t own = restarted ? newBytes.size() + 1 - oldBytes.size() : 1;
      ASSERT_EQ(TempDir::Read(song).size(), newBytes.size() + 1);
      ASSERT_TRUE(OtherTaggerRetitles(twin));
      const Bytes theirs = TempDir::Read(twin);
      if (restarted) SaveHooks().bootId = "the boot after a power cut";
      CSonavexCtrl c;
      const int16_t format = c.AUDIOAnalyzeFile(W(song));
      SaveHooks() = SaveTestHooks{};
      if (!(restarted ? row.keptRestarted : row.keptAtTheCut)) {
        EXPECT_EQ(format, kFormatNone);
        EXPECT_EQ(c.AUDIOGetLastErrorNumber(), kErrSaveUnfinished);
        EXPECT_TRUE(TempDir::Read(song) == theirs);
        EXPECT_EQ(std::filesystem::hard_link_count(song), 3u);  // the journal's extra name kept
        continue;
      }
      EXPECT_EQ(format, kind.format) << c.AUDIOGetLastErrorNumber();
      ASSERT_GE(theirs.size(), own);
      EXPECT_TRUE(std::all_of(theirs.end() - static_cast<std::ptrdiff_t>(own), theirs.end(),
                              [](unsigned char b) { return b == 0; }));
      const Bytes kept(theirs.begin(), theirs.end() - static_cast<std::ptrdiff_t>(own));
      EXPECT_TRUE(TempDir::Read(song) == kept) << "the song is " << TempDir::Read(song).size() << " bytes, their save left "
                                               << kept.size();
      const std::string found = OtherReaderFinds(song);
      EXPECT_EQ(found.substr(0, found.find('|')), "Their title");
      if (row.fixture) {
        EXPECT_EQ(found.substr(found.find('|') + 1), restarted ? "Only Ape\n" : "Saved title\n") << found;
      }
    }
  }
}
