// Songs whose tags hold a large cover picture (an Ogg Vorbis or Opus
// comment, an MP4 cover atom, a WAV file's ID3 chunk, an MP3's ID3 tag, a
// FLAC picture block; up to 20 MB) play exactly as the same songs with a
// tiny one: the engine leaves the picture unread (the time that saves is
// measured by the engine benchmark), and nothing else with it. The tagged
// copies are made here from small fixtures, each checked to show its
// picture to the decoding library itself. And a WMA whose header the tags
// have made large plays to its end.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "EngineTestUtil.h"
#include "RunCommand.h"
#include "TempDir.h"
#include "engine/Decoder.h"
#include "engine/Engine.h"

using namespace enginetest;

namespace {

using Bytes = std::vector<unsigned char>;

// The covers' sizes: a tag the engine walks past, and one it probes past
// (beyond a quarter of a megabyte of comments).
size_t gCover = 0;

std::string FixturePath(const std::string& folderAndName) { return DJVP_TEST_FIXTURES "/" + folderAndName; }

void PutBe32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void PutLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
uint32_t Be32(const unsigned char* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t Le32(const unsigned char* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }

// A JPEG's first bytes, then noise, as a cover's data.
Bytes CoverData() {
  Bytes data = {0xFF, 0xD8, 0xFF, 0xE0};
  data.resize(std::max<size_t>(gCover, data.size()));
  uint32_t x = 12345;
  unsigned char* p = data.data();
  for (size_t i = 4; i < data.size(); ++i) {
    x = x * 1103515245u + 12345u;
    p[i] = static_cast<unsigned char>(x >> 16);
  }
  return data;
}

std::string Base64(const Bytes& in) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const uint32_t v = uint32_t{in[i]} << 16 | (i + 1 < in.size() ? uint32_t{in[i + 1]} << 8 : 0) |
                       (i + 2 < in.size() ? in[i + 2] : 0);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < in.size() ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// ---- Ogg

// The Ogg file with its comment header (the second packet) replaced by one
// that holds a cover as a METADATA_BLOCK_PICTURE comment, as taggers write
// it: the header packets laced anew into pages, the pages of sound after
// them renumbered.
Bytes WithOggCover(const Bytes& ogg, bool vorbis) {
  struct Page {
    size_t at, size, segments;
  };
  std::vector<Page> pages;
  for (size_t at = 0; at + 27 <= ogg.size();) {
    const size_t segments = ogg[at + 26];
    size_t size = 27 + segments;
    for (size_t i = 0; i < segments; ++i) size += ogg[at + 27 + i];
    pages.push_back({at, size, segments});
    at += size;
  }
  // The header packets: the identification (alone on the first page), the
  // comments and, for Vorbis, the setup.
  const size_t headers = vorbis ? 3 : 2;
  std::vector<Bytes> packets(2);  // the identification (kept where it is) and the packet being read
  size_t page = 1;
  for (; page < pages.size() && packets.size() <= headers; ++page) {
    size_t body = pages[page].at + 27 + pages[page].segments;
    for (size_t s = 0; s < pages[page].segments; ++s) {
      const unsigned char lace = ogg[pages[page].at + 27 + s];
      packets.back().insert(packets.back().end(), ogg.begin() + static_cast<std::ptrdiff_t>(body),
                            ogg.begin() + static_cast<std::ptrdiff_t>(body + lace));
      body += lace;
      if (lace < 255) packets.emplace_back();
    }
  }
  packets.pop_back();  // the empty one begun after the last
  Bytes picture;  // a FLAC picture block: front cover, JPEG
  PutBe32(picture, 3);
  PutBe32(picture, 10);
  picture.insert(picture.end(), {'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g'});
  for (int i = 0; i < 5; ++i) PutBe32(picture, 0);  // description, width, height, depth, colours
  const Bytes data = CoverData();
  PutBe32(picture, static_cast<uint32_t>(data.size()));
  picture.insert(picture.end(), data.begin(), data.end());
  const std::string comment = "METADATA_BLOCK_PICTURE=" + Base64(picture);
  Bytes tags;
  const std::string magic = vorbis ? std::string("\x03vorbis") : std::string("OpusTags");
  tags.insert(tags.end(), magic.begin(), magic.end());
  PutLe32(tags, 4);
  tags.insert(tags.end(), {'t', 'e', 's', 't'});
  PutLe32(tags, 1);
  PutLe32(tags, static_cast<uint32_t>(comment.size()));
  tags.insert(tags.end(), comment.begin(), comment.end());
  if (vorbis) tags.push_back(1);
  packets[1] = tags;

  Bytes out(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(pages[0].size));
  const uint32_t serial = Le32(&ogg[14]);
  uint32_t sequence = 1;
  Bytes lacing, body;
  bool continued = false, ends = false;  // of the page being filled
  auto flush = [&] {
    const size_t at = out.size();
    const unsigned char head[27] = {'O', 'g', 'g', 'S', 0, static_cast<unsigned char>(continued ? 1 : 0)};
    out.insert(out.end(), head, head + 27);
    const uint64_t granule = ends ? 0 : ~uint64_t{0};
    for (int i = 0; i < 8; ++i) out[at + 6 + static_cast<size_t>(i)] = static_cast<unsigned char>(granule >> (8 * i));
    for (int i = 0; i < 4; ++i) out[at + 14 + static_cast<size_t>(i)] = static_cast<unsigned char>(serial >> (8 * i));
    for (int i = 0; i < 4; ++i) out[at + 18 + static_cast<size_t>(i)] = static_cast<unsigned char>(sequence >> (8 * i));
    out[at + 26] = static_cast<unsigned char>(lacing.size());
    out.insert(out.end(), lacing.begin(), lacing.end());
    out.insert(out.end(), body.begin(), body.end());
    enginetest::SealOggPage(out, at, out.size() - at);
    ++sequence;
    lacing.clear();
    body.clear();
    ends = false;
  };
  for (size_t p = 1; p < packets.size(); ++p) {
    for (size_t from = 0;;) {
      if (lacing.size() == 255) {
        flush();
        continued = from > 0;
      }
      const size_t lace = std::min<size_t>(255, packets[p].size() - from);
      lacing.push_back(static_cast<unsigned char>(lace));
      body.insert(body.end(), packets[p].begin() + static_cast<std::ptrdiff_t>(from),
                  packets[p].begin() + static_cast<std::ptrdiff_t>(from + lace));
      from += lace;
      if (lace < 255) {
        ends = true;
        break;
      }
    }
  }
  flush();  // the headers end a page of their own
  for (; page < pages.size(); ++page) {
    const size_t at = out.size();
    out.insert(out.end(), ogg.begin() + static_cast<std::ptrdiff_t>(pages[page].at),
               ogg.begin() + static_cast<std::ptrdiff_t>(pages[page].at + pages[page].size));
    for (int i = 0; i < 4; ++i) out[at + 18 + static_cast<size_t>(i)] = static_cast<unsigned char>(sequence >> (8 * i));
    ++sequence;
    enginetest::SealOggPage(out, at, pages[page].size);
  }
  return out;
}

// ---- MP4: a cover atom in the movie header, which ends the file

Bytes Atom(const char* type, const Bytes& body) {
  Bytes b;
  PutBe32(b, static_cast<uint32_t>(8 + body.size()));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes WithMp4Cover(Bytes mp4) {
  size_t at = 0, moov = 0;
  while (at + 8 <= mp4.size()) {
    if (std::memcmp(&mp4[at + 4], "moov", 4) == 0) moov = at;
    at += Be32(&mp4[at]);
  }
  EXPECT_EQ(moov + Be32(&mp4[moov]), mp4.size()) << "the movie header ends the file";
  // The user data the encoder wrote (without a cover) goes: one takes its
  // place.
  for (size_t child = moov + 8; child + 8 <= mp4.size(); child += Be32(&mp4[child])) {
    if (std::memcmp(&mp4[child + 4], "udta", 4) == 0 && child + Be32(&mp4[child]) == mp4.size()) {
      const uint32_t shorter = Be32(&mp4[moov]) - Be32(&mp4[child]);
      for (int i = 0; i < 4; ++i) mp4[moov + static_cast<size_t>(i)] = static_cast<unsigned char>(shorter >> (8 * (3 - i)));
      mp4.resize(child);
      break;
    }
  }
  Bytes data = {0, 0, 0, 13, 0, 0, 0, 0};  // JPEG
  const Bytes cover = CoverData();
  data.insert(data.end(), cover.begin(), cover.end());
  Bytes handler(8, 0);  // version, flags, pre-defined
  handler.insert(handler.end(), {'m', 'd', 'i', 'r', 'a', 'p', 'p', 'l'});
  handler.resize(handler.size() + 9, 0);
  Bytes meta(4, 0);  // version and flags
  // The encoder's delay as iTunes keeps it, beside the cover: 2112 samples.
  Bytes mean(4, 0), name(4, 0), text = {0, 0, 0, 1, 0, 0, 0, 0};
  const std::string apple = "com.apple.iTunes", key = "iTunSMPB",
                    delay = " 00000000 00000840 00000000 0000000000002000 00000000 00000000";
  mean.insert(mean.end(), apple.begin(), apple.end());
  name.insert(name.end(), key.begin(), key.end());
  text.insert(text.end(), delay.begin(), delay.end());
  Bytes items = Atom("----", [&] {
    Bytes b = Atom("mean", mean);
    const Bytes n = Atom("name", name), d = Atom("data", text);
    b.insert(b.end(), n.begin(), n.end());
    b.insert(b.end(), d.begin(), d.end());
    return b;
  }());
  const Bytes covr = Atom("covr", Atom("data", data));
  items.insert(items.end(), covr.begin(), covr.end());
  const Bytes hdlr = Atom("hdlr", handler), ilst = Atom("ilst", items);
  meta.insert(meta.end(), hdlr.begin(), hdlr.end());
  meta.insert(meta.end(), ilst.begin(), ilst.end());
  const Bytes udta = Atom("udta", Atom("meta", meta));
  mp4.insert(mp4.end(), udta.begin(), udta.end());
  const uint32_t size = Be32(&mp4[moov]) + static_cast<uint32_t>(udta.size());
  for (int i = 0; i < 4; ++i) mp4[moov + static_cast<size_t>(i)] = static_cast<unsigned char>(size >> (8 * (3 - i)));
  return mp4;
}

// ---- ID3v2.3 with the cover in an APIC frame (MP3, WAV)

Bytes Id3Cover() {
  Bytes frame = {0};  // text encoding
  const std::string mime = "image/jpeg";
  frame.insert(frame.end(), mime.begin(), mime.end());
  frame.insert(frame.end(), {0, 3, 0});  // mime's end, front cover, empty description
  const Bytes cover = CoverData();
  frame.insert(frame.end(), cover.begin(), cover.end());
  Bytes tag = {'I', 'D', '3', 3, 0, 0};
  const auto body = static_cast<uint32_t>(10 + frame.size());
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<unsigned char>(body >> shift & 0x7F));
  tag.insert(tag.end(), {'A', 'P', 'I', 'C'});
  PutBe32(tag, static_cast<uint32_t>(frame.size()));
  tag.insert(tag.end(), {0, 0});
  tag.insert(tag.end(), frame.begin(), frame.end());
  return tag;
}

// The tag in front of the song (an MP3's; some taggers put one before a
// FLAC stream too).
Bytes WithId3InFront(const Bytes& song) {
  Bytes out = Id3Cover();
  out.insert(out.end(), song.begin(), song.end());
  return out;
}

// ---- FLAC: a PICTURE block after the stream information

Bytes WithFlacPicture(const Bytes& flac) {
  EXPECT_EQ(std::memcmp(flac.data(), "fLaC", 4), 0);
  Bytes body;
  PutBe32(body, 3);  // front cover
  const std::string mime = "image/jpeg";
  PutBe32(body, static_cast<uint32_t>(mime.size()));
  body.insert(body.end(), mime.begin(), mime.end());
  for (uint32_t v : {0u, 300u, 300u, 24u, 0u}) PutBe32(body, v);  // description, size, depth, colours
  const Bytes cover = CoverData();
  PutBe32(body, static_cast<uint32_t>(cover.size()));
  body.insert(body.end(), cover.begin(), cover.end());
  // Behind the stream information, which is never the last block here.
  const size_t at = 4 + 4 + 34;
  EXPECT_EQ(flac[4] & 0x80, 0) << "more blocks follow the stream information";
  Bytes out(flac.begin(), flac.begin() + static_cast<std::ptrdiff_t>(at));
  out.push_back(6);
  for (int shift : {16, 8, 0}) out.push_back(static_cast<unsigned char>(body.size() >> shift));
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), flac.begin() + static_cast<std::ptrdiff_t>(at), flac.end());
  return out;
}

