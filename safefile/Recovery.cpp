// The recovery of a stopped rewrite in place: what stands in a marked file
// against its journal (Classify, OwnState), the put-back of the old content
// (Restore), and where a read or a save meets a stopped save. See
// SafeFile.h for the rules.
#include "safefile/SafeFile.h"
#include "safefile/Internal.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace safefile {

namespace detail {

// Puts length bytes of copy back into song (from its start), cuts song to
// that length, gives it a change time of its own and syncs it. before is
// song as it was found. A longer song is cut first, so that no block holds
// the old content's bytes followed by others (a state a recovery could not
// tell from another program's write). 0, or the error.
int CopyBack(int copy, int song, int64_t length, const struct stat& before) {
  const Step piece = Step::kPuttingBack;
  struct stat now;
  if (fstat(song, &now) != 0) return errno;
  if (now.st_size > length && ftruncate(song, length) != 0) return errno;
  if (const int e = CopyRange(copy, 0, song, 0, length, &piece)) return e;
  if (ftruncate(song, length) != 0) return errno;
  MarkChanged(song, before);
  return Sync(song);
}

namespace {

// What stands in a marked file after its rewrite was killed (or met another
// program's change), against its journal.
enum class Standing {
  kOurs,         // each block the old or the new content's, the length the old or the new: the old content goes back
  kOthersWhole,  // another program's save, over a file that the killed save had not torn: it stays
  kOthersUnsure  // another program's save, over a file that the killed save may have torn: refused
};

// What a block of the file shows: the old content's bytes, the new
// content's (by its checksum), both (the two agree there) or neither; or,
// in place, a block that a write of the killed save or of its put-back
// wrote in part (a power cut, or a kill amid the write): each byte the old
// content's or the new content's there, or a zero of the lengthening (told
// by the new content's own bytes, which the journal keeps beside the copy).
constexpr uint8_t kShowsOld = 1, kShowsNew = 2, kShowsMix = 4;
// What a byte of the file is, byte by byte (see Evidence::BytesOf).
constexpr uint8_t kOldByte = 1, kNewByte = 2;
// The most a power cut writes of a block at once.
constexpr size_t kSector = 512;

// Reads the table of the new content's checksums that follows the copy's
// old content, when the copy is what the mark records (its length, the
// checksums of the old content and of the table). 0, kErrUnfinished when
// it is not, or the error of a read.
int ReadTable(int copy, const struct stat& cs, const Mark& m, std::vector<uint64_t>& table) {
  const int64_t blocks = BlockCount(m.newLength);
  if (m.copyLength < 0 || m.newLength < 0 || cs.st_size != m.copyLength + blocks * 8) return kErrUnfinished;
  // A copy that cannot be read (a failing disk) gives the system's error:
  // the next read tries again.
  uint64_t sum = 0;
  if (const int e = Checksum(copy, m.copyLength, sum)) return e;
  if (sum != m.copySum) return kErrUnfinished;
  std::vector<uint8_t> bytes(static_cast<size_t>(blocks * 8));
  const int64_t got = ReadAt(copy, bytes.data(), blocks * 8, m.copyLength);
  if (got < 0) return static_cast<int>(-got);
  if (got != blocks * 8) return kErrUnfinished;
  if (BlockSum(bytes.data(), bytes.size()) != m.tableSum) return kErrUnfinished;
  table.resize(static_cast<size_t>(blocks));
  for (size_t k = 0; k < table.size(); ++k) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | bytes[k * 8 + static_cast<size_t>(b)];
    table[k] = v;
  }
  return 0;
}

// What a block of a file shows, seen at some shift: the bytes of the old
// content's block, the new content's (by its checksum), both, or neither.
class Evidence {
 public:
  // newFile: the journal's file of the new content (-1 where there is none:
  // a journal of an earlier version, or one whose file was removed).
  Evidence(int song, int copy, int newFile, int64_t songLength, const Mark& m, const std::vector<uint64_t>& table)
      : song_(song), copy_(copy), newFile_(newFile), songLength_(songLength), oldLength_(m.copyLength),
        newLength_(m.newLength), table_(table), songBytes_(static_cast<size_t>(kBlock)),
        oldBytes_(static_cast<size_t>(kBlock)), newBytes_(static_cast<size_t>(kBlock)) {}

  // The blocks' length: as many as the longer content has.
  int64_t Blocks() const { return BlockCount(std::max(oldLength_, newLength_)); }

