// What the decoders read of a song file.
//
// SongBytes: the song's bytes as they were when the song was opened. Once
// its hold job has run (on an engine thread), what the decoders read after
// the open comes from a copy in memory, so that the song plays on as it was
// opened whatever happens to its file afterwards: another program's save in
// place, a cut, a delete, a replace, a disk that goes away. Until then (and
// all the while for a song too large to hold) they come from the file,
// which another program may change meanwhile: each read looks whether it
// has, and where the song's bytes are in the file now (see Read).
//
// FileView: the bytes as the Ogg, FLAC and FFmpeg decoders read them: as
// they are, but for the tags a cover picture can make huge, which the
// engine never needs and the view leaves unread: the comment header of Ogg
// Vorbis and Ogg Opus, large metadata blocks of FLAC (a picture), the
// cover atom of an MP4 (M4A) file's metadata, an ID3 chunk of a WAV file.
// So that a song with a large cover opens as quickly as one without, the
// view is made from the headers of the file's pages, blocks, atoms or
// chunks alone, skipping what they hold by its length.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/decode/Common.h"

namespace engine::decode {

class SongBytes {
 public:
  ~SongBytes();
  // The most a song holds in memory: a song whose bytes after its tags are
  // more than this is read from its file while it plays (MostHeld).
  static constexpr int64_t kMostHeld = int64_t{256} << 20;
  // The copy reads the file in pieces of this size.
  static constexpr int64_t kPiece = 256 * 1024;
  // How much of a read is kept to find the song by, the least a read gives
  // for it to be kept, and how far into the sound the early mark lies.
  static constexpr size_t kMark = 4096;
  static constexpr size_t kLeastMark = 256;
  static constexpr int64_t kEarly = 64 * 1024;

  // The file at `fd` as it is now (a copy of the descriptor is kept); null
  // when it cannot be read.
  static std::shared_ptr<SongBytes> Of(int fd);
  // The same file as it is now (another program may have written into it
  // since this one's open); null when it cannot be read.
  std::shared_ptr<SongBytes> Anew() const;

  // The song's size, the file's at the open: nothing past it is read.
  int64_t size() const { return size_; }

  // Reads up to `n` bytes of the song from `at`: the count read, 0 at the
  // end, -1 on an error (errno tells it). A read from the file looks at the
  // file's size and modification time after it: once they are not those
  // the song was last found with (another program wrote into the file, cut
  // it, made it longer, or only touched it), the song is looked for anew by
  // its marks, the bytes of two reads (see Mark) and the last bytes of its
  // sound at the open (see SoundIn): at their place, or moved by the
  // change of the file's size (a tag before the sound that grew or
  // shrank). Where all of them are found at one of those places, and at no
  // other (sound that repeats, digital silence or a loop, can match at two
  // places: the marks cannot tell which is the song's), the song reads on
  // from the file as it is now (the read made again there where that
  // moved), to the song's size, or the file's end where that comes first;
  // where not (another song or another version of it was copied over it,
  // the file was cut, the sound moved otherwise, the file is being written
  // over, the song cannot be told from a copy of its bytes moved), it is
  // no longer taken for the song as opened, and every read from it fails
  // from then on (ESTALE), so that no decoder reads another file's bytes,
  // or the song's at a wrong place, as its song's (changed() tells it; the
  // decoder then opens the file anew and goes on at the same time).
  ssize_t Read(void* out, size_t n, int64_t at) const;
  // The bytes [at, at + n), or fewer at the end; false on an error.
  bool ReadAll(int64_t at, size_t n, std::vector<unsigned char>& out) const;
  // Whether a read found the song gone from its file since the open.
  bool changed() const { return changed_.load(std::memory_order_acquire); }

