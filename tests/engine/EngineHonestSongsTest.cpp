// Honest songs play as they were encoded. Lossy codecs decode a master
// limited hard to full scale with peaks beyond it (the codec's overshoot,
// a few times full scale at low bit rates), and float files hold whatever
// level their editor left; none of that is damage, however quiet the song
// was before it. The seeded test makes songs of a quiet intro and a loud
// part driven into a brick wall, encodes them with the usual encoders at
// usual and low bit rates, and checks the engine's decoding against
// FFmpeg's: nothing FFmpeg decodes as sound is silenced, nothing is
// changed beyond the rounding of two decoders, and each codec's peaks stay
// at most half the guard's over limit. Another makes songs of quiet
// passages, fades and silence between loud parts through lame's whole
// range and checks every frame against libmpg123's own decoding.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DamageTestUtil.h"
#include "EngineTestUtil.h"
#include "RunCommand.h"
#include "TempDir.h"
#include "engine/Decoder.h"
#include "engine/Engine.h"

using namespace enginetest;

namespace {

constexpr int kRate = 44100;

// A float WAV (IEEE float, 32 bits) of interleaved stereo samples, kept as
// they are, beyond full scale too.
std::string FloatWav(const std::vector<float>& stereo) {
  std::string b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint32_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto bytes = static_cast<uint32_t>(stereo.size() * 4);
  b += "RIFF";
  u32(36 + bytes);
  b += "WAVEfmt ";
  u32(16);
  u16(3);  // IEEE float
  u16(2);
  u32(kRate);
  u32(kRate * 8);
  u16(8);
  u16(32);
  b += "data";
  u32(bytes);
  const size_t at = b.size();
  b.resize(at + bytes);
  std::memcpy(b.data() + at, stereo.data(), bytes);
  return b;
}

// A 16-bit WAV of the same (clipped at full scale), for the encoders.
std::string PcmWav(const std::vector<float>& stereo, int rate = kRate) {
  std::string b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint32_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto bytes = static_cast<uint32_t>(stereo.size() * 2);
  b += "RIFF";
  u32(36 + bytes);
  b += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate) * 4);
  u16(4);
  u16(16);
  b += "data";
  u32(bytes);
  for (float v : stereo) u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767))));
  return b;
}

// The loud parts a song may have.
enum class Loud { kWhite, kPink, kDrums, kSquare, kSweep, kMaster };
const char* LoudName(Loud l) {
  switch (l) {
    case Loud::kWhite: return "white noise";
    case Loud::kPink: return "pink noise";
    case Loud::kDrums: return "drums";
    case Loud::kSquare: return "square wave";
    case Loud::kSweep: return "sweep";
    case Loud::kMaster: return "clipped master";
  }
  return "";
}

// Uniform in [-1, 1), the same with every standard library.
double Uniform(std::mt19937& random) { return static_cast<double>(random()) / 2147483648.0 - 1.0; }

// A quiet chord of `seconds` peaking at `peak`, appended to `out`.
void QuietChord(std::vector<float>& out, double seconds, double peak, int rate = kRate) {
  const auto frames = static_cast<size_t>(seconds * rate);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double v = (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) + std::sin(2 * M_PI * 329.6 * t)) / 3;
    out.push_back(static_cast<float>(peak * v));
    out.push_back(static_cast<float>(peak * v));
  }
}

