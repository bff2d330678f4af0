// Ogg Vorbis and Opus songs whose pages damage has broken. A page whose
// segment table damage has changed while its checksum was made good again
// (as a tool that rewrites pages may leave it) splits its packets wrongly,
// and the decoding library makes noise of them, often far beyond full
// scale: noise beyond what any encoder of the codec makes, or around a
// break the pages' own count shows, plays as silence of its length, no
// louder than the song, and the pages' count keeps the song's time. A page
// whose checksum fails is left out. The seeded test damages the pages of
// clean songs at random and checks each case against the clean song and
// the library's own decoding.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DamageTestUtil.h"
#include "EngineTestUtil.h"
#include "TempDir.h"
#include "engine/Decoder.h"
#include "engine/Engine.h"

using namespace enginetest;

namespace {

std::string Damaged(const std::string& name) { return DJVP_TEST_FIXTURES "/damaged/" + name; }

struct Page {
  size_t at = 0;
  size_t size = 0;
};

// The size of the page at `at` as its own segment table gives it (at most
// what the file holds).
size_t PageSize(const std::vector<unsigned char>& b, size_t at) {
  const size_t segments = b[at + 26];
  size_t size = 27 + segments;
  for (size_t i = 0; i < segments && at + 27 + i < b.size(); ++i) size += b[at + 27 + i];
  return std::min(size, b.size() - at);
}

// The pages of a clean Ogg file, one after the other.
std::vector<Page> Pages(const std::vector<unsigned char>& b) {
  std::vector<Page> pages;
  for (size_t at = 0; at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0;) {
    pages.push_back({at, PageSize(b, at)});
    at += pages.back().size;
  }
  return pages;
}

// Makes the checksum of the page at `at` right for what it holds now.
void Seal(std::vector<unsigned char>& b, size_t at) { enginetest::SealOggPage(b, at, PageSize(b, at)); }

// The largest sample the decoding library itself gives of a file, without
// the engine: libvorbisfile for Ogg Vorbis, FFmpeg for Opus; 0 when it
// cannot open the file.
double LibraryPeak(const std::string& path) {
  double peak = 0;
  auto take = [&peak](const float* p, int n) {
    for (int i = 0; i < n; ++i) peak = std::max(peak, static_cast<double>(std::fabs(p[i])));
  };
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) == 0) {
    float** pcm = nullptr;
    int section = 0;
    for (long got; (got = ov_read_float(&vf, &pcm, 4096, &section)) != 0;) {
      if (got < 0) continue;  // a hole: the library goes on after it
      for (int c = 0; c < ov_info(&vf, section)->channels; ++c) take(pcm[c], static_cast<int>(got));
    }
    ov_clear(&vf);
    return peak;
  }
  enginetest::FfmpegDecode(path, [&take](const AVFrame& frame) {
    if (frame.format == AV_SAMPLE_FMT_FLTP)
      for (int c = 0; c < frame.ch_layout.nb_channels; ++c)
        take(reinterpret_cast<const float*>(frame.extended_data[c]), frame.nb_samples);
    else if (frame.format == AV_SAMPLE_FMT_FLT)
      take(reinterpret_cast<const float*>(frame.extended_data[0]), frame.nb_samples * frame.ch_layout.nb_channels);
  });
  return peak;
}

// What the engine's decoder gives of a file read to its end, as floats
// (where a sample beyond full scale shows), and the length it then shows.
struct Decoded {
  bool opened = false;
  std::vector<float> samples;
  int channels = 1;
  int rate = 0;
  int64_t length = -1;
  double peak = 0;
  int64_t frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

Decoded Decode(const std::string& path) {
  Decoded out;
  auto d = engine::OpenDecoder(path);
  if (!d) return out;
  out.opened = true;
  out.channels = d->channels();
  out.rate = d->rate();
  std::vector<float> block(4096 * static_cast<size_t>(out.channels));
  for (int64_t n; (n = d->Read(block.data(), 4096)) > 0;)
    out.samples.insert(out.samples.end(), block.begin(), block.begin() + n * out.channels);
  for (float v : out.samples) out.peak = std::max(out.peak, static_cast<double>(std::fabs(v)));
  out.length = d->lengthFrames();
  return out;
}

}  // namespace

