#include "engine/Decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include "engine/decode/Common.h"

namespace engine {

using decode::Fail;

// ================================================================ base

struct Decoder::Resampler {
  SwrContext* swr = nullptr;
  int inRate = 0;
  std::vector<float> out;
  ~Resampler() { swr_free(&swr); }
};

Decoder::Decoder() = default;

namespace {
thread_local int64_t tSearchLimit = -1;
}  // namespace

SearchLimit::SearchLimit(int64_t bytes) : before_(tSearchLimit) { tSearchLimit = bytes; }
SearchLimit::~SearchLimit() { tSearchLimit = before_; }
int64_t SearchLimitNow() { return tSearchLimit; }

int64_t Decoder::ToNative(int64_t frame) const {
  if (outRate_ <= 0 || outRate_ == nativeRate_) return frame;
  return frame * nativeRate_ / outRate_;
}

int64_t Decoder::FromNative(int64_t frame) const {
  if (nativeRate_ <= 0 || outRate_ == nativeRate_) return frame;
  return (frame * outRate_ + nativeRate_ / 2) / nativeRate_;
}

bool Decoder::Setup(int64_t rate, int64_t channels, int64_t length, OpenFailure* why) {
  if (rate < kMinFileRate || rate > kMaxFileRate) {
    Fail(why, OpenError::kRate, rate);
    return false;
  }
  if (channels < 1 || channels > kMaxFileChannels) {
    Fail(why, OpenError::kChannels, channels);
    return false;
  }
  if (length > kMaxFrames) {
    Fail(why, OpenError::kLength, length);
    return false;
  }
  nativeRate_ = static_cast<int>(rate);
  // The tempo stage takes up to kMaxTempoRate: a rate above it is divided by
  // the smallest whole number that brings it there, so that every delivered
  // frame stands for a whole number of the file's.
  const int divisor = (nativeRate_ + kMaxTempoRate - 1) / kMaxTempoRate;
  outRate_ = nativeRate_ / divisor;
  outChannels_ = channels == 1 ? 1 : 2;
  length_ = length > 0 ? FromNative(length) : 0;
  return true;
}

// The tables are plain arrays: a background job may still decode while the
// process ends, after objects with destructors are gone. Up to eight
// channels a format's table names their places; beyond eight the layout is
// the file's own affair: pairs, left and right.
void Decoder::AssignLayout(const Speaker (&layouts)[9][8], int channels, std::vector<Speaker>& out) {
  out.clear();
  if (channels >= 1 && channels <= 8) {
    out.assign(layouts[channels], layouts[channels] + channels);
    return;
  }
  for (int c = 0; c < channels; ++c) out.push_back(c % 2 ? kRightish : kLeftish);
}

void Decoder::VorbisSpeakers(int channels, std::vector<Speaker>& out) {
  static constexpr Speaker kLayouts[9][8] = {
      {},
      {kFC},
      {kFL, kFR},
      {kFL, kFC, kFR},
      {kFL, kFR, kBL, kBR},
      {kFL, kFC, kFR, kBL, kBR},
      {kFL, kFC, kFR, kBL, kBR, kLFE},
      {kFL, kFC, kFR, kSL, kSR, kBC, kLFE},
      {kFL, kFC, kFR, kSL, kSR, kBL, kBR, kLFE},
  };
  AssignLayout(kLayouts, channels, out);
}

void Decoder::FlacSpeakers(int channels, std::vector<Speaker>& out) {
  static constexpr Speaker kLayouts[9][8] = {
      {},
      {kFC},
      {kFL, kFR},
      {kFL, kFR, kFC},
      {kFL, kFR, kBL, kBR},
      {kFL, kFR, kFC, kBL, kBR},
      {kFL, kFR, kFC, kLFE, kBL, kBR},
      {kFL, kFR, kFC, kLFE, kBC, kSL, kSR},
      {kFL, kFR, kFC, kLFE, kBL, kBR, kSL, kSR},
  };
  AssignLayout(kLayouts, channels, out);
}

void Decoder::Remix(const float* data, const float* const* planes, int64_t frames, int channels,
                    const std::vector<Speaker>& speakers) {
  const auto n = static_cast<size_t>(frames);
  const auto ch = static_cast<size_t>(channels);
  const auto out = static_cast<size_t>(outChannels_);
  mixed_.resize(n * out);
  auto at = [&](size_t f, size_t c) { return planes ? planes[c][f] : data[f * ch + c]; };
  if (channels <= 2) {
    for (size_t f = 0; f < n; ++f) {
      const float l = at(f, 0);
      const float r = channels == 2 ? at(f, 1) : l;
      if (out == 1) {
        mixed_[f] = channels == 2 ? 0.5f * (l + r) : l;
      } else {
        mixed_[2 * f] = l;
        mixed_[2 * f + 1] = r;
      }
    }
    return;
  }
  // More channels than the mix takes: each goes to the side it sounds on,
  // the centre and the surrounds a little quieter, the low-frequency channel
  // left out; the sum is scaled so that it cannot clip.
  if (matrixChannels_ != channels || matrixSpeakers_ != speakers) {
    std::vector<Speaker> places = speakers;
    if (places.size() != ch) FlacSpeakers(channels, places);
    std::vector<float> left(ch, 0.0f), right(ch, 0.0f);
    constexpr float kHalfPower = 0.70710678f;
    for (size_t c = 0; c < ch; ++c) {
      switch (places[c]) {
        case kFL: case kLeftish: left[c] = 1.0f; break;
        case kFR: case kRightish: right[c] = 1.0f; break;
        case kFC: left[c] = right[c] = kHalfPower; break;
        case kBL: case kSL: left[c] = kHalfPower; break;
        case kBR: case kSR: right[c] = kHalfPower; break;
        case kBC: left[c] = right[c] = 0.5f; break;
        case kLFE: break;
      }
    }
    float sumL = 0, sumR = 0;
    for (size_t c = 0; c < ch; ++c) {
      sumL += left[c];
      sumR += right[c];
    }
    const float scale = std::max({sumL, sumR, 1.0f});
    matrix_.assign(2 * ch, 0.0f);
    for (size_t c = 0; c < ch; ++c) {
      matrix_[c] = left[c] / scale;
      matrix_[ch + c] = right[c] / scale;
    }
    matrixChannels_ = channels;
    matrixSpeakers_ = speakers;
  }
  for (size_t f = 0; f < n; ++f) {
    float l = 0, r = 0;
    for (size_t c = 0; c < ch; ++c) {
      const float v = at(f, c);
      l += matrix_[c] * v;
      r += matrix_[ch + c] * v;
    }
    if (out == 1) {
      mixed_[f] = 0.5f * (l + r);
    } else {
      mixed_[2 * f] = l;
      mixed_[2 * f + 1] = r;
    }
  }
}

// ---- the guard against decoded damage
//
// A lossy codec decodes a master limited to full scale with peaks beyond
// it: the codec's own overshoot, up to three or four times full scale at
// low bit rates, seven or eight times for a high square in AAC and for
// Opus at its lowest. That is sound, and plays as decoded (the output
// limiter keeps it from harm). Damage is what no encoder of the codec makes
// at any bit rate: a block a format hands over (a packet's or a frame's
// sound) with a sample beyond the codec's far limit, or one that is not a
// number, or one beyond the codec's over limit (itself at least twice above
// all honest sound, short of the far one) that rises kRise times above the
// loudest the song has been, once it has played kKnownLevel seconds (a
// quiet song's crack). A format that finds a break in its data (a hole, a
// broken packet or frame, a time stamp off the timeline) says so
// (DamageFound). Damage comes in stretches (a broken page of packets, the
// decoder's overlapping windows carrying it on, the rest of a crack below
// the limits): around a block taken for damage and around a break, the
// blocks of the kHoldBack seconds before it (held back for that) and those
// of the kNear seconds after it that are louder than the song has been go
// with it, whatever their level. Each such block plays as
// silence of its length, so that the song keeps its time. PCM (integer or
// float, lossless formats) is never damage: a float file plays whatever
// level its editor left, and only a sample that is not a number plays as
// zero.
namespace {
constexpr float kRise = 4.0f;
constexpr double kKnownLevel = 0.2;  // seconds of sound before the song's level counts
constexpr double kHoldBack = 0.5;
constexpr double kNear = 0.5;

// The peak and RMS of a block, and whether all its samples are numbers.
struct BlockLevel {
  float peak = 0;
  float rms = 0;
  bool finite = true;
};

BlockLevel Measure(const float* data, const float* const* planes, int64_t frames, int channels) {
  BlockLevel level;
  const auto n = static_cast<size_t>(frames);
  const auto ch = static_cast<size_t>(channels);
  float squares = 0;  // enough for a block's RMS; not a number (or endless) where a sample is
  // Eight lanes at a time, which the compiler turns into vector instructions.
  auto take = [&](const float* p, size_t count) {
    float peak8[8] = {}, squares8[8] = {};
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      for (size_t k = 0; k < 8; ++k) {
        const float v = p[i + k];
        const float a = v < 0 ? -v : v;
        peak8[k] = peak8[k] < a ? a : peak8[k];
        squares8[k] += v * v;
      }
    }
    for (; i < count; ++i) {
      level.peak = std::max(level.peak, std::fabs(p[i]));
      squares += p[i] * p[i];
    }
    for (size_t k = 0; k < 8; ++k) {
      level.peak = std::max(level.peak, peak8[k]);
      squares += squares8[k];
    }
  };
  if (planes) {
    for (size_t c = 0; c < ch; ++c) take(planes[c], n);
  } else {
    take(data, n * ch);
  }
  // Loud float PCM (a peak of 1e20, say) squares to infinity: only a sample
  // that is itself endless (the peak is then) or not a number (the sum is
  // then, the peak skips it) makes the block not finite.
  level.finite = !std::isnan(squares) && std::isfinite(level.peak);
  level.rms = std::isfinite(squares) ? std::sqrt(squares / static_cast<float>(n * ch)) : level.peak;
  return level;
}
}  // namespace

