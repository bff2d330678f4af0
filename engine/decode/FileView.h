// What the Ogg and FFmpeg decoders read of a song file: its bytes as they
// are, but for the tags a cover picture can make huge, which the engine
// never needs and the view leaves unread: the comment header of Ogg Vorbis
// and Ogg Opus, the cover atom of an MP4 (M4A) file's metadata, an ID3
// chunk of a WAV file. So that a song with a large cover opens as quickly
// as one without, the view is made from the headers of the file's pages,
// atoms or chunks alone, skipping what they hold by its length.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace engine::decode {

class FileView {
 public:
  // Tags smaller than this are left as they are.
  static constexpr int64_t kLargeTag = 64 * 1024;

  // The view of the file at `fd`, which must stay open while it is used.
  explicit FileView(int fd);

  int fd() const { return fd_; }
  int64_t size() const { return static_cast<int64_t>(head_.size()) + fileSize_ - resume_; }
  // Whether the view hides something of the file.
  bool hides() const { return !head_.empty() || !patches_.empty(); }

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
  void HideMp4Cover();
  void HideWavId3();

  int fd_;
  int64_t fileSize_ = 0;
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
  explicit ViewCursor(int fd) : view(fd) {}
  // Reads up to `n` bytes from the place and moves past them: the count
  // read, 0 at the end, -1 on an error (errno tells it).
  ssize_t Read(void* out, size_t n);
  // Moves the place as lseek does (SEEK_SET, SEEK_CUR, SEEK_END): the new
  // place, or -1 (a place before the start, an unknown whence).
  int64_t Seek(int64_t offset, int whence);

  FileView view;
  int64_t at = 0;
};

}  // namespace engine::decode