// A loud part of `seconds`, its level before any limiting about full scale
// times `gain`, appended to `out` (unlimited: the caller clips it or not).
void LoudPart(std::vector<float>& out, Loud kind, double seconds, double gain, std::mt19937& random,
              int rate = kRate) {
  const auto frames = static_cast<size_t>(seconds * rate);
  double pink[2][3] = {};
  double beat = 0.25 + 0.25 * (random() % 3) / 2.0;
  // A bass or a middle tone, or (a square's harmonics folding back above
  // half the rate) a high one: lossy codecs overshoot most on high squares.
  const bool high = random() % 4 == 0;
  const double toneDraw = static_cast<double>(1 + random() % 8);
  const double tone = high ? std::min(1000.0 * toneDraw, 0.45 * rate) : 55.0 * toneDraw;
  const double top = std::min(18000.0, 0.45 * rate);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < 2; ++c) {
      double v = 0;
      switch (kind) {
        case Loud::kWhite: v = Uniform(random); break;
        case Loud::kPink: {
          // A three-pole approximation of pink noise.
          const double w = Uniform(random);
          pink[c][0] = 0.99765 * pink[c][0] + w * 0.0990460;
          pink[c][1] = 0.96300 * pink[c][1] + w * 0.2965164;
          pink[c][2] = 0.57000 * pink[c][2] + w * 1.0526913;
          v = (pink[c][0] + pink[c][1] + pink[c][2] + w * 0.1848) / 2.5;
          break;
        }
        case Loud::kDrums: {
          // A kick on each beat and a snare between: decaying sine and noise.
          const double inBeat = std::fmod(t, beat);
          const double half = std::fmod(t + beat / 2, beat);
          v = std::exp(-inBeat * 18) * std::sin(2 * M_PI * (50 + 80 * std::exp(-inBeat * 30)) * inBeat) +
              0.8 * std::exp(-half * 25) * Uniform(random);
          break;
        }
        case Loud::kSquare: v = std::sin(2 * M_PI * tone * t) >= 0 ? 1.0 : -1.0; break;
        case Loud::kSweep: {
          // 30 Hz to 18 kHz (or near half the rate), exponentially, over the part.
          const double k = std::log(top / 30.0) / seconds;
          v = std::sin(2 * M_PI * 30 * (std::exp(k * t) - 1) / k);
          break;
        }
        case Loud::kMaster: {
          const double inBeat = std::fmod(t, beat);
          v = 0.5 * std::sin(2 * M_PI * tone * t) + 0.3 * Uniform(random) + std::exp(-inBeat * 12) * std::sin(2 * M_PI * 60 * t);
          break;
        }
      }
      out.push_back(static_cast<float>(gain * v));
    }
  }
}

// One way to encode a song: a command that reads {in} (a 16-bit WAV) and
// writes {out}, or a float WAV written as it is.
struct Encoder {
  const char* name;
  const char* ext;
  std::string command;  // empty: the float WAV itself
};