// The over and far limits of a kind of sound (see above), in full scale.
// Each lies at least twice above the highest peak honest songs of the codec
// were seen to decode to (MP3 3.4, Vorbis 4.2, WMA 4.6 at low bit rates;
// AAC 7.5, a high square at its first sample; Opus 8.2 at 16 kbps).
Decoder::Limits Decoder::LimitsOf(SoundKind kind) {
  switch (kind) {
    case SoundKind::kMpeg: return {10.0f, 20.0f};
    case SoundKind::kVorbis: return {10.0f, 20.0f};
    case SoundKind::kAac: return {16.0f, 32.0f};
    case SoundKind::kWma: return {10.0f, 20.0f};
    case SoundKind::kOpus: return {20.0f, 40.0f};
    case SoundKind::kLossy: return {20.0f, 40.0f};
    case SoundKind::kPcm: break;
  }
  return {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
}

struct Decoder::HeldBlock {
  int rate = 0;
  int64_t frames = 0;
  float peak = 0;
  float rms = 0;
  bool damage = false;
  std::vector<float> samples;  // delivered channels; zeros once found to be damage
};

void Decoder::Heard(float& peak, double& seconds) const {
  peak = songPeak_;
  seconds = songSeconds_;
  for (const HeldBlock& block : held_) {
    if (block.damage) continue;
    // A block that rose far above the song before it, once its level
    // counts, sets no level of the song's to measure a rise against: a
    // crack comes in over a block or two below the over limit before it
    // goes beyond.
    if (seconds < kKnownLevel || block.peak <= kRise * peak) peak = std::max(peak, block.peak);
    seconds += static_cast<double>(block.frames) / block.rate;
  }
}

void Decoder::Hold(const float* samples, int64_t frames, int rate, float peak, float rms, bool finite) {
  const double seconds = static_cast<double>(frames) / rate;
  decodedSeconds_ += seconds;
  const bool pcm = kind_ == SoundKind::kPcm;
  const Limits limits = LimitsOf(kind_);
  const bool certain = !pcm && (!finite || peak > limits.far);
  bool rise = false;
  if (!certain && !pcm && peak > limits.over) {
    float heardPeak = 0;
    double heardSeconds = 0;
    Heard(heardPeak, heardSeconds);
    rise = heardSeconds >= kKnownLevel && peak > kRise * heardPeak;
  }
  const bool damage = certain || rise || (!pcm && nearDamage_ > 0 && Louder(peak, rms));
  if (certain || rise)
    DamageFound();
  else
    nearDamage_ = std::max(0.0, nearDamage_ - seconds);
  HeldBlock block;
  block.rate = rate;
  block.frames = frames;
  block.peak = peak;
  block.rms = rms;
  block.damage = damage;
  const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(outChannels_);
  if (!spare_.empty()) {
    block.samples = std::move(spare_.back());
    spare_.pop_back();
  }
  if (damage) {
    block.samples.assign(count, 0.0f);
  } else {
    block.samples.assign(samples, samples + count);
    // A float sample that is not a number plays as zero (PCM only: a lossy
    // block with one is damage).
    if (!finite)
      for (float& v : block.samples)
        if (!std::isfinite(v)) v = 0.0f;
  }
  held_.push_back(std::move(block));
  heldSeconds_ += seconds;
  while (heldSeconds_ > kHoldBack && held_.size() > 1) ReleaseOldest();
}

// Whether a block near damage is louder than the song: beyond full scale,
// or, once the song has played long enough for its level to count, beyond
// the loudest it has been.
bool Decoder::Louder(float peak, float rms) const {
  return peak > 1.0f || (songSeconds_ >= kKnownLevel && (peak > songPeak_ || rms > songRms_));
}

void Decoder::DamageFound() {
  // What a format's decoder makes of reads that found the song gone from
  // its file (a packet cut short, a hole) is no damage of the song: the
  // sound before it is the song's, and stays.
  if (kind_ == SoundKind::kPcm || (source_ && source_->Changed())) return;
  nearDamage_ = kNear;
  // Damage begins a little before it shows: the blocks held back that are
  // louder than the song has been go with it.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    if (it->damage || !Louder(it->peak, it->rms)) continue;
    it->damage = true;
    std::fill(it->samples.begin(), it->samples.end(), 0.0f);
  }
}