  // Where the decoder's reads after its open begin: the tags before that
  // (a large cover) are not held.
  void NeedFrom(int64_t at) { needFrom_.store(at < 0 ? 0 : at); }
  // Where the song's sound lies in the file, as the decoder's open found
  // it: from `from` to `to`. The tags and headers around it, which a tagger
  // may rewrite in place, are no part of the song's marks: the early mark
  // is taken kEarly into the sound (not in a large header the decoder reads
  // at its open, as a WMA's), and the end mark is the sound's last bytes
  // (not ID3v1 or APE at the end, a WAV's or AIFF's ID3 chunk, an MP4
  // movie header after its data). Until this is told, and where the file
  // has changed since the open (a download still appending: the end of
  // what it held at the open), the end mark is the file's last bytes at
  // the open.
  void SoundIn(int64_t from, int64_t to);
  // Copies the bytes from NeedFrom on into memory, unless they are more
  // than MostHeld(), or the file has changed since the open (before the
  // copy or while it reads: the copy stops there, as what it read may be
  // of two versions of the file, and bytes of the song other than its
  // marks may have changed); the song is then read from the file. Meant
  // for an engine thread; reads may go on meanwhile.
  void Hold();
  bool held() const { return held_.load(std::memory_order_acquire) != nullptr; }
  // Whether the song as opened is gone: its file changed before the copy
  // into memory was made, and the song was not found in it (a count or
  // scan of it is not the song's, and a decoder goes over to the file as
  // it is now).
  bool stale() const { return changed() && !held(); }
  // Whether the file is as this one's open found it: the same size and
  // modification time (a file still being written is not).
  bool AsOpened() const;
  // While one lives, the reads of its thread are made aside from where the
  // decoder reads on (a scan of the whole file): they leave no mark.
  class ReadsAside {
   public:
    ReadsAside();
    ~ReadsAside();
    ReadsAside(const ReadsAside&) = delete;
    ReadsAside& operator=(const ReadsAside&) = delete;

   private:
    bool before_;
  };
  // A job that holds `bytes` in memory unless they are gone by then.
  static std::function<void()> HoldJob(const std::shared_ptr<SongBytes>& bytes);

  // For tests: the most held (negative: kMostHeld), and a call the copy
  // makes before each piece it reads and once more before it checks the
  // file (with the bytes copied so far and the count it copies), so that a
  // test can make a change at any moment of it. Set while no copy runs.
  static void SetMostHeldForTest(int64_t mostHeld);
  static void SetCopyHookForTest(std::function<void(int64_t done, int64_t count)> hook);
  // For tests: a call each read from the file makes after it has read,
  // before it looks at the file (the reads of the song's end at the open
  // too), so that a test can change the file between a read and its look
  // (as a writer still moving the sound, or a download appending, does).
  static void SetFileReadHookForTest(std::function<void()> hook);
  static int64_t MostHeld();

 private:
  SongBytes();
  // The file's size and modification time.
  struct Look {
    int64_t size = -1;
    timespec modified{};
    bool operator==(const Look& o) const;
  };
  Look LookNow() const;
  ssize_t FileRead(void* out, size_t n, int64_t at) const;
  // Bytes of a read (kMark at most) and where they lie in the song.
  struct MarkBytes {
    std::vector<unsigned char> bytes;
    int64_t at = -1;
  };
  // Keeps the end of a decoder's read that found the file as the song was
  // last found in it (under m_): the last such read's (until the first,
  // the file's first bytes at the open); and the start of the one nearest
  // the sound's start of those kEarly or more into it (past NeedFrom and
  // the start SoundIn tells; so that a write over the song from its start
  // is found before it reaches where the decoder reads). Bytes all of one
  // value are not kept.
  void Mark(const unsigned char* p, size_t n, int64_t at) const;
  // The song's bytes [to - kMark, to) (fewer where the song is smaller),
  // read from the file where it still looks as `look` after the read;
  // false where it does not, or they could not be read.
  bool ReadEnd(int64_t to, const Look& look, MarkBytes& out) const;
  // Whether `mark` lies in the file `shift` bytes from its place, the file
  // being `size` bytes.
  bool MarkAt(const MarkBytes& mark, int64_t shift, int64_t size) const;
  // After the file was found to be `now`: looks for the song's marks and
  // its end where they may lie now, and takes the file as it is where all
  // of them are found at one place, and at that place alone (under m_);
  // false where they are not.
  bool FindAgain(const Look& now) const;
  // Whether the file has not changed since its open: no read saw a change,
  // and it still looks so.
  bool Still() const;
  // Copies [from, from + count) into memory, piece by piece; false when it
  // could not.
  bool Copy(int64_t from, int64_t count);

