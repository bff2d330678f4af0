// Quiet songs whose files damage has hit, in every lossy codec. A quiet
// song's crack is what a listener hears of damage: decoded noise far above
// the song's own level, though below the levels an honest loud master
// reaches. Where the damage can be told (it breaks the stream: an MP3
// frame's header, an Ogg page's checksum, a packet the decoder refuses),
// the sound around it that is louder than the song goes with it, whatever
// its level: the song never peaks beyond a small multiple of its own peak.
// Damage that leaves the stream whole (bits changed inside one frame's or
// packet's sound data, where no reader can tell them from sound) plays as
// the decoder makes it; the test counts those cases and their levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "DamageTestUtil.h"
#include "RunCommand.h"
#include "TempDir.h"
#include "WavBytes.h"
#include "engine/Decoder.h"

using namespace enginetest;

namespace {

constexpr int kRate = 44100;

// 16-bit stereo WAV of interleaved samples.
std::string Wav(const std::vector<float>& stereo) {
  return WavBytes(kRate, 2, static_cast<uint32_t>(stereo.size() / 2), [&](uint32_t i, uint16_t c) {
    return std::clamp(static_cast<double>(stereo[2 * i + c]), -1.0, 1.0);
  });
}

// 4 s of a quiet chord over soft hiss, a little louder on one side than the
// other, swelling from a peak of about 0.02 to one of 0.06.
std::vector<float> QuietSong() {
  std::mt19937 random(66);
  std::vector<float> song;
  for (int i = 0; i < 4 * kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double chord = (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) + std::sin(2 * M_PI * 329.6 * t)) / 3;
    const double hiss = static_cast<double>(random()) / 4294967296.0 - 0.5;
    const double level = 0.02 + 0.01 * t;
    song.push_back(static_cast<float>(level * chord + 0.004 * hiss));
    song.push_back(static_cast<float>(0.9 * level * chord + 0.004 * hiss));
  }
  return song;
}

// How the song's file is laid out, for telling where damage breaks it.
enum class Container { kMp3, kOgg, kFfmpeg };

struct Codec {
  const char* name;
  const char* ext;
  const char* command;  // reads {in}, writes {out}
  Container container;
  engine::Decoder::SoundKind kind;
};