void Decoder::EmitSilence(int64_t frames, int rate) {
  if (frames <= 0 || rate < kMinFileRate || rate > kMaxFileRate) return;
  constexpr int64_t kPiece = 4096;
  const std::vector<float> zeros(static_cast<size_t>(std::min(frames, kPiece)) * static_cast<size_t>(outChannels_), 0.0f);
  for (int64_t left = frames; left > 0; left -= kPiece) Hold(zeros.data(), std::min(left, kPiece), rate, 0.0f, 0.0f, true);
}

void Decoder::ReleaseOldest() {
  HeldBlock block = std::move(held_.front());
  held_.pop_front();
  heldSeconds_ = held_.empty() ? 0 : heldSeconds_ - static_cast<double>(block.frames) / block.rate;
  if (!block.damage) {
    songPeak_ = std::max(songPeak_, block.peak);
    songRms_ = std::max(songRms_, block.rms);
    songSeconds_ += static_cast<double>(block.frames) / block.rate;
  }
  Push(block.samples.data(), block.frames, block.rate);
  if (spare_.size() < 64) spare_.push_back(std::move(block.samples));
}

void Decoder::ReleaseHeld() {
  while (!held_.empty()) ReleaseOldest();
}

// ---- handing decoded sound over

void Decoder::EmitInterleaved(const float* data, int64_t frames, int rate, int channels,
                              const std::vector<Speaker>& speakers) {
  if (frames <= 0 || !data || rate < kMinFileRate || rate > kMaxFileRate || channels < 1 ||
      channels > kMaxFileChannels)
    return;
  const BlockLevel level = Measure(data, nullptr, frames, channels);
  if (channels == outChannels_) {
    Hold(data, frames, rate, level.peak, level.rms, level.finite);
    return;
  }
  Remix(data, nullptr, frames, channels, speakers);
  Hold(mixed_.data(), frames, rate, level.peak, level.rms, level.finite);
}