  // What the file shows of each block when block i of the contents stands
  // at i * kBlock + shift in it (0 where the file has no bytes there). The
  // old content counts as followed by zeros up to the new content's length
  // (a longer new content lengthens the file first); a block the file ends
  // within shows the new content only when that ends there too, and the
  // old one only when it ends there or before (followed by zeros). The new
  // content's last block, when the file goes on past it, shows the new
  // content by the bytes it holds. `exact` looks for the save's own states:
  // it also wants the bytes after them to be the old content's, as a save
  // that made the file shorter leaves them until its cut, and takes a block
  // that the file ends within amid the old content for the old content cut
  // short (that save's cut without its writes); without it, as another
  // program's save is looked for, such a block shows neither: it is no
  // sign of the old content, which went on past it. In place, a block that
  // shows neither shows kShowsMix where its bytes are those of a block
  // written in part.
  int At(int64_t shift, std::vector<uint8_t>& shows, bool exact = false) {
    shows.assign(static_cast<size_t>(Blocks()), 0);
    for (int64_t block = 0; block < Blocks(); ++block) {
      const int64_t at = block * kBlock + shift;
      if (at < 0 || at >= songLength_) continue;
      const int64_t avail = std::min(kBlock, songLength_ - at);
      if (ReadAt(song_, songBytes_.data(), avail, at) != avail) return EIO;
      const bool endsHere = at + avail == songLength_;
      const int64_t oldLen = std::clamp<int64_t>(oldLength_ - block * kBlock, 0, kBlock);
      const int64_t paddedLen = std::clamp<int64_t>(std::max(oldLength_, newLength_) - block * kBlock, 0, kBlock);
      const int64_t newLen = std::clamp<int64_t>(newLength_ - block * kBlock, 0, kBlock);
      uint8_t what = 0;
      if (avail <= paddedLen &&
          (avail == kBlock || (endsHere && (exact || avail >= oldLen)))) {
        const int64_t fromOld = std::min(avail, oldLen);
        if (fromOld > 0 && ReadAt(copy_, oldBytes_.data(), fromOld, block * kBlock) != fromOld) return kErrUnfinished;
        if (std::memcmp(songBytes_.data(), oldBytes_.data(), static_cast<size_t>(fromOld)) == 0 &&
            std::all_of(songBytes_.begin() + fromOld, songBytes_.begin() + avail, [](uint8_t b) { return b == 0; }))
          what |= kShowsOld;
      }
      if (newLen > 0 && avail >= newLen && (newLen == kBlock || endsHere || avail > newLen) &&
          BlockSum(songBytes_.data(), static_cast<size_t>(newLen)) == table_[static_cast<size_t>(block)]) {
        bool after = true;
        if (exact && avail > newLen) {
          const int64_t fromOld = std::clamp<int64_t>(oldLen - newLen, 0, avail - newLen);
          if (fromOld > 0 && ReadAt(copy_, oldBytes_.data(), fromOld, block * kBlock + newLen) != fromOld)
            return kErrUnfinished;
          after = std::memcmp(songBytes_.data() + newLen, oldBytes_.data(), static_cast<size_t>(fromOld)) == 0 &&
                  std::all_of(songBytes_.begin() + newLen + fromOld, songBytes_.begin() + avail,
                              [](uint8_t b) { return b == 0; });
        }
        if (after) what |= kShowsNew;
      }
      if (what == 0 && shift == 0) {
        std::vector<uint8_t> kind;
        if (const int e = BytesOf(block, avail, kind)) return e;
        if (!kind.empty() && std::all_of(kind.begin(), kind.end(), [](uint8_t k) { return k != 0; }))
          what = kShowsMix;
      }
      shows[static_cast<size_t>(block)] = what;
    }
    return 0;
  }

  // Whether block `block` of the file, in place, holds whole sectors (512
  // bytes, the most a power cut writes at once) of the old content and
  // others of the new one beside whatever else it holds: a block that a
  // write of the killed save wrote in part, beneath another program's
  // change. False where the new content's bytes there are not known.
  int TornBeneath(int64_t block, bool& torn) {
    torn = false;
    const int64_t at = block * kBlock;
    if (at >= songLength_) return 0;
    const int64_t avail = std::min(kBlock, songLength_ - at);
    if (ReadAt(song_, songBytes_.data(), avail, at) != avail) return EIO;
    std::vector<uint8_t> kind;
    if (const int e = BytesOf(block, avail, kind)) return e;
    bool oldSector = false, newSector = false;
    for (size_t from = 0; from < kind.size(); from += kSector) {
      const auto begin = kind.begin() + static_cast<std::ptrdiff_t>(from);
      const auto end = kind.begin() + static_cast<std::ptrdiff_t>(std::min(kind.size(), from + kSector));
      if (std::all_of(begin, end, [](uint8_t k) { return k & kOldByte; }) &&
          std::any_of(begin, end, [](uint8_t k) { return k == kOldByte; }))
        oldSector = true;
      if (std::all_of(begin, end, [](uint8_t k) { return k & kNewByte; }) &&
          std::any_of(begin, end, [](uint8_t k) { return k == kNewByte; }))
        newSector = true;
    }
    torn = oldSector && newSector;
    return 0;
  }

  // For each block of the new content, whether the old one (followed by
  // zeros, cut at the new length) holds the same bytes there.
  int Same(std::vector<bool>& same) {
    same.assign(static_cast<size_t>(Blocks()), false);
    for (int64_t block = 0; block < BlockCount(newLength_); ++block) {
      const int64_t newLen = std::clamp<int64_t>(newLength_ - block * kBlock, 0, kBlock);
      const int64_t fromOld = std::clamp<int64_t>(oldLength_ - block * kBlock, 0, newLen);
      if (fromOld > 0 && ReadAt(copy_, oldBytes_.data(), fromOld, block * kBlock) != fromOld) return kErrUnfinished;
      std::fill(oldBytes_.begin() + fromOld, oldBytes_.begin() + newLen, 0);
      same[static_cast<size_t>(block)] =
          BlockSum(oldBytes_.data(), static_cast<size_t>(newLen)) == table_[static_cast<size_t>(block)];
    }
    return 0;
  }