std::vector<Encoder> Encoders() {
  const bool opusenc = RunCommand("command -v opusenc").size() > 0;
  auto opus = [&](const char* rate) {
    return opusenc ? std::string("opusenc --quiet --bitrate ") + rate + " {in} {out}"
                   : std::string("ffmpeg -nostdin -loglevel error -y -i {in} -c:a libopus -b:a ") + rate + "k {out}";
  };
  auto ffmpeg = [](const char* codec, const char* rate) {
    return std::string("ffmpeg -nostdin -loglevel error -y -i {in} -c:a ") + codec + " -b:a " + rate + " {out}";
  };
  return {
      {"mp3 128k", "mp3", "lame --quiet -b 128 {in} {out}"},
      {"mp3 32k", "mp3", "lame --quiet -b 32 {in} {out}"},
      {"vorbis q5", "ogg", "oggenc -Q -q 5 -o {out} {in}"},
      {"vorbis q-1", "ogg", "oggenc -Q -q -1 -o {out} {in}"},
      {"opus 128k", "opus", opus("128")},
      {"opus 24k", "opus", opus("24")},
      {"opus 16k", "opus", opus("16")},
      {"aac 128k", "m4a", ffmpeg("aac", "128k")},
      {"aac 64k", "m4a", ffmpeg("aac", "64k")},
      {"aac 32k", "m4a", ffmpeg("aac", "32k")},
      {"aac 48k mono 24 kHz", "m4a", "ffmpeg -nostdin -loglevel error -y -i {in} -ac 1 -ar 24000 -c:a aac -b:a 48k {out}"},
      {"wma 128k", "wma", ffmpeg("wmav2", "128k")},
      {"wma 64k", "wma", ffmpeg("wmav2", "64k")},
      {"float wav", "wav", ""},
  };
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

// Writes the song as the encoder makes it; the path, or empty on failure.
std::string Encode(const TempDir& dir, const std::string& stem, const Encoder& e, const std::vector<float>& song) {
  const std::string out = dir.file(stem + "." + e.ext);
  if (e.command.empty()) {
    TempDir::Write(out, FloatWav(song));
    return out;
  }
  const std::string in = dir.file(stem + ".wav");
  TempDir::Write(in, PcmWav(song));
  int status = 0;
  const std::string said =
      RunCommand(Replace(Replace(e.command, "{in}", "'" + in + "'"), "{out}", "'" + out + "'") + " 2>&1", &status);
  std::remove(in.c_str());
  EXPECT_EQ(status, 0) << said;
  return status == 0 ? out : "";
}

// Interleaved float samples of a decoding, with its channels and rate.
struct Sound {
  std::vector<float> samples;
  int channels = 0;
  int rate = 0;
  size_t frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
  float at(size_t frame, int c) const { return samples[frame * static_cast<size_t>(channels) + static_cast<size_t>(c)]; }
};

Sound Ffmpeg(const std::string& path) {
  Sound s;
  FfmpegDecode(path, [&s](const AVFrame& f) {
    const int ch = f.ch_layout.nb_channels;
    s.channels = ch;
    s.rate = f.sample_rate;
    const auto format = static_cast<AVSampleFormat>(f.format);
    for (int i = 0; i < f.nb_samples; ++i)
      for (int c = 0; c < ch; ++c) {
        float v = 0;
        switch (format) {
          case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(f.extended_data[0])[i * ch + c]; break;
          case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(f.extended_data[c])[i]; break;
          case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(f.extended_data[0])[i * ch + c] / 32768.0f; break;
          case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(f.extended_data[c])[i] / 32768.0f; break;
          default: break;
        }
        s.samples.push_back(v);
      }
  });
  return s;
}

Sound Engine(const std::string& path) {
  Sound s;
  auto d = engine::OpenDecoder(path);
  if (!d) return s;
  s.channels = d->channels();
  s.rate = d->rate();
  std::vector<float> block(4096 * static_cast<size_t>(s.channels));
  for (int64_t n; (n = d->Read(block.data(), 4096)) > 0;)
    s.samples.insert(s.samples.end(), block.begin(), block.begin() + n * s.channels);
  return s;
}

double PeakOf(const Sound& s) {
  double peak = 0;
  for (float v : s.samples) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  return peak;
}

// How the engine's decoding compares with FFmpeg's: the longest stretch
// FFmpeg decodes as sound that the engine silences, and the largest
// difference elsewhere, in the frames both have once aligned (the two may
// trim an encoder's delay differently).
struct Comparison {
  bool aligned = false;
  long offset = 0;            // engine frame = FFmpeg frame + offset
  double longestSilenced = 0;  // seconds
  double silenced = 0;         // seconds in all
  double worstDifference = 0;
  double missing = 0;  // seconds of FFmpeg's decoding the engine has not
};

Comparison Compare(const Sound& ours, const Sound& ffmpeg) {
  Comparison r;
  if (ours.channels != ffmpeg.channels || ours.rate != ffmpeg.rate || ours.frames() == 0 || ffmpeg.frames() == 0) return r;
  const int ch = ours.channels;
  // The offset that makes the two alike, tried around none; it is looked
  // for where FFmpeg's decoding is loudest.
  constexpr long kSpan = 4096, kReach = 3000;
  size_t loudAt = 0;
  double loudest = 0;
  for (size_t f = 0; f + kSpan < ffmpeg.frames(); f += kSpan / 2) {
    double sum = 0;
    for (size_t i = f; i < f + kSpan; i += 8) sum += std::fabs(ffmpeg.at(i, 0));
    if (sum > loudest) {
      loudest = sum;
      loudAt = f;
    }
  }
  double best = 1e30;
  for (long offset = 0; offset <= kReach; offset = offset > 0 ? -offset : 1 - offset) {
    double sum = 0;
    for (long i = 0; i < kSpan && sum < best; ++i) {
      const long a = static_cast<long>(loudAt) + i;
      const long b = a + offset;
      if (b < 0 || b >= static_cast<long>(ours.frames()) || a >= static_cast<long>(ffmpeg.frames())) {
        sum = 1e30;
        break;
      }
      sum += std::fabs(ffmpeg.at(static_cast<size_t>(a), 0) - ours.at(static_cast<size_t>(b), 0));
    }
    if (sum < best) {
      best = sum;
      r.offset = offset;
    }
    if (best < kSpan * 1e-4) break;  // alike but for rounding: this is it
  }
  r.aligned = best < 1e29;
  if (!r.aligned) return r;
  // Windows of 10 ms: silenced where FFmpeg's has sound (above -54 dB) and
  // ours has next to nothing of it.
  const size_t window = static_cast<size_t>(ours.rate / 100);
  double run = 0;
  size_t compared = 0;
  for (size_t f = 0; f + window <= ffmpeg.frames(); f += window) {
    const long from = static_cast<long>(f) + r.offset;
    if (from < 0 || from + static_cast<long>(window) > static_cast<long>(ours.frames())) continue;
    compared += window;
    double theirs = 0, mine = 0, difference = 0;
    for (size_t i = 0; i < window; ++i)
      for (int c = 0; c < ch; ++c) {
        const float a = ffmpeg.at(f + i, c), b = ours.at(static_cast<size_t>(from) + i, c);
        theirs = std::max(theirs, static_cast<double>(std::fabs(a)));
        mine = std::max(mine, static_cast<double>(std::fabs(b)));
        difference = std::max(difference, static_cast<double>(std::fabs(a - b)));
      }
    if (theirs > 0.002 && mine < theirs * 0.1) {
      run += static_cast<double>(window) / ours.rate;
      r.silenced += static_cast<double>(window) / ours.rate;
      r.longestSilenced = std::max(r.longestSilenced, run);
    } else {
      run = 0;
      r.worstDifference = std::max(r.worstDifference, difference);
    }
  }
  r.missing = static_cast<double>(ffmpeg.frames() - std::min(ffmpeg.frames(), compared)) / ours.rate;
  return r;
}

// The guard's over limit for the codec of a file of this kind: it is to lie
// at least twice above the highest peak an honest song of the codec
// decodes to.
double OverLimit(const std::string& ext) {
  using Kind = engine::Decoder::SoundKind;
  const Kind kind = ext == "mp3" ? Kind::kMpeg : ext == "ogg" ? Kind::kVorbis : ext == "opus" ? Kind::kOpus
                    : ext == "m4a" ? Kind::kAac : ext == "wma" ? Kind::kWma : Kind::kPcm;
  return engine::Decoder::LimitsOf(kind).over;
}

// How far the engine's decoding may stand from FFmpeg's: the same decoder
// (FFmpeg's, for AAC, WMA, Opus and WAV) gives the same floats;
// libmpg123 and libvorbisfile round otherwise (by 2e-5 at most, seen).
double Tolerance(const std::string& ext) { return ext == "mp3" || ext == "ogg" ? 1e-4 : 1e-6; }

struct Checked {
  double peak = 0;      // FFmpeg's
  double ourPeak = 0;  // the engine's
  Comparison comparison;
};

// Encodes the song, decodes it both ways and checks that nothing is
// silenced or changed; returns what it found.
Checked CheckSong(const TempDir& dir, const std::string& stem, const Encoder& e, const std::vector<float>& song) {
  Checked out;
  const std::string path = Encode(dir, stem, e, song);
  EXPECT_FALSE(path.empty()) << "the encoder failed";
  if (path.empty()) return out;
  const Sound theirs = Ffmpeg(path);
  const Sound ours = Engine(path);
  EXPECT_GT(theirs.frames(), 0u);
  EXPECT_GT(ours.frames(), 0u);
  out.peak = PeakOf(theirs);
  out.ourPeak = PeakOf(ours);
  out.comparison = Compare(ours, theirs);
  const Comparison& c = out.comparison;
  EXPECT_TRUE(c.aligned) << "the engine's decoding is nothing like FFmpeg's";
  EXPECT_LT(c.longestSilenced, 0.05) << "sound silenced (" << c.silenced << " s in all; FFmpeg's peak " << out.peak << ")";
  EXPECT_LE(c.worstDifference, Tolerance(e.ext)) << "sound changed";
  EXPECT_LE(c.missing, 0.06) << "sound missing";
  EXPECT_LE(2 * out.peak, OverLimit(e.ext)) << "the guard's limit less than twice above an honest peak";
  std::remove(path.c_str());
  return out;
}

}  // namespace