void Decoder::EmitPlanar(const float* const* planes, int64_t frames, int rate, int channels,
                         const std::vector<Speaker>& speakers) {
  if (frames <= 0 || !planes || rate < kMinFileRate || rate > kMaxFileRate || channels < 1 ||
      channels > kMaxFileChannels)
    return;
  const BlockLevel level = Measure(nullptr, planes, frames, channels);
  Remix(nullptr, planes, frames, channels, speakers);
  Hold(mixed_.data(), frames, rate, level.peak, level.rms, level.finite);
}

int64_t Decoder::FifoFrames() const {
  return static_cast<int64_t>((fifo_.size() - fifoRead_) / static_cast<size_t>(outChannels_));
}

void Decoder::Push(const float* frames, int64_t count, int rate) {
  const auto ch = static_cast<size_t>(outChannels_);
  if (fifoRead_ > 0 && fifoRead_ * 2 >= fifo_.size()) {
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifoRead_));
    fifoRead_ = 0;
  }
  // A part at the delivered rate goes straight in, after whatever the
  // resampler still holds of a part before it.
  if (rate == outRate_ && !(resampler_ && resampler_->swr)) {
    fifo_.insert(fifo_.end(), frames, frames + static_cast<size_t>(count) * ch);
    return;
  }
  if (rate == outRate_ || (resampler_ && resampler_->inRate != rate)) Drain();
  if (rate == outRate_) {
    fifo_.insert(fifo_.end(), frames, frames + static_cast<size_t>(count) * ch);
    return;
  }
  if (!resampler_) resampler_ = std::make_unique<Resampler>();
  Resampler& rs = *resampler_;
  if (!rs.swr) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, outChannels_);
    if (swr_alloc_set_opts2(&rs.swr, &layout, AV_SAMPLE_FMT_FLT, outRate_, &layout, AV_SAMPLE_FMT_FLT, rate, 0,
                            nullptr) < 0 ||
        swr_init(rs.swr) < 0) {
      swr_free(&rs.swr);
      return;  // this part cannot be converted: it is left out
    }
    rs.inRate = rate;
  }
  const int outMax = swr_get_out_samples(rs.swr, static_cast<int>(count));
  if (outMax <= 0) return;
  rs.out.resize(static_cast<size_t>(outMax) * ch);
  auto* outPtr = reinterpret_cast<uint8_t*>(rs.out.data());
  const auto* inPtr = reinterpret_cast<const uint8_t*>(frames);
  const int got = swr_convert(rs.swr, &outPtr, outMax, &inPtr, static_cast<int>(count));
  if (got > 0) fifo_.insert(fifo_.end(), rs.out.begin(), rs.out.begin() + static_cast<std::ptrdiff_t>(got) * ch);
}

