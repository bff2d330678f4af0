// Everything else FFmpeg reads (WMA, WAV, AAC, Opus, ...), through
// libavformat and libavcodec.
#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/decode/Common.h"
#include "engine/decode/Decoders.h"
#include "engine/decode/FileView.h"

namespace engine::decode {

namespace {

// A file as FFmpeg reads it: through the view that leaves large tags
// unread, at a place of its own (ViewCursor).
int AvRead(void* opaque, uint8_t* buf, int size) {
  const ssize_t n = static_cast<ViewCursor*>(opaque)->Read(buf, static_cast<size_t>(size));
  if (n < 0) return AVERROR(errno);
  if (n == 0) return AVERROR_EOF;
  return static_cast<int>(n);
}

int64_t AvSeek(void* opaque, int64_t offset, int whence) {
  auto& cursor = *static_cast<ViewCursor*>(opaque);
  if (whence & AVSEEK_SIZE) return cursor.view->size();
  const int64_t at = cursor.Seek(offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(EINVAL) : at;
}

// What a count of a stream's packets found (CountPackets).
struct PacketCount {
  bool counted = false;
  // Whether `frames` is what decoding delivers, to the frame: not where the
  // durations are in ticks longer than a sample (ASF's milliseconds), whose
  // rounding adds up.
  bool exact = false;
  int64_t frames = 0;  // at the file's first rate
  // Packet time stamps and their frames on our timeline, where the rate
  // changes (the demuxer counts every frame at the first rate).
  std::vector<std::pair<int64_t, int64_t>> places;
  // Byte positions and time stamps of packets about every half second, for
  // the stream's index.
  std::vector<std::pair<int64_t, int64_t>> index;
};

// Reads every packet of `stream` from where `format` is (without decoding
// it) and adds up their durations. An ADTS frame's own header gives its
// rate, which may change midway.
PacketCount CountPackets(AVFormatContext* format, AVPacket* packet, int stream, double timeBase, int fileRate) {
  static const int kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000, 7350};
  constexpr double kIndexStep = 0.5;  // seconds
  PacketCount count;
  double seconds = 0, indexed = -kIndexStep;
  bool counted = true, mixed = false, adts = false;
  int firstRate = 0;
  // The time stamps' span: the first packet's start to the last one's end.
  int64_t firstPts = AV_NOPTS_VALUE, ptsEnd = AV_NOPTS_VALUE;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) {
      const uint8_t* d = packet->data;
      if (packet->pts != AV_NOPTS_VALUE) {
        if (firstPts == AV_NOPTS_VALUE) firstPts = packet->pts;
        const int64_t end = packet->pts + std::max<int64_t>(packet->duration, 0);
        if (ptsEnd == AV_NOPTS_VALUE || end > ptsEnd) ptsEnd = end;
        count.places.emplace_back(packet->pts, static_cast<int64_t>(std::llround(seconds * fileRate)));
        if (packet->pos >= 0 && seconds >= indexed + kIndexStep) {
          count.index.emplace_back(packet->pos, packet->pts);
          indexed = seconds;
        }
      }
      if (packet->size >= 7 && d[0] == 0xFF && (d[1] & 0xF6) == 0xF0 && ((d[2] >> 2) & 0x0F) < 13) {
        const int rate = kAdtsRates[(d[2] >> 2) & 0x0F];
        adts = true;
        if (firstRate == 0) firstRate = rate;
        mixed |= rate != firstRate;
        seconds += 1024.0 * ((d[6] & 0x03) + 1) / rate;
      } else if (packet->duration > 0) {
        seconds += static_cast<double>(packet->duration) * timeBase;
      } else {
        counted = false;
      }
    }
    av_packet_unref(packet);
  }
  // Durations in ticks longer than a sample are rounded, each: their sum
  // falls short of the song (0.14 s in 20 s of WMA), so the count is only an
  // estimate, taken from the span of the time stamps where that is longer,
  // and the end of decoding has the last word.
  const bool coarse = !adts && timeBase * fileRate > 1.000001;
  if (coarse && firstPts != AV_NOPTS_VALUE && ptsEnd > firstPts)
    seconds = std::max(seconds, static_cast<double>(ptsEnd - firstPts) * timeBase);
  count.exact = !coarse;
  const double frames = seconds * fileRate;
  count.counted = counted && frames >= 1 && frames < static_cast<double>(kMaxFrames);
  count.frames = count.counted ? static_cast<int64_t>(frames + 0.5) : 0;
  if (!mixed) count.places.clear();
  return count;
}

