// Safe writing of files: a save that fails or is killed at any moment
// leaves the old file or the new one, never a damaged one, and never leaves a
// link, an owner or a permission changed. Both the tag library (songs) and
// the program (its index, playlists, presets and settings) write through it.
//
// Two ways lead there:
//  - In place, only where the write cannot tear: the bytes that change lie in
//    one 4 KB page and go to the file in one write, which is synced. A kill
//    cannot stop the kernel halfway through copying one page. Right before
//    the write the file must still be as the save locked it; after it the
//    file must be as the write left it (its length, and the change time it
//    got from the save): another program's change met on either side fails
//    the save with kErrChanged, never with success.
//  - Everything larger builds the whole new file and replaces the old one
//    (Rewrite): the new file is created unnamed in the old one's folder
//    (O_TMPFILE), gets the old file's owner, group, mode and extended
//    attributes (ACLs included), is written and synced, then linked under a
//    short hidden name and swapped with the old file in one step (a rename
//    that exchanges the two names); the folder is synced. What came out must
//    be the file the save locked and checked, in the state it had then (its
//    length, modification time, mode and owner; its status change time is
//    compared right before the exchange, which itself moves it): other
//    programs take no lock of ours, and one that replaced the file by a
//    rename, wrote into it, or changed its mode or owner meanwhile gets its
//    file swapped back, and the save fails with kErrChanged. On a file
//    system that cannot exchange two names, the check comes right before a
//    plain rename (only a change between the two is missed). A new file
//    takes a name only while no file has it. A kill before the link leaves
//    nothing behind; a file system without unnamed files gets the hidden
//    name at once. A hidden file that a killed save left (the whole old or
//    new file, when the kill came around the exchange) goes at the next
//    read or save of a file in that folder.
//  - A file with several names (hard links) cannot be replaced without
//    splitting them: its rewrite goes into the file itself, with a journal.
//    The new content is built as above. The file itself is marked first
//    (the extended attribute "user.sonavex.rewrite": a random token, the
//    file's device and inode numbers, the journal's folder and the boot of
//    the system the save ran in). Then, beside the name being saved, a
//    complete synced copy of the old content, followed by a table of
//    checksums of each 4 KB block of the new content, is named
//    ".sonavex-copy-" plus the token, the new content (synced) is named
//    ".sonavex-new-" plus the same token (by its bytes a recovery tells a
//    block that a write of the save or of its put-back wrote in part: a
//    power cut tears a write at any of a block's 512-byte sectors, a write
//    cut short at any byte), and a further name of the file itself
//    ".sonavex-song-" plus the token (it keeps the file, and so its
//    inode number, alive while the copy exists, and lets a sweep of that
//    folder find the file whatever happens to its other names); the folder
//    is synced. Right before the first write the file is checked again (the
//    name still leads to it, unchanged, its status too: else kErrChanged);
//    the mark then says that the content is being overwritten and records
//    the old and new lengths and the checksums of the copy and of the table,
//    and is synced. While the blocks go in, the file is as long as the old
//    content, or one byte longer than the new one where that is not shorter
//    (lengthened with zeros; the old content must then still stand before
//    the zeros): no write of a block reaches the file's end, so that none
//    lengthens a file that another program cut meanwhile. The blocks are
//    written from the middle of the new content to its end, then from its
//    start (so that the first and the last block written lie amid the
//    audio, where taggers do not write); then the file is cut to the new
//    length; the mark says that the write is complete (for this boot of the
//    system); the file is synced and read back. The mark says the content
//    is whole again and is synced; then the journal's names go, and last
//    the mark. Whatever meets the file after a kill (a read or a save
//    through any of its names, in any folder, or a sweep of the journal's
//    folder whose extra name leads to the file with that mark) finishes it.
//    While the content was being overwritten, the copy's content goes back
//    only into a state that the killed save itself can have left: each
//    block the old one or the new one (a block written in part: each byte
//    the old content's or the new one's there), the length one the save
//    gave it (where a power cut left a lengthened file at its old length,
//    the bytes of its last, cut block too: the old ones, or the new
//    content's there, which the mark records a checksum of, where the
//    journal keeps no file of the new content). Anything else is another
//    program's save since the kill and stays: when
//    the evidence left (the blocks that still tell old from new, where they
//    stand or where a tag of another length at the file's start moved
//    them; the order of the writes; the mark's word that the write was
//    complete in this boot) shows that the killed save had not torn the
//    file (it had not begun to write, or had written everything), the
//    journal and the mark go and the file is left as the other program made
//    it, but for what only the killed save put past the content's end (its
//    zero byte past a longer new content, the zeros it lengthened the old
//    one with, the old content's tail past a shorter new one not yet cut),
//    which is cut off first; otherwise (it may have been torn, and the other
//    program's save hides where, or those bytes cannot be told from
//    theirs) the file is left as it is and refused (kErrUnfinished), the
//    copy kept. (After a restart, a save that made the file shorter may
//    have left its cut without its writes: a block that tells the two
//    contents apart, hidden by the other program's change or showing the
//    old content cut short, is such a torn file.) Only a copy and a table
//    of the recorded lengths and checksums are used. Putting the old content back is a stage of its
//    own: the space of the old content is reserved first (a full disk
//    fails it before anything changes, and so does a limit of the file
//    sizes the process may write), then the mark says that the old
//    content is going back and is synced, then the copy's content goes
//    into the file (a longer file is cut to the old length first, so that
//    no block holds old bytes followed by others). A put-back that a full
//    disk, an I/O error or a kill stops leaves the mark and the copy: the
//    read or save that met it fails with the system's error, and the next
//    one finishes the put-back from the copy. One that began over a state
//    of the killed save's own (each block old or new) is finished only where
//    the file holds a state it can have left (each block old or new, or
//    written in part by it, a length it gave the file, the cut block as it
//    found it, which the mark records a checksum of): another program's
//    change since it stopped (a restart, then their save) stays, the file
//    refused (kErrUnfinished). One that began over bytes that are neither
//    (another program's write met amid the save's), or whose own write
//    failed midway (a failing disk may show other bytes where it failed),
//    is finished whatever the file holds.
//    Once the content was whole the journal's names and the mark are
//    removed; the copy never goes while the file holds neither the old nor
//    the new content whole, but where another program's later save stands
//    over a file the killed save had not torn. A copy that does not match,
//    or a journal or folder that is gone, leaves the file marked and refused
//    (kErrUnfinished) until it is mended. A copy and an extra name whose
//    file carries no mark with their token are only removed. A copy is
//    never written anywhere but into the file that carries its token. A
//    file system that keeps no user attributes, or a folder that takes no
//    copy, refuses the rewrite (kErrHardLinked).
//    Another program takes no lock of ours: the rewrite checks the file
//    before and after each change of its own, and reads it back at the
//    end. A change of theirs met before the first change fails the save
//    (kErrChanged) and stays; one met after a change of ours (the length
//    not what that change leaves, a time moved) overlapped our write: the
//    old content goes back (their change, made into a half-written file or
//    overwritten by ours, is lost) and the save fails; one met only in the
//    read-back (after our write was complete) stays, unless the file holds
//    exactly the new content (then the old content goes back), and the save
//    fails. A change that keeps the file's length, made within one of our
//    own write calls or between the check before it and the call, that our
//    write then covers is not seen; nor is a change past the new content's
//    end made between the check before the last cut and the cut.
//
// No write of a save passes the process's limit of file sizes
// (RLIMIT_FSIZE), which would end the process (SIGXFSZ) or stop the write
// amid a block: the new file's writes, and before a rewrite in place marks
// anything, the journal's copy and the file's length while its blocks go
// in, are checked against it (a write may end exactly at the limit), and
// the save fails with EFBIG, nothing changed. Where the limit is lowered
// meanwhile and the signal is ignored, the write's EFBIG fails the save as
// any failed write does (the old content whole).
//
// Saves of one file exclude each other, also across processes: each holds a
// lock on the file (an open file description lock) from its check of the
// file to its end, and a second save waits for it a bounded time (then
// kErrBusy). A save may name the state in which it expects the file (what it
// read of it); under the lock a file in any other state is not written
// (kErrChanged); a write in place checks the file once more right before it
// writes. A rewrite in place also keeps readers out while it changes
// the file: HoldForReading waits for it and then keeps the next one out.
// A symlink is written through to the file it names. A file the user may not
// write is refused (EACCES and the like) even when its folder is writable.
//
// Leftovers of killed saves (hidden new files, journals) go at the first
// save and at the first read in their folder in each process, and at a
// later save there once something other than this process's saves changed
// the folder (a save of another process that was killed there, say), or
// once the save whose leftover the last look had to leave (it still ran
// and held it) has ended: a process's readers look at a folder once, its
// saves again only when the folder's modification time is not the one its
// last save there gave it (to the nanosecond, which no other change gets)
// or the last look left something it could not finish, and then at most
// once in kLookSpacingMs, so that a save costs the same whatever else its
// folder holds and whatever other programs do there: a leftover goes at the
// latest at the first save there that begins kLookSpacingMs or more after
// the process whose save left it has ended. A read's look that
// met something it could not finish is made again by the next read. A
// save's own changes of the folder (the names it gives and removes) do not
// hide another process's: right before each the save checks that the
// folder is as this process's last look or change left it, so that what
// another process leaves there while one of this process's saves runs is
// looked for by a later save as above (only a change made in the
// microseconds between that check and the save's own change, or between
// that change and the time the save then gives the folder, is not seen).
// A journal is also found through the mark of its file, at every read or
// save of that file.
//
// A power cut keeps only what was synced. The syncs are ordered so that the
// disk never holds a state the next read cannot tell: a new file is synced
// before it gets a name; a rewrite in place syncs its mark before it changes
// the file, the longer length before its first write into the file, the
// whole new content before the mark says it is whole; a put-back syncs its
// mark before its first write (see Rewrite::CommitInPlace). This holds where
// the file system keeps what fsync synced, never shows a block's earlier
// disk content in a file, and writes the bytes that lengthen a file no
// later than its length (ext4 with data=ordered or data=journal, btrfs);
// see the README.
//
// Where each rule is written:
//  - SafeFile.cpp: names, locks and byte copies; a save's first look at the
//    file (OpenLocked: its lock, and a stopped save of it finished first).
//  - Replace.cpp: a new file in the old one's place (Rewrite).
//  - InPlace.cpp: a write within one page; the rewrite of a file with
//    several names (CommitInPlace): the journal made, the order of its
//    writes and syncs, its checks before and after each change.
//  - JournalFormat.cpp: the journal's data: the checksums of the contents
//    and of their blocks, the mark and its form (every version), the
//    journal's names and their removal, the room a write needs (Reserve,
//    WithinSizeLimit).
//  - Recovery.cpp: the recovery of a stopped rewrite, in one place: what a
//    marked file holds against its journal (Evidence, Classify: the old
//    content's state, another program's save over an untorn or a maybe
//    torn file, and what only the stopped save put past the content's end,
//    OwnTail), whether a stopped put-back left only its own states
//    (OwnState), the put-back itself (Restore), and where a read or a save
//    meets a stopped save (HoldForReading, RecoverForSave, RecoverFile).
//  - Sweep.cpp: the sweep of a folder: hidden new files, journals whose
//    file carries their mark or none, copies of the earlier form.
//  - FolderLook.cpp: when a read or a save looks at its folder for
//    leftovers (the folders this process looked at and what it saw).
//  - FileName.cpp, FilePair.cpp: names as bytes; two files replaced as one.
//
// Errors are errno values (the system's own, EBUSY included), or the kErr
// numbers below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace safefile {

