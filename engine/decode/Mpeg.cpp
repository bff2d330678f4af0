// MPEG audio layers 1-3 through libmpg123, which reads the frames the
// frame map (FrameMap.h) lets through.
#include <mpg123.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

#include "engine/decode/Common.h"
#include "engine/decode/Decoders.h"
#include "engine/decode/FrameMap.h"

namespace engine::decode {

namespace {

void MpegSetUp(mpg123_handle* mh, FrameMap& map, bool analysis, bool halve) {
  // The library reads through a view that holds whole frames only (see
  // FrameMap) and whose end is known only once the walk has reached it:
  // it is not to look for the end itself, and seeks all the same. The
  // encoder's delay and padding are left out, unless damage has made them
  // up (the song then plays whole, as FFmpeg plays it).
  mpg123_param(mh, MPG123_ADD_FLAGS,
               MPG123_QUIET | MPG123_GAPLESS | MPG123_NO_PEEK_END | MPG123_FORCE_SEEKABLE |
                   (analysis ? MPG123_MONO_MIX : 0),
               0);
  if (map.EncoderFiguresDamaged()) mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  if (halve) mpg123_param(mh, MPG123_DOWN_SAMPLE, 1, 0);
  // Only float output, at whatever rate and channel count the file has.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
}

// One reader's place in a FrameMap's view, for libmpg123, with a block of
// the file in memory so that the library's small reads cost no system call.
struct MapView {
  std::shared_ptr<FrameMap> map;
  int64_t at = 0;
  std::vector<unsigned char> cache;
  int64_t cacheAt = 0;
  size_t cacheLen = 0;
};

mpg123_ssize_t ViewRead(void* handle, void* buffer, size_t bytes) {
  auto& view = *static_cast<MapView*>(handle);
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  constexpr size_t kCache = 64 * 1024;
  while (done < bytes) {
    FrameMap::Piece piece;
    if (!view.map->Locate(view.at, piece)) break;
    const int64_t file = piece.file;
    const auto take = static_cast<size_t>(std::min<int64_t>(piece.bytes, static_cast<int64_t>(bytes - done)));
    if (file < 0) {
      // A silent frame: its header, then zeros.
      for (size_t i = 0; i < take; ++i) {
        const int64_t k = piece.offset + static_cast<int64_t>(i);
        out[done + i] = k < 4 ? piece.head[k] : 0;
      }
      done += take;
      view.at += static_cast<int64_t>(take);
      continue;
    }
    if (file < view.cacheAt || file + static_cast<int64_t>(take) > view.cacheAt + static_cast<int64_t>(view.cacheLen)) {
      view.cache.resize(std::max(kCache, take));
      view.cacheAt = file;
      view.cacheLen = 0;
      while (view.cacheLen < view.cache.size()) {
        const ssize_t n = view.map->bytes()->Read(view.cache.data() + view.cacheLen, view.cache.size() - view.cacheLen,
                                                  file + static_cast<int64_t>(view.cacheLen));
        if (n <= 0) break;
        view.cacheLen += static_cast<size_t>(n);
      }
      if (view.cacheLen < take) return done > 0 ? static_cast<mpg123_ssize_t>(done) : -1;
    }
    std::memcpy(out + done, view.cache.data() + (file - view.cacheAt), take);
    done += take;
    view.at += static_cast<int64_t>(take);
  }
  return static_cast<mpg123_ssize_t>(done);
}

off_t ViewSeek(void* handle, off_t offset, int whence) {
  auto& view = *static_cast<MapView*>(handle);
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = view.at;
  } else if (whence == SEEK_END) {
    view.map->WalkAll();
    base = view.map->ViewSize();
  } else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  if (offset < -base) {
    errno = EINVAL;
    return -1;
  }
  view.at = base + offset;
  return static_cast<off_t>(view.at);
}

// Opens libmpg123 on a view; false when it cannot read its first frame.
bool OpenView(mpg123_handle* mh, MapView& view) {
  if (mpg123_replace_reader_handle(mh, &ViewRead, &ViewSeek, nullptr) != MPG123_OK ||
      mpg123_open_handle(mh, &view) != MPG123_OK)
    return false;
  // For the length the library estimates before the walk is complete.
  mpg123_set_filesize(mh, static_cast<off_t>(view.map->ViewSize()));
  return true;
}

// What a scan of the whole file found, handed from the scanning thread to
// the decoder.
struct MpegScan {
  std::mutex m;
  bool done = false;
  bool taken = false;
  bool mixedRates = false;  // the file changes its rate somewhere
  bool exact = false;       // `length` is what decoding delivers, to the frame
  off_t length = 0;         // frames at the first rate
  off_t step = 0;
  std::vector<off_t> index;
};

// Walks the whole file (the walk is shared with the decoder) and counts what
// plays: the length in frames of the first rate, each part of a file whose
// rate changes at its own rate (libmpg123 counts each part at that part's
// rate), and the frame index for quick far seeks. A file in one format takes
// libmpg123's own count after the walk through its frames, which knows the
// encoder's delay and padding to the sample (the frames played as silence
// after damage count as they play).
void ScanMpeg(const std::shared_ptr<FrameMap>& map, MpegScan& scan) {
  {
    std::lock_guard<std::mutex> lock(scan.m);
    if (scan.done) return;
  }
  const SongBytes::ReadsAside scanning;
  map->WalkAll();
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) return;
  MapView view;
  view.map = map;
  MpegSetUp(mh, *map, false, false);
  long firstRate = 0;
  int channels = 0, encoding = 0;
  if (OpenView(mh, view) && mpg123_getformat(mh, &firstRate, &channels, &encoding) == MPG123_OK && firstRate > 0) {
    std::vector<std::pair<long, int64_t>> samples;  // of the frames that play, by rate
    auto count = [&samples](long rate, int64_t n) {
      for (auto& [r, total] : samples)
        if (r == rate) {
          total += n;
          return;
        }
      samples.emplace_back(rate, n);
    };
    // The encoder's delay and padding, which decoding leaves out.
    long delay = -1, padding = 0;
    const bool trusted = !map->EncoderFiguresDamaged();
    const bool header = trusted && mpg123_getstate(mh, MPG123_ENC_DELAY, &delay, nullptr) == MPG123_OK && delay >= 0;
    if (!trusted || mpg123_getstate(mh, MPG123_ENC_PADDING, &padding, nullptr) != MPG123_OK || padding < 0)
      padding = 0;
    // The first frame has been read by the open already.
    int rc = MPG123_OK;
    do {
      mpg123_frameinfo info{};
      if (mpg123_info(mh, &info) != MPG123_OK || info.rate <= 0) break;
      count(info.rate, mpg123_spf(mh));
      rc = mpg123_framebyframe_next(mh);
    } while (rc == MPG123_OK || rc == MPG123_NEW_FORMAT);
    const bool mixed = samples.size() > 1;
    off_t length = 0;
    bool exact = false;
    if (!mixed && !samples.empty()) {
      // Having read every frame, the library knows what it decodes (the
      // encoder's delay and, where the end is reached, its padding, left
      // out). Where its count goes astray (a VBR file cut short), what
      // decoding then delivers is counted: every frame less the delays at
      // the start.
      constexpr long kDecoderDelay = 529;
      const int64_t all = samples[0].second;
      int64_t decoded = mpg123_length(mh);
      if (header && (decoded > all || decoded < all - delay - padding - 2 * kDecoderDelay))
        decoded = all - delay - kDecoderDelay;
      length = std::max<off_t>(0, static_cast<off_t>(decoded));
      exact = decoded > 0;
    } else if (mixed) {
      double frames = 0;
      for (const auto& [rate, n] : samples) frames += static_cast<double>(n) * static_cast<double>(firstRate) / rate;
      if (frames < static_cast<double>(kMaxFrames))
        length = std::max<off_t>(0, static_cast<off_t>(std::llround(frames)) - std::max<long>(delay, 0) - padding);
    }
    off_t* offsets = nullptr;
    off_t step = 0;
    size_t fill = 0;
    const bool indexed = mpg123_index(mh, &offsets, &step, &fill) == MPG123_OK && offsets;
    // A file changed under the scan ended it early: its count is not the
    // song's.
    const bool changed = map->bytes()->stale();
    std::lock_guard<std::mutex> lock(scan.m);
    if (length > 0 && !scan.done && !changed) {
      scan.mixedRates = mixed;
      scan.exact = exact;
      scan.length = length;
      scan.step = step;
      if (indexed) scan.index.assign(offsets, offsets + fill);
      scan.done = true;
    }
  }
  mpg123_close(mh);
  mpg123_delete(mh);
}

