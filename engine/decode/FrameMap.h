// The frames of an MPEG audio file that can be played, and the view of them
// that libmpg123 reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/Decoder.h"
#include "engine/decode/Common.h"
#include "engine/decode/FileView.h"

namespace engine::decode {

// An MPEG audio frame header as the frame map reads it. A free-format frame
// (no bit rate in the header) has the size its stream's frames share, less
// padding (`freeBase`, found from the distance between two of its headers);
// without it, it is not taken.
struct MpegHeader {
  int version = 0;  // the two version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer = 0;    // 1, 2 or 3
  bool crc = false;
  bool mono = false;
  bool freeFormat = false;
  int rateIndex = 0;
  int rate = 0;      // Hz
  int64_t size = 0;  // bytes, header included
  // What the frames of one stream share: version, layer, rate, channels,
  // and whether their size is free.
  uint32_t Key() const {
    return static_cast<uint32_t>((freeFormat ? 1 << 12 : 0) | version << 8 | layer << 4 | rateIndex << 1 |
                                 (mono ? 1 : 0));
  }
};

struct Layer3Data;

// Where the ID3v2 tags at the start of a file whose audio data ends at
// `end` end: where its audio data begins.
int64_t LeadingTagsEnd(const SongBytes& bytes, int64_t end);
// Where the tags at the end of a file (ID3v1, APE, Lyrics3, in any order)
// begin: the end of its audio data.
int64_t TrailingTagsStart(const SongBytes& bytes);

// The frames of an MPEG audio file that can be played, found by walking the
// file from frame to frame, and the view of them that libmpg123 reads: the
// frames one after another, without what lies between them (tags, damage,
// stray bytes, zeros), so that the library never searches and never meets
// a false frame. The walk decides, in this one place, which frames are
// whole and which of them play:
//  - a frame is whole when the next frame begins where it ends and agrees
//    with it (version, layer, rate and channels), or a tag or zeros and
//    then the next frame begin there (zeros may stand for frames that are
//    gone: the frames after them are taken as after damage);
//  - the last frame of the file is whole when its bytes are all there,
//    whatever follows it (stray bytes, a frame cut short, tags);
//  - a frame after which the data does not go on but further frames follow
//    after other bytes was cut short by the damage between them: it keeps
//    its time as a silent frame (its header, no sound data) in the view;
//  - after damage (and at the start) a frame is taken only when the two
//    frames after it follow it and agree with it (or the data ends with
//    them, where they go on with the stream before, or begin the file), so
//    that chance patterns in junk are never taken for sound; what is left
//    of a last frame cut short is not searched at all;
//  - a layer III frame whose side information breaks the stream (its sound
//    data reaching back past damage into bytes that are gone, running past
//    the frame, too many values) is decoded, so that the frames after it
//    have what they reach back for, but played as silence of its own
//    length, and so are the two frames after it, which carry its sound on
//    (Dropped). Whole sound data plays whatever its bytes hold (runs of
//    zeros included): an encoder writes such frames too.
// Every frame found thus keeps its time: what comes after damage plays
// where it does in the song, and only frames whose headers the damage
// took are lost.
// The walk goes forward only, as far as it is asked, at memory speed (the
// file is read in large blocks), and the memory it keeps grows with the
// number of damaged stretches, never with their length. A decoder and its
// whole-file scan each walk with a map of their own (the same walk gives
// the same view, and so the same seek index); the calls take the map's lock.
class FrameMap {
 public:
  // How far past the tags at its start a file's first run of frames is
  // looked for: far beyond the junk or damage that a song has there, and
  // searched through in a few milliseconds.
  static constexpr int64_t kFirstFrameSearch = int64_t{8} << 20;

  // Null when the file has no frame that can be played, or none that
  // starts within kFirstFrameSearch bytes after the tags at its start.
  static std::shared_ptr<FrameMap> Open(std::shared_ptr<SongBytes> bytes, OpenFailure* why);
  // A map of the audio data [start, end) that another map's open found,
  // whatever the tags around it hold by now.
  static std::shared_ptr<FrameMap> OpenAt(std::shared_ptr<SongBytes> bytes, int64_t start, int64_t end);

  const std::shared_ptr<SongBytes>& bytes() const { return bytes_; }
  // Where the audio data begins (what lies before it is never read again)
  // and ends.
  int64_t start() const { return start_; }
  int64_t end() const { return end_; }

  // Walks until the view holds `viewEnd` bytes or the walk is complete,
  // passing at most `budget` bytes of the file (negative: no limit); false
  // when the budget ran out first.
  bool Reach(int64_t viewEnd, int64_t budget);

  // Walks the whole file, letting go of the lock between blocks.
  void WalkAll();

  bool Complete();