// ---- WAV: an ID3 chunk before the sound

Bytes WithWavId3(const Bytes& wav) {
  Bytes tag = Id3Cover();
  if (tag.size() % 2) tag.push_back(0);
  Bytes chunk = {'i', 'd', '3', ' '};
  PutLe32(chunk, static_cast<uint32_t>(tag.size()));
  chunk.insert(chunk.end(), tag.begin(), tag.end());
  // Before the "data" chunk, the RIFF size made good.
  size_t at = 12;
  while (at + 8 <= wav.size() && std::memcmp(&wav[at], "data", 4) != 0) at += 8 + Le32(&wav[at + 4]);
  Bytes out(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), wav.begin() + static_cast<std::ptrdiff_t>(at), wav.end());
  const auto riff = static_cast<uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(riff >> (8 * i));
  return out;
}

// The size of the cover the decoding library itself finds in a file:
// libvorbisfile's comment for Ogg Vorbis, FFmpeg's attached picture for the
// others; 0 when it finds none.
size_t LibraryCover(const std::string& path, bool vorbis) {
  if (vorbis) {
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) return 0;
    size_t longest = 0;
    const vorbis_comment* vc = ov_comment(&vf, 0);
    for (int i = 0; vc && i < vc->comments; ++i) longest = std::max(longest, static_cast<size_t>(vc->comment_lengths[i]));
    ov_clear(&vf);
    return longest;
  }
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 0;
  size_t size = 0;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)
      size = static_cast<size_t>(format->streams[i]->attached_pic.size);
  avformat_close_input(&format);
  return size;
}