TEST(EngineDamagedOgg, APageWithAWrongSegmentCountPlaysNoLouderThanTheSongAndKeepsItsTime) {
  // The 10 s Vorbis song (peak 0.41 as decoded), about half a second a
  // page; in each copy one page's segment count is changed and the page's
  // checksum made good again: libvorbisfile decodes its broken packets to
  // noise of 2.7 to 300 times full scale, and loses the rest of the page.
  const std::vector<unsigned char> clean = TempDir::Read(Damaged("chord10.ogg"));
  const std::vector<Page> pages = Pages(clean);
  ASSERT_GT(pages.size(), 17u);
  const Decoded reference = Decode(Damaged("chord10.ogg"));
  ASSERT_EQ(reference.frames(), 441000);
  const double cleanLoudest = Loudest(reference.samples);
  const struct {
    size_t page;
    int change;
  } cases[] = {{5, +1}, {6, -1}, {7, -3}, {9, +1}, {9, +4}, {11, +4}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << " segments " << c.change);
    std::vector<unsigned char> bytes = clean;
    const size_t at = pages[c.page].at;
    bytes[at + 26] = static_cast<unsigned char>(bytes[at + 26] + c.change);
    Seal(bytes, at);
    const std::string path = dir.file("page" + std::to_string(c.page) + "_" + std::to_string(c.change) + ".ogg");
    TempDir::Write(path, bytes);
    EXPECT_GT(LibraryPeak(path), 2.0) << "the library's decoding goes far beyond full scale";
    const Decoded p = Decode(path);
    ASSERT_TRUE(p.opened);
    EXPECT_LE(p.peak, 1.0) << "beyond full scale";
    EXPECT_LE(Loudest(p.samples), cleanLoudest * 1.12) << "louder than the clean song";
    // The sound lost keeps its time: the song plays its 10 s, shows them,
    // and its last second is the clean song's.
    EXPECT_EQ(p.frames(), reference.frames());
    EXPECT_EQ(p.length, p.frames());
    const size_t tail = reference.samples.size() - 44100 * 2;
    if (p.samples.size() == reference.samples.size()) {
      EXPECT_TRUE(std::equal(p.samples.begin() + static_cast<std::ptrdiff_t>(tail), p.samples.end(),
                             reference.samples.begin() + static_cast<std::ptrdiff_t>(tail),
                             [](float a, float b) { return std::fabs(a - b) < 1e-4f; }));
    }
  }
}