// A file with several names whose folder does not let a rewrite keep the
// copy of its old content beside it (the folder is not writable), or whose
// file system keeps no mark on it: only an in-place change within one page
// keeps it one file safely.
constexpr int kErrHardLinked = 0x10000;
// The file is not in the state the save expected (another program changed
// or replaced it since it was read): nothing was written.
constexpr int kErrChanged = 0x10001;
// A rewrite of the file in place was killed midway and its old content
// cannot be put back (the copy is gone or does not match, or another
// program's save may lie over a torn file): the file is neither read nor
// written until that is mended.
constexpr int kErrUnfinished = 0x10002;
// Another save of the file held it longer than a save or a read waits.
constexpr int kErrBusy = 0x10003;

// The system's text of an error number (the kErr numbers included).
std::string ErrorText(int error);

// The steps of a save, as a test hook sees them.
enum class Step {
  kTempCreated,     // the new file exists (unnamed, or under its hidden name)
  kCopied,          // one more chunk of the old file is in the new one
  kWritten,         // the whole new file is written
  kSynced,          // ... and synced
  kLinked,          // it has its hidden name in the folder
  kRenamed,         // it has replaced the old file; the folder is not synced yet
  kInPlaceWrite,    // an in-place write of (offset, length) is about to happen (length 0: a cut)
  kInPlaceWritten,  // ... it has happened, not synced yet
  // The rewrite of a file with several names, after kWritten:
  kJournalNamed,    // the copy of the old content is complete, synced and named, its folder synced
  kOldKept,         // ... the file is checked and marked as being overwritten, synced
  kOverwrite,       // the file is checked; a change of (offset, length) goes into it next (length 0: its length becomes offset)
  kOverwriting,     // one more chunk of the new content is in the file itself
  kOverwritten,     // the whole new content is in the file, cut to its length and synced
  kUnmarked,        // the file's mark says the content is whole, synced; the journal's names are still there
  kOldDropped,      // the journal's names are removed; the folder is not synced yet, the mark still there
  // The put-back of the old content from the journal's copy (a rewrite in
  // place that failed, or one that was killed, met by the next read or save):
  kPutBackMarked,   // the old content's space is reserved, the mark says that it goes back, synced
  kPuttingBack,     // one more chunk of the old content is back in the file
  kPutBack,         // the old content is back, cut to its length and synced; the journal and the mark are still there
};