// Lets the resampler give out what it holds back (the end of a part).
void Decoder::Drain() {
  if (!resampler_ || !resampler_->swr) return;
  Resampler& rs = *resampler_;
  const auto ch = static_cast<size_t>(outChannels_);
  for (int guard = 0; guard < 64; ++guard) {
    const int outMax = std::max(swr_get_out_samples(rs.swr, 0), 256);
    rs.out.resize(static_cast<size_t>(outMax) * ch);
    auto* outPtr = reinterpret_cast<uint8_t*>(rs.out.data());
    const int got = swr_convert(rs.swr, &outPtr, outMax, nullptr, 0);
    if (got <= 0) break;
    fifo_.insert(fifo_.end(), rs.out.begin(), rs.out.begin() + static_cast<std::ptrdiff_t>(got) * ch);
  }
  swr_free(&rs.swr);
  rs.inRate = 0;
}

void Decoder::ResetConversion() {
  held_.clear();
  heldSeconds_ = 0;
  nearDamage_ = 0;
  fifo_.clear();
  fifoRead_ = 0;
  if (resampler_) {
    swr_free(&resampler_->swr);
    resampler_->inRate = 0;
  }
  drained_ = false;
}

// ---- a file that changes before its copy into memory
//
// A song's file read while it plays (before its copy into memory, or a
// song too large to copy) may change under it: another program writes into
// it, cuts it, makes it longer. Where the song's bytes are still in the
// file, at their place or moved by a tag's change of size, its reads go on
// finding them (SongBytes). Where they are not (another song copied over
// it, a save that moved the sound otherwise, a file being written), its
// reads fail, so that the format's decoder never reads another file's
// bytes as its song's; the sound it decoded before stays, and the song
// goes on with a decoder of the file as it is now, from the time decoded
// so far: the new file's sound at the same place. That decoder is made on
// an engine thread, tried again while the file is still being written,
// while the deck plays what the old one decoded; a thread that may wait
// (one without a SearchLimit) makes it itself. The new decoder's sound
// goes through its own guard, and through this one's conversion to the
// delivered format. The song keeps its length, and ends where the new
// file's sound does, if that is earlier; where the new file holds no sound
// at that time (cut before it, not sound at all, written only that far so
// far), the song is lost: it ends, its length 0 as a song's that holds no
// sound.