// How long an ASF file plays by its header's file properties (the play
// duration less the preroll); 0 where the header does not say.
double AsfPlaySeconds(const FileView& view) {
  static const unsigned char kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static const unsigned char kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  auto le64 = [](const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
  };
  unsigned char head[30];
  if (view.Read(head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kHeader, 16) != 0)
    return 0;
  const uint64_t headerEnd = le64(head + 16);
  const uint32_t objects = static_cast<uint32_t>(head[24]) | static_cast<uint32_t>(head[25]) << 8 |
                           static_cast<uint32_t>(head[26]) << 16 | static_cast<uint32_t>(head[27]) << 24;
  uint64_t at = sizeof head;
  constexpr uint32_t kMostObjects = 1024;
  for (uint32_t i = 0; i < std::min(objects, kMostObjects) && at + 24 <= headerEnd; ++i) {
    unsigned char object[104];
    const ssize_t got = view.Read(object, sizeof object, static_cast<int64_t>(at));
    if (got < 24) return 0;
    const uint64_t size = le64(object + 16);
    if (size < 24 || size > headerEnd - at) return 0;
    if (std::memcmp(object, kFileProperties, 16) == 0) {
      if (got < 88 || size < 88) return 0;
      // In whole milliseconds, the stream's time base, as FFmpeg counts a
      // smaller header's.
      const uint64_t play = le64(object + 64) / 10000;  // from 100 ns units
      const uint64_t preroll = le64(object + 80);
      return play > preroll ? static_cast<double>(play - preroll) / 1e3 : 0;
    }
    at += size;
  }
  return 0;
}

// A count of every packet made on another thread (ScanJob), handed to the
// decoder.
struct PacketScan {
  std::mutex m;
  bool done = false;
  bool taken = false;
  PacketCount count;
};

// Counts the packets of `stream` in the song's `view`, read as `input`
// (the format the decoder found), through a demuxer of its own.
bool ScanFile(const std::shared_ptr<const FileView>& view, const AVInputFormat* input, int stream, double timeBase,
              int fileRate, PacketCount& out) {
  constexpr int kIoBuffer = 65536;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (!buffer) return false;
  ViewCursor cursor(view);
  AVIOContext* io = avio_alloc_context(buffer, kIoBuffer, 0, &cursor, &AvRead, nullptr, &AvSeek);
  if (!io) {
    av_free(buffer);
    return false;
  }
  AVFormatContext* format = avformat_alloc_context();
  AVPacket* packet = av_packet_alloc();
  bool ok = false;
  if (format && packet) {
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&format, "", input, nullptr) >= 0) {
      if (stream < static_cast<int>(format->nb_streams)) {
        out = CountPackets(format, packet, stream, timeBase, fileRate);
        ok = out.counted;
      }
    } else {
      format = nullptr;  // freed by the failed open
    }
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  av_freep(&io->buffer);
  avio_context_free(&io);
  return ok;
}

class FfmpegDecoder final : public Decoder {
 public:
  // What FFmpeg reads past the tags of a file the frame walk has looked
  // through, to tell its format.
  static constexpr int64_t kWalkedProbe = 64 * 1024;

