// A save's look at its folder for what stopped saves left there: at the
// first save in the folder, and again when something else changed the
// folder or the last look met a leftover it could not take yet (a save of
// another process still running), at most once in two seconds (the
// README's figure) whatever other programs do there. The tests run on a clock of their own (the
// layer's clock hook), never on the wall clock.
//
// DJVP_FOLDER_LOOK_ROUNDS sets the rounds of the generated tests (default
// 40, 400 with FUZZ_LONG), DJVP_FOLDER_LOOK_SEED their first seed (a failing
// round prints its own).
#include "SafeWrite.h"
#include "SaveTestSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using savetest::TakesUserAttributes;

namespace {

// The README's two seconds (not the layer's constant: the tests hold the
// figure the README gives).
constexpr int64_t kSpacing = 2000;

int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::string ReadText(const std::string& path) {
  const auto bytes = TempDir::Read(path);
  return std::string(bytes.begin(), bytes.end());
}

// The test's clock, and the looks the layer makes by it.
int64_t g_now = 0;
std::vector<std::pair<std::string, int64_t>> g_looks;

// Kills and stops of a process are what the tests make: the syncs, which
// guard against a power cut, are left out to keep them quick.
int NoSync(int) { return 0; }

struct TestClock {
  TestClock() {
    safefile::Hooks().sync = NoSync;
    g_now = 1000000;
    g_looks.clear();
    safefile::Hooks().clockMs = [] { return g_now; };
    safefile::Hooks().folderLook = [](const std::string& folder) { g_looks.emplace_back(folder, g_now); };
  }
  ~TestClock() { safefile::Hooks() = safefile::TestHooks{}; }
};

// The names of ours in a folder (hidden new files and journals).
std::set<std::string> Leftovers(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind(".sonavex-", 0) == 0) names.insert(e.path().filename().string());
  return names;
}

// Sets a folder's modification time a minute back, as a folder in which
// nothing changed for a while looks (a look records only such a time as
// telling; one changed just now is looked at again anyway). Each time a
// time of its own, as each change of the folder gets.
void SetFolderTimeBack(const std::filesystem::path& folder) {
  static long nanoseconds = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - 60, ++nanoseconds % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// A save of another process, held at one of its steps until the test lets
// it go on or kills it.
class HeldSave {
 public:
  // Forks a process that runs `save`, holding it at the report number
  // `index` (from 0) of the layer's steps. False when it ended before.
  bool Start(size_t index, bool noTmpfile, const std::function<int()>& save) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return false;
    child_ = fork();
    if (child_ < 0) return false;
    if (child_ == 0) {
      close(up[0]);
      close(down[1]);
      static size_t target, seen;
      static int tell, wait;
      target = index;
      seen = 0;
      tell = up[1];
      wait = down[0];
      safefile::Hooks().noTmpfile = noTmpfile;
      safefile::Hooks().step = [](safefile::Step, int64_t, int64_t) {
        if (seen++ != target) return;
        const char held = 'h';
        (void)!write(tell, &held, 1);
        char go = 0;
        (void)!read(wait, &go, 1);
      };
      const int r = save();
      const char done = r == 0 ? 'd' : 'f';
      (void)!write(up[1], &done, 1);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    from_ = up[0];
    to_ = down[1];
    char got = 0;
    return read(from_, &got, 1) == 1 && got == 'h';
  }
  // Lets it go on to its end: whether its save was done.
  bool Finish() {
    const char go = 'g';
    (void)!write(to_, &go, 1);
    char got = 0;
    const bool done = read(from_, &got, 1) == 1 && got == 'd';
    Reap();
    return done;
  }
  void Kill() {
    kill(child_, SIGKILL);
    Reap();
  }
  ~HeldSave() {
    if (child_ > 0) Kill();
  }

 private:
  void Reap() {
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    close(from_);
    close(to_);
  }
  pid_t child_ = -1;
  int from_ = -1, to_ = -1;
};

// For each step a save in `folder` reports, whether a name of ours is in
// the folder then.
std::vector<bool> NamedAtEachStep(const std::filesystem::path& folder, const std::function<void()>& body) {
  static std::vector<bool> named;
  static std::filesystem::path at;
  named.clear();
  at = folder;
  safefile::Hooks().step = [](safefile::Step, int64_t, int64_t) { named.push_back(!Leftovers(at).empty()); };
  body();
  safefile::Hooks().step = nullptr;
  return named;
}

}  // namespace