 private:
  // What each byte of block `block` in songBytes_ (avail of them) is: a
  // byte of the old content there (kOldByte), of the new one (kNewByte),
  // both, or neither; empty where the new content's bytes there are not
  // known. Past the old content come the zeros of the lengthening (where
  // the new content is the longer, the save lengthened the file with zeros
  // up to one byte past it); past a shorter new content, the old content's
  // tail that the save cuts last.
  int BytesOf(int64_t block, int64_t avail, std::vector<uint8_t>& kind) {
    kind.clear();
    const int64_t start = block * kBlock;
    const int64_t oldLen = std::clamp<int64_t>(oldLength_ - start, 0, kBlock);
    const int64_t newLen = std::clamp<int64_t>(newLength_ - start, 0, kBlock);
    if (newLen > 0 && !NewBytes(block, newLen)) return 0;
    if (oldLen > 0 && ReadAt(copy_, oldBytes_.data(), oldLen, start) != oldLen) return kErrUnfinished;
    const bool grows = newLength_ >= oldLength_;
    kind.resize(static_cast<size_t>(avail));
    for (int64_t k = 0; k < avail; ++k) {
      const int64_t pos = start + k;
      const uint8_t b = songBytes_[static_cast<size_t>(k)];
      const bool isOld = (k < oldLen && b == oldBytes_[static_cast<size_t>(k)]) ||
                         (grows && pos >= oldLength_ && pos <= newLength_ && b == 0);
      const bool isNew = (k < newLen && b == newBytes_[static_cast<size_t>(k)]) ||
                         (!grows && k >= newLen && k < oldLen && b == oldBytes_[static_cast<size_t>(k)]) ||
                         (grows && pos == newLength_ && b == 0);
      kind[static_cast<size_t>(k)] = static_cast<uint8_t>((isOld ? kOldByte : 0) | (isNew ? kNewByte : 0));
    }
    return 0;
  }

  // The new content's bytes of block `block` (newLen of them) into
  // newBytes_, where the journal's file of the new content holds what the
  // table records there.
  bool NewBytes(int64_t block, int64_t newLen) {
    if (newFile_ < 0) return false;
    return ReadAt(newFile_, newBytes_.data(), newLen, block * kBlock) == newLen &&
           BlockSum(newBytes_.data(), static_cast<size_t>(newLen)) == table_[static_cast<size_t>(block)];
  }