// Hooks for the tests that stop a save at chosen moments; unset normally.
struct TestHooks {
  void (*step)(Step step, int64_t offset, int64_t length) = nullptr;
  bool noTmpfile = false;   // act as on a file system without unnamed files
  bool noExchange = false;  // act as on a file system that cannot exchange two names
  int64_t copyChunk = 0;   // bytes copied between two kCopied, kOverwriting or kPuttingBack steps (0: the normal amount)
  // Called in place of every fsync (of files and folders): 0 or an errno.
  int (*sync)(int fd) = nullptr;
  // Sees the new file of a rewrite once it is written, before it is synced
  // and checked (a test may take bytes away from it, as a failing disk would).
  void (*written)(int fd) = nullptr;
  // How long a save or a read waits for a lock that another one holds, in
  // milliseconds (-1: the normal wait, kLockWaitMs).
  int lockWaitMs = -1;
  // Called instead of waiting each time a lock is found held: true tries
  // again at once, false gives up (kErrBusy).
  bool (*lockBusy)() = nullptr;
  // Stands for the system's boot id (a test acts as after a restart).
  const char* bootId = nullptr;
  // Stands for the system's monotonic clock, in milliseconds, by which a
  // save's looks at its folder are spaced (see kLookSpacingMs).
  int64_t (*clockMs)() = nullptr;
  // Called at each look of a save at its folder's leftovers.
  void (*folderLook)(const std::string& folder) = nullptr;
};
TestHooks& Hooks();