void MpegInit() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

class MpegDecoder final : public Decoder {
 public:
  ~MpegDecoder() override {
    if (mh_) {
      mpg123_close(mh_);
      mpg123_delete(mh_);
    }
  }

  // analysis: mono (the channels mixed), at half the rate with `halve`,
  // which mpg123 decodes for less work than the full sound, and never a
  // scan of the whole file (the length stays the header's or an estimate;
  // seeking reads forward frame by frame).
  bool Open(const SongRef& bytes, const std::string&, OpenFailure* why, bool analysis, bool halve) {
    MpegInit();
    // A file without one whole frame has nothing to play.
    map_ = FrameMap::Open(bytes, why);
    if (!map_) return false;
    // The tags at the start (a cover) are never read again; neither they
    // nor those at the end are part of the sound.
    bytes->NeedFrom(map_->start());
    bytes->SoundIn(map_->start(), map_->end());
    view_.map = map_;
    int err = 0;
    mh_ = mpg123_new(nullptr, &err);
    if (!mh_) {
      Fail(why, OpenError::kFormat);
      return false;
    }
    analysis_ = analysis;
    halve_ = halve;
    MpegSetUp(mh_, *map_, analysis, halve);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (!OpenView(mh_, view_) || mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK ||
        encoding != MPG123_ENC_FLOAT_32 || channels < 1 || channels > 2) {
      Fail(why, OpenError::kFormat);
      return false;
    }
    // Until the scan the length is the header frame's count or an
    // estimate: neither ends the song, which plays to its last whole frame.
    exactLength_ = false;
    const off_t length = mpg123_length(mh_);
    if (length <= 0) {
      Fail(why, OpenError::kFormat);
      return false;
    }
    SetSoundKind(SoundKind::kMpeg);
    if (!Setup(rate, channels, length, why)) return false;
    rate_ = static_cast<int>(rate);
    channels_ = channels;
    // The first sound, read here, waits for the first Read (unless damage
    // right after the first frames needs a search further than the calling
    // thread may go: the first Read on a thread that may goes on with it).
    while (!released_ && !waiting_ && DecodeMore()) {
    }
    if (!released_ && !waiting_) {
      Fail(why, OpenError::kFormat);
      return false;
    }
    return true;
  }