// Two processes save in one folder. The other's save of its song is held at
// each of its steps (a replacing save and the rewrite of a song with two
// names, with unnamed new files and without), its hidden files named and
// locked; meanwhile this process saves another song there, looking at the
// folder (its time set back, as where the other save has run a while) or,
// at every other step, not yet (two seconds had not passed since its last
// look). Then the other process is killed, or finishes its save. This
// process's next save there, two seconds on, leaves nothing of the other's
// in the folder, and the other's song is its old or its new content (the
// new one when its save was done).
TEST(FolderLook, NothingOfAnotherProcessesStoppedSaveStaysAfterOurNextSave) {
  TempDir dir;
  const bool attributes = TakesUserAttributes(dir.path());
  TestClock clock;
  const std::string theirOld(20 * 1024 + 11, 'o'), theirNew(27 * 1024 + 5, 'n');
  struct Kind {
    const char* what;
    bool twoNames, noTmpfile;
  };
  const Kind kKinds[] = {{"a replacing save", false, false},
                         {"a replacing save without unnamed files", false, true},
                         {"a rewrite of a song with two names", true, false},
                         {"a rewrite of a song with two names without unnamed files", true, true}};
  int round = 0, held = 0;
  for (const Kind& kind : kKinds) {
    if (kind.twoNames && !attributes) continue;
    // The steps of that save at which a name of its own is in the folder.
    std::vector<bool> named;
    {
      const auto scratch = dir.path() / "steps";
      std::filesystem::create_directories(scratch);
      const std::string song = (scratch / "theirs.bin").string();
      TempDir::Write(song, theirOld);
      if (kind.twoNames) std::filesystem::create_hard_link(song, scratch / "twin.bin");
      safefile::Hooks().noTmpfile = kind.noTmpfile;
      named = NamedAtEachStep(
          scratch, [&] { EXPECT_EQ(safefile::WriteWholeFile(song, theirNew.data(), theirNew.size()), 0); });
      safefile::Hooks().noTmpfile = false;
      std::filesystem::remove_all(scratch);
    }
    for (size_t index = 0; index < named.size(); ++index) {
      if (!named[index]) continue;
      // Looked at while held, then killed or done; not looked at while held
      // (two seconds had not passed), then killed, at every other step.
      for (const auto& [lookWhileHeld, killed] : {std::pair{true, true}, {true, false}, {false, true}}) {
        if (!lookWhileHeld && index % 2) continue;
        {
          SCOPED_TRACE(std::string(kind.what) + ", held at step " + std::to_string(index) + " of " +
                       std::to_string(named.size()) + (lookWhileHeld ? ", looked at then" : ", not looked at then") +
                       (killed ? ", then killed" : ", then done"));
          const auto folder = dir.path() / ("folder-" + std::to_string(round++));
          std::filesystem::create_directories(folder);
          const std::string mine = (folder / "mine.bin").string(), theirs = (folder / "theirs.bin").string();
          TempDir::Write(mine, std::string("my song"));
          TempDir::Write(theirs, theirOld);
          if (kind.twoNames) std::filesystem::create_hard_link(theirs, folder / "twin.bin");
          g_now += kSpacing;
          ASSERT_EQ(safefile::WriteWholeFile(mine, "my song, before", 15), 0);
          HeldSave other;
          ASSERT_TRUE(other.Start(index, kind.noTmpfile, [&] {
            return safefile::WriteWholeFile(theirs, theirNew.data(), theirNew.size());
          }));
          const std::set<std::string> theirsHeld = Leftovers(folder);
          EXPECT_FALSE(theirsHeld.empty());
          ++held;
          if (lookWhileHeld) {
            SetFolderTimeBack(folder);
            g_now += kSpacing;
          }
          // Our save meanwhile leaves what the running save holds.
          ASSERT_EQ(safefile::WriteWholeFile(mine, "my song, meanwhile", 18), 0);
          for (const auto& name : theirsHeld) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
          bool done = false;
          if (killed) other.Kill();
          else done = other.Finish();
          EXPECT_TRUE(killed || done) << "their save failed";
          g_now += kSpacing;
          ASSERT_EQ(safefile::WriteWholeFile(mine, "my song, after", 14), 0);
          EXPECT_EQ(Leftovers(folder), std::set<std::string>{});
          const std::string now = ReadText(theirs);
          EXPECT_TRUE(now == theirNew || (killed && now == theirOld)) << "their song is neither old nor new";
          if (done) {
            EXPECT_TRUE(now == theirNew);
          }
          // A mark on their song (where it was killed once its journal had
          // gone) goes at the song's next read.
          EXPECT_EQ(safefile::RecoverFile(theirs), 0);
          EXPECT_LT(getxattr(theirs.c_str(), "user.sonavex.rewrite", nullptr, 0), 0);
          EXPECT_EQ(ReadText(mine), "my song, after");
          std::filesystem::remove_all(folder);
        }
      }
    }
  }
  std::printf("%d rounds of another process's save held with its files named\n", held);
  EXPECT_GT(held, 0) << "no step held a named file";
}