// How long a save or a read waits for another save's lock before it gives
// up with kErrBusy.
constexpr int kLockWaitMs = 5000;

// A save looks again at its folder's leftovers at most once in this time
// (see below).
constexpr int64_t kLookSpacingMs = 2000;

// What tells one state of a file from another: which file it is, its length,
// the time of its last change, its mode and owner, and the time of the last
// change of its status (which no program can set back: a program that
// writes and then puts the old modification time back, or a file system
// that keeps the modification time still, is seen by it; so are a new mode,
// owner, link or attribute). A save compares all of it from its first check
// of the file to its last; the state a caller expects (what it read
// earlier) is compared by its content's marks alone (which file, length,
// modification time): a mode, owner, link, attribute or flag given to the
// file before the save begins is the file's as the save finds it. A rewrite in
// place and a write within a page give the file a modification time of
// their own (to the nanosecond), so that even two saves within one clock
// tick tell apart.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  int64_t length = 0, modifiedSec = 0, modifiedNsec = 0;
  int64_t statusSec = 0, statusNsec = 0;
  uint32_t mode = 0, owner = 0, group = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const struct stat& st);
// The same state but for the status change time (which a rename moves).
bool SameButStatusTime(const FileIdentity& a, const FileIdentity& b);
// The same file with the same length and modification time (how the state
// a caller expects is compared).
bool SameContent(const FileIdentity& a, const FileIdentity& b);