// The song decoded from frame `from` (a seek there first) to its end.
std::vector<float> DecodeAll(const std::string& path, int64_t from = 0) {
  std::vector<float> all;
  auto d = engine::OpenDecoder(path);
  EXPECT_TRUE(d) << path;
  if (!d) return all;
  if (from > 0) {
    EXPECT_TRUE(d->Seek(from));
  }
  std::vector<float> block(4096 * 2);
  for (int64_t n; (n = d->Read(block.data(), 4096)) > 0;)
    all.insert(all.end(), block.begin(), block.begin() + n * d->channels());
  return all;
}

}  // namespace

TEST(EngineLargeTags, ASongWithALargeCoverPlaysExactlyAsWithout) {
  const struct {
    const char* fixture;
    const char* name;
    Bytes (*tag)(const Bytes&);
    bool vorbis;
  } cases[] = {
      {"audio/sine44s.ogg", "vorbis.ogg", [](const Bytes& b) { return WithOggCover(b, true); }, true},
      {"damaged/chord10.opus", "opus.opus", [](const Bytes& b) { return WithOggCover(b, false); }, false},
      {"mp4/ffmpeg.m4a", "aac.m4a", [](const Bytes& b) { return WithMp4Cover(b); }, false},
      {"unusual/fmt_s16.wav", "id3.wav", [](const Bytes& b) { return WithWavId3(b); }, false},
      {"audio/sine44s.mp3", "id3.mp3", [](const Bytes& b) { return WithId3InFront(b); }, false},
      {"audio/lr44s.flac", "picture.flac", [](const Bytes& b) { return WithFlacPicture(b); }, false},
      {"audio/lr44s.flac", "id3.flac", [](const Bytes& b) { return WithId3InFront(b); }, false},
  };
  TempDir dir;
  // The largest, 20 MB, for the formats whose decoding library reads the
  // song at once otherwise; in a FLAC picture block as much as the block
  // holds (16 MB).
  constexpr size_t kHuge = size_t{20} << 20, kFlacBlock = (size_t{1} << 24) - 1024;
  for (const size_t size : {size_t{100} << 10, size_t{1} << 20, kHuge}) {
    for (const auto& c : cases) {
      const std::string name = c.name;
      if (size == kHuge && name != "id3.mp3" && name != "picture.flac" && name != "id3.flac") continue;
      const size_t cover = name == "picture.flac" ? std::min(size, kFlacBlock) : size;
      SCOPED_TRACE(testing::Message() << c.name << ", a cover of " << cover << " bytes");
      const Bytes fixture = TempDir::Read(FixturePath(c.fixture));
      // The same tags with a picture of a few bytes, and with the large one.
      gCover = 0;
      const std::string small = dir.file(std::string("small_") + c.name);
      TempDir::Write(small, c.tag(fixture));
      gCover = cover;
      const std::string path = dir.file(c.name);
      TempDir::Write(path, c.tag(fixture));
      // (FFmpeg shows no picture of a tag before a FLAC stream.)
      if (name != "id3.flac") {
        EXPECT_GE(LibraryCover(path, c.vorbis), cover) << "the library finds the cover";
      }
      const std::vector<float> plain = DecodeAll(small);
      ASSERT_FALSE(plain.empty());
      EXPECT_EQ(DecodeAll(path), plain);
      // A seek lands where it does without the cover.
      const auto at = static_cast<int64_t>(plain.size() / 4);
      EXPECT_EQ(DecodeAll(path, at), DecodeAll(small, at)) << "from frame " << at;
    }
  }
  // What the large cover does not hide: the encoder's delay in the same
  // list of items, which leaves out more of the start than the fixture's
  // own edit list does (2112 samples against 1024).
  gCover = size_t{1} << 20;
  const std::string m4a = dir.file("delay.m4a");
  TempDir::Write(m4a, WithMp4Cover(TempDir::Read(FixturePath("mp4/ffmpeg.m4a"))));
  EXPECT_EQ(DecodeAll(m4a).size() + 2112 - 1024, DecodeAll(FixturePath("mp4/ffmpeg.m4a")).size());
}

