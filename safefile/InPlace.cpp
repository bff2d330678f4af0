#include "safefile/SafeFile.h"
#include "safefile/Internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace safefile {

using namespace detail;

int WriteInPlace(const std::string& path, int64_t offset, const void* data, size_t n) {
  return WriteInPlace(path, offset, data, n, nullptr, nullptr);
}

int TruncateInPlace(const std::string& path, int64_t length) { return TruncateInPlace(path, length, nullptr, nullptr); }

namespace {

// Whether the name `name` in the folder open as dir leads to the file in
// state st; a name that is gone counts when `goneIsTheirs` is false and the
// file still has names elsewhere.
bool NameLeadsTo(int dir, const std::string& name, const struct stat& st, bool goneIsTheirs) {
  struct stat named;
  if (fstatat(dir, name.c_str(), &named, 0) != 0) return !goneIsTheirs && errno == ENOENT && st.st_nlink > 0;
  return named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

// Whether the file open as fd is still in the state locked (the same file
// under its name, of the same length, times, mode and owner).
bool StillAsLocked(int fd, int dir, const std::string& name, const struct stat& locked) {
  struct stat now;
  return fstat(fd, &now) == 0 && IdentityOf(now) == IdentityOf(locked) && NameLeadsTo(dir, name, now, true);
}

// A change within one page of the file at path under the save's lock:
// `change` (given the descriptor and the file's state before) makes it and
// gives 0 or the error; then the file gets a change time of its own and is
// synced. Nothing is changed when the file is not `expected`. A write of
// length bytes at offset leaves the file as long as it was or as the write
// reaches; a cut (length 0) leaves it offset bytes long: a file that is not
// as the change left it (its length), nor as the change time given and the
// sync left it, was changed by another program meanwhile (kErrChanged).
// The file's name is looked up in its folder held open, so that a folder
// renamed meanwhile changes nothing; a name removed after the change
// leaves the change in the file, under its other names.
template <class Change>
int ChangeInPlace(const std::string& path, int64_t offset, int64_t length, const FileIdentity* expected,
                  FileIdentity* result, Change change) {
  struct stat st;
  const int fd = OpenLocked(path, O_WRONLY, st);
  if (fd < 0) return -fd;
  // The folder the file is in (a symlink's target's), and its name there.
  std::string folder, name;
  int dir = -1;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    SplitPath(resolved, folder, name);
    std::free(resolved);
    dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir < 0) {
    const int e = errno;
    close(fd);
    return e;
  }
  // What killed saves left beside the file goes first (looked for at the
  // first save in the folder, and again when another program changed it).
  SweepForSave(dir, folder);
  int e = fstat(fd, &st) == 0 ? 0 : errno;
  if (e == 0 && expected && !SameContent(IdentityOf(st), *expected)) e = kErrChanged;
  const int64_t leaves = length == 0 ? offset : std::max<int64_t>(st.st_size, offset + length);
  struct stat written{}, marked{}, now{};
  if (e == 0) {
    Report(Step::kInPlaceWrite, offset, length);
    // Another program takes no lock of ours: right before the write, the
    // name must still lead to this file, unchanged since it was locked.
    e = StillAsLocked(fd, dir, name, st) ? change(fd, st) : kErrChanged;
    if (e == 0 && fstat(fd, &written) != 0) e = errno;
  }
  if (e == 0) {
    Report(Step::kInPlaceWritten, offset, length);
    MarkChanged(fd, st);
    if (fstat(fd, &marked) != 0) e = errno;
  }
  if (e == 0) e = Sync(fd);
  if (e == 0 && fstat(fd, &now) != 0) e = errno;
  // The file as this write left it: its length, and as the time it was
  // given left it (times, status). Another program that wrote into it, or
  // put a file of its own under the name, while this write ran got its way:
  // the write is not reported as done.
  if (e == 0 && (written.st_size != leaves || now.st_size != leaves || marked.st_mode != written.st_mode ||
                 marked.st_uid != written.st_uid || marked.st_gid != written.st_gid ||
                 !(IdentityOf(now) == IdentityOf(marked)) || !NameLeadsTo(dir, name, now, false)))
    e = kErrChanged;
  if (e == 0 && result) *result = IdentityOf(now);
  close(dir);
  if (close(fd) != 0 && e == 0) e = errno;
  return e;
}

}  // namespace

