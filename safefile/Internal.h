// What the parts of the safe-write layer share: the names and locks of its
// files, the byte copies, the journal's mark and recovery, the sweep. Not
// part of the layer's interface (see SafeFile.h for its rules).
#pragma once

#include "safefile/SafeFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace safefile::detail {

// The new file's hidden name: the prefix and six letters or digits. Short,
// so that it fits beside a file whose own name is as long as names may be.
constexpr char kHiddenPrefix[] = ".sonavex-";
constexpr size_t kHiddenPrefixLength = sizeof kHiddenPrefix - 1;
constexpr size_t kHiddenRandom = 6;

// The journal of a rewrite in place: the copy of the old content, the new
// content as the save wrote it before it went into the file, and the extra
// name of the file, all named with the same random token, and the mark on
// the file itself.
constexpr char kCopyPrefix[] = ".sonavex-copy-";
constexpr char kNewPrefix[] = ".sonavex-new-";
constexpr char kSongPrefix[] = ".sonavex-song-";
constexpr size_t kTokenLength = 12;
constexpr char kMarkName[] = "user.sonavex.rewrite";
// The mark's form: "3" names the state of the journal, what its copy and
// its table of the new content must be, and the boot of the system the save
// ran in; "2", of an earlier version, has no table (its copy goes back as
// it is when it matches); "1", older still, names neither.
constexpr char kMarkVersion[] = "3";
constexpr char kMarkVersionTwo[] = "2";
constexpr char kMarkVersionOne[] = "1";

// An earlier form of the copy, named by the file's inode number alone.
constexpr char kLegacyPrefix[] = ".sonavex-old-";
constexpr size_t kLegacyPrefixLength = sizeof kLegacyPrefix - 1;

// The locks every file of ours can carry: one-byte ranges far beyond any
// file's end, so that they never touch a lock on the content that another
// program may take. A save holds the first from its check to its end; a
// rewrite in place holds the second exclusively while it changes the
// content, readers hold it shared while they read. The third is the way in
// to the second: a rewrite holds it while it waits for the readers to go,
// so that no new reader comes before it (readers pass it on their way in).
constexpr off_t kSaveLock = off_t(1) << 62;
constexpr off_t kContentLock = kSaveLock + 1;
constexpr off_t kTurnLock = kSaveLock + 2;

constexpr int64_t kCopyChunk = 8 << 20;

void Report(Step step, int64_t offset = 0, int64_t length = 0);
int Sync(int fd);
std::string RandomLetters(size_t n);
bool IsLetterOrDigit(char c);
std::string HiddenName();
bool IsHiddenName(const char* name);
std::string CopyName(const std::string& token);
std::string NewName(const std::string& token);
std::string SongName(const std::string& token);
std::string TokenOf(const char* name, const char* prefix);
bool IsLegacyCopyName(const char* name, ino_t& inode);

int TryLock(int fd, off_t at, short type);
int Lock(int fd, off_t at, short type);
void Unlock(int fd, off_t at);
int LockContent(int fd, short type);
bool LockWhole(int fd);

int WriteAllAt(int fd, const uint8_t* p, size_t n, int64_t at);
int CopyRange(int src, int64_t from, int dst, int64_t to, int64_t count, const Step* step);
void MarkChanged(int fd, const struct stat& before);
int NewLockedFile(int dir, mode_t mode, std::string& hidden);
int NameFile(int fd, int dir, const std::string& hidden, const std::string& name);
int Reopen(int fd, int flags);
int GetAttribute(const char* path, int fd, const char* name, std::vector<char>& value);
void SplitPath(const std::string& path, std::string& folder, std::string& name);

int Checksum(int fd, int64_t length, uint64_t& sum);
// Reads count bytes of fd from offset at into p (fewer only at its end).
// The bytes read, or minus the error.
int64_t ReadAt(int fd, uint8_t* p, int64_t count, int64_t at);

// The blocks whose checksums the journal keeps of the new content: a page,
// the most a kill leaves half written.
constexpr int64_t kBlock = kPageSize;
inline int64_t BlockCount(int64_t length) { return (length + kBlock - 1) / kBlock; }
constexpr int64_t kReadChunk = 256 * kBlock;
// The checksum of one block (or of the table itself).
uint64_t BlockSum(const uint8_t* p, size_t n);
// The checksums of the blocks of the first length bytes of fd. 0, or the error.
int BlockSums(int fd, int64_t length, std::vector<uint64_t>& sums);
// The checksum of fd's bytes within the last, partial block of a content
// of `length` bytes (from CutBlockStart(length) to length); `whole` false
// where the file holds fewer of them. 0, or the error.
int CutBlockSum(int fd, int64_t length, uint64_t& sum, bool& whole);
// The order in which a rewrite in place writes the blocks of a new content
// of newBlocks blocks: from its middle on to the end, then from the start
// (the first and the last block written lie amid the audio, where taggers
// do not write); the first block written.
inline int64_t FirstBlockWritten(int64_t newBlocks) { return newBlocks / 2; }
// How long a file rewritten in place is while the new content's blocks go
// in: as long as it was when the new content is shorter, else one byte
// longer than the new content. No write of a block then reaches the file's
// end, so that no write of ours lengthens a file that another program cut
// meanwhile: its cut shows in the length.
inline int64_t LengthWhileWriting(int64_t oldLength, int64_t newLength) {
  return newLength < oldLength ? oldLength : newLength + 1;
}
// This boot of the system (a journal's "written" holds only within it).
std::string BootId();

