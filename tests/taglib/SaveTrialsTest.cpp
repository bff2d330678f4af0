// A seeded trial of saves killed at a random step and then met by another
// program: every kind of save, of a song with one name or two, killed at
// any of its steps; then another program writes into the song in place
// (and may put its modification time back), replaces it by a rename, or
// changes its mode, through either name, or does nothing; then a read or a
// save of ours through either name. What must hold every time:
//  - nothing another program did after the kill is undone: their bytes stay
//    under the name they wrote through (a refused song, 215, is exactly as
//    they left it);
//  - a song nobody else wrote is the old or the new one, whole, never 215;
//  - after a read or a save that was not refused nothing of ours is left in
//    either folder (nothing but the journal after a refusal), and a song's
//    names stay one file;
//  - a save of ours that succeeds leaves a song that reads.
// A second trial puts faults in pairs: a save of a song with two names
// killed at a random step, then the read that puts the old content back
// stopped as well (killed at a random step of its own, its writes refused
// past a random point as on a full disk, or a sync failing), sometimes with
// another program's write between the two; then reads until one succeeds.
// There, besides the above: the song ends old or new and whole (or as the
// other program left it), the copy of the old song is never gone while the
// song is torn, nothing hidden is left.
// DJVP_SAVE_TRIALS sets the number of rounds of each (default 40),
// DJVP_SAVE_SEED the seed; a failing round prints itself in one line, and
// DJVP_SAVE_ROUND runs that round of the second trial alone.
#include "SaveKinds.h"
#include "SafeWrite.h"
#include "SaveTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <sys/resource.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using savetest::InChild;

using namespace sonavex;

namespace {

using namespace savekinds;
using mpegtest::W;

int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::vector<SaveStep> g_steps;
void Record(SaveStep s, int64_t, int64_t) { g_steps.push_back(s); }

size_t g_target = 0, g_seen = 0;
void KillAtTarget(SaveStep, int64_t, int64_t) {
  if (g_seen++ == g_target) raise(SIGKILL);
}

// Runs the save in a child process that dies at its step k. Whether it died.
bool SaveKilledAt(const SaveKind& kind, const std::string& path, size_t k) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    SaveHooks().copyChunk = 4096;
    SaveHooks().lockWaitMs = 0;
    g_target = k;
    g_seen = 0;
    SaveHooks().step = KillAtTarget;
    AnalyseAndSave(kind, path);
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::set<std::string> Leftovers(const std::filesystem::path& dir, bool hiddenOnly) {
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(".sonavex-", 0) != 0) continue;
    const bool journal = n.rfind(".sonavex-copy-", 0) == 0 || n.rfind(".sonavex-new-", 0) == 0 ||
                         n.rfind(".sonavex-song-", 0) == 0;
    if (!hiddenOnly || !journal) left.insert(n);
  }
  return left;
}

bool Contains(const Bytes& bytes, const std::string& mark) {
  return std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end()) != bytes.end();
}

// A copy of the kind's fixture, prepared as the kind wants it (in a process
// of its own: this one looks at the song's folder first after the kill,
// as the next run of the program does).
void MakeTrialSong(const SaveKind& kind, const std::string& path) {
  std::filesystem::copy_file(std::filesystem::path(DJVP_TEST_FIXTURES) / kind.area / kind.fixture, path);
  if (kind.prepare) {
    InChild([&] {
      kind.prepare(path);
      return 0;
    });
  }
}

enum class Other { kNothing, kWrite, kWriteKeepingTime, kRename, kChmod, kKinds };
const char* const kOtherNames[] = {"nothing", "write", "write-keeping-time", "rename", "chmod"};

}  // namespace

