// MP3s damaged at the end, at the head or in the middle play what libmpg123
// plays of them, to the last whole frame; no header frame's count ends a
// song; the length a scan gives is the length that plays; junk is never
// heard as sound; frames broken by damage keep their time, so that what
// follows plays where it does in the clean song; a search through junk is
// left by the caller's calls to the engine's own thread; the decoding
// library's messages stay off stderr. The seeded test damages clean songs of
// a few kinds at random and compares each with the clean song and with
// libmpg123's or FFmpeg's decoding of the same file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DamageTestUtil.h"
#include "EngineTestUtil.h"
#include "engine/Decoder.h"
#include "engine/Engine.h"

using namespace enginetest;

namespace {

std::string Damaged(const std::string& name) { return DJVP_TEST_FIXTURES "/damaged/" + name; }

std::vector<unsigned char> Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void Save(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The 16-bit samples libmpg123 decodes of a file, as its own player does
// (gapless, the usual limit on the search for the next frame), and their
// channels.
std::vector<int16_t> Mpg123Samples(const std::string& path, int* channelsOut = nullptr) {
  mpg123_init();
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  std::vector<int16_t> samples;
  long rate = 0;
  int channels = 1, encoding = 0;
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open(mh, path.c_str()) == MPG123_OK && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK) {
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    off_t num = 0;
    for (int rc; (rc = mpg123_decode_frame(mh, &num, &audio, &bytes)) != MPG123_DONE;) {
      if (rc == MPG123_OK) {
        const auto* p = reinterpret_cast<const int16_t*>(audio);
        samples.insert(samples.end(), p, p + bytes / 2);
      }
      if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
    }
  }
  mpg123_close(mh);
  mpg123_delete(mh);
  if (channelsOut) *channelsOut = std::max(channels, 1);
  return samples;
}

// Frames libmpg123 decodes of a file.
int64_t Mpg123Frames(const std::string& path) {
  int channels = 1;
  const std::vector<int16_t> samples = Mpg123Samples(path, &channels);
  return static_cast<int64_t>(samples.size()) / channels;
}

// Frames FFmpeg decodes of a file (the frames of its first audio stream,
// as its decoder gives them out); -1 when it cannot open the file.
int64_t FfmpegFrames(const std::string& path) {
  int64_t frames = 0;
  const bool opened = enginetest::FfmpegDecode(path, [&frames](const AVFrame& frame) { frames += frame.nb_samples; });
  return opened ? frames : -1;
}

// Where the frames of a clean MPEG layer III file start, read from their
// headers (MPEG-1 and MPEG-2, as the test's songs are), after an ID3v2 tag.
std::vector<size_t> FrameStarts(const std::vector<unsigned char>& bytes) {
  static constexpr int kKbps[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static constexpr int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
  std::vector<size_t> starts;
  size_t first = 0;
  if (bytes.size() > 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
    first = 10 + (size_t{bytes[6]} << 21 | size_t{bytes[7]} << 14 | size_t{bytes[8]} << 7 | bytes[9]);
  for (size_t at = first; at + 4 <= bytes.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xE0) == 0xE0;) {
    const int mpeg2 = ((bytes[at + 1] >> 3) & 1) ? 0 : 1;
    const int bitrate = kKbps[mpeg2][bytes[at + 2] >> 4] * 1000;
    const int rate = kRates[mpeg2][(bytes[at + 2] >> 2) & 3];
    const size_t size = static_cast<size_t>((mpeg2 ? 72 : 144) * bitrate / rate + ((bytes[at + 2] >> 1) & 1));
    if (size <= 4) break;
    starts.push_back(at);
    at += size;
  }
  return starts;
}

// What a decode stream of `path` gives: its samples, its channels and rate,
// and its length as the whole-file scan gives it before anything is read.
struct Played {
  std::vector<int16_t> samples;
  int channels = 0;
  int rate = 0;
  int64_t scannedBytes = -1;
  int64_t frames() const { return static_cast<int64_t>(samples.size()) / std::max(channels, 1); }
  double seconds() const { return static_cast<double>(frames()) / rate; }
};

Played PlayFile(const std::string& path) {
  Played p;
  const engine::Handle h = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode | engine::kPrescan);
  EXPECT_NE(h, 0u) << path;
  if (!h) return p;
  p.scannedBytes = engine::Length(h);
  p.rate = static_cast<int>(engine::FileRate(h));
  // Bytes per second over frames per second: the channels.
  p.channels = static_cast<int>(std::lround(engine::SecondsToBytes(h, 1.0) / 2.0 / p.rate));
  p.samples = ReadAll(h);
  engine::FreeStream(h);
  return p;
}

// Whether two stretches of samples are the same sound: equal but for the
// last bit or two that floating-point rounding in the decoder's state may
// leave after damage it went through.
bool SameSound(std::vector<int16_t>::const_iterator a, std::vector<int16_t>::const_iterator aEnd,
               std::vector<int16_t>::const_iterator b) {
  return std::equal(a, aEnd, b, [](int16_t x, int16_t y) { return std::abs(x - y) <= 4; });
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/djvp-damage-XXXXXX";
    path_ = mkdtemp(name);
  }
  // DJVP_DAMAGE_KEEP keeps the damaged files, to look into a failure.
  ~TempDir() {
    if (!std::getenv("DJVP_DAMAGE_KEEP")) std::filesystem::remove_all(path_);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace

TEST(EngineDamagedMp3, PlaysWhatLibmpg123PlaysAndTheScanMeasuresIt) {
  engine::DeviceSelect(0);
  // Each file plays exactly the frames libmpg123 decodes of it, and the
  // scan made at the open measures exactly that.
  const char* files[] = {
      "three_tail7.mp3",   // three frames and 7 stray bytes: all three
      "three_cut200.mp3",  // the third frame cut 200 bytes short: two
      "sine_tail7.mp3",    // 3 s with its header frame, 7 stray bytes after it
      "sine_cut.mp3",      // its last frame cut 100 bytes short
      "joined.mp3",        // 0.03 s with a header frame, then the 3 s song (cat)
      "tenth.mp3",         // the header frame counts a tenth of the frames
      "head64k.mp3",       // 64 KB of junk before the song
      "free_tail7.mp3",    // free format (no bit rate in the headers), 7 stray bytes
  };
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const Played p = PlayFile(Damaged(name));
    EXPECT_EQ(p.frames(), Mpg123Frames(Damaged(name)));
    EXPECT_EQ(p.scannedBytes, static_cast<int64_t>(p.samples.size()) * 2) << "the scan measures what plays";
  }
}

TEST(EngineDamagedMp3, FramesBrokenByDamageKeepTheirTimeSoThatTheRestPlaysWhereItIs) {
  engine::DeviceSelect(0);
  // A frame cut short by junk, or followed by no header, and the frames
  // after it that reach back into the damage, play as silence of their own
  // length: never louder than the clean song (the junk in a frame cut
  // short decodes as loud noise), a few damaged bytes cost no more of the
  // song than FFmpeg loses (only a frame whose header is gone is lost),
  // and where no header is gone, the song after the damage is the clean
  // song, sample for sample, at its place (also after a seek there). Bytes
  // written over inside one frame, the stream around them whole, are that
  // frame's sound data as far as any reader can tell: it plays as
  // libmpg123 decodes it, and costs nothing else.
  const struct {
    const char* file;
    const char* clean;
    bool nothingLost;
    bool insideFrame;
  } cases[] = {
      {"quiet_head11.mp3", "quiet.mp3", false, false},  // 11 random bytes over a frame's header (lost 0.15 s)
      {"quiet_cut64.mp3", "quiet.mp3", true, false},    // 64 random bytes put into a frame, 20 bytes in
      {"quiet_zeros16.mp3", "quiet.mp3", true, true},   // 16 zeros over a frame's sound data
      {"junk4k.mp3", "sine.mp3", true, false},          // 4 KB of random bytes put in 8 KB in
      {"junk64k.mp3", "sine.mp3", true, false},         // 64 KB put in 12 KB in
      {"overwritten.mp3", "sine.mp3", false, false},    // 3 KB written over 10 KB in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Played clean = PlayFile(Damaged(c.clean));
    const Played p = PlayFile(Damaged(c.file));
    ASSERT_GT(p.rate, 0);
    if (c.insideFrame) {
      EXPECT_LE(Loudest(p.samples), Loudest(Mpg123Samples(Damaged(c.file))) * 1.001) << "louder than libmpg123 plays it";
    } else {
      EXPECT_LE(Loudest(p.samples), Loudest(clean.samples) * 1.001) << "no louder than the clean song";
    }
    const double loss = clean.seconds() - p.seconds();
    const double ffmpegLoss = clean.seconds() - static_cast<double>(FfmpegFrames(Damaged(c.file))) / p.rate;
    EXPECT_LE(loss, std::max(ffmpegLoss, 0.0) + 0.001) << "FFmpeg loses " << ffmpegLoss << " s";
    EXPECT_GE(loss, 0.0) << "junk adds no time";
    EXPECT_EQ(p.scannedBytes, static_cast<int64_t>(p.samples.size()) * 2) << "the scan measures what plays";
    if (!c.nothingLost) continue;
    ASSERT_EQ(p.samples.size(), clean.samples.size());
    const size_t tail = clean.samples.size() - static_cast<size_t>(clean.rate * clean.channels / 2);  // the last 0.5 s
    EXPECT_TRUE(SameSound(p.samples.begin() + static_cast<std::ptrdiff_t>(tail), p.samples.end(),
                          clean.samples.begin() + static_cast<std::ptrdiff_t>(tail)));
    const engine::Handle h = engine::OpenFileStream(false, Damaged(c.file).c_str(), 0, 0, engine::kDecode);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(engine::Seek(h, tail * 2));
    std::vector<int16_t> after(clean.samples.size() - tail);
    ASSERT_EQ(engine::ReadData(h, after.data(), static_cast<uint32_t>(after.size() * 2)),
              static_cast<int32_t>(after.size() * 2));
    EXPECT_TRUE(SameSound(after.begin(), after.end(), clean.samples.begin() + static_cast<std::ptrdiff_t>(tail)));
    engine::FreeStream(h);
  }
}

TEST(EngineDamagedMp3, AChanceHeaderThatTheEndOfTheDataMakesLookWholeIsNoFrame) {
  engine::DeviceSelect(0);
  TempDir dir;
  // The sound data of chord_plain.mp3's last frame but two (35154..35467)
  // holds at 35267 the bytes of a layer II header (48 kHz, 56 kbit/s) whose
  // 168 bytes end at 35435. Cut there, or put after the song's last frame,
  // it looks like a whole frame that ends the data; decoded, it is a loud
  // click. The song plays as the clean song ends (the frames before it,
  // none of them silenced), never louder.
  const std::vector<unsigned char> clean = Load(Damaged("chord_plain.mp3"));
  const Played whole = PlayFile(Damaged("chord_plain.mp3"));
  constexpr size_t kChance = 35267, kChanceEnd = 35435, kCutFrame = 35154;
  ASSERT_GE(clean.size(), kChanceEnd);
  ASSERT_EQ(std::vector<unsigned char>(clean.begin() + kChance, clean.begin() + kChance + 4),
            (std::vector<unsigned char>{0xFF, 0xFD, 0x34, 0xB3}));
  const std::vector<unsigned char> chance(clean.begin() + kChance, clean.begin() + kChanceEnd);
  auto upTo = [&clean](size_t n) {
    return std::vector<unsigned char>(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(n));
  };
  auto join = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    size_t cleanEnd;  // the clean song cut here plays the same frames
  } cases[] = {
      {"cut at the chance frame's end", upTo(kChanceEnd), kCutFrame},
      {"cut 1 byte past it", upTo(kChanceEnd + 1), kCutFrame},
      {"cut 2 bytes past it", upTo(kChanceEnd + 2), kCutFrame},
      {"cut 3 bytes past it", upTo(kChanceEnd + 3), kCutFrame},
      {"after the last whole frame", join(upTo(kCutFrame), chance), kCutFrame},
      {"after the song", join(clean, chance), clean.size()},
      {"after the song and 7 stray bytes", join(join(clean, {1, 2, 3, 4, 5, 6, 7}), chance), clean.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("chance.mp3"), reference = dir.File("reference.mp3");
    Save(path, c.bytes);
    Save(reference, upTo(c.cleanEnd));
    const Played p = PlayFile(path);
    ASSERT_GT(p.rate, 0);
    EXPECT_LE(Loudest(p.samples), Loudest(whole.samples) * 1.001) << "no louder than the clean song";
    const Played expected = PlayFile(reference);
    EXPECT_EQ(p.samples.size(), expected.samples.size());
    if (p.samples.size() == expected.samples.size()) {
      EXPECT_TRUE(SameSound(p.samples.begin(), p.samples.end(), expected.samples.begin()));
    }
    EXPECT_EQ(p.scannedBytes, static_cast<int64_t>(p.samples.size()) * 2) << "the scan measures what plays";
  }
}

TEST_F(ManualClockTest, AHeaderFrameThatCountsLessNeverEndsTheSongOnADeck) {
  // The joined file's first header frame counts 0.03 s of its 3.09 s; the
  // deck plays it all, before and after the background scan has come in,
  // and its length is what played.
  for (bool waitForScan : {false, true}) {
    SCOPED_TRACE(waitForScan);
    const engine::Handle dec =
        engine::OpenFileStream(false, Damaged("joined.mp3").c_str(), 0, 0, engine::kDecode);
    ASSERT_NE(dec, 0u);
    const engine::Handle h = engine::CreateTempoStream(dec, engine::kFreeSource);
    ASSERT_NE(h, 0u);
    if (waitForScan) engine::WaitForBackgroundWork();
    ASSERT_TRUE(engine::Play(h, true));
    const std::vector<float> first = Render(44100 * 2);
    EXPECT_EQ(engine::IsActive(h), engine::kPlaying);
    EXPECT_GT(Rms(Channel(first, 0), 44100, 88200), 0.2) << "the second second sounds";
    EXPECT_GE(engine::Length(h), engine::Position(h));
    Render(44100 * 2);
    EXPECT_EQ(engine::IsActive(h), engine::kStopped);
    EXPECT_EQ(engine::Length(h), 136107 * 4);
    engine::FreeStream(h);
  }
}

TEST(EngineDamagedMp3, ASearchThroughJunkIsLeftToAThreadThatMayWait) {
  engine::DeviceSelect(0);
  TempDir dir;
  // The 3 s song with 1 MB of random bytes 20 KB in (0.8 s into the song,
  // past what the open reads).
  std::vector<unsigned char> song = Load(Damaged("sine.mp3"));
  std::vector<unsigned char> junk(1 << 20);
  std::mt19937 random(7);
  for (auto& b : junk) b = static_cast<unsigned char>(random());
  song.insert(song.begin() + 20000, junk.begin(), junk.end());
  const std::string path = dir.File("junk1m.mp3");
  Save(path, song);

  // The decoder, read where a caller may not wait, stops short of the junk
  // without ending; read again without that limit, it goes on through it.
  auto d = engine::OpenDecoder(path);
  ASSERT_TRUE(d);
  std::vector<float> block(4096 * 2);
  int64_t before = 0;
  {
    const engine::SearchLimit quick(64 * 1024);
    for (int64_t n; (n = d->Read(block.data(), 4096)) > 0;) before += n;
    EXPECT_TRUE(d->waiting());
    EXPECT_FALSE(d->ended());
  }
  EXPECT_GT(before, 0);
  EXPECT_LT(before, 44100) << "stopped at the junk";
  int64_t after = 0;
  for (int64_t n; (n = d->Read(block.data(), 4096)) > 0;) after += n;
  EXPECT_FALSE(d->waiting());
  EXPECT_TRUE(d->ended());
  EXPECT_NEAR(static_cast<double>(before + after) / 44100, 3.0, 0.17);

  // A seek across the junk on a playing deck returns at once at its place;
  // the sound there follows on the engine's side.
  engine::SetManualClock(true);
  const engine::Handle dec = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode);
  const engine::Handle h = engine::CreateTempoStream(dec, engine::kFreeSource);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(engine::Play(h, true));
  Render(4410);
  const int64_t target = engine::SecondsToBytes(h, 2.0);
  ASSERT_TRUE(engine::Seek(h, static_cast<uint64_t>(target)));
  EXPECT_EQ(engine::Position(h), target);
  const std::vector<float> after2s = Render(22050);
  EXPECT_NEAR(Frequency(Channel(after2s, 0), 44100), 440.0, 3.0);
  EXPECT_GT(Rms(Channel(after2s, 0)), 0.3);
  engine::FreeStream(h);
  engine::SetManualClock(false);
}