// A folder in which only this process saves (a batch of saves, half a
// second apart) is looked at once, or twice where it had just changed when
// first looked at: never again every two seconds.
TEST(FolderLook, AFolderOnlyOurSavesChangeIsNotLookedAtAgain) {
  TempDir dir;
  TestClock clock;
  const std::string song = dir.file("song.bin");
  TempDir::Write(song, std::string("song"));
  for (int i = 0; i < 50; ++i) {
    const std::string content = "song of save " + std::to_string(i);
    ASSERT_EQ(i % 3 ? safefile::WriteWholeFile(song, content.data(), content.size())
                    : safefile::WriteInPlace(song, 0, "S", 1),
              0);
    g_now += 500;
  }
  EXPECT_LE(g_looks.size(), 2u);
}

// Another process's save is killed, its hidden file named, while a save of
// ours runs in that folder, at each step of ours (a replacing save, with
// unnamed new files and without, and the rewrite of a song with two names):
// the changes our save makes to the folder do not hide theirs, so our first
// save there two seconds after their save ended leaves nothing of it. Our
// save itself, which began before, leaves it (it looked before it came).
TEST(FolderLook, ALeftoverMadeWhileOurSaveRunsGoesAtOurFirstSaveTwoSecondsAfter) {
  TempDir dir;
  const bool attributes = TakesUserAttributes(dir.path());
  TestClock clock;
  struct Kind {
    const char* what;
    bool twoNames, noTmpfile;
  };
  const Kind kKinds[] = {{"a replacing save", false, false},
                         {"a replacing save without unnamed files", false, true},
                         {"a rewrite of a song with two names", true, false},
                         {"a rewrite of a song with two names without unnamed files", true, true}};
  static size_t target, seen;
  static std::filesystem::path at;
  static std::string theirs;
  int round = 0;
  for (const Kind& kind : kKinds) {
    if (kind.twoNames && !attributes) continue;
    const std::string content = "my song, " + std::string(9000, 's');
    // The number of steps our save reports.
    size_t steps = 0;
    {
      const auto scratch = dir.path() / "steps";
      std::filesystem::create_directories(scratch);
      const std::string song = (scratch / "mine.bin").string();
      TempDir::Write(song, std::string("my song"));
      if (kind.twoNames) std::filesystem::create_hard_link(song, scratch / "twin.bin");
      safefile::Hooks().noTmpfile = kind.noTmpfile;
      steps = NamedAtEachStep(scratch, [&] {
                EXPECT_EQ(safefile::WriteWholeFile(song, content.data(), content.size()), 0);
              }).size();
      std::filesystem::remove_all(scratch);
    }
    ASSERT_GT(steps, 2u);
    for (size_t index = 0; index < steps; ++index) {
      SCOPED_TRACE(std::string(kind.what) + ", their file named at our step " + std::to_string(index) + " of " +
                   std::to_string(steps));
      at = dir.path() / ("folder-" + std::to_string(round++));
      std::filesystem::create_directories(at);
      const std::string mine = (at / "mine.bin").string();
      TempDir::Write(mine, std::string("my song"));
      if (kind.twoNames) std::filesystem::create_hard_link(mine, at / "twin.bin");
      g_now += kSpacing;
      ASSERT_EQ(safefile::WriteWholeFile(mine, "my song, before", 15), 0);
      g_now += kSpacing;
      // Their hidden file, whose save was killed, named amid our save.
      target = index;
      seen = 0;
      theirs = ".sonavex-" + std::string("k") + std::to_string(100000 + round).substr(1);
      safefile::Hooks().noTmpfile = kind.noTmpfile;
      safefile::Hooks().step = [](safefile::Step, int64_t, int64_t) {
        if (seen++ == target) TempDir::Write((at / theirs).string(), std::string("their new song"));
      };
      ASSERT_EQ(safefile::WriteWholeFile(mine, content.data(), content.size()), 0);
      safefile::Hooks().step = nullptr;
      safefile::Hooks().noTmpfile = false;
      ASSERT_TRUE(std::filesystem::exists(at / theirs));
      g_now += kSpacing;
      ASSERT_EQ(safefile::WriteWholeFile(mine, "my song, after", 14), 0);
      EXPECT_EQ(Leftovers(at), std::set<std::string>{});
      EXPECT_EQ(ReadText(mine), "my song, after");
      std::filesystem::remove_all(at);
    }
  }
}