  // A stretch of the view: `bytes` bytes of the file from `file` on, or,
  // where `file` is negative, of a silent frame that stands for one cut
  // short by damage (its header `head`, then zeros), from `offset` in it.
  struct Piece {
    int64_t file = 0;
    int64_t bytes = 0;
    int64_t offset = 0;
    unsigned char head[4] = {};
  };
  // Where byte `at` of the view lies, and how many bytes from there on
  // belong to the view without a break; false past the view's end. Walks
  // as far as needed.
  bool Locate(int64_t at, Piece& piece);

  // The view's size: exact once the walk is complete, an estimate before.
  int64_t ViewSize();

  // Whether the frame at `at` in the view is decoded but played as silence.
  bool Dropped(int64_t at);

  // The lowest rate of the parts of the file (stretches of one format:
  // files joined together) that begin before byte `end` of the view, as
  // far as the walk has gone.
  int LowestRateBefore(int64_t end);

  // Whether the first frame is an Info frame whose encoder's figures (its
  // delay and padding, which decoding leaves out) damage has made up.
  bool EncoderFiguresDamaged();

 private:
  FrameMap() = default;
  // Finds the first run of frames, from start_ on; false when there is none.
  bool FindFirst(OpenFailure* why);

  enum class Mode { kSearch, kChain, kDone };
  // Frames that follow each other in the file, or one silent frame (file
  // negative, its header in `head`).
  struct Run {
    int64_t file;
    int64_t view;
    int64_t bytes;
    unsigned char head[4];
  };
  static constexpr int64_t kBlock = 256 * 1024;
  // Frames after a frame that must follow it and agree with it.
  static constexpr int kFollowers = 2;
  // The farthest a layer III frame reaches back for its sound data.
  static constexpr int64_t kMaxReachBack = 511;

  // `n` bytes (kBlock at most) of the file at `at`, from the block in
  // memory, which is read anew from `at` when they are not in it; null
  // when the file has fewer.
  const unsigned char* Bytes(int64_t at, size_t n);

  // The header of a frame at `at` whose bytes all lie in the audio data.
  bool HeaderAt(int64_t at, MpegHeader& h);

  // Whether a frame of the stream being followed starts at `at` and runs
  // past the end of the audio data: the file's last frame, cut short.
  bool CutShortAt(int64_t at);

  // For a free-format frame at `at`: its size without padding, from where
  // the next header of the same kind begins (the largest free-format frame
  // is 2880 bytes); 0 when none follows.
  int64_t FreeFormatBase(int64_t at);

  // Whether the data ends at `at` (no room for another frame header).
  bool EndsAt(int64_t at) const { return at + 4 > end_; }

  int64_t TagAt(int64_t at);

  // Whether a frame at `at` starts a run of frames that follow each other
  // and agree, kFollowers after it, or up to the end of the data.
  bool ChainAt(int64_t at, MpegHeader& first);

  bool RunAt(int64_t at, MpegHeader& first);

  void Accept(int64_t at, const MpegHeader& h);
  // Puts a silent frame in the place of the frame at `at`, cut short.
  void AcceptSilent(int64_t at, const MpegHeader& h);

  void DamageBefore() { sinceDamage_ = 0; }

  // One piece of the walk: a frame of the run being followed, or a block
  // of the search for the next run. `budget` (when not negative) counts
  // down the bytes passed.
  void Step(int64_t& budget);

  // The search found the run starting at `at`.
  void Found(int64_t at, const MpegHeader& h);

  void Search(int64_t from, int64_t held, const MpegHeader& h);

  // Where the zero bytes from `at` on end (looking half a block ahead at
  // most): zeros between frames are padding.
  int64_t PastZeros(int64_t at);

  // The search reached the end of the data: a frame held back was the last.
  void Finish();

  std::mutex m_;
  std::shared_ptr<SongBytes> bytes_;
  int64_t start_ = 0;  // where the audio data begins (tags at the start excluded)
  int64_t end_ = 0;    // where the audio data ends (tags at the end excluded)
  std::vector<unsigned char> block_;
  int64_t blockAt_ = 0;
  size_t blockLen_ = 0;
  Mode mode_ = Mode::kSearch;
  int64_t searchFrom_ = 0;
  int64_t searchStart_ = 0;  // where the current search began
  bool onlyZeros_ = true;    // nothing but zeros has been passed since
  int64_t next_ = 0;
  uint32_t key_ = 0;
  int64_t freeBase_ = 0;  // the size a free-format stream's frames share, less padding
  int64_t held_ = -1;
  MpegHeader heldHeader_;
  int64_t sinceDamage_ = -1;  // sound data bytes since damage, while frames may reach back past it
  int afterDamage_ = 0;  // frames still to play as silence after one decoded from damage
  std::vector<Run> runs_;
  int64_t walked_ = 0;  // where the last frame taken from the file ends
  int64_t viewEnd_ = 0;
  std::vector<int64_t> dropped_;  // view offsets, ascending
  struct Part {
    int64_t view;
    int rate;
  };
  std::vector<Part> parts_;  // where each part begins in the view
  bool madeUpEncoderTag_ = false;
};

}  // namespace engine::decode