  int song_, copy_, newFile_;
  int64_t songLength_, oldLength_, newLength_;
  const std::vector<uint64_t>& table_;
  std::vector<uint8_t> songBytes_, oldBytes_, newBytes_;
};

// Whether the song's bytes within the old content's last, partial block
// (from its start to the old length) are those whose checksum the mark
// records: the new content's there (a rewrite's mark), or what the file
// held there when a put-back began. False where it records none.
int CutShowsOwn(int song, const Mark& m, bool& shows) {
  shows = false;
  if (!m.cutKnown || CutBlockStart(m.copyLength) == m.copyLength) return 0;
  uint64_t sum = 0;
  bool whole = false;
  if (const int e = CutBlockSum(song, m.copyLength, sum, whole)) return e;
  shows = whole && sum == m.cutSum;
  return 0;
}

// Whether the file's bytes from `at` on (n of them) are the first n of
// those that only the killed save put past a content's end (`tail`: zeros,
// or the copy's bytes from tailFrom on). 0 with the answer, or the error.
int TailIs(int song, int copy, int64_t at, int64_t n, bool zeros, int64_t tailFrom, bool& is) {
  std::vector<uint8_t> mine(static_cast<size_t>(std::min<int64_t>(n, kReadChunk))),
      theirs(static_cast<size_t>(std::min<int64_t>(n, kReadChunk)));
  is = true;
  for (int64_t done = 0; done < n && is;) {
    const int64_t part = std::min<int64_t>(n - done, kReadChunk);
    if (ReadAt(song, mine.data(), part, at + done) != part) return EIO;
    if (zeros) {
      is = std::all_of(mine.begin(), mine.begin() + part, [](uint8_t b) { return b == 0; });
    } else {
      if (ReadAt(copy, theirs.data(), part, tailFrom + done) != part) return kErrUnfinished;
      is = std::memcmp(mine.data(), theirs.data(), static_cast<size_t>(part)) == 0;
    }
    done += part;
  }
  return 0;
}

// After another program's save over a state that the killed save had not
// torn (Standing::kOthersWhole): what only the killed save put past the end
// of the content that stands must not stay in the file (the zero byte past
// a longer new content, the zeros that lengthened the file past the old
// content, the old content's tail past a shorter new content that the save
// had not cut yet): the file keeps `keep` bytes, so that it ends where the
// other program's save left the content. The content stands where the
// blocks in which the two contents differ show it: in place (the file then
// keeps what the other program left past the content, unless it begins
// with those bytes: all of them, or the start of them where the other
// program cut the file, go), or moved by a tag of another length at the
// file's start (those bytes then end the file). Where they cannot be told
// from the other program's (the content shows nowhere, or those bytes are
// followed or changed by others), the file is refused: `out` becomes
// kOthersUnsure. 0, or the error.
template <class Differs>
int OwnTail(int song, int copy, const Mark& m, Evidence& real, const std::vector<uint8_t>& inPlace, Differs differs,
            Standing& out, int64_t& keep) {
  struct stat ss;
  if (fstat(song, &ss) != 0) return errno;
  const int64_t oldLength = m.copyLength, newLength = m.newLength, length = ss.st_size;
  keep = length;
  struct Side {
    uint8_t shows;     // the content that stands, as a block shows it
    int64_t end;       // its length
    int64_t tail;      // how many bytes the save put past it
    bool zeros;        // those bytes are zeros, else the copy's from `end` on
  };
  std::vector<Side> sides;
  if (newLength >= oldLength) {
    sides.push_back({kShowsNew, newLength, 1, true});
    sides.push_back({kShowsOld, oldLength, newLength + 1 - oldLength, true});
  } else {
    sides.push_back({kShowsNew, newLength, oldLength - newLength, false});
  }
  // Whether a block in which the contents differ shows this side (and only
  // it) when the contents stand at `shift` in the file.
  std::vector<uint8_t> at;
  const auto showsAt = [&](int64_t shift, uint8_t side, bool& shows) {
    shows = false;
    if (shift != 0)
      if (const int e = real.At(shift, at)) return e;
    const std::vector<uint8_t>& what = shift == 0 ? inPlace : at;
    for (int64_t block = 0; block < static_cast<int64_t>(what.size()) && !shows; ++block)
      shows = differs(block) && what[static_cast<size_t>(block)] == side;
    return 0;
  };
  int told = 0;
  bool unsure = false, maybe = false;
  int64_t cut = -1;
  const auto decide = [&](int64_t to) {
    if (cut >= 0 && cut != to) unsure = true;
    cut = to;
  };
  for (const Side& side : sides) {
    bool starts = false, ends = false, shows = false;
    if (length > side.end)
      if (const int e = TailIs(song, copy, side.end, 1, side.zeros, side.end, starts)) return e;
    if (length >= side.tail)
      if (const int e = TailIs(song, copy, length - side.tail, side.tail, side.zeros, side.end, ends)) return e;
    if (const int e = showsAt(0, side.shows, shows)) return e;
    if (shows) {
      ++told;
      if (length <= side.end || !starts) {
        decide(length);
        continue;
      }
      bool ours = false;
      if (length - side.end <= side.tail)
        if (const int e = TailIs(song, copy, side.end, length - side.end, side.zeros, side.end, ours)) return e;
      if (ours) decide(side.end);
      else unsure = true;
      continue;
    }
    const int64_t withTail = length - (side.end + side.tail), without = length - side.end;
    if (withTail != 0) {
      if (const int e = showsAt(withTail, side.shows, shows)) return e;
      if (shows) {
        ++told;
        if (ends) decide(length - side.tail);
        else unsure = true;
        continue;
      }
    }
    if (without != 0 && without != withTail) {
      if (const int e = showsAt(without, side.shows, shows)) return e;
      if (shows) {
        ++told;
        decide(length);
        continue;
      }
    }
    maybe = maybe || starts || ends;
  }
  if (unsure || (told == 0 && maybe)) out = Standing::kOthersUnsure;
  else if (cut >= 0) keep = cut;
  return 0;
}

// Tells what stands in song (open for reading) against the old content (the
// copy's first m.copyLength bytes) and the new one (table). The killed save
// wrote the new content's blocks in the order of FirstBlockWritten into a
// file as long as LengthWhileWriting says (a file it lengthened first, with
// zeros, or one as long as the old content when the new one is shorter) and
// then cut it to the new length; an earlier version of it first made the
// file as long as the new content. So within one boot of the system (a kill
// of the process) what it left is one of a few states: nothing done, or the
// first j blocks of that order written into a file of one of those lengths;
// once the mark said "written", the whole new content. After a restart of
// the system the blocks that reached the disk may be any of them. Another
// program's save is looked at where it leaves the blocks: in place, or
// moved by a tag of another length at the file's start (the blocks then
// stand where they do when the file's end is that of the state it was made
// from).
int Classify(int song, int copy, int newFile, const Mark& m, const std::vector<uint64_t>& table, Standing& out,
             int64_t& keep) {
  struct stat ss;
  if (fstat(song, &ss) != 0) return errno;
  const int64_t oldLength = m.copyLength, newLength = m.newLength, songLength = ss.st_size;
  keep = songLength;
  const int64_t newBlocks = BlockCount(newLength);
  const bool grows = newLength >= oldLength;  // the file was one byte longer than the new content while written
  // A file one byte longer than the new content whose last byte is zero:
  // the blocks are looked at as in a file as long as the new content.
  bool padded = false;
  if (grows && songLength == newLength + 1) {
    uint8_t last = 1;
    padded = ::pread(song, &last, 1, newLength) == 1 && last == 0;
  }
  const int64_t seen = padded ? newLength : songLength;
  Evidence evidence(song, copy, newFile, seen, m, table);
  std::vector<uint8_t> inPlace;
  std::vector<bool> same;
  if (const int e = evidence.At(0, inPlace, true)) return e;
  // A state the killed save left: each block of the file old or new (a
  // block the save wrote part of: that part new, the rest old, byte by byte
  // where the journal keeps the new content's bytes), no other length.
  if ((seen == oldLength || seen == newLength) && BlockCount(seen) <= evidence.Blocks() &&
      std::all_of(inPlace.begin(), inPlace.begin() + BlockCount(seen), [](uint8_t w) { return w != 0; })) {
    out = Standing::kOurs;
    return 0;
  }
  if (const int e = evidence.At(0, inPlace)) return e;
  if (const int e = evidence.Same(same)) return e;
  const bool sameBoot = !m.boot.empty() && m.boot == BootId();
  const auto differs = [&](int64_t block) { return block >= newBlocks || !same[static_cast<size_t>(block)]; };
  // After a restart: a lengthening save of an earlier version, which did
  // not sync the longer length before its writes, can have left the file at
  // its old length with some of its writes on the disk (and so could this
  // one, on a file system that lost the synced length). The last block, cut
  // at the old length, then holds the old content's bytes or the start of a
  // block of the new content, which only the mark's checksum of those bytes
  // tells (earlier versions recorded none: there only the old bytes count).
  // Every whole block old or new and the cut block old or new, the new
  // content showing somewhere it differs, is such a torn file: the old
  // content goes back. Any other byte, in the cut block too (an ID3v1 tag
  // edited after the restart), is another program's save over it, which
  // the rules below weigh. Within one boot the killed save lengthened the
  // file before any write, so there the rules below hold.
  if (grows && !sameBoot && m.phase != Phase::kPuttingBack && songLength == oldLength && oldLength % kBlock != 0) {
    const int64_t whole = oldLength / kBlock;
    bool each = true, someNew = false, cutNew = false;
    for (int64_t block = 0; block < whole; ++block) {
      const uint8_t what = inPlace[static_cast<size_t>(block)];
      if (what == 0) each = false;
      if (what == kShowsNew && differs(block)) someNew = true;
    }
    if (const int e = CutShowsOwn(song, m, cutNew)) return e;
    const bool cutOld = (inPlace[static_cast<size_t>(whole)] & kShowsOld) != 0;
    if (each && (cutOld || cutNew) && (someNew || (cutNew && !cutOld))) {
      out = Standing::kOurs;
      return 0;
    }
  }
  if (m.phase == Phase::kWritten && sameBoot) {
    // The whole new content was in, cut to its length: another program
    // saved over it.
    out = Standing::kOthersWhole;
    return 0;
  }
  // The lengths the killed save's states can have, each with the range of
  // the number of blocks written in it: the old length (nothing written, or
  // any number when the new content is shorter); the new length (any
  // number, as the earlier version wrote), or one byte more when the new
  // content is not shorter (the same states but for the zero byte at the
  // end, looked at together).
  struct Candidate {
    int64_t length, fewest, most;
    bool padded;
  };
  const std::vector<Candidate> candidates = {{oldLength, 0, grows ? 0 : newBlocks, false},
                                             {newLength, 0, newBlocks, grows}};
  // The blocks as they stand after another program's save that kept them in
  // place or moved them, for a state of each length. A block that the killed
  // save wrote in part, beside another program's change, leaves the file
  // torn beneath it.
  const int64_t blocks = evidence.Blocks();
  if (std::any_of(inPlace.begin(), inPlace.end(), [](uint8_t w) { return w == kShowsMix; })) {
    out = Standing::kOthersUnsure;
    return 0;
  }
  Evidence real(song, copy, newFile, songLength, m, table);
  std::vector<std::vector<uint8_t>> shown;
  for (const Candidate& c : candidates) {
    std::vector<uint8_t> at = inPlace, moved;
    for (const int64_t length : {c.length, c.length + 1}) {
      if (songLength == length || (length != c.length && !c.padded)) continue;
      if (const int e = real.At(songLength - length, moved)) return e;
      for (size_t b = 0; b < moved.size(); ++b) at[b] |= moved[b];
    }
    shown.push_back(std::move(at));
  }
  if (!sameBoot) {
    // Any blocks may have reached the disk: the file was not torn only when
    // the blocks in which old and new differ all still show one side, or
    // there is at most one of them, which a power cut may have written in
    // part (where the journal keeps the new content's bytes, the block must
    // not hold sectors of both beside the other program's change).
    int64_t differing = 0, unseenBlock = -1;
    bool unseen = false, sawOld = false, sawNew = false;
    for (int64_t block = 0; block < blocks; ++block) {
      if (!differs(block)) continue;
      ++differing;
      uint8_t what = 0;
      for (const auto& at : shown) what |= at[static_cast<size_t>(block)];
      if (what == 0) {
        unseen = true;
        unseenBlock = block;
      }
      if (what == kShowsOld) sawOld = true;
      if (what == kShowsNew) sawNew = true;
    }
    bool torn = false;
    if (differing == 1 && unseen)
      if (const int e = real.TornBeneath(unseenBlock, torn)) return e;
    // A save that makes the content shorter cuts the file after its writes,
    // and a power cut may keep the cut without them: there a differing
    // block that nothing shows may be the old content's beneath the new
    // length, a torn song.
    const bool single = differing <= 1 && !torn && (grows || !unseen);
    out = single || (!unseen && !(sawOld && sawNew)) ? Standing::kOthersWhole : Standing::kOthersUnsure;
    if (out == Standing::kOthersWhole) return OwnTail(song, copy, m, real, inPlace, differs, out, keep);
    return 0;
  }
  // The states the killed save can have left, in order; the evidence must
  // allow only whole ones.
  const int64_t first = FirstBlockWritten(newBlocks);
  const auto position = [&](int64_t block) { return block >= first ? block - first : newBlocks - first + block; };
  std::vector<int64_t> differsBefore(static_cast<size_t>(newBlocks) + 1, 0);  // differing blocks among the first p written
  for (int64_t block = 0; block < newBlocks; ++block)
    differsBefore[static_cast<size_t>(position(block)) + 1] = differs(block) ? 1 : 0;
  for (size_t p = 1; p < differsBefore.size(); ++p) differsBefore[p] += differsBefore[p - 1];
  bool explained = false, maybeTorn = false;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const Candidate& c = candidates[k];
    const std::vector<uint8_t>& at = shown[k];
    // Blocks written (they show only the new content) and blocks not
    // written (only the old one) bound the number written; nothing may
    // show past the state's end.
    int64_t mustWrite = 0, mayWrite = newBlocks, lastShown = -1;
    for (int64_t block = 0; block < blocks; ++block) {
      const uint8_t what = at[static_cast<size_t>(block)];
      if (what == 0) continue;
      lastShown = block;
      if (!differs(block) || what == (kShowsOld | kShowsNew) || block >= newBlocks) continue;
      if (what == kShowsNew) mustWrite = std::max(mustWrite, position(block) + 1);
      if (what == kShowsOld) mayWrite = std::min(mayWrite, position(block));
    }
    if (lastShown >= 0 && lastShown * kBlock >= c.length + (c.padded ? 1 : 0)) continue;
    for (int64_t written = std::max(c.fewest, mustWrite); written <= std::min(c.most, mayWrite); ++written) {
      explained = true;
      // Whole: the old content (nothing written that differs from it, at
      // its length), or the new one (everything written that differs, at
      // its length); either followed by the zero byte of a file lengthened
      // by one.
      const bool isOld = c.length == oldLength && differsBefore[static_cast<size_t>(written)] == 0;
      const bool isNew = (c.length != oldLength || newLength == oldLength) &&
                         differsBefore[static_cast<size_t>(newBlocks)] == differsBefore[static_cast<size_t>(written)];
      if (!isOld && !isNew) maybeTorn = true;
    }
  }
  out = explained && !maybeTorn ? Standing::kOthersWhole : Standing::kOthersUnsure;
  if (out == Standing::kOthersWhole) return OwnTail(song, copy, m, real, inPlace, differs, out, keep);
  return 0;
}