struct Decoder::GoingOver {
  std::shared_ptr<Source> source;
  double seconds = 0;
  std::atomic<bool> dropped{false};  // no longer wanted: the decoder is gone, or a seek asked for another place
  std::mutex m;
  bool ready = false;
  std::unique_ptr<Decoder> next;

  // With `hold` (on the engine's thread, for a deck), the new file is then
  // copied into memory (up to the most held), the decoder reading it from
  // the file meanwhile.
  void Run(bool hold) {
    std::unique_ptr<Decoder> made = dropped.load() ? nullptr : source->Reopen(seconds);
    const std::shared_ptr<Source> now = made && hold ? made->source_ : nullptr;
    {
      std::lock_guard<std::mutex> lock(m);
      next = std::move(made);
      ready = true;
    }
    if (now && !dropped.load()) now->Hold();
  }
};

Decoder::~Decoder() {
  if (goingOver_) goingOver_->dropped.store(true);
}

bool Decoder::GoOver(double seconds) {
  // The loaded song's length, where its scan ended before the change.
  if (!next_) DoTakeOverScan();
  if (goingOver_) goingOver_->dropped.store(true);
  auto going = std::make_shared<GoingOver>();
  going->source = source_;
  going->seconds = seconds;
  goingOver_ = going;
  if (SearchLimitNow() < 0)
    going->Run(false);
  else
    decode::RunDecoderJob([going] { going->Run(true); });
  return TakeGoingOver();
}

bool Decoder::TakeGoingOver() {
  std::unique_ptr<Decoder> next;
  {
    std::lock_guard<std::mutex> lock(goingOver_->m);
    if (!goingOver_->ready) {
      pending_ = true;
      return true;
    }
    next = std::move(goingOver_->next);
  }
  goingOver_.reset();
  if (!next || next->outChannels_ <= 0) {
    lost_ = true;
    source_.reset();
    return false;
  }
  // Changes of the new file are told here too, and gone over from here.
  source_ = std::move(next->source_);
  next_ = std::move(next);
  relayed_ = false;
  // The new decoder's guard looks after its sound.
  kind_ = SoundKind::kPcm;
  // The song keeps the length it has: the new file's sound plays up to it
  // at most, whatever was appended or copied over.
  exactLength_ = true;
  return true;
}

bool Decoder::DecodeNext() {
  if (goingOver_) return TakeGoingOver();
  if (source_ && source_->Changed()) return GoOver(decodedSeconds_);
  bool more = false;
  if (next_) {
    constexpr int64_t kRelay = 4096;
    relay_.resize(static_cast<size_t>(kRelay * next_->channels()));
    const int64_t got = next_->Read(relay_.data(), kRelay);
    if (got > 0) {
      EmitInterleaved(relay_.data(), got, next_->rate(), next_->channels());
      relayed_ = true;
      more = true;
    } else if (next_->waiting()) {
      waiting_ = true;
      more = true;
    } else if (!relayed_) {
      // The new file holds no sound at the song's place after all (a file
      // written only that far so far): the song is lost.
      lost_ = true;
      source_.reset();
    }
  } else {
    more = DecodeMore();
  }
  // A read that found the song gone from its file ended the format's
  // decoding.
  if (!more && !waiting_ && source_ && source_->Changed()) return GoOver(decodedSeconds_);
  return more;
}