namespace {

// What a deck plays of `path` to its end (the engine's scan of the song
// done before it starts), and the length it shows before and after.
struct DeckPlay {
  std::vector<float> samples;
  int64_t lengthAtOpen = -1;
  int64_t lengthAtStart = -1;
  int64_t lengthAtEnd = -1;
};

DeckPlay PlayOnDeck(const std::string& path) {
  DeckPlay p;
  engine::SetManualClock(true);
  engine::DeviceSelect(0);
  const engine::Handle dec = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode);
  const engine::Handle h = dec ? engine::CreateTempoStream(dec, engine::kFreeSource) : 0;
  EXPECT_NE(h, 0u) << path;
  if (!h) return p;
  p.lengthAtOpen = engine::Length(h);
  engine::WaitForBackgroundWork();
  p.lengthAtStart = engine::Length(h);
  engine::Play(h, false);
  for (size_t frames = 0; engine::IsActive(h) == engine::kPlaying && frames < 44100 * 30; frames += 1024) {
    const std::vector<float> block = Render(1024);
    p.samples.insert(p.samples.end(), block.begin(), block.end());
  }
  p.lengthAtEnd = engine::Length(h);
  engine::FreeStream(h);
  return p;
}

}  // namespace

// A WMA file's header grows with its tags; past about 16 KB FFmpeg no
// longer takes the song's length from it but guesses it from the bit rate,
// and the engine counts the packets instead. Their durations are in whole
// milliseconds: the song plays to its last packet all the same, and the
// length shown is the one shown without the tags, from the open on.
TEST(EngineLargeTags, AWmaWithALargeHeaderPlaysToItsLastPacket) {
  TempDir dir;
  // Twenty seconds: the durations' rounding adds up to more than the
  // decoder's delay only past some five seconds.
  const std::string plain = dir.file("plain.wma");
  int made = -1;
  RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=20 -ac 2 -c:a wmav2 -b:a 128k '" +
                 plain + "' 2>&1",
             &made);
  ASSERT_EQ(made, 0) << "ffmpeg missing";
  const std::string tagger = dir.file("tag.py");
  TempDir::Write(tagger, std::string(R"(import sys
from mutagen.asf import ASF, ASFByteArrayAttribute
f = ASF(sys.argv[1])
if sys.argv[2] == "cover":
    data = b"\xff\xd8\xff\xe0" + bytes(300000)
    head = bytes([3]) + len(data).to_bytes(4, "little") + "image/jpeg\0".encode("utf-16-le") + "\0".encode("utf-16-le")
    f["WM/Picture"] = [ASFByteArrayAttribute(head + data)]
else:
    f["Description"] = ["x" * int(sys.argv[2])]
f.save()
)"));
  const DeckPlay reference = PlayOnDeck(plain);
  ASSERT_GT(reference.samples.size(), 44100u * 2 * 19);
  for (const char* header : {"8000", "30000", "cover"}) {
    SCOPED_TRACE(testing::Message() << "the header with " << header);
    const std::string path = dir.file(std::string("tagged_") + header + ".wma");
    TempDir::Write(path, TempDir::Read(plain));
    int status = -1;
    const std::string out = RunCommand("/usr/bin/python3 '" + tagger + "' '" + path + "' " + header + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_GT(TempDir::Read(path).size(), TempDir::Read(plain).size() + 16000);
    const DeckPlay p = PlayOnDeck(path);
    EXPECT_EQ(p.samples.size(), reference.samples.size()) << "the sound to the last packet";
    EXPECT_TRUE(p.samples == reference.samples);
    EXPECT_EQ(p.lengthAtEnd, reference.lengthAtEnd);
    EXPECT_EQ(p.lengthAtOpen, reference.lengthAtOpen) << "the header's length";
    EXPECT_GE(p.lengthAtStart, reference.lengthAtEnd) << "the length shown before the end is not short";
  }
}