// EFBIG where the process may not write a file up to `end` (a limit of its
// file sizes, which would cut a write short amid a block), else 0: a write
// is refused before it changes anything, as a full disk refuses one.
int WithinSizeLimit(int64_t end);

// Reserves the space of the first length bytes of fd (beyond its end too,
// its length unchanged), so that writing them cannot find the disk full. 0,
// or the error (ENOSPC and the like); 0 where the file system cannot
// reserve space.
int Reserve(int fd, int64_t length);

// The stage of a rewrite in place that the mark records.
enum class Phase : char {
  // The content is whole (old while the journal is made, new once the new
  // content is synced): the mark only names the journal, whose names a
  // killed save leaves to remove.
  kWhole = 'k',
  // The new content is going over the old.
  kWriting = 'w',
  // The new content is complete (not yet synced), within the boot of the
  // system the mark records.
  kWritten = 'd',
  // The old content is going back from the copy: whatever the file holds,
  // it is a state of this put-back, which the next read or save finishes.
  kPuttingBack = 'r',
};

// The mark on a file whose rewrite in place is under way: the journal's
// token, the file it was set on and the folder of the journal, the stage
// (see Phase). While the new content goes over the old, and while the old
// one goes back, it also records the old and the new length and the
// checksums of the copy and of the table of the new content's blocks that
// follows it: only a journal that still matches is used. After the folder
// come a zero byte and further fields, which earlier readers (that take the
// folder as a C string) pass over: the checksum of the bytes other than the
// old ones that the save's own writes can have left within the old
// content's last, partial block (the new content's there, which a
// lengthening save that a power cut leaves at the old length can show;
// for a put-back, what the file held there when it began), and for a
// put-back whether it began over a state of the save's own (see Restore).
struct Mark {
  int version = 3;
  std::string token;
  uint64_t device = 0, inode = 0;
  std::string folder;
  Phase phase = Phase::kWhole;
  bool checked = false;  // the copy's length and checksum are known
  int64_t copyLength = 0;
  uint64_t copySum = 0;
  int64_t newLength = 0;
  uint64_t tableSum = 0;
  std::string boot;
  bool cutKnown = false;  // cutSum is recorded (marks of earlier versions have none)
  uint64_t cutSum = 0;
  bool overOwn = false;   // a put-back that began over a state of the save's own
};
// Where the old content's last, partial block begins (the old length when
// it ends with a whole block).
inline int64_t CutBlockStart(int64_t oldLength) { return oldLength / kBlock * kBlock; }

std::string MarkText(const Mark& m);
int SetMark(int fd, const Mark& m);
bool ReadMark(int fd, const struct stat& st, Mark& m);
bool HasMark(int fd, const struct stat& st);
void DropJournal(int dir, const std::string& token, const struct stat* song = nullptr);
int DropMarkedJournal(int song, const Mark& m);
// Finishes a journal whose mark says that the content was being written or
// put back (see Recovery.cpp). force: the old content goes back whatever
// stands in the file (the save itself met another program's write during
// its own). copy: the copy, when the caller holds it open (else it is opened
// by its name in dir).
int Restore(int song, int dir, const Mark& m, bool force = false, int copy = -1);
int RecoverLocked(int song);
// Puts length bytes of copy back into song (from its start), cuts song to
// that length, gives it a change time of its own and syncs it (see
// Recovery.cpp). 0, or the error.
int CopyBack(int copy, int song, int64_t length, const struct stat& before);
int RecoverForSave(int fd);
int OpenLocked(const std::string& path, int flags, struct stat& st);
// Sweeps dir (see SweepFolder). held (when given) tells whether a hidden
// new file was left to a save that still runs (which holds its lock).
int SweepLeftovers(int dir, bool* held = nullptr);
// Removes the hidden new files that killed saves left in dir.
void SweepHidden(int dir);
// Sweeps the folder of the file at path (a symlink's target's folder).
void SweepBeside(const std::string& path);
// Sweeps the folder in which the file open as fd was opened, unless a
// reader of this process swept it already. Whether the folder stands as
// swept; `real` (when given) gets its path.
bool SweepForReader(int fd, std::string* real = nullptr);
// The same for a file opened by `path`: a folder named by paths is looked
// up by its name, without a system call.
void SweepForReader(int fd, const std::string& path);
// For a save in the folder open as dir (by its path `folder`): sweeps it
// unless this process's saves looked at it already and nothing but they
// changed it since (its modification time is the one they left). A look
// that met a leftover it could not take yet (a save still running) is made
// again by a later save there. Looks again at one folder are at least
// kLookSpacingMs apart (by the monotonic clock, or TestHooks::clockMs).
void SweepForSave(int dir, const std::string& folder);
// Right before a change of the folder by a save (a name given or removed):
// where the folder is not as this process's last look or change left it,
// another process changed it while the save ran, and the next save there
// looks at it again (at most once in kLookSpacingMs), whatever this save's
// own changes make of its time.
void ChangingFolder(int dir, const std::string& folder);
// Right after a change of the folder by a save: the folder as this process
// left it (a later save there need not look at it again, unless
// ChangingFolder found another's change before).
void SavedIn(int dir, const std::string& folder);
// A copy of the earlier form (see SweepFolder) in dir, for the file with
// this inode number. 0, or the error.
int SweepLegacyCopy(int dir, const std::string& copyName, ino_t inode);

}  // namespace safefile::detail