TEST(EngineDamagedMp3, TheScanOfASongThatChangesItsRateTrustsNoEncoderFiguresDamageMadeUp) {
  engine::DeviceSelect(0);
  TempDir dir;
  // A 44.1 kHz song with its encoder's header frame, joined to a 22.05 kHz
  // one; damage has made up the encoder's delay and padding in the first
  // header frame (4095 samples each), taken its name and broken its
  // checksum. Decoding plays the frames whole; the scan measures that.
  std::vector<unsigned char> song = Load(DJVP_TEST_FIXTURES "/unusual/rate_change_info.mp3");
  const auto lame = std::search(song.begin(), song.begin() + 400, std::begin("LAME"), std::end("LAME") - 1);
  ASSERT_NE(lame, song.begin() + 400);
  const auto tag = static_cast<size_t>(lame - song.begin());
  for (size_t i = 0; i < 4; ++i) song[tag + i] = static_cast<unsigned char>(i + 1);
  for (size_t i = 21; i < 24; ++i) song[tag + i] = 0xFF;
  const std::string path = dir.File("made_up.mp3");
  Save(path, song);
  const Played p = PlayFile(path);
  ASSERT_GT(p.frames(), 44100 / 2);
  EXPECT_EQ(p.scannedBytes, static_cast<int64_t>(p.samples.size()) * 2) << "the scan measures what plays";
}