  FfmpegDecoder() { exactLength_ = false; }
  ~FfmpegDecoder() override {
    av_channel_layout_uninit(&speakersLayout_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  bool Open(const SongRef& bytes, const std::string& path, OpenFailure* why, int64_t walkedFrom) {
    Fail(why, OpenError::kFormat);
    constexpr int kIoBuffer = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return false;
    auto view = std::make_shared<const FileView>(bytes);
    bytes->NeedFrom(view->resume());
    bytes->SoundIn(view->soundStart(), view->soundEnd());
    cursor_ = std::make_unique<ViewCursor>(std::move(view));
    io_ = avio_alloc_context(buffer, kIoBuffer, 0, cursor_.get(), &AvRead, nullptr, &AvSeek);
    if (!io_) {
      av_free(buffer);
      return false;
    }
    format_ = avformat_alloc_context();
    if (!format_) return false;
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A file the frame walk has looked through: the formats FFmpeg reads
    // that start with no mark (ADTS AAC, AC-3, DTS, ...) show in their first
    // frames, and a file with none there is refused at once, however much
    // junk it holds. The walk is the judge of MPEG audio: what it found no
    // sound in is not searched through again (FFmpeg would, to its end).
    const AVInputFormat* format = nullptr;
    if (walkedFrom >= 0) {
      const auto probe = static_cast<unsigned>(std::min<int64_t>(walkedFrom + kWalkedProbe, INT_MAX));
      if (av_probe_input_buffer2(io_, &format, path.c_str(), nullptr, 0, probe) < 0 || !format ||
          std::strcmp(format->name, "mp3") == 0)
        return false;
    }
    // The name only hints at the format; the data is read through io_.
    if (avformat_open_input(&format_, path.c_str(), format, nullptr) < 0) return false;
    if (avformat_find_stream_info(format_, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) return false;
    AVStream* st = format_->streams[stream_];
    codec_ = avcodec_alloc_context3(codec);
    if (!codec_ || avcodec_parameters_to_context(codec_, st->codecpar) < 0) return false;
    if (avcodec_open2(codec_, codec, nullptr) < 0) return false;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return false;
    const int rate = codec_->sample_rate;
    const int channels = codec_->ch_layout.nb_channels;
    timeBase_ = av_q2d(st->time_base);
    startTime_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    double length = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && timeBase_ > 0)
      length = static_cast<double>(st->duration) * timeBase_ * rate;
    else if (format_->duration > 0)
      length = static_cast<double>(format_->duration) / AV_TIME_BASE * rate;
    if (!std::isfinite(length) || length >= static_cast<double>(kMaxFrames)) {
      Fail(why, OpenError::kLength, std::isfinite(length) ? static_cast<int64_t>(kMaxFrames) : 0);
      return false;
    }
    if (!(length >= 0.5)) return false;
    // A length worked out from the bit rate (raw AAC, MP3 without a header)
    // is only a guess; the packets' own durations tell it exactly.
    guessedLength_ = format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    SetSoundKind(KindOf(codec_->codec_id));
    // An ASF (WMA) file whose header has grown with its tags (a long
    // comment, a cover) gets that guess from FFmpeg too: its own header
    // says how long it plays, until the packets have been counted.
    if (guessedLength_ && std::strcmp(format_->iformat->name, "asf") == 0) {
      const double seconds = AsfPlaySeconds(*cursor_->view);
      if (seconds > 0 && seconds * rate < static_cast<double>(kMaxFrames)) length = seconds * rate;
    }
    return Setup(rate, channels, static_cast<int64_t>(length + 0.5), why);
  }

 protected:
  // Decodes the next frame and hands it over; false at the end.
  bool DecodeMore() override {
    if (forwardTo_ >= 0 && !ReadForward()) {
      if (waiting_) return true;
      finished_ = true;  // the place sought lies past the end of the data
    }
    for (int guard = 0; !finished_ && guard < 1024; ++guard) {
      const int rc = avcodec_receive_frame(codec_, frame_);
      if (rc == 0) {
        Deliver();
        av_frame_unref(frame_);
        return true;
      }
      if (rc != AVERROR(EAGAIN) || draining_) {
        finished_ = true;
        break;
      }
      // The decoder wants input.
      for (;;) {
        if (av_read_frame(format_, packet_) < 0) {
          avcodec_send_packet(codec_, nullptr);
          draining_ = true;
          break;
        }
        if (packet_->stream_index != stream_) {
          av_packet_unref(packet_);
          continue;
        }
        // A packet the demuxer or the decoder finds broken is damage; the
        // guard hears of it.
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) DamageFound();
        const int sendRc = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (sendRc < 0 && sendRc != AVERROR(EAGAIN)) {
          DamageFound();
          continue;  // a bad packet: skip it
        }
        break;
      }
    }
    return !finished_;
  }

  std::function<void()> HoldJob() override { return SongBytes::HoldJob(cursor_->view->bytes()); }

  // A length the header guessed (raw AAC, MP3 without a header): every
  // packet is read (without decoding it) and their durations added up,
  // here on the calling thread; then back to the start.
  void DoSettleLength() override {
    if (!guessedLength_ || ended_ || timeBase_ <= 0) return;
    const SongBytes::ReadsAside scanning;
    TakeCount(CountPackets(format_, packet_, stream_, timeBase_, fileRate()));
    SeekNative(0);
  }

  // The same count made by a job of its own, on any thread: the length
  // becomes exact and far seeks quick when it has run.
  std::function<void()> ScanJob() override {
    if (!guessedLength_ || scan_ || indexed_ || timeBase_ <= 0) return {};
    scan_ = std::make_shared<PacketScan>();
    const AVInputFormat* input = format_->iformat;
    return [scan = scan_, view = cursor_->view, input, stream = stream_, timeBase = timeBase_, rate = fileRate()] {
      if (scan.use_count() <= 1) return;  // the decoder is gone already
      const SongBytes::ReadsAside scanning;
      PacketCount count;
      if (!ScanFile(view, input, stream, timeBase, rate, count)) return;
      // A file changed under the count ended it early: it is not the song's.
      if (view->bytes()->stale()) return;
      std::lock_guard<std::mutex> lock(scan->m);
      scan->count = std::move(count);
      scan->done = true;
    };
  }

  bool DoTakeOverScan() override {
    if (!scan_) return false;
    PacketCount count;
    {
      std::lock_guard<std::mutex> lock(scan_->m);
      if (!scan_->done || scan_->taken) return false;
      scan_->taken = true;
      count = std::move(scan_->count);
    }
    TakeCount(std::move(count));
    // A seek that reads its way forward goes there at once now.
    if (forwardTo_ >= 0) {
      const int64_t ts = std::exchange(forwardTo_, -1);
      if (av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0) avcodec_flush_buffers(codec_);
      else forwardTo_ = ts;
    }
    return true;
  }

  // A time stamp of the stream on our timeline (the file's first rate, real
  // time), through the packets' places where the rate changes.
  int64_t FrameAt(int64_t pts) const {
    if (!places_.empty()) {
      auto it = std::upper_bound(places_.begin(), places_.end(), pts,
                                 [](int64_t p, const std::pair<int64_t, int64_t>& e) { return p < e.first; });
      if (it != places_.begin()) return std::prev(it)->second;
      return 0;
    }
    const double at = (static_cast<double>(pts) - static_cast<double>(startTime_)) * timeBase_ * fileRate();
    return std::isfinite(at) && std::fabs(at) < 9.0e18 ? static_cast<int64_t>(std::llround(at)) : -1;
  }

  bool SeekNative(int64_t frame) override {
    const double seconds = static_cast<double>(frame) / fileRate();
    const double ticks = timeBase_ > 0 ? seconds / timeBase_ : 0;
    auto ts = static_cast<int64_t>(std::clamp(ticks, 0.0, 9.0e18)) + startTime_;
    if (!places_.empty()) {
      // The last packet that starts at or before the frame.
      auto it = std::upper_bound(places_.begin(), places_.end(), frame,
                                 [](int64_t f, const std::pair<int64_t, int64_t>& e) { return f < e.second; });
      ts = it != places_.begin() ? std::prev(it)->first : places_.front().first;
    }
    forwardTo_ = -1;
    // A raw stream has no index but the one reading it builds, and FFmpeg
    // reads its way to a place beyond that, however far, at once. Until the
    // count of its packets has come in with an index, the decoder goes to
    // where the index ends and reads on from there as it decodes, as far at
    // a time as its thread may go (ReadForward).
    if (guessedLength_ && !indexed_) {
      AVStream* st = format_->streams[stream_];
      const int entries = avformat_index_get_entries_count(st);
      const AVIndexEntry* last = entries > 0 ? avformat_index_get_entry(st, entries - 1) : nullptr;
      const int64_t reached = last ? last->timestamp : startTime_;
      if (ts > reached) {
        if (av_seek_frame(format_, stream_, reached, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(format_, stream_, startTime_, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
          return false;
        forwardTo_ = ts;
      }
    }
    if (forwardTo_ < 0 && av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
      // Files without an index: go back to the start and decode forward.
      if (av_seek_frame(format_, stream_, startTime_, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0) return false;
    }
    avcodec_flush_buffers(codec_);
    draining_ = false;
    finished_ = false;
    skipTo_ = frame;
    next_ = -1;
    onTimeline_ = false;
    // A thread that may wait reads its way there now (one that goes over
    // to a changed file for a deck, which then finds the place reached).
    if (forwardTo_ >= 0 && SearchLimitNow() < 0) return ReadForward();
    return true;
  }

 private:
  // Reads packets without decoding them up to the one that holds the place
  // sought (forwardTo_), which goes to the decoder. False at the end of the
  // data, or, with waiting_ set, where the thread may read no further for
  // now.
  bool ReadForward() {
    const int64_t budget = SearchLimitNow();
    const int64_t from = avio_tell(format_->pb);
    for (;;) {
      if (budget >= 0 && avio_tell(format_->pb) - from > budget) {
        waiting_ = true;
        return false;
      }
      if (av_read_frame(format_, packet_) < 0) {
        forwardTo_ = -1;
        return false;
      }
      const bool there = packet_->stream_index == stream_ && packet_->pts != AV_NOPTS_VALUE &&
                         packet_->pts + std::max<int64_t>(packet_->duration, 1) > forwardTo_;
      if (there) {
        forwardTo_ = -1;
        avcodec_send_packet(codec_, packet_);
      }
      av_packet_unref(packet_);
      if (there) return true;
    }
  }

  // Takes over a count of every packet: the exact length (unless the end
  // has been read, which tells it already), the places of a rate that
  // changes, and the index that makes far seeks jumps.
  void TakeCount(PacketCount count) {
    if (!count.counted) return;
    AVStream* st = format_->streams[stream_];
    for (const auto& [pos, ts] : count.index) av_add_index_entry(st, pos, ts, 0, 0, AVINDEX_KEYFRAME);
    indexed_ = true;
    if (ended_) return;
    length_ = FromNative(count.frames);
    exactLength_ = count.exact;
    if (!count.places.empty()) places_ = std::move(count.places);
    if (!exactLength_ && position_ > length_) length_ = position_;
    if (exactLength_ && position_ >= length_) ended_ = true;
  }

  // The frame in frame_ as float samples, from where the last seek went on.
  void Deliver() {
    const int count = frame_->nb_samples;
    const int channels = frame_->ch_layout.nb_channels;
    const int rate = frame_->sample_rate > 0 ? frame_->sample_rate : codec_->sample_rate;
    if (count <= 0 || static_cast<int64_t>(count) * channels > (1 << 24) || channels < 1 ||
        channels > kMaxFileChannels || rate < kMinFileRate || rate > kMaxFileRate)
      return;
    const auto format = static_cast<AVSampleFormat>(frame_->format);
    if (!Readable(format, channels)) return;
    // Where this frame starts on the file's own timeline (its first rate).
    const double scale = static_cast<double>(fileRate()) / rate;
    int64_t start = next_;
    const int64_t pts = frame_->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE && timeBase_ > 0) {
      const int64_t at = FrameAt(pts);
      if (at >= 0) start = at;
    }
    // A frame whose time stamp leaves the timeline the frames before it
    // kept (by more than the rounding of a coarse time base) follows a
    // break in the data: the guard hears of it. The time stamps a parser
    // works out of a raw stream (guessedLength_) say nothing of damage.
    if (onTimeline_ && start >= 0 && !guessedLength_ && std::llabs(start - next_) > fileRate() / 100) DamageFound();
    onTimeline_ = true;
    if (start < 0 && next_ < 0) start = 0;
    if (start < 0) start = next_;
    const auto span = static_cast<int64_t>(std::llround(count * scale));
    next_ = start + span;
    int drop = 0;
    if (skipTo_ >= 0) {
      if (start + span <= skipTo_) return;  // wholly before the seek target
      drop = static_cast<int>(std::clamp<int64_t>(std::llround((skipTo_ - start) / scale), 0, count));
      skipTo_ = -1;
    }
    if (drop >= count) return;
    Speakers(channels);
    const auto first = static_cast<size_t>(drop);
    const auto n = static_cast<size_t>(count - drop);
    const auto ch = static_cast<size_t>(channels);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // Float samples (what most codecs give) go on as they are.
    if (av_get_packed_sample_fmt(format) == AV_SAMPLE_FMT_FLT) {
      if (!planar) {
        EmitInterleaved(reinterpret_cast<const float*>(frame_->extended_data[0]) + first * ch, count - drop, rate,
                        channels, speakers_);
        return;
      }
      planes_.resize(ch);
      for (size_t c = 0; c < ch; ++c) planes_[c] = reinterpret_cast<const float*>(frame_->extended_data[c]) + first;
      EmitPlanar(planes_.data(), count - drop, rate, channels, speakers_);
      return;
    }
    converted_.resize(n * ch);
    switch (av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_U8: Interleave<uint8_t>(planar, first, n, ch); break;
      case AV_SAMPLE_FMT_S16: Interleave<int16_t>(planar, first, n, ch); break;
      case AV_SAMPLE_FMT_S32: Interleave<int32_t>(planar, first, n, ch); break;
      case AV_SAMPLE_FMT_S64: Interleave<int64_t>(planar, first, n, ch); break;
      case AV_SAMPLE_FMT_DBL: Interleave<double>(planar, first, n, ch); break;
      default: return;
    }
    EmitInterleaved(converted_.data(), count - drop, rate, channels, speakers_);
  }

  // The kind of sound a codec decodes, for the guard against damage.
  static SoundKind KindOf(AVCodecID id) {
    switch (id) {
      case AV_CODEC_ID_MP1: case AV_CODEC_ID_MP2: case AV_CODEC_ID_MP3: return SoundKind::kMpeg;
      case AV_CODEC_ID_VORBIS: return SoundKind::kVorbis;
      case AV_CODEC_ID_AAC: case AV_CODEC_ID_AAC_LATM: return SoundKind::kAac;
      case AV_CODEC_ID_WMAV1: case AV_CODEC_ID_WMAV2: case AV_CODEC_ID_WMAPRO: return SoundKind::kWma;
      case AV_CODEC_ID_OPUS: return SoundKind::kOpus;
      default: break;
    }
    // PCM and the lossless codecs give back what was put in.
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (d && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY)) return SoundKind::kPcm;
    return SoundKind::kLossy;
  }

  // Whether frame_ holds samples of a format that is sound, with a plane for
  // every channel.
  bool Readable(AVSampleFormat format, int channels) const {
    switch (av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_U8:
      case AV_SAMPLE_FMT_S16:
      case AV_SAMPLE_FMT_S32:
      case AV_SAMPLE_FMT_S64:
      case AV_SAMPLE_FMT_FLT:
      case AV_SAMPLE_FMT_DBL: break;
      default: return false;
    }
    if (!frame_->extended_data) return false;
    const int planes = av_sample_fmt_is_planar(format) ? channels : 1;
    for (int c = 0; c < planes; ++c)
      if (!frame_->extended_data[c]) return false;
    return true;
  }

  // One sample as a float of full scale -1..1.
  template <typename T>
  static float Unit(T v) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f);
    } else if constexpr (std::is_same_v<T, int16_t>) {
      return static_cast<float>(v) * (1.0f / 32768.0f);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
    } else {
      return static_cast<float>(v);
    }
  }