// Whether song (open for reading) holds a state that the killed save can
// have left, each block the old content's or the new one's (as Classify's
// first rule finds), or, for `putBack`, one that a put-back of the old
// content begun over such a state can have left. The file is as long as the
// old or the new content (or one byte more than the new one, that byte
// zero); a put-back also cuts a longer file to the old length before its
// writes, and lengthens a shorter one by whole blocks. A block may be one
// that a write of the save or of the put-back wrote in part, byte by byte
// where the journal keeps the new content's bytes. Where it keeps none, the
// last block cut at the old length may hold the bytes whose checksum the
// mark records (the new content's; for a put-back what stood there when it
// began), and, in a put-back's file longer than that, those followed by
// zeros (the cut's, lengthened again by a power cut). Anything else is
// another program's change.
int OwnState(int song, int copy, int newFile, const Mark& m, const std::vector<uint64_t>& table, bool putBack,
             bool& own) {
  own = false;
  struct stat ss;
  if (fstat(song, &ss) != 0) return errno;
  const int64_t oldLength = m.copyLength, newLength = m.newLength, songLength = ss.st_size;
  const bool grows = newLength >= oldLength;
  int64_t seen = songLength;
  if (grows && songLength == newLength + 1) {
    uint8_t last = 1;
    if (::pread(song, &last, 1, newLength) == 1 && last == 0) seen = newLength;
  }
  if (seen != oldLength && seen != newLength &&
      (!putBack || grows || seen % kBlock != 0 || seen <= newLength || seen >= oldLength))
    return 0;
  Evidence evidence(song, copy, newFile, seen, m, table);
  std::vector<uint8_t> shows;
  if (const int e = evidence.At(0, shows, true)) return e;
  const int64_t cutBlock = CutBlockStart(oldLength) / kBlock;
  for (int64_t block = 0; block < BlockCount(seen); ++block) {
    if (shows[static_cast<size_t>(block)] != 0) continue;
    bool cut = false;
    if (block == cutBlock && (seen == oldLength || putBack)) {
      if (const int e = CutShowsOwn(song, m, cut)) return e;
      if (cut && seen > oldLength) {
        std::vector<uint8_t> rest(static_cast<size_t>(std::min(seen, (cutBlock + 1) * kBlock) - oldLength));
        if (ReadAt(song, rest.data(), static_cast<int64_t>(rest.size()), oldLength) != static_cast<int64_t>(rest.size()))
          return EIO;
        cut = std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
      }
    }
    if (!cut) return 0;
  }
  own = true;
  return 0;
}

}  // namespace