TEST(EngineDamagedMp3, TheSearchForTheFirstFrameEndsAFewMegabytesPastTheTags) {
  engine::DeviceSelect(0);
  TempDir dir;
  const std::vector<unsigned char> song = Load(Damaged("sine.mp3"));
  // Random bytes, a megabyte of them over and over.
  std::vector<char> junk(1 << 20);
  std::mt19937 random(48);
  for (auto& b : junk) b = static_cast<char>(random());
  const struct {
    const char* name;
    int megabytes;
    bool tag;  // an ID3v2 tag of that size (a large picture, say), not junk
    bool plays;
  } cases[] = {
      {"junk6m.mp3", 6, false, true},    // a damaged head within the bound plays
      {"junk12m.mp3", 12, false, false},  // beyond it, the file is not sound
      {"tag10m.mp3", 10, true, true},     // tags are passed over: the search starts after them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    {
      std::ofstream out(path, std::ios::binary);
      if (c.tag) {
        const uint32_t body = static_cast<uint32_t>(c.megabytes) << 20;
        const char header[10] = {'I', 'D', '3', 3, 0, 0, static_cast<char>(body >> 21 & 0x7F),
                                 static_cast<char>(body >> 14 & 0x7F), static_cast<char>(body >> 7 & 0x7F),
                                 static_cast<char>(body & 0x7F)};
        out.write(header, sizeof header);
        out.seekp(static_cast<std::streamoff>(sizeof header + body));  // its padding: zeros
      } else {
        for (int m = 0; m < c.megabytes; ++m) out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
      }
      out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    }
    const engine::Handle h = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode);
    if (c.plays) {
      ASSERT_NE(h, 0u);
      EXPECT_NEAR(static_cast<double>(ReadAll(h).size()) / 2 / 44100, 3.0, 0.03);
      engine::FreeStream(h);
    } else {
      EXPECT_EQ(h, 0u);
      EXPECT_EQ(engine::LastStreamError().code, engine::kErrFormat);
      EXPECT_FALSE(engine::OpenAnalysisDecoder(path));
    }
  }
  // 1 GB of zeros (a file with a hole) before the song: refused, by the
  // frame walk and by FFmpeg alike, each after a look at the start (FFmpeg
  // would search to the song's first frame, through all of it).
  const std::string hole = dir.File("zeros1g.mp3");
  {
    std::ofstream out(hole, std::ios::binary);
    out.seekp(std::streamoff{1} << 30);
    out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine::OpenFileStream(false, hole.c_str(), 0, 0, engine::kDecode), 0u);
  EXPECT_EQ(engine::LastStreamError().code, engine::kErrFormat);
  std::printf("1 GB of zeros before the song: refused in %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  EXPECT_FALSE(engine::OpenAnalysisDecoder(hole));
}