int WriteInPlace(const std::string& path, int64_t offset, const void* data, size_t n, const FileIdentity* expected,
                 FileIdentity* result) {
  if (!FitsOnePage(offset, n)) return EINVAL;
  return ChangeInPlace(path, offset, static_cast<int64_t>(n), expected, result, [&](int fd, const struct stat& st) {
    if (const int e = WithinSizeLimit(offset + static_cast<int64_t>(n))) return e;
    ssize_t put;
    do put = ::pwrite(fd, data, n, offset);
    while (put < 0 && errno == EINTR);
    if (put == static_cast<ssize_t>(n)) return 0;
    const int e = put < 0 ? errno : ENOSPC;
    // An append that stopped short is cut off again.
    if (offset >= st.st_size && ftruncate(fd, st.st_size) == 0) Sync(fd);
    return e;
  });
}

int TruncateInPlace(const std::string& path, int64_t length, const FileIdentity* expected, FileIdentity* result) {
  return ChangeInPlace(path, length, 0, expected, result, [&](int fd, const struct stat& st) {
    // A file made longer past the process's limit of file sizes would end it.
    if (length > st.st_size)
      if (const int e = WithinSizeLimit(length)) return e;
    return ftruncate(fd, length) == 0 ? 0 : errno;
  });
}

namespace {

// Whether two states of a file have the same status change time.
bool SameStatusTime(const struct stat& a, const struct stat& b) {
  return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether a file is still in the state `before` (as a change of ours left
// it): the same state, or one that differs only by the status change time
// of a name given to the file or taken from it (its name saved or that
// name's folder deleted, say), which changes nothing of its content.
bool SameButNames(const struct stat& now, const struct stat& before) {
  if (IdentityOf(now) == IdentityOf(before)) return true;
  return now.st_nlink != before.st_nlink && SameButStatusTime(IdentityOf(now), IdentityOf(before));
}

// Writes the table of the new content's checksums after the copy's old
// content (little-endian, whatever the machine). 0, or the error.
int WriteTable(int copy, int64_t at, const std::vector<uint64_t>& table) {
  std::vector<uint8_t> bytes(table.size() * 8);
  for (size_t k = 0; k < table.size(); ++k)
    for (size_t b = 0; b < 8; ++b) bytes[k * 8 + b] = static_cast<uint8_t>(table[k] >> (8 * b));
  return WriteAllAt(copy, bytes.data(), bytes.size(), at);
}

uint64_t TableSum(const std::vector<uint64_t>& table) {
  std::vector<uint8_t> bytes(table.size() * 8);
  for (size_t k = 0; k < table.size(); ++k)
    for (size_t b = 0; b < 8; ++b) bytes[k * 8 + b] = static_cast<uint8_t>(table[k] >> (8 * b));
  return BlockSum(bytes.data(), bytes.size());
}

// Whether the bytes of fd from `from` to `to` are all zero. 0 with the
// answer, or the error.
int AllZero(int fd, int64_t from, int64_t to, bool& zero) {
  std::vector<uint8_t> buffer(1 << 16);
  zero = true;
  for (int64_t at = from; at < to && zero;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(buffer.size())));
    const ssize_t got = ::pread(fd, buffer.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    zero = std::all_of(buffer.begin(), buffer.begin() + got, [](uint8_t b) { return b == 0; });
    at += got;
  }
  return 0;
}

}  // namespace

bool Rewrite::CommitInPlace() {
  Report(Step::kWritten);
  if (Hooks().written) Hooks().written(fd_);
  // The new file must hold every byte written (it is only read from here on).
  struct stat ns;
  if (fstat(fd_, &ns) != 0) return Failed(errno);
  if (ns.st_size != written_) return Failed(ENOSPC);
  // The file itself, as locked since the beginning.
  const int tfd = Reopen(lock_, O_RDWR);
  if (tfd < 0) return Failed(-tfd);
  struct stat ts;
  if (fstat(tfd, &ts) != 0) {
    const int e = errno;
    close(tfd);
    return Failed(e);
  }
  // Nothing of this save has touched the file yet: it must be as locked,
  // its status too.
  if (!(IdentityOf(ts) == seen_)) {
    close(tfd);
    return Failed(kErrChanged);
  }
  const int64_t oldLength = ts.st_size;
  const int64_t whileWriting = LengthWhileWriting(oldLength, written_);
  // Every file this rewrite writes must stay within the process's limit of
  // file sizes (a write past it would end the process, or stop short amid
  // a block): the journal's copy (the old content, then the table of the
  // new content's checksums) and the file itself while the blocks go in.
  // Checked before anything is marked or named: the save fails, nothing
  // changed.
  if (const int e = WithinSizeLimit(std::max(oldLength + BlockCount(written_) * 8, whileWriting))) {
    close(tfd);
    return Failed(e);
  }
  Mark mark;
  mark.token = RandomLetters(kTokenLength);
  mark.device = static_cast<uint64_t>(ts.st_dev);
  mark.inode = static_cast<uint64_t>(ts.st_ino);
  mark.folder = folder_;
  mark.boot = BootId();
  const std::string copyName = CopyName(mark.token), newName = NewName(mark.token),
                    songName = SongName(mark.token);
  // The new content goes to the disk while the copy is made (it is synced
  // before it gets its name, below).
  sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);