  std::function<void()> ScanJob() override {
    if (analysis_ || scanned_ || scan_) return {};
    // The scan walks the song with a walk of its own (the same walk, so the
    // same view and index): the decoder's never waits for a low-priority
    // thread's hold on it.
    scan_ = std::make_shared<MpegScan>();
    return [scan = scan_, bytes = map_->bytes(), start = map_->start(), end = map_->end()] {
      if (scan.use_count() <= 1) return;  // the decoder is gone already
      const SongBytes::ReadsAside scanning;
      if (auto map = FrameMap::OpenAt(bytes, start, end)) ScanMpeg(map, *scan);
    };
  }

  std::function<void()> HoldJob() override { return analysis_ ? nullptr : SongBytes::HoldJob(map_->bytes()); }

 protected:
  bool DecodeMore() override {
    // The frames the library reads next must have been walked; where that
    // means searching further than the caller may wait for, the engine's
    // own thread goes on with it.
    constexpr int64_t kReadAhead = 16 * 1024;
    if (pendingSeek_ >= 0) {
      // The seek waits for the walk to be complete (where it lands is known
      // only then); a thread with a limit walks its share of it.
      if (SearchLimitNow() >= 0 && !map_->Reach(std::numeric_limits<int64_t>::max(), SearchLimitNow())) {
        waiting_ = true;
        return true;
      }
      const off_t frame = LibraryFrame(std::exchange(pendingSeek_, -1));
      map_->WalkAll();
      mpg123_set_filesize(mh_, static_cast<off_t>(map_->ViewSize()));
      const off_t at = mpg123_seek(mh_, frame, SEEK_SET);
      if (at < 0 || (at != frame && !mixedRates_)) return false;  // past the data's end
      givenOut_ = at;
    }
    for (;;) {
      if (!map_->Reach(view_.at + kReadAhead, SearchLimitNow())) {
        waiting_ = true;
        return true;
      }
      // The next frame may begin a part that cannot be halved (see Unhalve).
      constexpr int64_t kNextFrame = 8192;  // further than the largest frame
      if (halve_ && map_->LowestRateBefore(view_.at + kNextFrame) < kLowestHalved) {
        if (!Unhalve()) return false;
        continue;
      }
      off_t num = 0;
      unsigned char* audio = nullptr;
      size_t bytes = 0;
      const int rc = mpg123_decode_frame(mh_, &num, &audio, &bytes);
      if (rc == MPG123_NEW_FORMAT) {
        // The stream goes on in another format (joined files); each part
        // is converted to the one it began with.
        if (!TakeFormat()) return false;
        continue;
      }
      if (rc == MPG123_ERR) {
        // A frame that cannot be given out: it is passed over, and the
        // guard hears of the break.
        DamageFound();
        if (SkipFrame()) continue;
        return false;
      }
      if (rc != MPG123_OK) return false;  // the end of the data
      const auto frames = static_cast<int64_t>(bytes / sizeof(float) / static_cast<size_t>(channels_));
      givenOut_ += frames;
      released_ = true;
      if (frames <= 0) return true;
      if (rate_ != fileRate()) {
        // Its length in the first part's rate is not known before its end.
        mixedRates_ = true;
        exactLength_ = false;
      }
      // A frame whose sound data lies partly in damage, or that stands for
      // one cut short, keeps its time as silence; the guard hears of the
      // damage, so that the sound around it that is louder than the song
      // goes too (frames damaged in ways the walk cannot see lie near it).
      if (map_->Dropped(mpg123_framepos(mh_))) {
        silence_.assign(bytes / sizeof(float), 0.0f);
        audio = reinterpret_cast<unsigned char*>(silence_.data());
        DamageFound();
      }
      EmitInterleaved(reinterpret_cast<const float*>(audio), frames, rate_, channels_);
      return true;
    }
  }

