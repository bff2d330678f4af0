// When a read or a save looks at its folder for leftovers of killed saves
// (see SafeFile.h): the folders this process looked at and what it saw.
#include "safefile/SafeFile.h"
#include "safefile/Internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace safefile {

namespace detail {

namespace {

// The folders that readers of this process swept, by their paths: each is
// looked at once (a save in a folder sweeps it every time). A folder whose
// sweep met a leftover it could not finish (a save still running, a
// put-back the disk had no room for) is looked at again by the next read.
std::mutex g_sweptLock;
std::unordered_set<std::string> g_swept;
constexpr size_t kSweptKept = 1 << 16;
// The folders of the paths readers of this process opened files by: true
// where the first file read there was in that very folder (it was swept),
// false where it led elsewhere (through a symlink: such a folder is looked
// at through each file read).
std::unordered_map<std::string, bool> g_named;
// The folders this process's saves looked at, by their paths: which folder
// it was and its modification time as that look, or the last save of this
// process there, left it; when that look began; whether another is owed. A
// save looks at a folder again only when something else changed it since
// (another program, or a save of another process that may have been killed
// there), or when the last look met a leftover it could not take yet (a
// save of another process still running), and then at most once in
// kLookSpacingMs: a save costs the same whatever else the folder holds and
// whatever other programs do there.
struct FolderState {
  uint64_t device = 0, inode = 0;
  int64_t sec = 0, nsec = 0;
  bool operator==(const FolderState&) const = default;
};
struct FolderLook {
  FolderState state;
  int64_t at = 0;     // the monotonic clock's milliseconds
  bool due = false;   // a look is owed once kLookSpacingMs have passed since `at`
  bool own = false;   // state's time is one a save of this process gave the folder
};
std::unordered_map<std::string, FolderLook> g_saved;

FolderState StateOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec)};
}


// A process made by fork is another process: it looks at its folders anew.
void ForgetSweptInChild() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { g_sweptLock.lock(); }, [] { g_sweptLock.unlock(); },
                   [] {
                     g_swept.clear();
                     g_named.clear();
                     g_saved.clear();
                     g_sweptLock.unlock();
                   });
  });
}

}  // namespace