  Fd fd_;
  int64_t size_ = 0;
  Look opened_;  // the file at the open
  // Where the song is in the file now: the file as last looked at, the
  // song's byte 0 at file byte shift_, and the song's bytes it holds
  // [0, end_); the song's marks. Found anew by FindAgain; `found_` counts
  // the times.
  mutable std::mutex m_;
  mutable Look look_;
  mutable int64_t shift_ = 0;
  mutable int64_t end_ = 0;
  mutable MarkBytes last_, early_;
  // The last bytes of the song's sound at the open (see SoundIn); none
  // where the file kept changing while it was opened.
  mutable MarkBytes ending_;
  mutable std::atomic<uint64_t> found_{0};
  mutable std::atomic<bool> changed_{false};
  std::atomic<int64_t> needFrom_{0};
  std::atomic<int64_t> soundFrom_{0};
  std::atomic<bool> holding_{false};  // a Hold has begun
  // The copy: written once, before held_ is set, and read only after it.
  struct Memory;
  std::unique_ptr<Memory> copy_;
  int64_t heldFrom_ = 0;
  std::atomic<const unsigned char*> held_{nullptr};
};

class FileView {
 public:
  // Tags smaller than this are left as they are.
  static constexpr int64_t kLargeTag = 64 * 1024;

  // The view of a song's bytes.
  explicit FileView(std::shared_ptr<SongBytes> bytes);

  const std::shared_ptr<SongBytes>& bytes() const { return bytes_; }
  // Where the view's bytes from the file begin: what lies before is read
  // only while the view is made.
  int64_t resume() const { return resume_; }
  int64_t size() const { return static_cast<int64_t>(head_.size()) + fileSize_ - resume_; }
  // Whether the view hides something of the file.
  bool hides() const { return !head_.empty() || !patches_.empty(); }
  // Where the song's sound lies in the file (see SongBytes::SoundIn): from
  // the start of a WAV's data chunk, an AIFF's sound chunk, an MP4's first
  // media data atom, the data after a WMA's header (else from where the
  // view resumes); to the end of a WAV's data chunk, an AIFF's sound
  // chunk, an MP4's last media data atom, else where the tags at the
  // file's end (ID3v1, APE, Lyrics3) begin.
  int64_t soundStart() const { return soundStart_ >= 0 ? soundStart_ : resume_; }
  int64_t soundEnd() const { return soundEnd_; }

  // Reads up to `n` bytes of the view from `at`: the count read, 0 at the
  // end, -1 on an error (errno tells it).
  ssize_t Read(void* out, size_t n, int64_t at) const;

 private:
  // The file's bytes [at, at + n), or fewer at its end; false on an error.
  bool FileBytes(int64_t at, size_t n, std::vector<unsigned char>& out) const;
  void HideOggComments();
  struct OggPageFound {
    int64_t at = 0;
    int64_t size = 0;
    int64_t granule = 0;
    bool endsPacket = false;
  };
  bool WalkOggHeaders(int64_t from, uint32_t serial, bool vorbis, int64_t& soundAt,
                      std::vector<unsigned char>& setup) const;
  bool OggPageAt(int64_t at, uint32_t serial, OggPageFound& page) const;
  bool OggPageAfter(int64_t at, uint32_t serial, OggPageFound& page) const;
  bool ProbeOggHeaders(int64_t from, uint32_t serial, bool vorbis, int64_t& soundAt,
                       std::vector<unsigned char>& setup) const;
  bool SetupBefore(std::vector<OggPageFound> chain, uint32_t serial, std::vector<unsigned char>& setup) const;
  void HideFlacBlocks(int64_t from);
  void HideMp4Cover();
  void HideWavId3();
  void FindAiffSound();

  std::shared_ptr<SongBytes> bytes_;
  int64_t fileSize_ = 0;
  int64_t soundStart_ = -1;
  int64_t soundEnd_ = 0;
  // The view begins with head_ (pages made here), then goes on with the
  // file from resume_.
  std::vector<unsigned char> head_;
  int64_t resume_ = 0;
  // Four bytes of the file read otherwise (the type of an atom or a chunk
  // the demuxer then passes over).
  struct Patch {
    int64_t at;
    unsigned char bytes[4];
  };
  std::vector<Patch> patches_;
};

// A view read from a place of its own, as a decoding library reads a file
// (descriptors duplicated from one another share their offset: a decoder's
// and its scan's would move each other's).
struct ViewCursor {
  explicit ViewCursor(std::shared_ptr<const FileView> v) : view(std::move(v)) {}
  // Reads up to `n` bytes from the place and moves past them: the count
  // read, 0 at the end, -1 on an error (errno tells it).
  ssize_t Read(void* out, size_t n);
  // Moves the place as lseek does (SEEK_SET, SEEK_CUR, SEEK_END): the new
  // place, or -1 (a place before the start, an unknown whence).
  int64_t Seek(int64_t offset, int whence);

  std::shared_ptr<const FileView> view;
  int64_t at = 0;
};

}  // namespace engine::decode