using Sound = engine::Decoder::SoundKind;
const Codec kCodecs[] = {
    {"MP3 VBR", "mp3", "lame --quiet -V 4 {in} {out}", Container::kMp3, Sound::kMpeg},
    {"MP3 128k", "mp3", "lame --quiet -b 128 {in} {out}", Container::kMp3, Sound::kMpeg},
    {"MP3 32k mono 22 kHz", "mp3", "lame --quiet -b 32 -m m --resample 22.05 {in} {out}", Container::kMp3, Sound::kMpeg},
    {"Vorbis", "ogg", "oggenc -Q -q 2 -o {out} {in}", Container::kOgg, Sound::kVorbis},
    {"Opus", "opus", "ffmpeg -nostdin -loglevel error -y -i {in} -c:a libopus -b:a 64k {out}", Container::kOgg,
     Sound::kOpus},
    {"AAC (ADTS)", "aac", "ffmpeg -nostdin -loglevel error -y -i {in} -c:a aac -b:a 128k {out}", Container::kFfmpeg,
     Sound::kAac},
    {"AAC (MP4)", "m4a", "ffmpeg -nostdin -loglevel error -y -i {in} -c:a aac -b:a 96k {out}", Container::kFfmpeg,
     Sound::kAac},
    {"WMA", "wma", "ffmpeg -nostdin -loglevel error -y -i {in} -c:a wmav2 -b:a 128k {out}", Container::kFfmpeg,
     Sound::kWma},
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

// The highest sample the engine's decoder gives of a file; -1 when it does
// not open it.
double EnginePeak(const std::string& path) {
  auto d = engine::OpenDecoder(path);
  if (!d) return -1;
  std::vector<float> block(4096 * static_cast<size_t>(d->channels()));
  double peak = 0;
  for (int64_t n; (n = d->Read(block.data(), 4096)) > 0;)
    for (int64_t i = 0; i < n * d->channels(); ++i) peak = std::max(peak, static_cast<double>(std::fabs(block[static_cast<size_t>(i)])));
  return peak;
}

// Whether FFmpeg finds the data broken: a packet its demuxer marks as
// corrupt, or one its decoder refuses.
bool FfmpegFindsItBroken(const std::string& path) {
  bool broken = false;
  return !FfmpegDecode(path, [](const AVFrame&) {}, &broken) || broken;
}

// Where the frames of a clean MPEG audio file start (after an ID3v2 tag).
std::vector<size_t> MpegFrameStarts(const std::vector<unsigned char>& b) {
  static constexpr int kKbps[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static constexpr int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  std::vector<size_t> starts;
  size_t at = 0;
  if (b.size() > 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
    at = 10 + (size_t{b[6]} << 21 | size_t{b[7]} << 14 | size_t{b[8]} << 7 | b[9]);
  while (at + 4 <= b.size() && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0) {
    const int version = (b[at + 1] >> 3) & 3;
    const int bitrate = kKbps[version == 3 ? 0 : 1][b[at + 2] >> 4] * 1000;
    const int rate = kRates[version][(b[at + 2] >> 2) & 3];
    if (bitrate == 0 || rate == 0) break;
    const auto size = static_cast<size_t>((version == 3 ? 144 : 72) * bitrate / rate + ((b[at + 2] >> 1) & 1));
    starts.push_back(at);
    at += size;
  }
  return starts;
}

// What the frame header at `at` says of its stream and its size: its
// version, layer, sample rate, whether it is mono, its bit rate and
// padding; -1 where no header is.
int MpegStreamOf(const std::vector<unsigned char>& b, size_t at) {
  if (b[at] != 0xFF || (b[at + 1] & 0xE0) != 0xE0 || ((b[at + 1] >> 3) & 3) == 1 || ((b[at + 1] >> 1) & 3) == 0 ||
      (b[at + 2] >> 4) == 15 || ((b[at + 2] >> 2) & 3) == 3)
    return -1;
  return (b[at + 1] & 0x1E) << 8 | (b[at + 2] & 0xFE) | ((b[at + 3] >> 6) == 3 ? 1 : 0);
}

enum Kind { kFlips, kRandom, kZeros, kCut, kGain, kKinds };
const char* const kKindNames[] = {"bits flipped", "random bytes written over", "zeros written over", "a span cut out",
                                  "a frame's gain raised"};

// Where the global gain of granule `granule`, channel `channel` of the
// MPEG layer III frame at `frame` lies: its first bit, from the frame's
// start (no CRC: lame writes none unless asked).
size_t GainBit(const std::vector<unsigned char>& b, size_t frame, int granule, int channel) {
  const bool mpeg1 = ((b[frame + 1] >> 3) & 3) == 3, mono = (b[frame + 3] >> 6) == 3;
  const int channels = mono ? 1 : 2;
  const int head = mpeg1 ? 9 + (mono ? 5 : 3) + 4 * channels : 8 + (mono ? 1 : 2);
  const int block = mpeg1 ? 59 : 63;
  return 32 + static_cast<size_t>(head + block * (granule * channels + channel) + 21);
}

}  // namespace

// DJVP_DAMAGE_CASES sets the number of cases per codec (default 10; the
// fuzz script's long run takes many more).
TEST(EngineDamagedQuietSongs, SeededDamageOfAQuietSongNeverCracksWhereItCanBeTold) {
  const char* env = std::getenv("DJVP_DAMAGE_CASES");
  const int cases = env ? std::max(1, std::atoi(env)) : 10;
  // Twice the song's own peak: the sound the damage leaves of the song, a
  // little louder where decoding starts again after it.
  constexpr double kSmallMultiple = 2.0;
  TempDir dir;
  const std::string wav = dir.file("quiet.wav");
  TempDir::Write(wav, Wav(QuietSong()));
  unsigned seed = 6600;
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    const std::string clean = dir.file(std::string("clean.") + codec.ext);
    int status = 0;
    const std::string said =
        RunCommand(Replace(Replace(codec.command, "{in}", "'" + wav + "'"), "{out}", "'" + clean + "'") + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    const std::vector<unsigned char> bytes = TempDir::Read(clean);
    const double own = EnginePeak(clean);
    ASSERT_GT(own, 0.01);
    const double over = engine::Decoder::LimitsOf(codec.kind).over;
    const std::vector<size_t> frames = codec.container == Container::kMp3 ? MpegFrameStarts(bytes) : std::vector<size_t>{};
    std::mt19937 random(seed++);
    int told = 0, untold = 0, refused = 0;
    double worstTold = 0, worstUntold = 0;
    for (int c = 0; c < cases; ++c) {
      const auto kind = static_cast<Kind>(random() % kKinds);
      // Past the first fifth of a second (where the song's level is not
      // known yet) and before the last.
      const size_t place = bytes.size() / 10 + random() % (bytes.size() * 8 / 10);
      const size_t length = std::min<size_t>(1 + random() % 512, bytes.size() - place - 1);
      std::vector<unsigned char> damaged = bytes;
      std::vector<size_t> hit;  // the bytes changed
      switch (kind) {
        case kGain:
          // In an MP3, one of the three high bits of a granule's gain,
          // turned on: that granule's sound 16, 256 or 65,536 times louder,
          // as far as libmpg123 goes with it. The stream stays whole.
          if (!frames.empty()) {
            const size_t frame = *std::lower_bound(frames.begin(), frames.end() - 1, place);
            const bool mpeg1 = ((bytes[frame + 1] >> 3) & 3) == 3;
            const size_t bit = GainBit(bytes, frame, mpeg1 ? static_cast<int>(random() % 2) : 0,
                                       (bytes[frame + 3] >> 6) == 3 ? 0 : static_cast<int>(random() % 2)) +
                               random() % 3;
            damaged[frame + bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
            if (damaged[frame + bit / 8] != bytes[frame + bit / 8]) hit.push_back(frame + bit / 8);
            break;
          }
          [[fallthrough]];
        case kFlips:
          for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n) {
            const size_t at = place + random() % length;
            damaged[at] ^= static_cast<unsigned char>(1u << (random() % 8));
            hit.push_back(at);
          }
          break;
        case kRandom:
        case kZeros:
          for (size_t at = place; at < place + length; ++at) {
            damaged[at] = kind == kZeros ? 0 : static_cast<unsigned char>(random());
            if (damaged[at] != bytes[at]) hit.push_back(at);
          }
          break;
        case kCut:
          damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(place),
                        damaged.begin() + static_cast<std::ptrdiff_t>(place + length));
          break;
        case kKinds: break;
      }
      const std::string path = dir.file("case" + std::to_string(c) + "." + codec.ext);
      TempDir::Write(path, damaged);
      SCOPED_TRACE(testing::Message() << "case " << c << ": " << kKindNames[kind] << " at " << place << ", "
                                      << length << " bytes");
      // Whether the damage breaks the stream where a reader can see it.
      bool broken = false;
      switch (codec.container) {
        case Container::kMp3:
          // A span cut out cuts a frame short; a frame header changed in
          // what the frames of a stream share, or in the frame's size,
          // leaves the frame before it followed by no frame of its stream.
          broken = kind == kCut || std::any_of(hit.begin(), hit.end(), [&](size_t at) {
                     const auto next = std::upper_bound(frames.begin(), frames.end(), at);
                     if (next == frames.begin() || at >= *std::prev(next) + 4) return false;
                     const size_t start = *std::prev(next);
                     return MpegStreamOf(damaged, start) != MpegStreamOf(bytes, start);
                   });
          break;
        case Container::kOgg: broken = kind == kCut || !hit.empty(); break;  // a page's checksum fails
        case Container::kFfmpeg: broken = FfmpegFindsItBroken(path); break;
      }
      const double peak = EnginePeak(path);
      if (peak < 0) {
        ++refused;  // the damage took what the song needs to open
        continue;
      }
      const double level = peak / own;
      if (broken) {
        ++told;
        worstTold = std::max(worstTold, level);
        EXPECT_LE(level, kSmallMultiple) << "a crack beside damage that can be told";
      } else {
        // Beyond the codec's over limit, a crack rises far above the
        // quiet song: it is damage, all of it.
        ++untold;
        worstUntold = std::max(worstUntold, level);
        EXPECT_LE(peak, over) << "a crack beyond the over limit";
      }
    }
    std::printf("%s (peak %.3f): %d damaged copies, at most %.1f times the song's peak in the %d whose damage can be "
                "told, %.1f in the %d whose damage leaves the stream whole, %d not opened\n",
                codec.name, own, cases, worstTold, told, worstUntold, untold, refused);
  }
}