namespace {

// A leftover the test made in a folder: a hidden new file or a journal's
// copy, of a save that was killed (takeable since `since`) or of one still
// running (its lock held by `fd`); or a lone copy of a new content, whose
// copy of the old one was removed. `amid`: made while our save ran, after
// its look.
struct Leftover {
  int fd = -1;
  int64_t since = 0;
  bool amid = false;
};

struct LookFolder {
  std::filesystem::path path;
  std::string song;
  std::map<std::string, Leftover> leftovers;
  int64_t lastLook = -1;
  int looks = 0;
  int64_t firstLook = -1;
};

// A lock like the one a running save holds on its files.
bool HoldWhole(int fd) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

std::string Letters(std::mt19937& rng, size_t n) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kChars[rng() % 62];
  return s;
}

// The weights of a generator's events: our save, another program's change
// of the folder (a file made and removed), a killed save's leftover, a
// running save's leftover, a running save's end, the clock moving on, the
// folder's time set back (a folder quiet for a while), a killed save's
// leftover made while our save runs.
struct Weights {
  int save, change, killed, running, ends, clock, quiet, amid;
};

// The name of a killed save's leftover: its hidden new file, the copy of
// the old content of a rewrite in place, or that rewrite's new content
// alone.
std::string KilledSavesName(std::mt19937& rng) {
  switch (rng() % 3) {
    case 0: return ".sonavex-" + Letters(rng, 6);
    case 1: return ".sonavex-copy-" + Letters(rng, 12);
    default: return ".sonavex-new-" + Letters(rng, 12);
  }
}