TEST(EngineHonestSongs, ALimitedLoudPartAfterAQuietChordPlaysAsEncoded) {
  // 2 s of a quiet chord (peak 0.03) and 4 s of white noise clipped at full
  // scale: each codec decodes the noise with peaks beyond full scale.
  TempDir dir;
  std::mt19937 random(63);
  std::vector<float> song;
  QuietChord(song, 2.0, 0.03);
  LoudPart(song, Loud::kWhite, 4.0, 4.0, random);
  for (float& v : song) v = std::clamp(v, -1.0f, 1.0f);
  for (const Encoder& e : Encoders()) {
    const std::string name = e.name;
    if (name != "mp3 128k" && name != "vorbis q5" && name != "aac 128k" && name != "opus 128k") continue;
    SCOPED_TRACE(name);
    const Checked c = CheckSong(dir, "noise", e, song);
    EXPECT_GT(c.peak, 1.0) << "the codec's overshoot";
  }
}

TEST(EngineHonestSongs, EveryDrumHitOfAFloatWavBeyondFullScalePlays) {
  // A float WAV whose drum part an editor left at 2.2 times full scale,
  // after a quiet intro; and one left at 100 times, beyond any lossy
  // codec's limit: PCM is never damage.
  TempDir dir;
  for (float level : {2.2f, 100.0f}) {
    SCOPED_TRACE(level);
    std::mt19937 random(22);
    std::vector<float> song;
    QuietChord(song, 1.5, 0.03);
    const size_t from = song.size();
    LoudPart(song, Loud::kDrums, 3.0, 1.0, random);
    float peak = 0;
    for (size_t i = from; i < song.size(); ++i) peak = std::max(peak, std::fabs(song[i]));
    for (size_t i = from; i < song.size(); ++i) song[i] *= level / peak;
    const Checked c = CheckSong(dir, "drums", Encoders().back(), song);
    EXPECT_NEAR(c.peak, level, level * 1e-3);
    EXPECT_EQ(c.comparison.silenced, 0.0);
  }
}