  // The file is marked before the journal gets any name, and keeps its mark
  // until the journal is gone again: whatever meets the file after a kill
  // finds the journal through it, by any of the file's names.
  if (const int e = SetMark(tfd, mark)) {
    close(tfd);
    return Failed(e == ENOTSUP || e == EPERM || e == EACCES ? kErrHardLinked : e);
  }
  // From here on the file's status changes only by this save's own steps:
  // each of them starts from the status the one before left.
  struct stat own;
  if (fstat(tfd, &own) != 0) {
    const int e = errno;
    fremovexattr(tfd, kMarkName);
    close(tfd);
    return Failed(e);
  }
  // The copy of the old content: complete, synced and locked before it gets
  // its name, so a named copy is always whole.
  std::string temp;
  // Each change of the folder is made as this process's own (see
  // ChangingFolder), with no step between it and its record: another
  // process's change of the folder while this save runs is never hidden.
  const auto folderChange = [this](const auto& change) {
    ChangingFolder(dir_, folder_);
    const int e = change();
    SavedIn(dir_, folder_);
    return e;
  };
  ChangingFolder(dir_, folder_);
  const int cfd = NewLockedFile(dir_, 0600, temp);
  if (!temp.empty()) SavedIn(dir_, folder_);
  if (cfd < 0) {
    fremovexattr(tfd, kMarkName);
    close(tfd);
    return Failed(-cfd == EACCES || -cfd == EPERM ? kErrHardLinked : -cfd);
  }
  bool named = false, newNamed = false, linked = false;
  auto giveUp = [&](int e) {
    if (!temp.empty()) unlinkat(dir_, temp.c_str(), 0);
    if (named) unlinkat(dir_, copyName.c_str(), 0);
    if (newNamed) unlinkat(dir_, newName.c_str(), 0);
    if (linked) unlinkat(dir_, songName.c_str(), 0);
    if (named || newNamed || linked) Sync(dir_);
    fremovexattr(tfd, kMarkName);
    close(cfd);
    close(tfd);
    return Failed(e);
  };
  // The copy holds the old content, then the checksums of the new
  // content's blocks, by which a recovery tells this save's blocks from
  // another program's.
  std::vector<uint64_t> table;
  if (const int e = CopyRange(tfd, 0, cfd, 0, oldLength, nullptr)) return giveUp(e);
  if (const int e = BlockSums(fd_, written_, table)) return giveUp(e);
  if (const int e = WriteTable(cfd, oldLength, table)) return giveUp(e);
  if (const int e = Sync(cfd)) return giveUp(e);
  if (const int e = Checksum(cfd, oldLength, mark.copySum)) return giveUp(e);
  mark.copyLength = oldLength;
  mark.newLength = written_;
  mark.tableSum = TableSum(table);
  // The new content's bytes within the old content's last, partial block
  // (where the new content is longer), by which a recovery tells them from
  // another program's there.
  if (written_ > oldLength && oldLength > CutBlockStart(oldLength)) {
    bool whole = false;
    if (const int e = CutBlockSum(fd_, oldLength, mark.cutSum, whole)) return giveUp(e);
    if (!whole) return giveUp(EIO);
    mark.cutKnown = true;
  }
  if (const int e = folderChange([&] { return NameFile(cfd, dir_, temp, copyName); })) return giveUp(e);
  temp.clear();
  named = true;
  // The new content keeps a name of its own beside the copy, synced before
  // it gets it: by its bytes a recovery tells a block that a write of this
  // save, or of the put-back of the old content, wrote in part (a power cut
  // or a kill amid the write) from another program's change of it, which
  // the table's checksums of whole blocks cannot.
  if (const int e = Sync(fd_)) return giveUp(e);
  if (const int e = folderChange([&] { return NameFile(fd_, dir_, hidden_, newName); })) return giveUp(e);
  hidden_.clear();
  newNamed = true;
  // The file's further name beside the copy.
  struct stat before;
  if (fstat(tfd, &before) != 0) return giveUp(errno);
  if (!SameStatusTime(before, own)) return giveUp(kErrChanged);
  if (const int e = folderChange([&] { return NameFile(tfd, dir_, std::string(), songName); }))
    return giveUp(e == EPERM || e == EACCES || e == EMLINK ? kErrHardLinked : e);
  linked = true;
  struct stat ls;
  if (fstatat(dir_, songName.c_str(), &ls, AT_SYMLINK_NOFOLLOW) != 0 || ls.st_ino != ts.st_ino ||
      ls.st_dev != ts.st_dev)
    return giveUp(ESTALE);
  if (fstat(tfd, &own) != 0) return giveUp(errno);
  if (const int e = Sync(dir_)) return giveUp(e);
  Report(Step::kJournalNamed);
  // Readers wait from here until the file is whole again.
  if (const int e = LockContent(tfd, F_WRLCK)) return giveUp(e);
  // Another program takes no lock of ours: right before the first write,
  // the name must still lead to this file, unchanged since it was locked
  // (and so since the copy was made), its status as this save's last step
  // left it.
  struct stat now, named2;
  if (fstat(tfd, &now) != 0) return giveUp(errno);
  if (!SameButStatusTime(IdentityOf(now), seen_) || !SameStatusTime(now, own) ||
      fstatat(dir_, name_.c_str(), &named2, 0) != 0 || named2.st_ino != now.st_ino || named2.st_dev != now.st_dev)
    return giveUp(kErrChanged);
  mark.phase = Phase::kWriting;
  if (const int e = SetMark(tfd, mark)) return giveUp(e);
  // The mark is the only change since that check: the content is still as
  // locked.
  struct stat last;
  if (fstat(tfd, &last) != 0) return giveUp(errno);
  if (!SameButStatusTime(IdentityOf(last), seen_)) return giveUp(kErrChanged);
  if (const int e = Sync(tfd)) return giveUp(e);
  Report(Step::kOldKept);