int64_t Decoder::Read(float* out, int64_t frames) {
  waiting_ = false;
  pending_ = false;
  if (frames <= 0 || ended_ || outChannels_ <= 0) return 0;
  if (!next_) DoTakeOverScan();
  if (exactLength_ && position_ >= length_) {
    ended_ = true;
    return 0;
  }
  if (exactLength_) frames = std::min(frames, length_ - position_);
  const auto ch = static_cast<size_t>(outChannels_);
  int64_t got = 0;
  bool stop = false;  // the fifo is all there is for now
  while (got < frames) {
    const int64_t ready = FifoFrames();
    if (ready > 0) {
      const int64_t take = std::min(ready, frames - got);
      std::memcpy(out + static_cast<size_t>(got) * ch, fifo_.data() + fifoRead_,
                  static_cast<size_t>(take) * ch * sizeof(float));
      fifoRead_ += static_cast<size_t>(take) * ch;
      got += take;
      continue;
    }
    if (drained_ || stop) break;
    // Running out of memory for a part the file claims is the end of it.
    bool more = false;
    try {
      more = DecodeNext();
    } catch (const std::exception&) {
      more = false;
    }
    if (!more) {
      // What the guard holds back and the resampler's last frames go on.
      drained_ = true;
      try {
        ReleaseHeld();
        Drain();
      } catch (const std::exception&) {
        held_.clear();
      }
    }
    if (waiting_ || pending_) {
      // Decoding waits for a search that a thread that may wait goes on
      // with, or for the going over to the changed file an engine thread
      // prepares: what the guard holds back goes on meanwhile.
      try {
        ReleaseHeld();
      } catch (const std::exception&) {
        held_.clear();
      }
      stop = true;
    }
  }
  if (got <= 0 && (waiting_ || pending_)) return 0;
  if (got <= 0) {
    // The data ended early (a file cut short, or a header that promised
    // more), or where an estimate put it: the true end is here, so that
    // positions can reach the length, which is now known. A song lost in
    // its changed file is one that holds no sound.
    ended_ = true;
    length_ = lost_ ? 0 : position_;
    exactLength_ = true;
    return 0;
  }
  position_ += got;
  if (!exactLength_ && position_ > length_) length_ = position_;
  // The end is reached with the last frame, not only at the next read.
  if (exactLength_ && position_ >= length_) ended_ = true;
  return got;
}

bool Decoder::Seek(int64_t frame) {
  if (!next_) DoTakeOverScan();
  if (frame < 0 || frame > length_) return false;
  if (frame == length_ && exactLength_) {
    // The end itself: nothing more to read, no need to ask the format.
    position_ = frame;
    ended_ = true;
    return true;
  }
  ResetConversion();
  // The time decoded begins at the place sought (a format that decodes
  // into its seek, as libFLAC does the rest of the block the place lies
  // in, adds to it).
  decodedSeconds_ = static_cast<double>(frame) / outRate_;
  // After a change of the file, the new file's decoder goes there.
  auto seek = [this](int64_t to) {
    if (!next_) return SeekNative(ToNative(to));
    return next_->Seek(std::llround(static_cast<double>(to) * next_->rate() / outRate_));
  };
  bool moved = false;
  try {
    if (goingOver_ || (source_ && source_->Changed())) {
      // The going over goes to the place sought instead.
      moved = GoOver(decodedSeconds_);
    } else {
      moved = seek(frame);
      // The seek's reads may have found the song gone from its file: the
      // file as it has become is sought instead.
      if (!moved && source_ && source_->Changed()) {
        ResetConversion();
        decodedSeconds_ = static_cast<double>(frame) / outRate_;
        moved = GoOver(decodedSeconds_);
      }
    }
    if (!moved && !lost_) {
      // Back to where reading was, so that the position stays true.
      ResetConversion();
      decodedSeconds_ = static_cast<double>(position_) / outRate_;
      seek(position_);
    }
  } catch (const std::exception&) {
    moved = false;
  }
  if (!moved) return false;
  position_ = frame;
  ended_ = false;
  return true;
}
}  // namespace engine