// The size of the page within which an in-place write cannot tear.
constexpr int64_t kPageSize = 4096;

// True when length bytes at offset (1 to 4096 of them) lie in one page.
bool FitsOnePage(int64_t offset, size_t length);

// The bytes in which two images of the same region differ: from the first
// to the last differing byte (length 0 when they are equal).
struct ByteRange {
  int64_t offset = 0;
  size_t length = 0;
};
ByteRange ChangedRange(const uint8_t* before, const uint8_t* after, size_t n);

// Writes n bytes at offset of the file at path in one write, then syncs the
// file. offset may be the file's length (an append). Only for writes that
// FitsOnePage allows (others are refused with EINVAL). 0, or the error; a
// failed append is cut off again.
int WriteInPlace(const std::string& path, int64_t offset, const void* data, size_t n);
// Cuts the file at path to length bytes and syncs it. 0, or the error.
int TruncateInPlace(const std::string& path, int64_t length);
// The same under the save's lock, for a file that must still be `expected`
// (when given; kErrChanged otherwise, nothing written), and that another
// program has not replaced or changed meanwhile. `result` (when
// given) gets the file as the write left it.
int WriteInPlace(const std::string& path, int64_t offset, const void* data, size_t n, const FileIdentity* expected,
                 FileIdentity* result);
int TruncateInPlace(const std::string& path, int64_t length, const FileIdentity* expected, FileIdentity* result);

// Builds a new file and puts it in the place of the file at path (which may
// not exist yet: then it is created). Every failure keeps its error number
// (Error()) and drops the new file; the old one stays untouched.
class Rewrite {
 public:
  Rewrite() = default;
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;
  ~Rewrite() { Abort(); }

  // Resolves symlinks, checks that the old file may be written and replaced,
  // takes the lock that keeps other saves of it out until the end, and
  // creates the new file beside it with the old one's attributes.
  bool Begin(const std::string& path) { return Begin(path, nullptr); }
  // The same for a file that must still be `expected` (when given): under
  // the lock, a file in another state, or no file, fails with kErrChanged.
  bool Begin(const std::string& path, const FileIdentity* expected);
  // Appends bytes.
  bool Write(const void* data, size_t n);
  // Copies count bytes of the open file src from offset on into the new file.
  bool CopyFrom(int src, int64_t offset, int64_t count);
  // The new file as written so far, for reading it back before it replaces
  // the old one (-1 when no save is under way). Stays owned by the rewrite.
  int Descriptor() const { return fd_; }
  // Syncs the new file, checks that it holds every byte written, names it,
  // renames it over the old one and syncs the folder. A file with several
  // names gets the new content written into it instead, its old content
  // kept beside it until then (see above).
  bool Commit();
  // Drops the new file (nothing happens to the old one).
  void Abort();