TEST(EngineHonestSongs, HighSquaresAtLowAacRatesPlayAsEncodedWithinHalfTheLimit) {
  // A square wave at full scale, from the song's first sample or after a
  // quiet chord: AAC at low and middle bit rates decodes high squares to
  // peaks far beyond full scale, most where the square starts or stops
  // (7.5 times full scale for 10.8 kHz at 96 kbit/s). They play as FFmpeg
  // decodes them, each peak at most half the codec's over limit.
  const struct {
    double tone;
    int rate;
    int channels;
    const char* bitRate;
    double intro;  // seconds of the quiet chord before the square
    double seconds;
  } cases[] = {
      {10800, 44100, 2, "96k", 0, 1.0}, {6850, 24000, 2, "48k", 0, 1.0}, {6500, 24000, 2, "64k", 0, 1.0},
      {5000, 22050, 1, "48k", 0, 1.5},  {6850, 24000, 2, "48k", 0.5, 1.0}, {3000, 44100, 2, "64k", 0.5, 1.0},
  };
  TempDir dir;
  double highest = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tone << " Hz at " << c.rate << " Hz, " << c.channels << " channels, "
                                    << c.bitRate << ", after " << c.intro << " s");
    std::vector<float> song;
    QuietChord(song, c.intro, 0.01, c.rate);
    for (int i = 0; i < static_cast<int>(c.seconds * c.rate); ++i) {
      const float v = std::sin(2 * M_PI * c.tone * i / c.rate + 0.3) >= 0 ? 1.0f : -1.0f;
      song.push_back(v);
      song.push_back(v);
    }
    const std::string in = dir.file("square.wav"), out = dir.file("square.m4a");
    TempDir::Write(in, PcmWav(song, c.rate));
    int status = 0;
    const std::string said = RunCommand("ffmpeg -nostdin -loglevel error -y -i '" + in + "' -ac " +
                                            std::to_string(c.channels) + " -c:a aac -b:a " + c.bitRate + " '" + out +
                                            "' 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << said;
    const Sound theirs = Ffmpeg(out);
    const Comparison r = Compare(Engine(out), theirs);
    EXPECT_TRUE(r.aligned);
    EXPECT_EQ(r.silenced, 0.0);
    EXPECT_LE(r.worstDifference, Tolerance("m4a"));
    EXPECT_LE(2 * PeakOf(theirs), OverLimit("m4a")) << "peak " << PeakOf(theirs);
    highest = std::max(highest, PeakOf(theirs));
  }
  std::printf("AAC squares: the highest peak %.2f\n", highest);
}