TEST(SaveTrials, KilledSavesThenAnotherProgramThenAReadOrASave) {
  const int rounds = EnvNumber("DJVP_SAVE_TRIALS", 40);
  const unsigned seed = static_cast<unsigned>(EnvNumber("DJVP_SAVE_SEED", 20471));
  const std::string probe = (std::filesystem::temp_directory_path() / "djvp-attribute-probe").string();
  TempDir::Write(probe, std::string("x"));
  const bool attributes = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  std::filesystem::remove(probe);
  const size_t kinds = std::size(kKinds);
  // The steps and the new song of each kind of save, with one name or two.
  std::map<std::pair<size_t, bool>, std::pair<std::vector<SaveStep>, Bytes>> reference;
  std::map<std::string, int> outcomes;
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    std::mt19937_64 rng(seed * 1000003ull + static_cast<unsigned>(round));
    auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    const size_t kindIndex = pick(kinds);
    const SaveKind& kind = kKinds[kindIndex];
    const bool linked = attributes && pick(2) == 1;
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "a");
    std::filesystem::create_directory(dir.path() / "b");
    const std::string a = dir.file(std::string("a/") + kind.as), b = dir.file(std::string("b/") + kind.as);
    MakeTrialSong(kind, a);
    if (linked) std::filesystem::create_hard_link(a, b);
    const Bytes oldBytes = TempDir::Read(a);
    auto& [steps, newBytes] = reference[{kindIndex, linked}];
    if (steps.empty()) {
      TempDir scratch;
      const std::string s = scratch.file(kind.as);
      TempDir::Write(s, oldBytes);
      if (linked) std::filesystem::create_hard_link(s, scratch.file("twin"));
      g_steps.clear();
      SaveHooks().copyChunk = 4096;
      SaveHooks().step = Record;
      EXPECT_TRUE(AnalyseAndSave(kind, s)) << kind.name;
      SaveHooks() = SaveTestHooks{};
      steps = g_steps;
      newBytes = TempDir::Read(s);
      ASSERT_FALSE(steps.empty());
    }
    const size_t k = pick(steps.size());
    const auto other = static_cast<Other>(pick(static_cast<size_t>(Other::kKinds)));
    const bool otherThroughB = linked && pick(2) == 1;
    const bool save = pick(2) == 1;
    const bool throughB = linked && pick(2) == 1;
    const std::string line = "round " + std::to_string(round) + " (seed " + std::to_string(seed) + "): " + kind.name +
                             (linked ? ", two names" : ", one name") + ", killed at step " + std::to_string(k) + " of " +
                             std::to_string(steps.size()) + ", other program: " +
                             kOtherNames[static_cast<int>(other)] + (otherThroughB ? " through b" : " through a") +
                             ", then a " + (save ? "save" : "read") + (throughB ? " through b" : " through a");
    SCOPED_TRACE(line);

    const bool killed = SaveKilledAt(kind, a, k);
    ASSERT_TRUE(killed);
    ++kills;
    // Another program, through one of the names; it leaves a mark of its own
    // in the song's bytes.
    const std::string theirPath = otherThroughB ? b : a;
    const std::string mark = "THEIRS-" + std::to_string(round);
    Bytes theirs = TempDir::Read(theirPath);
    mode_t theirMode = 0;
    if (other == Other::kWrite || other == Other::kWriteKeepingTime) {
      struct stat before;
      ASSERT_EQ(stat(theirPath.c_str(), &before), 0);
      const size_t at = theirs.size() / 4 + pick(theirs.size() / 2);
      const int fd = open(theirPath.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(at)), static_cast<ssize_t>(mark.size()));
      if (other == Other::kWriteKeepingTime) {
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        futimens(fd, times);
      }
      close(fd);
      theirs = TempDir::Read(theirPath);
    } else if (other == Other::kRename) {
      const size_t at = theirs.size() / 4 + pick(theirs.size() / 2);
      std::copy(mark.begin(), mark.end(), theirs.begin() + static_cast<std::ptrdiff_t>(std::min(at, theirs.size() - mark.size())));
      const std::string temp = theirPath + ".their-temp";
      TempDir::Write(temp, theirs);
      std::filesystem::rename(temp, theirPath);
    } else if (other == Other::kChmod) {
      struct stat st;
      ASSERT_EQ(stat(theirPath.c_str(), &st), 0);
      theirMode = (st.st_mode & 0777) == 0600 ? 0644 : 0600;
      chmod(theirPath.c_str(), theirMode);
    }
    const bool wrote = other == Other::kWrite || other == Other::kWriteKeepingTime || other == Other::kRename;
    const bool split = linked && other == Other::kRename;  // their name is a file of its own now

    // Then ours.
    const std::string ourPath = throughB ? b : a;
    CSonavexCtrl c;
    const int16_t format = c.AUDIOAnalyzeFile(W(ourPath));
    const int readError = c.AUDIOGetLastErrorNumber();
    bool saved = false;
    int error = format == kFormatNone ? readError : 0;
    if (save && format != kFormatNone) {
      saved = kind.save(c, W(ourPath));
      if (!saved) error = c.AUDIOGetLastErrorNumber();
    }
    const bool refused = error == kErrSaveUnfinished;

    // Nothing another program did is undone; a song nobody wrote is whole.
    const Bytes now = TempDir::Read(theirPath);
    if (refused) {
      EXPECT_TRUE(wrote) << "refused without another program's write";
      EXPECT_EQ(now, theirs);
    } else if (wrote && !saved) {
      EXPECT_TRUE(Contains(now, mark)) << "their change was undone";
      if (!split) {
        EXPECT_EQ(now, theirs);
      }
    } else if (!wrote && !saved) {
      EXPECT_TRUE(now == oldBytes || now == newBytes) << "the song is neither the old nor the new one";
    }
    if (saved) {
      CSonavexCtrl check;
      EXPECT_EQ(check.AUDIOAnalyzeFile(W(ourPath)), kind.format) << "our save left a song that does not read";
    }
    if (theirMode != 0) {
      struct stat st;
      ASSERT_EQ(stat(theirPath.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, theirMode) << "their mode was undone";
    }
    // Their rename made their name a file of its own: the killed song is
    // met through its other name.
    if (split) {
      CSonavexCtrl other;
      other.AUDIOAnalyzeFile(W(otherThroughB ? a : b));
    }
    // Nothing of ours left (but the journal of a refused song), one file
    // under both names.
    for (const char* folder : {"a", "b"}) {
      EXPECT_EQ(Leftovers(dir.path() / folder, refused), std::set<std::string>{}) << folder;
    }
    if (linked && !split) {
      EXPECT_EQ(std::filesystem::hard_link_count(a), refused ? 3u : 2u);
    }
    const std::string outcome = refused                 ? "refused (215)"
                                : saved                 ? "saved"
                                : error != 0            ? "failed " + std::to_string(error)
                                : wrote && Contains(now, mark) ? "theirs kept"
                                : now == oldBytes       ? "old"
                                : now == newBytes       ? "new"
                                                        : "other";
    ++outcomes[outcome];
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << line;
      break;
    }
  }
  std::string summary;
  for (const auto& [what, n] : outcomes) summary += " " + what + ": " + std::to_string(n) + ";";
  std::printf("%d rounds, %d kills;%s\n", rounds, kills, summary.c_str());
}

