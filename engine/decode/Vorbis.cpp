// Ogg Vorbis through libvorbisfile.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/decode/Common.h"
#include "engine/decode/Decoders.h"
#include "engine/decode/FileView.h"

namespace engine::decode {

namespace {

// The file as libvorbisfile reads it: through the view that leaves a
// large comment header unread, at a place of its own (ViewCursor).
size_t VorbisRead(void* ptr, size_t size, size_t count, void* source) {
  if (size == 0) return 0;
  const ssize_t n = static_cast<ViewCursor*>(source)->Read(ptr, size * count);
  return n <= 0 ? 0 : static_cast<size_t>(n) / size;
}

int VorbisSeek(void* source, ogg_int64_t offset, int whence) {
  return static_cast<ViewCursor*>(source)->Seek(offset, whence) < 0 ? -1 : 0;
}

long VorbisTell(void* source) { return static_cast<long>(static_cast<ViewCursor*>(source)->at); }

class VorbisDecoder final : public Decoder {
 public:
  ~VorbisDecoder() override {
    if (open_) ov_clear(&vf_);
  }

  bool Open(const SongRef& bytes, const std::string&, OpenFailure* why) {
    auto view = std::make_shared<const FileView>(bytes);
    bytes->NeedFrom(view->resume());
    bytes->SoundIn(view->soundStart(), view->soundEnd());
    source_ = std::make_unique<ViewCursor>(std::move(view));
    const ov_callbacks callbacks{&VorbisRead, &VorbisSeek, nullptr, &VorbisTell};
    if (ov_open_callbacks(source_.get(), &vf_, nullptr, 0, callbacks) != 0) {
      Fail(why, OpenError::kFormat);
      return false;
    }
    open_ = true;
    const vorbis_info* info = ov_info(&vf_, 0);
    if (!info || ov_pcm_total(&vf_, -1) <= 0) {
      Fail(why, OpenError::kFormat);
      return false;
    }
    // The links of a chained file (files joined, a recorded stream) each
    // count their samples at their own rate; the song's timeline is real
    // time, in frames of the first link's rate.
    const long firstRate = info->rate;
    double frames = 0;
    ogg_int64_t pcm = 0;
    const long links = ov_streams(&vf_);
    for (long i = 0; i < links; ++i) {
      const vorbis_info* link = ov_info(&vf_, static_cast<int>(i));
      const ogg_int64_t samples = std::max<ogg_int64_t>(0, ov_pcm_total(&vf_, static_cast<int>(i)));
      const long rate = link ? link->rate : 0;
      Link l{pcm, samples, rate, static_cast<int64_t>(std::llround(std::min(frames, 9.0e18)))};
      // A link in a rate that cannot be played is left out (see Emit).
      if (rate >= kMinFileRate && rate <= kMaxFileRate && firstRate > 0)
        frames += static_cast<double>(samples) * static_cast<double>(firstRate) / static_cast<double>(rate);
      links_.push_back(l);
      pcm += samples;
    }
    const int64_t length = frames > static_cast<double>(kMaxFrames) ? kMaxFrames + 1 : std::llround(frames);
    SetSoundKind(SoundKind::kVorbis);
    return Setup(firstRate, info->channels, length, why);
  }

  std::function<void()> HoldJob() override { return SongBytes::HoldJob(source_->view->bytes()); }

 protected:
  bool DecodeMore() override {
    float** pcm = nullptr;
    int section = 0;
    const long got = ov_read_float(&vf_, &pcm, 4096, &section);
    if (got == OV_HOLE) {
      // A gap in the data (a page lost to damage): go on after it.
      DamageFound();
      return true;
    }
    if (got <= 0) return false;
    // Each link of a chained file has its own rate and channels.
    const vorbis_info* info = ov_info(&vf_, section);
    if (!info) return true;
    const long rate = std::clamp<long>(info->rate, -1, kMaxFileRate + 1);
    // Where these samples stand in the file, by the pages' own count: where
    // damage has broken packets or taken pages, it is past where the last
    // ones ended. The sound lost keeps its time as silence (a stretch up to
    // kLongestLoss; a count further off is itself damage, and is not
    // followed), and the guard hears of the break.
    const ogg_int64_t at = ov_pcm_tell(&vf_) - got;
    if (next_ >= 0 && at != next_ && section == section_) {
      DamageFound();
      const ogg_int64_t lost = at - next_;
      if (lost > 0 && lost <= kLongestLoss * rate) EmitSilence(lost, static_cast<int>(rate));
    }
    next_ = at + got;
    section_ = section;
    if (speakersFor_ != info->channels) {
      VorbisSpeakers(info->channels, speakers_);
      speakersFor_ = info->channels;
    }
    EmitPlanar(pcm, got, static_cast<int>(rate), info->channels, speakers_);
    return true;
  }

  // The frame of the song's timeline (the first link's rate) goes to the
  // link it falls in, at that link's rate.
  bool SeekNative(int64_t frame) override {
    next_ = -1;
    ogg_int64_t pcm = frame;
    if (links_.size() > 1) {
      auto it = std::upper_bound(links_.begin(), links_.end(), frame,
                                 [](int64_t f, const Link& l) { return f < l.frame; });
      if (it != links_.begin()) --it;
      const long firstRate = links_.front().rate;
      const double within = static_cast<double>(frame - it->frame) * static_cast<double>(it->rate) / firstRate;
      pcm = it->pcm + std::min<ogg_int64_t>(it->samples, static_cast<ogg_int64_t>(within));
    }
    return ov_pcm_seek(&vf_, pcm) == 0;
  }

 private:
  OggVorbis_File vf_{};
  std::unique_ptr<ViewCursor> source_;
  bool open_ = false;
  std::vector<Speaker> speakers_;
  int speakersFor_ = -1;
  // Each link: where its samples begin in the library's count, how many,
  // at what rate, and where it begins on the song's timeline.
  struct Link {
    ogg_int64_t pcm;
    ogg_int64_t samples;
    long rate;
    int64_t frame;
  };
  std::vector<Link> links_;
  // Where the last samples read ended, by the pages' count, and their link.
  static constexpr long kLongestLoss = 10;  // seconds
  ogg_int64_t next_ = -1;
  int section_ = -1;
};

}  // namespace

std::unique_ptr<Decoder> OpenVorbis(const SongRef& bytes, const std::string& path, OpenFailure* why) {
  return Try<VorbisDecoder>(bytes, path, why);
}

}  // namespace engine::decode