TEST(EngineDamagedMp3, NoDecodingLibrarySaysAWordOnTheTerminalInAnyPath) {
  engine::DeviceSelect(0);
  TempDir dir;
  // A 44.1 kHz song joined to an 8 kHz one (tempo detection's decoder asks
  // libmpg123 for half the rate, which the second part has not), and
  // copies of songs of every format with 1500 random bytes written over
  // the middle.
  std::vector<std::string> files = {Damaged("joined_8k.mp3")};
  std::mt19937 random(48);
  for (const std::string& clean : {Fixture("sine44s.mp3"), Fixture("sine48s.mp2"), Fixture("sine44s.ogg"),
                                   Fixture("sine48s.flac"), Fixture("sine44s.wma"),
                                   std::string(DJVP_TEST_FIXTURES) + "/aac/adts_cbr.aac"}) {
    std::vector<unsigned char> bytes = Load(clean);
    ASSERT_GT(bytes.size(), 6000u) << clean;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 1500; ++i) bytes[i] = static_cast<unsigned char>(random());
    files.push_back(dir.File("damaged" + std::to_string(files.size()) + clean.substr(clean.rfind('.'))));
    Save(files.back(), bytes);
  }
  StderrCapture messages;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    // Playback, the whole-file scan, and tempo detection.
    const engine::Handle h = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode);
    ASSERT_NE(h, 0u);
    const double played = static_cast<double>(ReadAll(h).size()) / (engine::SecondsToBytes(h, 1.0) / 2);
    engine::FreeStream(h);
    const engine::Handle scanned = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode | engine::kPrescan);
    ASSERT_NE(scanned, 0u);
    engine::BpmOfSpan(scanned, 0, 30, 0, engine::kBpmMult2 | engine::kFreeSource);
    engine::FreeBpm(scanned);
    auto analysis = engine::OpenAnalysisDecoder(path);
    ASSERT_TRUE(analysis);
    std::vector<float> block(4096 * 2);
    int64_t frames = 0;
    for (int64_t n; (n = analysis->Read(block.data(), 4096)) > 0;) frames += n;
    // Tempo detection hears the song to its end, as playback does.
    EXPECT_NEAR(static_cast<double>(frames) / analysis->rate(), played, 0.03);
  }
  EXPECT_EQ(messages.Stop(), "") << "the decoding libraries' messages stay off the terminal";
}

