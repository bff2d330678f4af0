// FLAC through libFLAC, with the length measured from the last frames where
// the stream information's count is missing or wrong.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/decode/Common.h"
#include "engine/decode/Decoders.h"
#include "engine/decode/FileView.h"

namespace engine::decode {

namespace {

// The FLAC frame header's checksum (CRC-8, polynomial x^8 + x^2 + x + 1).
uint8_t FlacCrc8(const unsigned char* p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// What the stream information says that a frame header must agree with.
struct FlacStream {
  int rate = 0;
  int channels = 0;
  int bits = 0;
  uint32_t fixedBlock = 0;  // the block size of a stream of fixed-size blocks
};

// A frame's place: its first sample and its number of samples.
struct FlacFrameSpan {
  int64_t first = -1;
  int64_t samples = 0;
  int64_t end() const { return first + samples; }
};

// The frame header at p (n bytes available), when it is one of `stream`'s:
// the sync code, fields that agree with the stream information and a
// matching checksum.
FlacFrameSpan FlacFrameAt(const unsigned char* p, size_t n, const FlacStream& stream) {
  FlacFrameSpan none;
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8 || (p[3] & 1) != 0) return none;
  const bool variable = (p[1] & 1) != 0;
  const int blockCode = p[2] >> 4, rateCode = p[2] & 0x0F, channelCode = p[3] >> 4, sizeCode = (p[3] >> 1) & 7;
  if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3) return none;
  if ((channelCode < 8 ? channelCode + 1 : 2) != stream.channels) return none;
  static const int kSizes[8] = {0, 8, 12, 0, 16, 20, 24, 32};
  if (sizeCode != 0 && kSizes[sizeCode] != stream.bits) return none;
  static const int kRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
  if (rateCode >= 1 && rateCode <= 11 && kRates[rateCode] != stream.rate) return none;
  // The frame or sample number, coded like UTF-8 (up to 36 bits).
  size_t at = 4;
  int extra = 0;
  uint64_t number = p[at];
  if (number < 0x80) {
  } else if ((number & 0xE0) == 0xC0) {
    extra = 1, number &= 0x1F;
  } else if ((number & 0xF0) == 0xE0) {
    extra = 2, number &= 0x0F;
  } else if ((number & 0xF8) == 0xF0) {
    extra = 3, number &= 0x07;
  } else if ((number & 0xFC) == 0xF8) {
    extra = 4, number &= 0x03;
  } else if ((number & 0xFE) == 0xFC) {
    extra = 5, number &= 0x01;
  } else if (number == 0xFE && variable) {
    extra = 6, number = 0;
  } else {
    return none;
  }
  if (at + 1 + static_cast<size_t>(extra) + 4 > n) return none;
  for (int i = 0; i < extra; ++i) {
    const unsigned char c = p[++at];
    if ((c & 0xC0) != 0x80) return none;
    number = (number << 6) | (c & 0x3F);
  }
  ++at;
  int64_t samples = 0;
  if (blockCode == 1) {
    samples = 192;
  } else if (blockCode <= 5) {
    samples = int64_t{576} << (blockCode - 2);
  } else if (blockCode == 6) {
    samples = p[at++] + 1;
  } else if (blockCode == 7) {
    samples = ((p[at] << 8) | p[at + 1]) + 1;
    at += 2;
  } else {
    samples = int64_t{256} << (blockCode - 8);
  }
  int coded = 0;
  if (rateCode == 12) {
    coded = p[at++] * 1000;
  } else if (rateCode == 13) {
    coded = (p[at] << 8) | p[at + 1];
    at += 2;
  } else if (rateCode == 14) {
    coded = ((p[at] << 8) | p[at + 1]) * 10;
    at += 2;
  }
  if (rateCode >= 12 && coded != stream.rate) return none;
  if (FlacCrc8(p, at) != p[at]) return none;
  if (!variable && stream.fixedBlock == 0) return none;
  const uint64_t first = variable ? number : number * stream.fixedBlock;
  if (first >= static_cast<uint64_t>(kMaxFrames)) return none;
  return FlacFrameSpan{static_cast<int64_t>(first), samples};
}

// Where the audio of a FLAC file ends, in samples, read from the headers of
// its last frames (each names its place in the stream); -1 when they cannot
// be found. Two frames that follow each other are needed, so that a chance
// match inside the compressed data is not taken for a header.
int64_t MeasureFlacEnd(const FileView& view, const FlacStream& stream, uint32_t maxFrameBytes) {
  const int64_t size = view.size();
  if (size <= 0) return -1;
  const int64_t window = std::clamp<int64_t>(2 * int64_t{maxFrameBytes} + 4096, 256 * 1024, 4 * 1024 * 1024);
  const int64_t from = std::max<int64_t>(0, size - window);
  std::vector<unsigned char> tail(static_cast<size_t>(size - from));
  size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = view.Read(tail.data() + got, tail.size() - got, from + static_cast<int64_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::vector<FlacFrameSpan> frames;
  for (size_t i = 0; i + 1 < got; ++i) {
    if (tail[i] != 0xFF || (tail[i + 1] & 0xFE) != 0xF8) continue;
    const FlacFrameSpan f = FlacFrameAt(tail.data() + i, got - i, stream);
    if (f.first >= 0) frames.push_back(f);
  }
  for (size_t k = frames.size(); k-- > 0;) {
    for (size_t j = 0; j < k; ++j)
      if (frames[j].end() == frames[k].first) return frames[k].end();
  }
  return -1;
}

class FlacDecoder final : public Decoder {
 public:
  ~FlacDecoder() override {
    if (dec_) {
      FLAC__stream_decoder_finish(dec_);
      FLAC__stream_decoder_delete(dec_);
    }
  }

  // libFLAC reads the song through the view, which leaves large metadata
  // blocks (a cover picture) out: they are neither read nor decoded.
  bool Open(const SongRef& bytes, const std::string&, OpenFailure* why) {
    dec_ = FLAC__stream_decoder_new();
    auto view = std::make_shared<const FileView>(bytes);
    bytes->NeedFrom(view->resume());
    bytes->SoundIn(view->soundStart(), view->soundEnd());
    source_ = std::make_unique<ViewCursor>(std::move(view));
    if (!dec_ || FLAC__stream_decoder_init_stream(dec_, &ReadBytes, &SeekBytes, &TellBytes, &LengthBytes, &AtEnd,
                                                  &Write, &Metadata, &Error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      Fail(why, OpenError::kFormat);
      return false;
    }
    opening_ = true;
    const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(dec_);
    opening_ = false;
    if (!ok || !haveInfo_ || bits_ < 4 || bits_ > 32) {
      Fail(why, OpenError::kFormat);
      return false;
    }
    // The stream information's count of samples may be missing (0) or
    // wrong; the last frames' headers say where the audio really ends. A
    // count that they do not confirm is not trusted: the end of reading
    // then has the last word.
    const FlacStream stream{rate_, channels_, bits_, minBlock_ == maxBlock_ ? maxBlock_ : 0};
    const int64_t measured = MeasureFlacEnd(*source_->view, stream, maxFrameBytes_);
    int64_t length = total_;
    if (measured > 0 && measured != total_) {
      length = measured;
      exactLength_ = false;
    }
    if (length <= 0) {
      Fail(why, OpenError::kFormat);
      return false;
    }
    SetSoundKind(SoundKind::kPcm);
    return Setup(rate_, channels_, length, why);
  }

  std::function<void()> HoldJob() override { return SongBytes::HoldJob(source_->view->bytes()); }

 protected:
  bool DecodeMore() override {
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(dec_);
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED ||
        state == FLAC__STREAM_DECODER_SEEK_ERROR || failed_)
      return false;
    return FLAC__stream_decoder_process_single(dec_) != 0;
  }

  bool SeekNative(int64_t frame) override {
    failed_ = false;
    skipTo_ = -1;
    if (exactLength_) {
      if (FLAC__stream_decoder_seek_absolute(dec_, static_cast<FLAC__uint64>(frame))) return true;
      // A failed seek leaves the decoder needing a flush before it reads again.
      if (FLAC__stream_decoder_get_state(dec_) == FLAC__STREAM_DECODER_SEEK_ERROR) FLAC__stream_decoder_flush(dec_);
      return false;
    }
    // libFLAC's seeking goes by the stream information's count, which is
    // wrong here: the frame is reached by reading forward, from the start
    // when it lies behind what has been decoded. Each frame's header names
    // its first sample, so the place is exact.
    if (frame < next_) {
      if (!FLAC__stream_decoder_reset(dec_)) return false;
      opening_ = true;
      const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(dec_);
      opening_ = false;
      if (!ok) return false;
      next_ = 0;
    }
    skipTo_ = frame;
    return true;
  }

 private:
  // The song as libFLAC reads it, at the cursor's place.
  static FLAC__StreamDecoderReadStatus ReadBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                 void* data) {
    const ssize_t n = static_cast<FlacDecoder*>(data)->source_->Read(buffer, *bytes);
    *bytes = n > 0 ? static_cast<size_t>(n) : 0;
    if (n < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderSeekStatus SeekBytes(const FLAC__StreamDecoder*, FLAC__uint64 at, void* data) {
    if (at > static_cast<FLAC__uint64>(INT64_MAX)) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    return static_cast<FlacDecoder*>(data)->source_->Seek(static_cast<int64_t>(at), SEEK_SET) < 0
               ? FLAC__STREAM_DECODER_SEEK_STATUS_ERROR
               : FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamDecoderTellStatus TellBytes(const FLAC__StreamDecoder*, FLAC__uint64* at, void* data) {
    *at = static_cast<FLAC__uint64>(static_cast<FlacDecoder*>(data)->source_->at);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__StreamDecoderLengthStatus LengthBytes(const FLAC__StreamDecoder*, FLAC__uint64* size, void* data) {
    *size = static_cast<FLAC__uint64>(static_cast<FlacDecoder*>(data)->source_->view->size());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }
  static FLAC__bool AtEnd(const FLAC__StreamDecoder*, void* data) {
    const ViewCursor& source = *static_cast<FlacDecoder*>(data)->source_;
    return source.at >= source.view->size();
  }

  // Called from within libFLAC: nothing may be thrown through it.
  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* data) {
    try {
      return Take(decoder, frame, buffer, data);
    } catch (const std::exception&) {
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
  }
  static FLAC__StreamDecoderWriteStatus Take(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* data) {
    auto* self = static_cast<FlacDecoder*>(data);
    // Nothing of the audio is taken while the metadata is read.
    if (self->opening_) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    const unsigned blocksize = frame->header.blocksize;
    const int have = static_cast<int>(frame->header.channels);
    const int bits = static_cast<int>(frame->header.bits_per_sample ? frame->header.bits_per_sample : self->bits_);
    const int rate = static_cast<int>(frame->header.sample_rate ? frame->header.sample_rate : self->rate_);
    if (have < 1 || bits < 4 || bits > 32) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // Where the frame lies in the stream, for a seek that reads forward.
    const int64_t first = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                              ? static_cast<int64_t>(frame->header.number.sample_number)
                              : static_cast<int64_t>(frame->header.number.frame_number) * self->minBlock_;
    self->next_ = first + blocksize;
    unsigned drop = 0;
    if (self->skipTo_ >= 0) {
      if (self->next_ <= self->skipTo_) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
      drop = static_cast<unsigned>(std::clamp<int64_t>(self->skipTo_ - first, 0, blocksize));
      self->skipTo_ = -1;
    }
    const float scale = 1.0f / static_cast<float>(1ULL << (bits - 1));
    self->planes_.resize(static_cast<size_t>(have));
    self->pointers_.resize(static_cast<size_t>(have));
    for (int c = 0; c < have; ++c) {
      std::vector<float>& plane = self->planes_[static_cast<size_t>(c)];
      plane.resize(blocksize);
      for (unsigned i = 0; i < blocksize; ++i) plane[i] = static_cast<float>(buffer[c][i]) * scale;
      self->pointers_[static_cast<size_t>(c)] = plane.data() + drop;
    }
    if (self->speakersFor_ != have) {
      FlacSpeakers(have, self->speakers_);
      self->speakersFor_ = have;
    }
    self->EmitPlanar(self->pointers_.data(), blocksize - drop, rate, have, self->speakers_);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* meta, void* data) {
    auto* self = static_cast<FlacDecoder*>(data);
    if (meta->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    self->haveInfo_ = true;
    self->rate_ = static_cast<int>(meta->data.stream_info.sample_rate);
    self->channels_ = static_cast<int>(meta->data.stream_info.channels);
    self->bits_ = static_cast<int>(meta->data.stream_info.bits_per_sample);
    self->total_ = static_cast<int64_t>(meta->data.stream_info.total_samples);
    self->minBlock_ = meta->data.stream_info.min_blocksize;
    self->maxBlock_ = meta->data.stream_info.max_blocksize;
    self->maxFrameBytes_ = meta->data.stream_info.max_framesize;
  }
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
    // A damaged frame is skipped by the decoder; nothing to do here.
  }

  FLAC__StreamDecoder* dec_ = nullptr;
  std::unique_ptr<ViewCursor> source_;
  bool opening_ = false;
  bool haveInfo_ = false;
  bool failed_ = false;
  int rate_ = 0;
  int channels_ = 0;
  int bits_ = 0;
  int64_t total_ = 0;
  uint32_t minBlock_ = 0;
  uint32_t maxBlock_ = 0;
  uint32_t maxFrameBytes_ = 0;
  int64_t next_ = 0;     // the sample after the last frame decoded
  int64_t skipTo_ = -1;  // frames before it are left out (a seek reading forward)
  std::vector<std::vector<float>> planes_;
  std::vector<const float*> pointers_;
  std::vector<Speaker> speakers_;
  int speakersFor_ = -1;
};

}  // namespace

std::unique_ptr<Decoder> OpenFlac(const SongRef& bytes, const std::string& path, OpenFailure* why) {
  return Try<FlacDecoder>(bytes, path, why);
}

}  // namespace engine::decode