namespace {

// An analysis of the song, as a process of its own makes it: 0, or the
// last error.
int Analyse(const std::string& path) {
  CSonavexCtrl c;
  return c.AUDIOAnalyzeFile(W(path)) != kFormatNone ? 0 : c.AUDIOGetLastErrorNumber();
}

// How the read that puts the old content back is stopped.
enum class Stop { kNothing, kKilled, kDiskFull, kSyncFails, kKinds };
const char* const kStopNames[] = {"nothing", "killed at a step", "writes refused past a point", "a sync failing"};

// The syncs guard against a power cut, which this trial does not make:
// they are left out (to keep it quick), but for one that fails.
int g_syncsLeft = 0;
int NoSync(int) { return 0; }
int SyncFailing(int) { return --g_syncsLeft == 0 ? EIO : 0; }

struct NoSyncs {
  NoSyncs() { SaveHooks().sync = NoSync; }
  ~NoSyncs() { SaveHooks() = SaveTestHooks{}; }
};

}  // namespace

TEST(SaveTrials, KilledSavesThenAStoppedPutBackThenReads) {
  const int rounds = EnvNumber("DJVP_SAVE_TRIALS", 40);
  const unsigned seed = static_cast<unsigned>(EnvNumber("DJVP_SAVE_SEED", 20471)) + 7;
  const std::string probe = (std::filesystem::temp_directory_path() / "djvp-attribute-probe").string();
  TempDir::Write(probe, std::string("x"));
  const bool attributes = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  std::filesystem::remove(probe);
  if (!attributes) GTEST_SKIP() << "no user attributes here";
  NoSyncs noSyncs;
  // The kinds of save that rewrite a song with two names in place.
  std::vector<size_t> rewrites;
  for (size_t i = 0; i < std::size(kKinds); ++i)
    if (!kKinds[i].inPlace) rewrites.push_back(i);
  std::map<size_t, std::pair<std::vector<SaveStep>, Bytes>> reference;
  std::map<std::string, int> outcomes;
  const int only = EnvNumber("DJVP_SAVE_ROUND", -1);
  for (int round = 0; round < rounds; ++round) {
    if (only >= 0 && round != only) continue;
    std::mt19937_64 rng(seed * 1000003ull + static_cast<unsigned>(round));
    auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    const size_t kindIndex = rewrites[pick(rewrites.size())];
    const SaveKind& kind = kKinds[kindIndex];
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "a");
    std::filesystem::create_directory(dir.path() / "b");
    const std::string a = dir.file(std::string("a/") + kind.as), b = dir.file(std::string("b/") + kind.as);
    MakeTrialSong(kind, a);
    std::filesystem::create_hard_link(a, b);
    const Bytes oldBytes = TempDir::Read(a);
    auto& [steps, newBytes] = reference[kindIndex];
    if (steps.empty()) {
      TempDir scratch;
      const std::string s = scratch.file(kind.as);
      TempDir::Write(s, oldBytes);
      std::filesystem::create_hard_link(s, scratch.file("twin"));
      g_steps.clear();
      SaveHooks().copyChunk = 4096;
      SaveHooks().step = Record;
      EXPECT_TRUE(AnalyseAndSave(kind, s)) << kind.name;
      SaveHooks().copyChunk = 0;
      SaveHooks().step = nullptr;
      steps = g_steps;
      newBytes = TempDir::Read(s);
      ASSERT_FALSE(steps.empty());
    }
    // Mostly a kill while the new content goes over the old (a put-back
    // follows), else at any step.
    const auto firstWrite = std::find(steps.begin(), steps.end(), SaveStep::kOldKept) - steps.begin();
    const auto written = std::find(steps.begin(), steps.end(), SaveStep::kOverwritten) - steps.begin();
    const size_t k = pick(4) > 0 ? static_cast<size_t>(firstWrite) + pick(static_cast<size_t>(written - firstWrite) + 1)
                                 : pick(steps.size());
    const auto stop = static_cast<Stop>(pick(static_cast<size_t>(Stop::kKinds)));
    const size_t stopAt = pick(3 + oldBytes.size() / 4096);  // a step of the put-back (a piece of 4 KB each), a sync
    const rlim_t limit = static_cast<rlim_t>(pick(oldBytes.size()));
    const bool otherWrites = pick(4) == 0;
    const bool throughB = pick(2) == 1;
    const std::string line = "round " + std::to_string(round) + " (seed " + std::to_string(seed) + "): " + kind.name +
                             ", killed at step " + std::to_string(k) + " of " + std::to_string(steps.size()) +
                             (otherWrites ? ", another program's write" : "") + ", the put-back stopped: " +
                             kStopNames[static_cast<int>(stop)] + " " +
                             std::to_string(stop == Stop::kDiskFull ? limit : stopAt) + ", reads through " +
                             (throughB ? "b" : "a");
    SCOPED_TRACE(line);
    ASSERT_TRUE(SaveKilledAt(kind, a, k));
    Bytes theirs;
    const std::string mark = "THEIRS-" + std::to_string(round);
    if (otherWrites) {
      theirs = TempDir::Read(b);
      const size_t at = theirs.size() / 4 + pick(theirs.size() / 2);
      const int fd = open(b.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(at)), static_cast<ssize_t>(mark.size()));
      close(fd);
      theirs = TempDir::Read(b);
    }
    const std::string ours = throughB ? b : a;
    // The read that puts the old content back, stopped.
    const int stopped = InChild([&] {
      SaveHooks().copyChunk = 4096;
      if (stop == Stop::kKilled) {
        g_target = stopAt;
        g_seen = 0;
        SaveHooks().step = KillAtTarget;
      } else if (stop == Stop::kDiskFull) {
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        signal(SIGXFSZ, SIG_IGN);
      } else if (stop == Stop::kSyncFails) {
        g_syncsLeft = static_cast<int>(stopAt % 4) + 1;
        SaveHooks().sync = SyncFailing;
      }
      return Analyse(ours);
    });
    // The copy is never gone while the song is torn (another program's
    // write aside, which may tear it by itself).
    const Bytes after = TempDir::Read(b);
    const bool journal = !Leftovers(dir.path() / "a", false).empty();
    if (!otherWrites && after != oldBytes && after != newBytes) {
      EXPECT_TRUE(journal) << "the copy went while the song was torn";
      EXPECT_GT(getxattr(a.c_str(), "user.sonavex.rewrite", nullptr, 0), 0) << "the mark went while the song was torn";
    }
    // Then reads until one succeeds (this process has not looked at these
    // folders yet).
    int error = -1, reads = 0;
    while (error != 0 && reads < 3) {
      error = Analyse(ours);
      ++reads;
      if (error == kErrSaveUnfinished) break;
    }
    const Bytes now = TempDir::Read(b);
    if (otherWrites && error == kErrSaveUnfinished) {
      EXPECT_EQ(now, theirs) << "a refused song was written";
    } else if (otherWrites) {
      EXPECT_EQ(error, 0) << "no read succeeded";
      EXPECT_TRUE(Contains(now, mark)) << "their change was undone";
    } else {
      EXPECT_EQ(error, 0) << "no read succeeded";
      EXPECT_TRUE(now == oldBytes || now == newBytes) << "the song is neither the old nor the new one";
    }
    if (error == 0) {
      for (const char* folder : {"a", "b"}) {
        EXPECT_EQ(Leftovers(dir.path() / folder, false), std::set<std::string>{}) << folder;
      }
      EXPECT_EQ(getxattr(a.c_str(), "user.sonavex.rewrite", nullptr, 0), -1);
      EXPECT_EQ(std::filesystem::hard_link_count(a), 2u);
    }
    const std::string outcome = std::string(kStopNames[static_cast<int>(stop)]) + " (" +
                                (stopped == 0 ? "read" : std::to_string(stopped)) + "), then " +
                                (error == kErrSaveUnfinished ? "refused (215)"
                                 : error != 0                ? "failed " + std::to_string(error)
                                 : now == oldBytes           ? "old"
                                 : now == newBytes           ? "new"
                                                             : "theirs kept");
    ++outcomes[outcome];
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << line;
      break;
    }
  }
  std::string summary;
  for (const auto& [what, n] : outcomes) summary += " " + what + ": " + std::to_string(n) + ";";
  std::printf("%d rounds of a killed save and a stopped put-back;%s\n", rounds, summary.c_str());
}