// Sweeps the folder in which the file open as fd was opened, unless a
// reader of this process swept it already. Whether the folder stands as
// swept; `real` (when given) gets its path.
bool SweepForReader(int fd, std::string* real) {
  char proc[64], target[4096];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(proc, target, sizeof target);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) || target[0] != '/') return false;
  std::string folder(target, static_cast<size_t>(n));
  constexpr char kDeleted[] = " (deleted)";
  if (folder.size() > sizeof kDeleted &&
      folder.compare(folder.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
    return false;
  folder.resize(std::max<size_t>(folder.rfind('/'), 1));
  if (real) *real = folder;
  ForgetSweptInChild();
  {
    std::lock_guard<std::mutex> hold(g_sweptLock);
    if (g_swept.count(folder)) return true;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened cannot be swept by a reader either.
  const int e = dir >= 0 ? SweepLeftovers(dir) : 0;
  if (dir >= 0) close(dir);
  if (e != 0) return false;
  std::lock_guard<std::mutex> hold(g_sweptLock);
  if (g_swept.size() >= kSweptKept) g_swept.clear();
  g_swept.insert(folder);
  return true;
}

// The same for a file opened by `path`: a folder named by paths is looked
// up by its name, without a system call.
void SweepForReader(int fd, const std::string& path) {
  if (path.empty() || path[0] != '/') {
    SweepForReader(fd);
    return;
  }
  const std::string given = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  ForgetSweptInChild();
  {
    std::lock_guard<std::mutex> hold(g_sweptLock);
    const auto known = g_named.find(given);
    if (known != g_named.end() && known->second) return;
  }
  std::string real;
  if (!SweepForReader(fd, &real)) return;
  bool same = real == given;
  if (!same) {
    if (char* resolved = realpath(given.c_str(), nullptr)) {
      same = real == resolved;
      std::free(resolved);
    }
  }
  std::lock_guard<std::mutex> hold(g_sweptLock);
  if (g_named.size() >= kSweptKept) g_named.clear();
  g_named.emplace(given, same);
}

// A folder's modification time tells another program's change from the
// state recorded only where the change gets a time of its own. The system
// gives changes the time of its clock's last tick (a few milliseconds, or
// seconds on file systems that keep coarser times), so a state is recorded
// only when its time lies a while back; one that a save of ours left just
// now is given a time of its own instead (the clock to the nanosecond,
// which no change of another program's gets).
constexpr int64_t kSettledSeconds = 2;

bool Settled(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return st.st_mtim.tv_sec + kSettledSeconds < now.tv_sec;
}

// The monotonic clock to the millisecond (not its coarse form, which lags
// by a tick: two seconds between looks are two seconds).
int64_t MonotonicMs() {
  if (Hooks().clockMs) return Hooks().clockMs();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SweepForSave(int dir, const std::string& folder) {
  ForgetSweptInChild();
  struct stat st;
  const int64_t now = MonotonicMs();
  if (fstat(dir, &st) == 0) {
    std::lock_guard<std::mutex> hold(g_sweptLock);
    const auto known = g_saved.find(folder);
    // A folder looked at before (the same folder: a path that now names
    // another is looked at at once).
    if (known != g_saved.end() && known->second.state.device == static_cast<uint64_t>(st.st_dev) &&
        known->second.state.inode == static_cast<uint64_t>(st.st_ino)) {
      FolderLook& look = known->second;
      if (!(look.state == StateOf(st))) look.due = true;
      // (A clock that went back, as a test's may, counts as time passed.)
      if (!look.due || (now >= look.at && now - look.at < kLookSpacingMs)) return;
    }
  }
  if (Hooks().folderLook) Hooks().folderLook(folder);
  bool held = false;
  const int e = SweepLeftovers(dir, &held);
  const bool seen = fstat(dir, &st) == 0;
  std::lock_guard<std::mutex> hold(g_sweptLock);
  if (g_saved.size() >= kSweptKept) g_saved.clear();
  FolderLook& look = g_saved[folder];
  // The folder still has the time a save of this process gave it: any
  // later change gives it another.
  look.own = seen && look.own && look.state == StateOf(st);
  look.at = now;
  look.state = seen ? StateOf(st) : FolderState{};
  // Another look is owed where this one could not finish (a leftover of a
  // save still running, which goes once that save has ended), and where
  // the folder changed just now (another program's change within the same
  // tick would not show).
  look.due = e != 0 || held || !seen || (!look.own && !Settled(st));
}

void ChangingFolder(int dir, const std::string& folder) {
  struct stat st;
  const bool seen = fstat(dir, &st) == 0;
  std::lock_guard<std::mutex> hold(g_sweptLock);
  const auto known = g_saved.find(folder);
  if (known == g_saved.end()) return;
  // Not as this process's last look or change left it: another process
  // changed it meanwhile (and may have left something there), which the
  // time this save is about to give the folder would hide.
  if (!seen || !(known->second.state == StateOf(st))) known->second.due = true;
}

void SavedIn(int dir, const std::string& folder) {
  {
    std::lock_guard<std::mutex> hold(g_sweptLock);
    if (!g_saved.count(folder)) return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {{0, UTIME_OMIT}, now};
  struct stat st;
  // Where the folder keeps that time as given, it tells this state from
  // any later change; elsewhere (a folder of another owner, a file system
  // of coarse times) a later save looks at the folder again.
  const bool own = futimens(dir, times) == 0 && fstat(dir, &st) == 0 && st.st_mtim.tv_sec == now.tv_sec &&
                   st.st_mtim.tv_nsec == now.tv_nsec;
  std::lock_guard<std::mutex> hold(g_sweptLock);
  const auto known = g_saved.find(folder);
  if (known == g_saved.end()) return;
  known->second.own = own;
  if (own) known->second.state = StateOf(st);
  else known->second.due = true;
}

}  // namespace detail

}  // namespace safefile