// Songs of random intros and loud parts through every encoder. DJVP_HONEST_SONGS
// sets the number of songs per encoder (default 2; the fuzz script's long run
// takes many more).
TEST(EngineHonestSongs, SeededHonestSongsAreNeverSilencedNorChanged) {
  const char* env = std::getenv("DJVP_HONEST_SONGS");
  const int songs = env ? std::max(1, std::atoi(env)) : 2;
  const std::vector<Encoder> encoders = Encoders();
  TempDir dir;
  int total = 0;
  double longest = 0;
  std::vector<double> peaks(encoders.size(), 0.0), ourPeaks(encoders.size(), 0.0);
  std::mt19937 random(6300);
  for (int s = 0; s < songs; ++s) {
    for (size_t e = 0; e < encoders.size(); ++e, ++total) {
      // No intro: the loud part steps in from the song's first sample.
      static constexpr double kIntros[] = {0.0, 0.2, 0.5, 1.0, 2.0, 3.0};
      static constexpr double kLevels[] = {0.01, 0.03, 0.1, 0.3};
      const double intro = kIntros[random() % 6];
      const double level = kLevels[random() % 4];
      const auto kind = static_cast<Loud>(random() % 6);
      const double loudSeconds = 1.0 + 0.5 * (random() % 2);
      const double gain = 1.0 + 0.5 * (random() % 15);  // how hard the part is driven into the wall
      const bool floatWav = encoders[e].command.empty();
      const double floatPeak = 1.05 + 7.95 * (random() % 1000) / 999.0;
      std::vector<float> song;
      QuietChord(song, intro, level);
      const size_t from = song.size();
      LoudPart(song, kind, loudSeconds, gain, random);
      if (floatWav) {
        float peak = 0;
        for (size_t i = from; i < song.size(); ++i) peak = std::max(peak, std::fabs(song[i]));
        for (size_t i = from; i < song.size(); ++i) song[i] *= static_cast<float>(floatPeak) / peak;
      } else {
        for (float& v : song) v = std::clamp(v, -1.0f, 1.0f);
      }
      QuietChord(song, 0.3, level);
      SCOPED_TRACE(testing::Message() << encoders[e].name << ", song " << s << ": " << intro << " s at " << level
                                      << ", then " << LoudName(kind) << " driven " << gain << "x"
                                      << (floatWav ? ", float peak " + std::to_string(floatPeak) : std::string()));
      const Checked c = CheckSong(dir, "song" + std::to_string(total), encoders[e], song);
      peaks[e] = std::max(peaks[e], c.peak);
      ourPeaks[e] = std::max(ourPeaks[e], c.ourPeak);
      longest = std::max(longest, c.comparison.longestSilenced);
    }
  }
  std::printf("%d honest songs: the longest stretch silenced %.3f s; the highest peaks (FFmpeg's decoding, the "
              "engine's):", total, longest);
  for (size_t e = 0; e < encoders.size(); ++e) std::printf(" %s %.2f, %.2f;", encoders[e].name, peaks[e], ourPeaks[e]);
  std::printf("\n");
}

namespace {

// ---- MP3s as lame makes them, against libmpg123's own decoding

// libmpg123's own decoding of a file, in floats, gapless (the encoder's
// delay and padding left out) as the engine asks for it, without the
// engine's frame walk and guard.
Sound Mpg123(const std::string& path) {
  Sound s;
  static const int ready = mpg123_init();
  (void)ready;
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) return s;
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_open(mh, path.c_str()) == MPG123_OK && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK) {
    s.rate = static_cast<int>(rate);
    s.channels = channels;
    off_t num = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    for (int rc; (rc = mpg123_decode_frame(mh, &num, &audio, &bytes)) == MPG123_OK || rc == MPG123_NEW_FORMAT;) {
      const auto* p = reinterpret_cast<const float*>(audio);
      if (rc == MPG123_OK) s.samples.insert(s.samples.end(), p, p + bytes / sizeof(float));
    }
  }
  mpg123_close(mh);
  mpg123_delete(mh);
  return s;
}

// How the engine's decoding of an MP3 stands against libmpg123's own: the
// same library, so the same samples, where nothing is silenced. A window of
// 10 ms is silenced where libmpg123 gives sound in it (any sample not
// zero) and the engine only zeros.
struct AgainstLibrary {
  int64_t frames = 0;      // libmpg123's
  int64_t extra = 0;       // the engine's frames less libmpg123's
  int silencedWindows = 0;
  double firstSilenced = -1;  // seconds
  double worstDifference = 0;
};

AgainstLibrary CompareWithLibrary(const Sound& ours, const Sound& theirs) {
  AgainstLibrary r;
  r.frames = static_cast<int64_t>(theirs.frames());
  r.extra = static_cast<int64_t>(ours.frames()) - r.frames;
  if (ours.channels != theirs.channels || ours.rate != theirs.rate || theirs.rate <= 0) return r;
  const size_t window = static_cast<size_t>(theirs.rate / 100);
  const size_t frames = std::min(ours.frames(), theirs.frames());
  for (size_t f = 0; f < frames; f += window) {
    bool sound = false, heard = false;
    for (size_t i = f; i < std::min(frames, f + window); ++i)
      for (int c = 0; c < theirs.channels; ++c) {
        const float a = theirs.at(i, c), b = ours.at(i, c);
        sound = sound || a != 0.0f;
        heard = heard || b != 0.0f;
        r.worstDifference = std::max(r.worstDifference, static_cast<double>(std::fabs(a - b)));
      }
    if (sound && !heard) {
      if (r.silencedWindows++ == 0) r.firstSilenced = static_cast<double>(f) / theirs.rate;
    }
  }
  return r;
}