  // Samples [first, first + n) of every channel of frame_, whose samples
  // are of type T, as interleaved floats in converted_. The format is chosen
  // once per frame, so that the loops are plain conversions.
  template <typename T>
  void Interleave(bool planar, size_t first, size_t n, size_t ch) {
    float* out = converted_.data();
    if (!planar) {
      const T* in = reinterpret_cast<const T*>(frame_->extended_data[0]) + first * ch;
      for (size_t i = 0; i < n * ch; ++i) out[i] = Unit(in[i]);
      return;
    }
    for (size_t c = 0; c < ch; ++c) {
      const T* in = reinterpret_cast<const T*>(frame_->extended_data[c]) + first;
      for (size_t i = 0; i < n; ++i) out[i * ch + c] = Unit(in[i]);
    }
  }

  void Speakers(int channels) {
    const AVChannelLayout& layout = frame_->ch_layout;
    if (speakersFor_ == channels && av_channel_layout_compare(&layout, &speakersLayout_) == 0) return;
    speakers_.clear();
    for (int c = 0; c < channels; ++c) {
      Speaker place = c % 2 ? kRightish : kLeftish;
      switch (av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(c))) {
        case AV_CHAN_FRONT_LEFT: case AV_CHAN_FRONT_LEFT_OF_CENTER: case AV_CHAN_WIDE_LEFT: place = kFL; break;
        case AV_CHAN_FRONT_RIGHT: case AV_CHAN_FRONT_RIGHT_OF_CENTER: case AV_CHAN_WIDE_RIGHT: place = kFR; break;
        case AV_CHAN_FRONT_CENTER: place = kFC; break;
        case AV_CHAN_LOW_FREQUENCY: case AV_CHAN_LOW_FREQUENCY_2: place = kLFE; break;
        case AV_CHAN_BACK_LEFT: place = kBL; break;
        case AV_CHAN_BACK_RIGHT: place = kBR; break;
        case AV_CHAN_SIDE_LEFT: case AV_CHAN_SURROUND_DIRECT_LEFT: place = kSL; break;
        case AV_CHAN_SIDE_RIGHT: case AV_CHAN_SURROUND_DIRECT_RIGHT: place = kSR; break;
        case AV_CHAN_BACK_CENTER: place = kBC; break;
        default: break;
      }
      speakers_.push_back(place);
    }
    speakersFor_ = channels;
    av_channel_layout_uninit(&speakersLayout_);
    if (av_channel_layout_copy(&speakersLayout_, &layout) < 0) speakersFor_ = -1;
  }

  std::unique_ptr<ViewCursor> cursor_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int stream_ = -1;
  double timeBase_ = 0;
  int64_t startTime_ = 0;
  std::vector<float> converted_;
  std::vector<const float*> planes_;
  std::vector<Speaker> speakers_;
  AVChannelLayout speakersLayout_{};
  int speakersFor_ = -1;
  bool draining_ = false;
  bool finished_ = false;
  bool guessedLength_ = false;
  std::vector<std::pair<int64_t, int64_t>> places_;  // only for a rate that changes
  int64_t skipTo_ = -1;
  int64_t next_ = 0;
  bool onTimeline_ = false;  // a frame has been placed since the open or the last seek
  bool indexed_ = false;     // a count of every packet has filled the index
  int64_t forwardTo_ = -1;   // a place sought that reading has yet to reach (a time stamp)
  std::shared_ptr<PacketScan> scan_;
};

}  // namespace

std::unique_ptr<Decoder> OpenFfmpeg(const SongRef& bytes, const std::string& path, OpenFailure* why, int64_t walkedFrom) {
  return Try<FfmpegDecoder>(bytes, path, why, walkedFrom);
}

}  // namespace engine::decode