// Finishes a journal whose rewrite was killed while it overwrote the file,
// or whose put-back of the old content was stopped (open for reading and
// writing as song, its save and content locks held). Only a copy of the
// length and checksums the mark records is used. While the content was
// being overwritten, what stands in the file is looked at first (when the
// mark records the new content's table): a state the killed save can have
// left gets the copy's content back; another program's save stays, its
// journal and mark removed (and what only the killed save put past the
// content's end cut off) when the killed save provably had not torn the
// file, else kept (the file refused). A put-back that was under way is
// finished where the file holds a state of its own (see OwnState; whatever
// it holds where the put-back began over another program's bytes or its
// write failed). The put-back is a stage of its own: the space of the old
// content is reserved first (a full disk fails it before anything
// changes), then the mark says so and is synced, then the old content goes
// back; where it cannot finish (a full disk, an I/O error, a kill) the mark
// and the copy stay for the next read or save, which tries again. Then the
// journal and the mark go. 0, or the error (kErrUnfinished when the copy is
// gone, does not match, or another program's save may lie over a torn
// file; the mark then stays).
int Restore(int song, int dir, const Mark& m, bool force, int heldCopy) {
  const int copy = heldCopy >= 0 ? heldCopy
                                 : openat(dir, CopyName(m.token).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (copy < 0) return kErrUnfinished;
  // The new content as the save wrote it, where the journal keeps it (its
  // bytes are used only where the table's checksums vouch for them).
  int newFile = openat(dir, NewName(m.token).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat ns;
  if (newFile >= 0 && (fstat(newFile, &ns) != 0 || !S_ISREG(ns.st_mode) || ns.st_size != m.newLength)) {
    close(newFile);
    newFile = -1;
  }
  const auto done = [copy, heldCopy, &newFile](int e) {
    if (copy != heldCopy) close(copy);
    if (newFile >= 0) close(newFile);
    newFile = -1;
    return e;
  };
  struct stat cs, before;
  if (fstat(copy, &cs) != 0 || !S_ISREG(cs.st_mode) || fstat(song, &before) != 0) return done(kErrUnfinished);
  // The mark of the put-back: the journal as checked.
  Mark back = m;
  back.version = 3;
  back.phase = Phase::kPuttingBack;
  if (m.version >= 3) {
    std::vector<uint64_t> table;
    if (const int e = ReadTable(copy, cs, m, table)) return done(e);
    if (!force && m.phase != Phase::kPuttingBack) {
      Standing standing = Standing::kOurs;
      int64_t keep = 0;
      if (const int e = Classify(song, copy, newFile, m, table, standing, keep)) return done(e);
      if (standing == Standing::kOthersUnsure) return done(kErrUnfinished);
      if (standing == Standing::kOthersWhole) {
        // What the killed save put past the content goes first (synced
        // before the journal does: a power cut between the two leaves a
        // file that the next read finds the same, with nothing more to cut).
        if (keep < before.st_size) {
          if (ftruncate(song, keep) != 0) return done(errno);
          MarkChanged(song, before);
          if (const int e = Sync(song)) return done(e);
        }
        return done(DropMarkedJournal(song, m));
      }
    } else if (m.phase == Phase::kPuttingBack && m.overOwn) {
      // A put-back taken up again that began over a state of the killed
      // save's own: whatever stands in the file must be a state it left;
      // another program's change since it stopped (after a restart, say)
      // stays, the file refused with the mark and the copy kept.
      bool own = false;
      if (const int e = OwnState(song, copy, newFile, m, table, true, own)) return done(e);
      if (!own) return done(kErrUnfinished);
    }
    if (m.phase != Phase::kPuttingBack) {
      // The put-back begins. Over a state of the save's own (each block old
      // or new, or one the save wrote in part: always where the file was
      // classified as such, and where the save itself failed), its own
      // states are told from another program's change when it is taken up
      // again; over another program's bytes (met amid the save's writes), it
      // is finished whatever the file holds. What the file holds in the old
      // length's last, partial block is recorded.
      bool own = !force;
      if (force)
        if (const int e = OwnState(song, copy, newFile, m, table, false, own)) return done(e);
      back.overOwn = own;
      back.cutKnown = false;
      if (own && CutBlockStart(m.copyLength) < m.copyLength && before.st_size >= m.copyLength)
        if (const int e = CutBlockSum(song, m.copyLength, back.cutSum, back.cutKnown)) return done(e);
    }
  } else {
    // An earlier form without the table: the whole copy goes back, when it
    // has the length and checksum that the mark records (where it records
    // them).
    uint64_t sum = 0;
    if (Checksum(copy, cs.st_size, sum) != 0 || (m.checked && (cs.st_size != m.copyLength || sum != m.copySum)))
      return done(kErrUnfinished);
    back.checked = true;
    back.copyLength = cs.st_size;
    back.copySum = sum;
    back.newLength = 0;
    back.tableSum = BlockSum(nullptr, 0);
  }
  // The space first (also when a stopped put-back is taken up again), and
  // the process's leave to write a file that long, then the mark, then the
  // content. The mark is synced before the first write also when a stopped
  // put-back set it already: that put-back may have been stopped by the
  // failure of this very sync, and a power cut must never find the
  // put-back's writes on the disk beside the mark "w" (its half-restored
  // blocks would look like another program's save).
  if (const int e = Reserve(song, back.copyLength)) return done(e);
  if (const int e = WithinSizeLimit(back.copyLength)) return done(e);
  if (m.version < 3 || m.phase != Phase::kPuttingBack)
    if (const int e = SetMark(song, back)) return done(e);
  if (const int e = Sync(song)) return done(e);
  Report(Step::kPutBackMarked);
  if (const int e = CopyBack(copy, song, back.copyLength, before)) {
    // A write of the put-back that failed (a failing disk) may have left
    // bytes of neither content where it failed: the next read or save
    // finishes it whatever the file holds.
    if (back.overOwn) {
      back.overOwn = false;
      if (SetMark(song, back) == 0) Sync(song);
    }
    return done(e);
  }
  done(0);
  Report(Step::kPutBack);
  // The file is whole again: the mark only names the journal until it is
  // gone, so that a kill from here on leaves nothing that a read misses.
  Mark whole = back;
  whole.phase = Phase::kWhole;
  if (SetMark(song, whole) != 0 || Sync(song) != 0) {
    // The mark cannot change: it goes at once, and the journal once that
    // is synced (else it is left to the next sweep of its folder, which
    // finds no mark and only removes it).
    if (fremovexattr(song, kMarkName) != 0 && errno != ENODATA) return errno;
    if (const int e = Sync(song)) return e;
    DropJournal(dir, m.token, &before);
    return 0;
  }
  DropJournal(dir, m.token, &before);
  SweepHidden(dir);
  if (fremovexattr(song, kMarkName) != 0 && errno != ENODATA) return errno;
  return 0;
}

// Finishes a killed rewrite of the file open as song (for reading and
// writing, its save lock held, and its content lock while the mark says the
// content may be torn): the copy's content goes back, or a journal that
// has done its work or never began it goes. 0 when there was nothing to do
// or it is done.
int RecoverLocked(int song) {
  struct stat st;
  if (fstat(song, &st) != 0) return errno;
  Mark m;
  if (!ReadMark(song, st, m)) return 0;
  if (m.phase == Phase::kWhole) return DropMarkedJournal(song, m);
  const int dir = ::open(m.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return kErrUnfinished;
  const int e = Restore(song, dir, m);
  close(dir);
  return e;
}

// For a save that holds the save lock on fd: a rewrite of the file that was
// killed is finished first (every save is made against the old content).
// 0, or the error.
int RecoverForSave(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !HasMark(fd, st)) return 0;
  const int song = Reopen(fd, O_RDWR);
  if (song < 0) return kErrUnfinished;
  int e = LockContent(song, F_WRLCK);
  if (e == 0) e = RecoverLocked(song);
  close(song);
  return e;
}

}  // namespace detail

using namespace detail;

namespace {

// HoldForReading, the folder swept by `sweep`.
template <class Sweep>
int HoldForReadingAfter(int fd, Sweep sweep, bool* putBackStopped) {
  if (putBackStopped) *putBackStopped = false;
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  sweep();
  // Only a file with several names is ever rewritten in place (and a
  // journal keeps a further name while it runs); the content of any other
  // changes only by a write within one page, which cannot tear. A file
  // with one name that still carries a mark lost the journal's names (its
  // folder was deleted, say): it is met as any marked file below.
  if (st.st_nlink < 2 && !HasMark(fd, st)) return 0;
  if (const int e = LockContent(fd, F_RDLCK)) return e;
  Mark m;
  if (fstat(fd, &st) != 0 || !ReadMark(fd, st, m)) return 0;
  if (m.phase == Phase::kWhole) {
    // The content is whole. A journal that a save still running holds
    // (under its save lock) is left to it; one that a killed save left
    // goes now.
    const int song = Reopen(fd, O_RDWR);
    if (song >= 0) {
      if (TryLock(song, kSaveLock, F_WRLCK) == 0) RecoverLocked(song);
      close(song);
    }
    return 0;
  }
  // The rewrite (or the put-back) that set the mark would hold the content
  // lock: it was killed or stopped. The old content goes back under both
  // locks; where it cannot, the read fails with the reason and the next
  // read tries again.
  Unlock(fd, kContentLock);
  const int song = Reopen(fd, O_RDWR);
  if (song < 0) return kErrUnfinished;
  int e = Lock(song, kSaveLock, F_WRLCK);
  if (e == 0) e = LockContent(song, F_WRLCK);
  if (e == 0) {
    e = RecoverLocked(song);
    // The system's reason (a full disk, an I/O error) that the next read
    // may no longer meet, as against a journal that cannot be used at all.
    if (putBackStopped) *putBackStopped = e != 0 && e != kErrUnfinished && e != kErrBusy;
  }
  close(song);
  if (e != 0) return e;
  return LockContent(fd, F_RDLCK);
}

}  // namespace

int HoldForReading(int fd) {
  return HoldForReadingAfter(fd, [fd] { SweepForReader(fd); }, nullptr);
}

int HoldForReading(int fd, const std::string& path, bool* putBackStopped) {
  return HoldForReadingAfter(fd, [fd, &path] { SweepForReader(fd, path); }, putBackStopped);
}

void ReleaseReading(int fd) { Unlock(fd, kContentLock); }

int RecoverFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  int e = HoldForReading(fd);
  ReleaseReading(fd);
  struct stat st;
  if (e == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    // A copy of the earlier form beside the file.
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      std::string folder, name;
      SplitPath(resolved, folder, name);
      std::free(resolved);
      char legacy[48];
      std::snprintf(legacy, sizeof legacy, "%s%" PRIx64, kLegacyPrefix, static_cast<uint64_t>(st.st_ino));
      const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        struct stat cs;
        if (fstatat(dir, legacy, &cs, AT_SYMLINK_NOFOLLOW) == 0) e = SweepLegacyCopy(dir, legacy, st.st_ino);
        close(dir);
      }
    }
  }
  close(fd);
  return e;
}

}  // namespace safefile