// Damages clean songs at random and checks each against a reference
// decoding of the same file. DJVP_DAMAGE_CASES sets the number of cases per
// song (default 10; the fuzz script's long run takes many more).
TEST(EngineDamagedMp3, SeededDamageNeverSoundsLouderAndPlaysWhatTheReferencePlays) {
  engine::DeviceSelect(0);
  const char* songs[] = {"chord_cbr.mp3", "chord_vbr.mp3", "chord_plain.mp3", "chord_mpeg2.mp3"};
  const char* env = std::getenv("DJVP_DAMAGE_CASES");
  const int cases = env ? std::max(1, std::atoi(env)) : 10;
  TempDir dir;
  enum Kind { kStray, kCut, kZerosBetween, kInsertRandom, kInsertZeros, kOverwriteRandom, kOverwriteZeros, kKinds };
  const char* kindNames[] = {"stray bytes at the end", "last frames cut", "zeros between frames", "random inserted",
                             "zeros inserted",         "random written over", "zeros written over"};
  int worstCase = -1;
  double worstLoudness = 0, worstInside = 0, worstTight = 0, worstBeyond = 0;
  int total = 0, unchecked = 0, aligned = 0;
  StderrCapture messages;
  unsigned seed = 1000;
  for (const char* name : songs) {
    const std::vector<unsigned char> clean = Load(Damaged(name));
    const Played reference = PlayFile(Damaged(name));
    ASSERT_GT(reference.frames(), 0);
    const double cleanLoudest = Loudest(reference.samples);
    // The same cases with every compiler and library.
    std::mt19937 random(seed++);
    for (int c = 0; c < cases; ++c, ++total) {
      const Kind kind = static_cast<Kind>(random() % kKinds);
      std::vector<unsigned char> bytes = clean;
      const size_t size = clean.size();
      auto junk = [&random](size_t n, bool zeros) {
        std::vector<unsigned char> out(n, 0);
        if (!zeros)
          for (auto& b : out) b = static_cast<unsigned char>(random());
        return out;
      };
      // The head, the middle or near the end (each draw in a statement of
      // its own: the cases are the same whatever order a compiler gives
      // a call's arguments).
      const size_t head = random() % 512;
      const size_t middle = size / 4 + random() % (size / 2);
      const size_t end = size - 1024 - random() % 2048;
      const size_t where = random() % 3;
      const size_t place = where == 0 ? head : where == 1 ? middle : end;
      const size_t length = size_t{1} << (4 + random() % 13);  // 16 bytes .. 64 KB
      // Damage at the end plays what libmpg123 plays, to 0.03 s: of the
      // file, or, for stray bytes after the last frame (in which it may
      // find a false frame), of the clean song. Damage elsewhere keeps the
      // song's timeline (see below).
      bool tight = false, againstClean = false, insideFrame = false;
      switch (kind) {
        case kStray: {
          const size_t n = 1 + random() % 400;
          const bool zeros = random() % 2;
          const auto tail = junk(n, zeros);
          bytes.insert(bytes.end(), tail.begin(), tail.end());
          tight = againstClean = true;
          break;
        }
        case kCut:
          bytes.resize(size - 1 - random() % 1500);
          tight = true;
          break;
        case kZerosBetween: {
          // Before the first frame that starts from `place` on.
          const std::vector<size_t> starts = FrameStarts(clean);
          const auto next = std::lower_bound(starts.begin(), starts.end(), place);
          const size_t at = next == starts.end() ? size : *next;
          const auto zeros = junk(length, true);
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), zeros.begin(), zeros.end());
          break;
        }
        case kInsertRandom:
        case kInsertZeros: {
          const auto j = junk(length, kind == kInsertZeros);
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(place), j.begin(), j.end());
          break;
        }
        case kOverwriteRandom:
        case kOverwriteZeros: {
          // At most half of what follows: some of the song is left.
          const size_t n = std::min(length, (size - place) / 2);
          const auto j = junk(n, kind == kOverwriteZeros);
          std::copy(j.begin(), j.end(), bytes.begin() + static_cast<std::ptrdiff_t>(place));
          // Bytes written inside one frame, its header and the others left
          // whole, are decoded as that frame's own data says: no check of
          // the file tells them from sound (random bytes, or zeros, which
          // an encoder's frames hold too).
          const std::vector<size_t> starts = FrameStarts(clean);
          const auto hit = std::lower_bound(starts.begin(), starts.end(), place > 3 ? place - 3 : 0);
          insideFrame = hit == starts.end() || *hit >= place + n;
          break;
        }
        case kKinds: break;
      }
      const std::string path = dir.File("case" + std::to_string(total) + ".mp3");
      Save(path, bytes);
      SCOPED_TRACE(testing::Message() << name << " case " << c << ": " << kindNames[kind] << " at " << place
                                      << ", " << length << " bytes (" << path << ")");
      const Played p = PlayFile(path);
      if (p.rate <= 0) continue;  // reported by PlayFile
      // Tempo detection's decoder (mono, half the rate) reads it to its end
      // as well, without a word on stderr.
      if (auto analysis = engine::OpenAnalysisDecoder(path)) {
        EXPECT_EQ(analysis->channels(), 1);
        std::vector<float> block(4096 * 2);
        while (analysis->Read(block.data(), 4096) > 0) {
        }
      }
      // The length shown after the scan is the length that plays.
      EXPECT_EQ(p.scannedBytes, static_cast<int64_t>(p.samples.size()) * 2);
      // Never louder than the clean song (1 dB for the joins the damage
      // leaves between stretches of the song); bytes written inside one
      // frame never louder than libmpg123 plays them.
      const double loudness = Loudest(p.samples) / cleanLoudest;
      if (insideFrame) {
        EXPECT_LE(Loudest(p.samples), Loudest(Mpg123Samples(path)) * 1.12) << "louder than libmpg123 plays it";
        worstInside = std::max(worstInside, loudness);
      } else {
        EXPECT_LE(loudness, 1.12);
        if (loudness > worstLoudness) {
          worstLoudness = loudness;
          worstCase = total;
        }
      }
      if (tight) {
        const int64_t frames = Mpg123Frames(againstClean ? Damaged(name) : path);
        const double difference = std::fabs(p.seconds() - static_cast<double>(frames) / p.rate);
        EXPECT_LE(difference, 0.03);
        worstTight = std::max(worstTight, difference);
        continue;
      }
      // The timeline: junk adds no time (where damage hit the Info frame
      // at the start, the encoder's delay and padding it gives, and the
      // frame itself when it is no longer told from sound, may play as
      // silence, 0.06 s at most, as they do in a player without it), and
      // the frames that damage breaks keep theirs, so that no more of the
      // song is lost than FFmpeg loses of it (to 0.03 s) ...
      const double cleanSeconds = reference.seconds();
      const int64_t frames = FfmpegFrames(path);
      const std::vector<size_t> starts = FrameStarts(clean);
      const bool infoFrame = starts.size() > 1 && place < starts[1];
      EXPECT_LE(p.seconds(), cleanSeconds + (infoFrame ? 0.06 : 0.03)) << "junk adds no time";
      if (frames < 0) {
        ++unchecked;  // FFmpeg cannot open what is left of the song
      } else {
        const double ffmpegLoss = std::max(0.0, cleanSeconds - static_cast<double>(frames) / p.rate);
        const double beyond = cleanSeconds - p.seconds() - ffmpegLoss;
        EXPECT_LE(beyond, 0.03) << "FFmpeg loses " << ffmpegLoss << " s";
        worstBeyond = std::max(worstBeyond, beyond);
      }
      // ... and where no frame was lost, the song after the damage plays
      // where it does in the clean song: its last 0.2 s are the clean
      // song's, sample for sample.
      if (where != 2 && p.samples.size() == reference.samples.size()) {
        const auto tail = static_cast<std::ptrdiff_t>(reference.samples.size()) - reference.rate * reference.channels / 5;
        EXPECT_TRUE(SameSound(p.samples.begin() + tail, p.samples.end(), reference.samples.begin() + tail))
            << "the end of the song is where the clean song has it";
        ++aligned;
      }
    }
  }
  EXPECT_EQ(messages.Stop(), "") << "the decoding library's messages stay off stderr";
  auto dB = [](double ratio) { return 20 * std::log10(std::max(ratio, 1e-9)); };
  std::printf("%d damaged songs: loudest %.2f dB against the clean song (case %d), %.2f dB where random bytes "
              "or zeros were written inside one frame (no louder than libmpg123 plays them); length off by %.3f s at most where the end was damaged; elsewhere at "
              "most %.3f s more of the song lost than FFmpeg loses (%d that FFmpeg cannot open unchecked), the "
              "end in its place in the %d that lost no frame\n",
              total, dB(worstLoudness), worstCase, dB(worstInside), worstTight, worstBeyond, unchecked, aligned);
}