  bool SeekNative(int64_t frame) override {
    // A seek waits for the walk to be complete (where it lands is known
    // only then); one that would have to walk further than the thread may
    // is left to the next read, on a thread that may.
    if (SearchLimitNow() >= 0 && !map_->Reach(std::numeric_limits<int64_t>::max(), SearchLimitNow())) {
      pendingSeek_ = frame;
      return true;
    }
    pendingSeek_ = -1;
    map_->WalkAll();
    mpg123_set_filesize(mh_, static_cast<off_t>(map_->ViewSize()));
    const off_t at = mpg123_seek(mh_, LibraryFrame(frame), SEEK_SET);
    if (at >= 0) givenOut_ = at;
    // mpg123 counts each part of a file that changes its rate at that part's
    // rate: there a seek lands near the place, not on it.
    return at == LibraryFrame(frame) || (mixedRates_ && at >= 0);
  }

  // Scanning the whole file makes the length and every seek exact (a file
  // whose rate changes, or that is damaged, gets a measured length, which
  // the end of reading corrects). A file whose scan fails keeps its
  // estimate, corrected when reading reaches its end.
  void DoSettleLength() override {
    if (ended_) exactLength_ = true;  // the end has been read: the length is known
    if (analysis_ || scanned_ || ended_) return;
    if (!scan_) scan_ = std::make_shared<MpegScan>();
    ScanMpeg(map_, *scan_);
    DoTakeOverScan();
  }