  // Nothing but this save may change the file from here on: before each
  // change of ours the file must be as the one before left it. Another
  // program's change met before the first of them is theirs, and stays;
  // one met between two of ours overlapped this save's write (its bytes and
  // ours are mixed, or it saved a file half ours).
  bool overlapped = false, touched = false;
  int e = 0;
  auto unchanged = [&] {
    struct stat now;
    if (fstat(tfd, &now) != 0) {
      e = errno;
      return false;
    }
    if (SameButNames(now, last)) return true;
    overlapped = touched;
    if (!touched) e = kErrChanged;
    return false;
  };
  // After each change of ours: the file as it left it, as long as it must
  // be (another program's change of the length meanwhile overlapped it).
  // None of the writes of the blocks reaches the file's end (see
  // LengthWhileWriting), so that none hides a cut of theirs.
  auto changed = [&](int64_t length) {
    touched = true;
    if (fstat(tfd, &last) != 0) e = errno;
    if (e == 0 && last.st_size != length) overlapped = true;
    return e == 0 && !overlapped;
  };
  // The file takes the length it has while the blocks go in (lengthened
  // with zeros where the new content is not shorter). That is the one
  // change of ours that could cover another program's cut made right before
  // it: the old content must still stand before the zeros.
  //
  // What a power cut keeps is only what was synced; of the rest, any part
  // may have reached the disk (a length without the writes, a write without
  // the length, any of the blocks of one write). The syncs order it so that
  // every state the disk can hold is one that the next read puts back:
  //  1. the copy is synced before it is named, and the folder after the
  //     copy and the further name are given: a name never leads to half a
  //     copy, and a mark that names the journal finds it;
  //  2. the mark "w" is synced before anything of the file changes: no
  //     change of the file reaches the disk without it;
  //  3. the longer length is synced before the first write into the file:
  //     whatever subset of the writes reaches the disk, it lies in a file
  //     of that length, each block old (zeros past the old end) or new.
  //     Unsynced, the length may be lost while writes into the old blocks
  //     stay: the file then ends amid a block of the new content, a state
  //     no recovery can tell from another program's save. A shorter new
  //     content needs no such sync: the writes stay within the old length,
  //     and the cut comes after them (the next read knows both lengths);
  //  4. the cut, the mark "d" and the writes are synced together, before
  //     the mark says the content is whole (also synced, before the journal
  //     loses its names): a mark "k" on the disk comes after the whole new
  //     content;
  //  5. a put-back syncs its mark "r" before its first write (see Restore).
  if (whileWriting != oldLength && unchanged()) {
    Report(Step::kOverwrite, whileWriting, 0);
    if (ftruncate(tfd, whileWriting) != 0) {
      e = errno;
      touched = true;
    } else if (changed(whileWriting)) {
      uint64_t sum = 0;
      bool zero = false;
      if ((e = Checksum(tfd, oldLength, sum)) == 0 && (e = AllZero(tfd, oldLength, whileWriting, zero)) == 0 &&
          (sum != mark.copySum || !zero))
        overlapped = true;
      if (e == 0 && !overlapped) e = Sync(tfd);
    }
  }
  // The blocks go from the middle of the new content to its end, then from
  // its start (so that the first and the last block written lie where
  // taggers do not write).
  const int64_t first = FirstBlockWritten(BlockCount(written_)) * kBlock;
  const int64_t chunk = Hooks().copyChunk > 0 ? Hooks().copyChunk : kCopyChunk;
  for (const auto& [from, to] : {std::pair<int64_t, int64_t>{first, written_}, {0, first}}) {
    for (int64_t at = from; at < to && e == 0 && !overlapped;) {
      const int64_t n = std::min(chunk, to - at);
      if (!unchanged()) break;
      Report(Step::kOverwrite, at, n);
      e = CopyRange(fd_, at, tfd, at, n, nullptr);
      if (e != 0) touched = true;
      if (e == 0 && changed(whileWriting)) Report(Step::kOverwriting, at + n, n);
      at += n;
    }
  }
  // Then the file is cut to the new content's length.
  if (e == 0 && !overlapped && whileWriting != written_ && unchanged()) {
    Report(Step::kOverwrite, written_, 0);
    if (ftruncate(tfd, written_) != 0) e = errno;
    else changed(written_);
  }
  if (e == 0 && !overlapped) unchanged();
  // Before anything of ours went in, the file is theirs: nothing to undo.
  if (!touched) return giveUp(e != 0 ? e : kErrChanged);
  Mark complete = mark;
  complete.phase = Phase::kWritten;
  bool foreign = false;
  struct stat marked{}, checked{};
  if (e == 0 && !overlapped) {
    // The write is complete (for this boot of the system): a kill from
    // here on leaves the new content whole, whatever another program does
    // later.
    SetMark(tfd, complete);
    MarkChanged(tfd, last);
    if (fstat(tfd, &marked) != 0) e = errno;
    if (e == 0) e = Sync(tfd);
  }
  if (e == 0 && !overlapped) {
    Report(Step::kOverwritten);
    // Read back: every block must be this save's, the length, times and
    // status as it left them; else another program wrote after it.
    std::vector<uint64_t> back;
    if (marked.st_size != written_ || BlockSums(tfd, written_, back) != 0 || back != table) foreign = true;
    if (fstat(tfd, &checked) != 0) e = errno;
    if (e == 0 && !SameButNames(checked, marked)) foreign = true;
  }
  if (e == 0 && !foreign) {
    Mark whole = mark;
    whole.phase = Phase::kWhole;
    e = SetMark(tfd, whole);
    if (e == 0) e = Sync(tfd);
  }
  if (e != 0 || overlapped || foreign) {
    // A failure gets the old content back at once (the journal and the mark
    // with it), as does another program's write that overlapped ours (its
    // change is lost: it wrote into a file half ours, or ours went over
    // it). A change of another program's after ours stays (the journal and
    // the mark go), unless the file holds just the new content (then the
    // old one goes back). Where even that cannot finish, the mark and the
    // copy stay for the next read, save or sweep.
    const bool after = foreign && !overlapped && e == 0;
    if (Restore(tfd, dir_, after ? complete : mark, !after, cfd) == 0) named = linked = false;
    temp.clear();
    close(cfd);
    close(tfd);
    return Failed(e != 0 ? e : kErrChanged);
  }
  Report(Step::kUnmarked);
  // The save is complete: the journal goes, then the mark; what a kill
  // leaves of them here goes at the next read or save through any name.
  folderChange([&] {
    unlinkat(dir_, copyName.c_str(), 0);
    unlinkat(dir_, newName.c_str(), 0);
    unlinkat(dir_, songName.c_str(), 0);
    return 0;
  });
  Report(Step::kOldDropped);
  Sync(dir_);
  fremovexattr(tfd, kMarkName);
  // Another program that put a file of its own under the name, or changed
  // this one, while the new content went in got its way: the save is not
  // reported as done. A name that was only removed (the folder with it,
  // say) leaves the file under its other names, as the save made it.
  struct stat named3{}, done{};
  bool nameStands = fstatat(dir_, name_.c_str(), &named3, 0) == 0;
  if (nameStands) nameStands = named3.st_ino == checked.st_ino && named3.st_dev == checked.st_dev;
  else nameStands = errno == ENOENT;
  const bool stands = fstat(tfd, &done) == 0 && done.st_size == written_ && done.st_nlink > 0 &&
                      done.st_mtim.tv_sec == checked.st_mtim.tv_sec &&
                      done.st_mtim.tv_nsec == checked.st_mtim.tv_nsec && nameStands;
  result_ = IdentityOf(done);
  close(cfd);
  close(tfd);
  close(fd_);
  fd_ = -1;
  Abort();
  if (!stands) {
    error_ = kErrChanged;
    return false;
  }
  return true;
}

}  // namespace safefile