// Damages the pages of clean songs at random. DJVP_DAMAGE_CASES sets the
// number of cases per song (default 10; the fuzz script's long run takes
// many more).
TEST(EngineDamagedOgg, SeededDamageOfPagesNeverGoesFarBeyondFullScale) {
  // Each song with the guard's far limit for its codec: sound beyond it is
  // damage whatever the song.
  const struct {
    const char* name;
    double far;
  } songs[] = {{"chord10.ogg", 20.0}, {"chord10.opus", 40.0}};
  const char* env = std::getenv("DJVP_DAMAGE_CASES");
  const int cases = env ? std::max(1, std::atoi(env)) : 10;
  enum Kind { kSegments, kLacing, kBody, kOverwrite, kInsert, kCut, kKinds };
  const char* kindNames[] = {"segment count changed", "a lacing value changed", "body bytes changed",
                             "random bytes written over", "random bytes put in", "cut inside a page"};
  TempDir dir;
  StderrCapture messages;
  int total = 0, told = 0, refused = 0, louderUntold = 0, beyondTwice = 0;
  double worstPeak = 0, worstTold = 0;
  unsigned seed = 2000;
  for (const auto& song : songs) {
    const char* name = song.name;
    const std::vector<unsigned char> clean = TempDir::Read(Damaged(name));
    const std::vector<Page> pages = Pages(clean);
    ASSERT_GT(pages.size(), 4u) << name;
    const Decoded reference = Decode(Damaged(name));
    ASSERT_GT(reference.frames(), 0) << name;
    const double cleanLoudest = Loudest(reference.samples);
    std::mt19937 random(seed++);
    for (int c = 0; c < cases; ++c, ++total) {
      const auto kind = static_cast<Kind>(random() % kKinds);
      // A page of sound (the first two hold the headers), and a place in it.
      const Page page = pages[2 + random() % (pages.size() - 2)];
      const size_t place = page.at + random() % page.size;
      const size_t length = 1 + random() % 2048;
      std::vector<unsigned char> bytes = clean;
      const size_t segments = bytes[page.at + 26];
      switch (kind) {
        case kSegments: {
          const int change = static_cast<int>(random() % 8) - 4;
          bytes[page.at + 26] = static_cast<unsigned char>(std::clamp<int>(static_cast<int>(segments) + (change >= 0 ? change + 1 : change), 1, 255));
          Seal(bytes, page.at);
          break;
        }
        case kLacing: {
          const size_t which = random() % segments;
          bytes[page.at + 27 + which] = static_cast<unsigned char>(random());
          Seal(bytes, page.at);
          break;
        }
        case kBody: {
          const size_t body = page.at + 27 + segments;
          const size_t from = body + random() % (page.at + page.size - body);
          const size_t n = std::min<size_t>(1 + random() % 64, page.at + page.size - from);
          for (size_t i = 0; i < n; ++i) bytes[from + i] = static_cast<unsigned char>(random());
          Seal(bytes, page.at);
          break;
        }
        case kOverwrite:
          for (size_t i = place; i < std::min(bytes.size(), place + length); ++i)
            bytes[i] = static_cast<unsigned char>(random());
          break;
        case kInsert: {
          std::vector<unsigned char> junk(length);
          for (auto& b : junk) b = static_cast<unsigned char>(random());
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(place), junk.begin(), junk.end());
          break;
        }
        case kCut: bytes.resize(place); break;
        case kKinds: break;
      }
      const std::string path = dir.file("case" + std::to_string(total) + std::string(name).substr(7));
      TempDir::Write(path, bytes);
      SCOPED_TRACE(testing::Message() << name << " case " << c << ": " << kindNames[kind] << " in the page at "
                                      << page.at << " (" << path << ")");
      const Decoded p = Decode(path);
      if (!p.opened) {
        ++refused;  // the damage took what the song needs to open
        continue;
      }
      // Never beyond the codec's far limit: below it, decoded noise is not
      // told from the overshoot of an honest loud master (up to four times
      // full scale, more for Opus at low bit rates), and plays as decoded
      // unless a break is found near it ...
      EXPECT_LE(p.peak, song.far);
      worstPeak = std::max(worstPeak, p.peak);
      if (p.peak > 2.0) ++beyondTwice;
      // ... never louder than the clean song (2 dB for the joins the damage
      // leaves: the sound before a lost page overlapping the sound after
      // it) where the damage can be told: by the page's checksum, or by
      // sound beyond the far limit in the library's own decoding ...
      const double loudness = Loudest(p.samples) / cleanLoudest;
      const bool sealed = kind == kSegments || kind == kLacing || kind == kBody;
      if (!sealed || LibraryPeak(path) > song.far) {
        EXPECT_LE(loudness, 1.25);
        worstTold = std::max(worstTold, loudness);
        ++told;
      } else if (loudness > 1.12) {
        ++louderUntold;
      }
      // ... and the length shown at the end is what played.
      EXPECT_EQ(p.length, p.frames());
    }
  }
  EXPECT_EQ(messages.Stop(), "") << "the decoding libraries' messages stay off stderr";
  auto dB = [](double ratio) { return 20 * std::log10(std::max(ratio, 1e-9)); };
  std::printf("%d songs with damaged pages (%d not opened): peak %.2f at most (%d beyond twice full scale); %.2f dB "
              "at most against the clean song in the %d where the damage can be told; %d of the others louder\n",
              total, refused, worstPeak, beyondTwice, dB(worstTold), told, louderUntold);
}