// The settings of one lame encoding, drawn from its whole range: VBR
// -V 0..9, average (--abr) and constant (-b) bit rates of 8 to 320 kbit/s,
// mono, joint and plain stereo; lame picks the output rate the bit rate
// allows.
std::string LameOptions(std::mt19937& random) {
  static constexpr int kRates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const char* const kModes[] = {"m", "j", "s"};
  std::string options = std::string("-m ") + kModes[random() % 3];
  switch (random() % 3) {
    case 0: options += " -V " + std::to_string(random() % 10); break;
    case 1: options += " --abr " + std::to_string(kRates[random() % std::size(kRates)]); break;
    default: options += " -b " + std::to_string(kRates[random() % std::size(kRates)]); break;
  }
  return options;
}

// A song of loud parts with quiet ones between them, at `rate`: quiet
// chords, fades in and out, digital silence, near-silence (the last bit
// dithered), and loud parts limited at full scale; `what` says which.
std::vector<float> PassagesSong(std::mt19937& random, int rate, std::string& what) {
  std::vector<float> song;
  const int loudParts = 1 + static_cast<int>(random() % 2);
  for (int part = 0; part <= 2 * loudParts; ++part) {
    const double seconds = 0.15 + 0.05 * (random() % 12);
    const auto frames = static_cast<size_t>(seconds * rate);
    if (part % 2 == 1) {
      const auto kind = static_cast<Loud>(random() % 6);
      const double gain = 1.0 + 0.5 * (random() % 9);
      const size_t from = song.size();
      LoudPart(song, kind, seconds, gain, random, rate);
      for (size_t i = from; i < song.size(); ++i) song[i] = std::clamp(song[i], -1.0f, 1.0f);
      what += std::string(" ") + LoudName(kind);
      continue;
    }
    static constexpr double kLevels[] = {0.001, 0.003, 0.01, 0.03, 0.1};
    const double level = kLevels[random() % std::size(kLevels)];
    switch (random() % 5) {
      case 0:
      case 1: {
        // A longer passage: the chord, the same on both sides, or with soft
        // hiss of its own on each (an encoder's side channel then holds
        // next to nothing).
        const size_t from = song.size();
        QuietChord(song, 2 * seconds, level, rate);
        const bool hiss = random() % 2;
        if (hiss)
          for (size_t i = from; i < song.size(); ++i) song[i] += static_cast<float>(0.05 * level * Uniform(random));
        what += " chord " + std::to_string(level).substr(0, 5) + (hiss ? " with hiss" : "");
        break;
      }
      case 2: {
        // A fade of the chord, in or out.
        const bool in = random() % 2;
        const size_t from = song.size();
        QuietChord(song, seconds, level * 10, rate);
        for (size_t i = from; i < song.size(); ++i) {
          const double k = static_cast<double>((i - from) / 2) / static_cast<double>(frames);
          song[i] *= static_cast<float>(in ? k : 1 - k);
        }
        what += in ? " fade in" : " fade out";
        break;
      }
      case 3:
        song.insert(song.end(), 2 * frames, 0.0f);
        what += " silence";
        break;
      default:
        for (size_t i = 0; i < 2 * frames; ++i) song.push_back(static_cast<float>(static_cast<int>(random() % 3) - 1) / 32767.0f);
        what += " near-silence";
        break;
    }
  }
  return song;
}

// Encodes `song` (16-bit stereo at `rate`) with lame and the options; the
// MP3's path, or empty when lame failed.
std::string Lame(const TempDir& dir, const std::string& stem, const std::vector<float>& song, int rate,
                 const std::string& options) {
  const std::string in = dir.file(stem + ".wav"), out = dir.file(stem + ".mp3");
  TempDir::Write(in, PcmWav(song, rate));
  int status = 0;
  const std::string said = RunCommand("lame --quiet " + options + " '" + in + "' '" + out + "' 2>&1", &status);
  std::remove(in.c_str());
  EXPECT_EQ(status, 0) << said;
  return status == 0 ? out : "";
}

}  // namespace