  bool DoTakeOverScan() override {
    if (!scan_) return false;
    std::lock_guard<std::mutex> lock(scan_->m);
    if (!scan_->done || scan_->taken) return false;
    scan_->taken = true;
    scanned_ = true;
    if (scan_->mixedRates) mixedRates_ = true;
    // The scan's index makes far seeks jumps instead of reads.
    if (!scan_->index.empty()) mpg123_set_index(mh_, scan_->index.data(), scan_->step, scan_->index.size());
    // The end has been read: the length is what was read.
    if (ended_ || scan_->length <= 0 || scan_->length > kMaxFrames) return false;
    length_ = FromNative(scan_->length);
    exactLength_ = scan_->exact && !mixedRates_;
    if (!exactLength_ && position_ > length_) length_ = position_;
    if (exactLength_ && position_ >= length_) ended_ = true;
    return true;
  }

 private:
  // Takes the format mpg123 gives out now as the one of the frames that
  // follow; false when it is none that can be played.
  bool TakeFormat() {
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK || channels < 1 || channels > 2 ||
        rate < kMinFileRate || rate > kMaxFileRate || encoding != MPG123_ENC_FLOAT_32)
      return false;
    rate_ = static_cast<int>(rate);
    channels_ = channels;
    return true;
  }

  // The lowest rate mpg123 gives half of (8 kHz is the lowest it gives).
  static constexpr int kLowestHalved = 16000;

  // Decodes at the file's own rate from where decoding is, from now on: a
  // part whose rate mpg123 cannot halve (below kLowestHalved) lies ahead,
  // and asked for half of it, the library has no output format for it (and
  // says so on the terminal, whatever it is told). The delivered rate stays
  // what it was; the conversion to it halves the sound instead.
  bool Unhalve() {
    const int64_t at = givenOut_;
    mpg123_close(mh_);
    mpg123_delete(mh_);
    halve_ = false;
    unhalved_ = true;
    view_.at = 0;
    view_.cacheLen = 0;
    int err = 0;
    mh_ = mpg123_new(nullptr, &err);
    if (!mh_) return false;
    MpegSetUp(mh_, *map_, analysis_, false);
    givenOut_ = at * 2;
    if (!OpenView(mh_, view_) || (at > 0 && mpg123_seek(mh_, static_cast<off_t>(givenOut_), SEEK_SET) < 0))
      return false;
    return TakeFormat();
  }

  // Where a frame of our timeline lies on libmpg123's (twice as far once
  // halving has been given up).
  off_t LibraryFrame(int64_t frame) const { return static_cast<off_t>(unhalved_ ? frame * 2 : frame); }

  // Goes past the frame mpg123 could not decode to the next one it can, as
  // long as reading goes forward; false at the end.
  bool SkipFrame() {
    for (;;) {
      const off_t before = mpg123_tell_stream(mh_);
      const int rc = mpg123_framebyframe_next(mh_);
      if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) return TakeFormat();
      if (rc != MPG123_ERR || mpg123_tell_stream(mh_) <= before) return false;
    }
  }

  mpg123_handle* mh_ = nullptr;
  std::shared_ptr<FrameMap> map_;
  MapView view_;
  bool analysis_ = false;
  bool halve_ = false;     // mpg123 gives the sound at half its rate
  bool unhalved_ = false;  // it did, and gives it whole now (Unhalve)
  bool mixedRates_ = false;
  bool scanned_ = false;  // a scan of the whole file has been taken over
  int rate_ = 0;      // of the part being decoded
  int channels_ = 0;  // of the part being decoded
  bool released_ = false;  // a frame has been decoded
  int64_t pendingSeek_ = -1;  // a seek left to the next read
  int64_t givenOut_ = 0;      // where mpg123's output is, on its timeline
  std::vector<float> silence_;  // what a frame played as silence gives
  std::shared_ptr<MpegScan> scan_;
};

}  // namespace

std::unique_ptr<Decoder> OpenMpeg(const SongRef& bytes, const std::string& path, OpenFailure* why, bool analysis,
                                  bool halve) {
  return Try<MpegDecoder>(bytes, path, why, analysis, halve);
}

}  // namespace engine::decode