// One generated round in two folders: the events drawn with `weights`, the
// invariants checked after each. "" when they hold, else the first fault
// with the round's events so far.
std::string RunRound(const std::filesystem::path& base, unsigned seed, const Weights& w) {
  std::mt19937 rng(seed);
  std::vector<LookFolder> folders(2);
  std::string events;
  for (size_t f = 0; f < folders.size(); ++f) {
    folders[f].path = base / ("f" + std::to_string(f));
    std::filesystem::create_directories(folders[f].path);
    folders[f].song = (folders[f].path / "song.bin").string();
    TempDir::Write(folders[f].song, std::string("song"));
  }
  g_looks.clear();
  std::string fault;
  const int total = w.save + w.change + w.killed + w.running + w.ends + w.clock + w.quiet + w.amid;
  const int64_t steps[] = {0, 1, 50, 500, kSpacing - 1, kSpacing, kSpacing + 1, 2 * kSpacing};
  int saves = 0;
  for (int i = 0; i < 80 && fault.empty(); ++i) {
    const size_t f = rng() % folders.size();
    LookFolder& folder = folders[f];
    // The event, by its weight.
    int pick = static_cast<int>(rng() % static_cast<unsigned>(total));
    char what = 'q';
    for (const auto& [weight, event] : {std::pair{w.save, 's'}, {w.change, 'c'}, {w.killed, 'k'}, {w.running, 'r'},
                                        {w.ends, 'e'}, {w.clock, 't'}, {w.quiet, 'q'}, {w.amid, 'a'}}) {
      if (pick < weight) {
        what = event;
        break;
      }
      pick -= weight;
    }
    if (what == 's' || what == 'a') {
      // 'a': another process's killed save names its file at one of our
      // save's steps.
      static size_t target, seen;
      static std::string amid;
      if (what == 'a') {
        amid = (folder.path / KilledSavesName(rng)).string();
        target = rng() % 5;
        seen = 0;
        safefile::Hooks().step = [](safefile::Step, int64_t, int64_t) {
          if (seen++ == target) TempDir::Write(amid, std::string("left"));
        };
      }
      const std::string content = "song of save " + std::to_string(saves++);
      const int e = rng() % 2 ? safefile::WriteWholeFile(folder.song, content.data(), content.size())
                              : safefile::WriteInPlace(folder.song, 0, "S", 1);
      safefile::Hooks().step = nullptr;
      if (e != 0) fault = "our save failed: " + std::to_string(e);
      if (what == 'a' && std::filesystem::exists(amid)) {
        Leftover left;
        left.since = g_now;
        left.amid = true;
        folder.leftovers[std::filesystem::path(amid).filename().string()] = left;
      }
    } else if (what == 'c') {
      const std::string other = (folder.path / ("download-" + Letters(rng, 4))).string();
      TempDir::Write(other, std::string("part"));
      if (rng() % 4 != 0) std::filesystem::remove(other);
    } else if (what == 'k' || what == 'r') {
      // (A running save holds its copy of the old content beside its new
      // content: a lone new content is a killed save's.)
      const std::string name = what == 'k'        ? KilledSavesName(rng)
                               : rng() % 2 ? ".sonavex-" + Letters(rng, 6)
                                           : ".sonavex-copy-" + Letters(rng, 12);
      const int fd = open((folder.path / name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) continue;
      (void)!write(fd, "left", 4);
      Leftover left;
      left.since = g_now;
      if (what == 'r' && HoldWhole(fd)) left.fd = fd;
      else close(fd);
      folder.leftovers[name] = left;
    } else if (what == 'e') {
      for (auto& [name, left] : folder.leftovers) {
        if (left.fd < 0) continue;
        close(left.fd);
        left.fd = -1;
        left.since = g_now;
        break;
      }
    } else if (what == 't') {
      g_now += steps[rng() % std::size(steps)];
    } else {
      SetFolderTimeBack(folder.path);
    }
    events += std::string(1, what) + std::to_string(f) + " ";
    // The looks made: each at most once in the spacing per folder, and
    // each takes every leftover it may.
    std::set<const LookFolder*> looked;
    for (const auto& [path, at] : g_looks) {
      for (LookFolder& each : folders) {
        if (path != each.path.string() && path != std::filesystem::canonical(each.path).string()) continue;
        if (each.lastLook >= 0 && at - each.lastLook < kSpacing)
          fault = "two looks " + std::to_string(at - each.lastLook) + " ms apart";
        if (each.firstLook < 0) each.firstLook = at;
        each.lastLook = at;
        ++each.looks;
        looked.insert(&each);
      }
    }
    g_looks.clear();
    for (LookFolder& each : folders) {
      for (auto it = each.leftovers.begin(); it != each.leftovers.end();) {
        const bool exists = std::filesystem::exists(each.path / it->first);
        if (it->second.fd >= 0 && !exists) fault = "a running save's file went: " + it->first;
        // A look takes every leftover of a save that has ended; a save
        // here two seconds after it became one looks.
        if (it->second.fd < 0 && exists && looked.count(&each) && !it->second.amid)
          fault = "a look left a killed save's leftover: " + it->first;
        it->second.amid = false;
        if (it->second.fd < 0 && exists && (what == 's' || what == 'a') && &each == &folder && g_now - it->second.since >= kSpacing)
          fault = "a killed save's leftover stayed " + std::to_string(g_now - it->second.since) + " ms: " + it->first;
        if (!exists && it->second.fd < 0) it = each.leftovers.erase(it);
        else ++it;
      }
    }
  }
  for (LookFolder& each : folders) {
    for (auto& [name, left] : each.leftovers)
      if (left.fd >= 0) close(left.fd);
    // Looks over the round: at most one more than the spacings it spanned.
    if (fault.empty() && each.looks > 0 && each.looks > 1 + (each.lastLook - each.firstLook) / kSpacing)
      fault = "too many looks: " + std::to_string(each.looks);
  }
  for (auto& each : folders) std::filesystem::remove_all(each.path);
  return fault.empty() ? fault : fault + "; events: " + events;
}

// The rounds of a generator, their seeds from `first` on (or from
// DJVP_FOLDER_LOOK_SEED).
void RunGenerated(const Weights& weights, int first) {
  TempDir dir;
  TestClock clock;
  const int rounds = EnvNumber("DJVP_FOLDER_LOOK_ROUNDS", std::getenv("FUZZ_LONG") ? 400 : 40);
  first = EnvNumber("DJVP_FOLDER_LOOK_SEED", first);
  int failed = 0;
  for (int r = 0; r < rounds && failed < 3; ++r) {
    // Each round in folders of their own names: a process's looks are
    // kept by a folder's path.
    const unsigned seed = static_cast<unsigned>(first + r);
    const std::string fault = RunRound(dir.path() / ("round-" + std::to_string(r)), seed, weights);
    if (!fault.empty()) {
      ++failed;
      ADD_FAILURE() << "seed " << seed << " (DJVP_FOLDER_LOOK_SEED=" << seed << " DJVP_FOLDER_LOOK_ROUNDS=1): " << fault;
    }
  }
}

}  // namespace

// Another program keeps changing the folders (files made and removed
// between our saves) while we save there, the clock moving on by steps
// around two seconds: each folder is looked at at most once in two seconds,
// and a killed save's leftover still goes at the first save two seconds
// after it was left.
TEST(FolderLook, GeneratedChangesOfAnotherProgramGetOneLookInTwoSeconds) {
  RunGenerated({/*save*/ 6, /*change*/ 6, /*killed*/ 1, /*running*/ 1, /*ends*/ 1, /*clock*/ 3, /*quiet*/ 1, /*amid*/ 1},
               1000);
}

// Saves killed in the folders (some while a save of ours runs there) and
// saves still running there, which end later, amid our saves, in folders
// otherwise quiet: each leftover of a killed save (a lone copy of a new
// content too) goes at our first save there two seconds after it was left
// (or after its save ended), a running save's files are never taken, and
// still no folder is looked at more than once in two seconds.
TEST(FolderLook, GeneratedLeftoversOfStoppedSavesGoWithinTwoSeconds) {
  RunGenerated({/*save*/ 6, /*change*/ 0, /*killed*/ 2, /*running*/ 2, /*ends*/ 2, /*clock*/ 4, /*quiet*/ 2, /*amid*/ 2},
               2000);
}