TEST(EngineHonestSongs, EveryFrameOfAnHonestMp3PlaysAsLibmpg123DecodesIt) {
  // lame -V 6 of a quiet chord (peak 0.03) and a loud master: frames of the
  // chord hold runs of zero bytes in their sound data (scale factors that
  // are all zero) and play, as mpg123 and FFmpeg play them. Decoded the
  // way a deck reads a song (the scan of the whole file at its open, then
  // 16-bit samples) and as floats.
  const char* files[] = {"vbr_v6_quiet_intro.mp3"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::string path = std::string(DJVP_TEST_FIXTURES) + "/honest/" + name;
    const Sound theirs = Mpg123(path);
    ASSERT_GT(theirs.frames(), 0u);
    const AgainstLibrary floats = CompareWithLibrary(Engine(path), theirs);
    EXPECT_EQ(floats.extra, 0);
    EXPECT_EQ(floats.silencedWindows, 0) << "the first at " << floats.firstSilenced << " s";
    EXPECT_LE(floats.worstDifference, 1e-6);
    const engine::Handle h = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode | engine::kPrescan);
    ASSERT_NE(h, 0u);
    const std::vector<int16_t> deck = ReadAll(h);
    engine::FreeStream(h);
    Sound heard;
    heard.channels = theirs.channels;
    heard.rate = theirs.rate;
    for (int16_t v : deck) heard.samples.push_back(static_cast<float>(v) / 32768.0f);
    Sound rounded = theirs;
    for (float& v : rounded.samples) v = static_cast<float>(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L)) / 32768.0f;
    const AgainstLibrary sixteen = CompareWithLibrary(heard, rounded);
    EXPECT_EQ(sixteen.extra, 0);
    EXPECT_EQ(sixteen.silencedWindows, 0) << "the first at " << sixteen.firstSilenced << " s";
    EXPECT_LE(sixteen.worstDifference, 1.5 / 32768);
  }
}

// Songs of quiet passages between loud parts through lame's whole range.
// DJVP_HONEST_SONGS sets the number: 12 times it (default 2; the fuzz
// script's long run takes many more).
TEST(EngineHonestSongs, SeededLameSongsPlayEveryFrameAsLibmpg123DecodesIt) {
  const char* env = std::getenv("DJVP_HONEST_SONGS");
  const int songs = 12 * (env ? std::max(1, std::atoi(env)) : 2);
  static constexpr int kSampleRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  TempDir dir;
  int lost = 0;
  double peak = 0, seconds = 0;
  std::mt19937 random(6600);
  for (int s = 0; s < songs; ++s) {
    const int rate = kSampleRates[random() % std::size(kSampleRates)];
    const std::string options = LameOptions(random);
    std::string what;
    const std::vector<float> song = PassagesSong(random, rate, what);
    SCOPED_TRACE(testing::Message() << "song " << s << ": lame " << options << " at " << rate << " Hz," << what);
    const std::string path = Lame(dir, "song" + std::to_string(s), song, rate, options);
    if (path.empty()) continue;
    const Sound theirs = Mpg123(path);
    ASSERT_GT(theirs.frames(), 0u);
    const AgainstLibrary r = CompareWithLibrary(Engine(path), theirs);
    EXPECT_EQ(r.extra, 0);
    EXPECT_EQ(r.silencedWindows, 0) << "the first at " << r.firstSilenced << " s";
    EXPECT_LE(r.worstDifference, 1e-6) << "sound changed";
    if (r.silencedWindows > 0 || r.extra != 0 || r.worstDifference > 1e-6) ++lost;
    peak = std::max(peak, PeakOf(theirs));
    seconds += static_cast<double>(r.frames) / theirs.rate;
    std::remove(path.c_str());
  }
  std::printf("%d honest MP3s through lame's range (%.1f s of sound): %d not played as libmpg123 decodes them; the "
              "highest peak %.2f\n",
              songs, seconds, lost, peak);
}

TEST_F(ManualClockTest, AFloatWavOfAnyLevelReachesTheOutputWithinFullScale) {
  // Float files are never damage, however loud: a deck plays one whose
  // samples reach the largest float, and what reaches the output is sound
  // within full scale, never a sample that is not a number.
  TempDir dir;
  for (float level : {9.0f, 1e30f, std::numeric_limits<float>::max()}) {
    SCOPED_TRACE(level);
    std::vector<float> song;
    for (int i = 0; i < kRate; ++i) {
      const auto v = static_cast<float>(level * std::sin(2 * M_PI * 440 * i / kRate));
      song.push_back(v);
      song.push_back(v);
    }
    const std::string path = dir.file("loud.wav");
    TempDir::Write(path, FloatWav(song));
    const engine::Handle dec = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode);
    ASSERT_NE(dec, 0u);
    const engine::Handle h = engine::CreateTempoStream(dec, engine::kFreeSource);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(engine::Play(h, true));
    const std::vector<float> out = Render(kRate / 2);
    double heard = 0;
    for (float v : out) {
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_LE(std::fabs(v), 1.0f);
      heard = std::max(heard, static_cast<double>(std::fabs(v)));
    }
    EXPECT_GT(heard, 0.5) << "it plays";
    engine::FreeStream(h);
  }
}