  // The error of the last failure (0 when none).
  int Error() const { return error_; }
  // After a Commit: the file as the rewrite left it.
  const FileIdentity& Result() const { return result_; }

 private:
  bool Failed(int e);
  bool CreateNew(mode_t mode);
  bool CopyAttributes(const std::string& from, const struct stat& st);
  bool CommitInPlace();
  int Replace();

  int error_ = 0;
  int dir_ = -1;          // the folder of the file written
  int fd_ = -1;           // the new file
  int lock_ = -1;         // the old file, locked for this save
  int64_t written_ = 0;   // bytes the new file must hold
  std::string name_;      // the old file's name in that folder
  std::string folder_;    // that folder's path
  std::string hidden_;    // the new file's hidden name, once it has one
  bool inPlace_ = false;  // the file has several names: the new content goes into it
  FileIdentity seen_;     // the old file as locked and checked
  FileIdentity result_;
};

// Replaces the file at path (or creates it) with exactly these bytes through
// a Rewrite. 0, or the error; on an error the old file is left as it was.
int WriteWholeFile(const std::string& path, const void* data, size_t n);

// Finishes what killed saves left in a folder: removes their unfinished new
// files, finishes the rewrite of a file with several names that was killed
// midway (its old content back where the file holds a state the killed save
// left; see above), and removes journals that belong to no such file (a save
// still running is left alone). A copy in the earlier form, named
// ".sonavex-old-" and an inode number, goes back only into the file of the
// folder with that number and several names that was born before it, and is
// removed when no file matches. For a program start over the folders its
// files and songs live in; the next save or read in a folder does the same.
// 0, or the
// error of the first leftover that could not be handled (kErrBusy for a
// running save; the others are handled all the same).
int SweepFolder(const std::string& folder);

// Gives the file at path its old content back when a rewrite of it (a file
// with several names) was killed midway; does nothing otherwise. 0 when
// nothing was left or the old content is back; the error otherwise.
int RecoverFile(const std::string& path);

// For readers of a file open as fd: first sweeps what killed saves left in
// the folder the file was opened in (unless a reader of this process swept
// it already); then waits (kLockWaitMs at most) while a rewrite of it in
// place runs, finishes one that was killed midway or whose put-back was
// stopped (see above: the old content goes back only into a state the
// killed save left, or over a put-back's own), and then holds a shared lock
// that keeps the next rewrite in place out until ReleaseReading, or until
// the descriptor's open file description is closed. The waiting and the
// lock are only for a regular file with several names, or one that still
// carries the mark of a rewrite (no other is rewritten in place). A journal
// a killed save left of the file goes, in whichever folder it is, with the
// hidden files left there. 0, or the error (kErrBusy when the rewrite runs
// too long, kErrUnfinished, the system's error of a put-back that could not
// finish: ENOSPC, EIO, ...); the file is then not to be read.
int HoldForReading(int fd);
// The same for a file opened by `path` (an absolute one): the folder is
// looked up by the path's own folder, without a system call at each read
// there (a folder whose first file read led elsewhere, through a symlink,
// is looked at through each file read; a later symlink there into another
// folder is not followed to its folder). putBackStopped (when given) tells
// whether the error is that of a stopped save's put-back that could not
// finish (the system's error, which the next read tries again).
int HoldForReading(int fd, const std::string& path, bool* putBackStopped = nullptr);
void ReleaseReading(int fd);

}  // namespace safefile
