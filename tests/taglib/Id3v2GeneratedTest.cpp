// ID3v2 tags generated from the format's grammar against mutagen. Seeded
// random tags of versions 2.2, 2.3 and 2.4: text frames of one to three
// values, user texts, comments, pictures, URL and user URL frames, in every
// encoding the version allows, each frame with a random set of the flags a
// frame may carry (compression, encryption, grouping, data length
// indicator, unsynchronisation of the frame or of the whole tag, status
// flags), from no frame to thousands. For each tag:
//   - what we read equals what was generated, and what mutagen reads of
//     the frames it reads (not the encrypted ones, nor the grouped ones,
//     whose group byte it does not take);
//   - a save of one field (the title through the tag, the title through
//     the generic save, or a new user text) leaves every other frame as
//     mutagen and we read it (pictures by checksum), writes the frames it
//     does not read (compressed, grouped, encrypted) back byte for byte,
//     and keeps the audio.
// The test command runs DJVP_ID3V2_CASES tags (default 60; 1500 with
// FUZZ_LONG set) from seed DJVP_ID3V2_SEED (default 1). A failing tag is
// printed frame by frame, with its seed and number.
#include "ID3V2Tag.h"
#include "Id3v2Build.h"
#include "Id3v2TestSupport.h"
#include "SonavexCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

using namespace sonavex;
using namespace id3test;
using id3build::Frame;

namespace {

using Rng = std::mt19937;
int Pick(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool Chance(Rng& rng, double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Characters a text may hold in an encoding: Latin-1 ones (without the
// C1 controls, which the code page reads otherwise) for encoding 0, any
// for the others, astral ones among them.
std::u16string RandomText(Rng& rng, int encoding, int maxLength) {
  static const std::u16string kAscii = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-_()&'!?";
  static const std::u16string kLatin = u"\u00e9\u00fc\u00df\u00f8\u00c5\u00a9\u00bd\u00ff\u00e7";
  static const std::u16string kWide = u"\u03b1\u0416\u4e2d\u6587\u05d0\u0627\u2603\u266b\u00e9";
  std::u16string s;
  const int n = Pick(rng, 1, maxLength);
  while (static_cast<int>(s.size()) < n) {
    const int kind = Pick(rng, 0, 9);
    if (kind < 6) s += kAscii[static_cast<size_t>(Pick(rng, 0, static_cast<int>(kAscii.size()) - 1))];
    else if (kind < 8 || encoding == 0) s += kLatin[static_cast<size_t>(Pick(rng, 0, static_cast<int>(kLatin.size()) - 1))];
    else if (kind == 8) s += kWide[static_cast<size_t>(Pick(rng, 0, static_cast<int>(kWide.size()) - 1))];
    else s += u"\U0001F3B5";  // astral: a surrogate pair in UTF-16
  }
  return s;
}

std::string Utf8(const std::u16string& s) { return ToUtf8(s); }

// One generated frame: its bytes' recipe and what a reader must find.
struct GenFrame {
  Frame frame;
  std::string line;  // the reader's line of the frame (mutagen's form)
  std::string name;  // the version-2.3/2.4 id mutagen gives it
  bool readable = true;  // we read its content
  bool mutagenReads = true;
  bool Packed() const { return frame.compress || frame.encrypt || frame.group; }
};

struct GenTag {
  int version = 3;
  uint8_t headerFlags = 0;
  std::vector<GenFrame> frames;
  int saveKind = 0;  // 0 title by the tag, 1 title by the generic save, 2 a new user text
  std::string Bytes() const {
    std::string b;
    for (const auto& f : frames) b += id3build::FrameBytes(version, f.frame);
    return id3build::Tag(version, b, 24, headerFlags);
  }
  std::string Describe() const {
    std::ostringstream o;
    o << "version 2." << version << (headerFlags & 0x80 ? ", tag unsynchronised" : "") << ", " << frames.size()
      << " frames, save " << saveKind << "\n";
    size_t shown = 0;
    for (const auto& f : frames) {
      if (++shown > 40) {
        o << "  ...\n";
        break;
      }
      o << "  " << f.frame.id << (f.frame.compress ? " compressed" : "") << (f.frame.encrypt ? " encrypted" : "")
        << (f.frame.group ? " grouped" : "") << (f.frame.lengthIndicator ? " length" : "")
        << (f.frame.unsync ? " unsync" : "") << " status " << (f.frame.status >> 8) << ": " << f.line << "\n";
    }
    return o.str();
  }
};

// The ids a version gives the fields: version 2.2's and the version-2.3 name.
struct Ids {
  const char* v34;
  const char* v2;
};
const Ids kTextIds[] = {{"TIT2", "TT2"}, {"TPE1", "TP1"}, {"TALB", "TAL"}, {"TCON", "TCO"}, {"TCOM", "TCM"},
                        {"TPE2", "TP2"}, {"TRCK", "TRK"}, {"TPOS", "TPA"}, {"TKEY", "TKE"}, {"TPUB", "TPB"},
                        {"TCOP", "TCR"}, {"TENC", "TEN"}, {"TSSE", "TSS"}, {"TIT1", "TT1"}, {"TIT3", "TT3"},
                        {"TEXT", "TXT"}, {"TLAN", "TLA"}, {"TMED", "TMT"}, {"TOAL", "TOT"}, {"TOPE", "TOA"}};
const Ids kUrlIds[] = {{"WOAR", "WAR"}, {"WCOM", "WCM"}, {"WPUB", "WPB"}, {"WOAF", "WAF"}};

std::string Join(const std::vector<std::u16string>& values, int encoding, bool bigMark) {
  std::string s;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s += id3build::Terminator(encoding);
    s += id3build::Encode(values[i], encoding, bigMark);
  }
  return s;
}
std::string Slashed(const std::vector<std::u16string>& values) {
  std::string s;
  for (size_t i = 0; i < values.size(); ++i) s += (i ? "/" : "") + Utf8(values[i]);
  return s;
}

GenTag Generate(Rng& rng) {
  GenTag t;
  t.version = Pick(rng, 2, 4);
  if (Chance(rng, 0.15)) t.headerFlags = 0x80;
  t.saveKind = Pick(rng, 0, 2);
  const bool v2 = t.version == 2;
  auto encoding = [&] { return t.version == 4 ? Pick(rng, 0, 3) : Pick(rng, 0, 1); };
  auto values = [&](int enc, int most) {
    std::vector<std::u16string> v;
    const int n = Pick(rng, 1, most);
    for (int i = 0; i < n; ++i) v.push_back(RandomText(rng, enc, 24));
    return v;
  };
  std::vector<GenFrame> frames;
  auto add = [&](const std::string& id, const std::string& name, std::string content, std::string line) {
    GenFrame g;
    g.frame.id = id;
    g.frame.content = std::move(content);
    // A group byte that is neither an encoding nor the start of a zlib
    // stream: mutagen, which does not take it, then skips the frame.
    g.frame.groupId = static_cast<uint8_t>(0x90 | Pick(rng, 0, 7));
    g.line = std::move(line);
    g.name = name;
    frames.push_back(std::move(g));
  };
  // The frames of the tag, each id or description once (mutagen keeps one
  // frame of each).
  std::vector<int> textOrder(std::size(kTextIds));
  for (size_t i = 0; i < textOrder.size(); ++i) textOrder[i] = static_cast<int>(i);
  std::shuffle(textOrder.begin(), textOrder.end(), rng);
  const int texts = Pick(rng, 0, 8);
  for (int k = 0; k < texts; ++k) {
    const Ids& ids = kTextIds[textOrder[static_cast<size_t>(k)]];
    const int enc = encoding();
    const bool bigMark = Chance(rng, 0.3);
    const auto v = values(enc, 3);
    add(v2 ? ids.v2 : ids.v34, ids.v34, std::string(1, char(enc)) + Join(v, enc, bigMark),
        std::string(ids.v34) + "|" + Slashed(v));
  }
  if (Chance(rng, 0.4)) {  // the year, in the version's own frame
    const char* id = v2 ? "TYE" : t.version == 3 ? "TYER" : "TDRC";
    std::vector<std::u16string> years;
    for (int i = Pick(rng, 1, 2); i > 0; --i) years.push_back(FromUtf8(std::to_string(Pick(rng, 1950, 2030))));
    add(id, t.version == 4 ? "TDRC" : "TYER", std::string(1, '\0') + Join(years, 0, false),
        std::string(t.version == 4 ? "TDRC" : "TYER") + "|" + Slashed(years));
  }
  const bool many = Chance(rng, 0.04);
  const int userTexts = many ? Pick(rng, 300, 3000) : Pick(rng, 0, 4);
  for (int k = 0; k < userTexts; ++k) {
    const int enc = many ? 0 : encoding();
    const bool bigMark = Chance(rng, 0.3);
    const std::u16string desc = FromUtf8("d" + std::to_string(k) + "_") + RandomText(rng, enc, many ? 3 : 10);
    const auto v = values(enc, many ? 1 : 3);
    add(v2 ? "TXX" : "TXXX", "TXXX",
        std::string(1, char(enc)) + id3build::Encode(desc, enc, bigMark) + id3build::Terminator(enc) + Join(v, enc, bigMark),
        "TXXX|" + Utf8(desc) + "|" + Slashed(v));
  }
  for (int k = Pick(rng, 0, 3); k > 0; --k) {
    const int enc = encoding();
    const std::string lang = k == 1 ? "eng" : k == 2 ? "deu" : "XYZ";
    const std::u16string desc = Chance(rng, 0.3) ? u"" : RandomText(rng, enc, 10);
    const auto v = values(enc, 2);
    add(v2 ? "COM" : "COMM", "COMM",
        std::string(1, char(enc)) + lang + id3build::Encode(desc, enc) + id3build::Terminator(enc) + Join(v, enc, false),
        "COMM|" + lang + "|" + Utf8(desc) + "|" + Slashed(v));
  }
  if (!v2) {
    for (int k = Pick(rng, 0, 2); k > 0; --k) {
      const int enc = encoding();
      const std::u16string desc = FromUtf8("p" + std::to_string(k)) + RandomText(rng, enc, 6);
      std::string data(static_cast<size_t>(Pick(rng, 1, 3) == 1 ? Pick(rng, 9000, 20000) : Pick(rng, 10, 3000)), '\0');
      for (char& c : data) c = static_cast<char>(Pick(rng, 0, 3) == 0 ? 0xFF : Pick(rng, 0, 255));
      const int type = Pick(rng, 0, 20);
      const std::string mime = Chance(rng, 0.5) ? "image/png" : "image/jpeg";
      add("APIC", "APIC",
          std::string(1, char(enc)) + mime + std::string(1, '\0') + char(type) + id3build::Encode(desc, enc) +
              id3build::Terminator(enc) + data,
          "APIC|" + mime + "|" + std::to_string(type) + "|" + Utf8(desc) + "|" + id3build::Crc(data));
    }
  }
  for (const Ids& ids : kUrlIds) {
    if (!Chance(rng, 0.2)) continue;
    const std::string url = "http://example.org/" + std::to_string(Pick(rng, 0, 9999));
    add(v2 ? ids.v2 : ids.v34, ids.v34, url, std::string(ids.v34) + "|" + url);
  }
  if (Chance(rng, 0.3)) {
    const int enc = encoding();
    const std::u16string desc = RandomText(rng, enc, 8);
    const std::string url = "https://example.net/" + std::to_string(Pick(rng, 0, 99999));
    add(v2 ? "WXX" : "WXXX", "WXXX",
        std::string(1, char(enc)) + id3build::Encode(desc, enc) + id3build::Terminator(enc) + url,
        "WXXX|" + Utf8(desc) + "|" + url);
  }
  std::shuffle(frames.begin(), frames.end(), rng);

  // The flags of each frame.
  for (auto& g : frames) {
    Frame& f = g.frame;
    if (v2) continue;  // version 2.2 frames have none
    const bool url = g.name[0] == 'W' && g.name != "WXXX";
    f.compress = Chance(rng, 0.3);
    f.encrypt = Chance(rng, 0.06);
    // A group byte in front of a URL would read as part of it in mutagen.
    f.group = !url && Chance(rng, 0.15);
    if (t.version == 4) {
      // A data length indicator without compression behind a group byte
      // would have mutagen take its last byte for the encoding.
      f.lengthIndicator = Chance(rng, 0.3) && (!f.group || f.compress);
      f.unsync = (t.headerFlags & 0x80) || Chance(rng, 0.2);
    }
    const uint16_t statusBits[] = {0, 0, uint16_t(t.version == 3 ? 0x8000 : 0x4000), 0x2000,
                                   uint16_t(t.version == 3 ? 0x2000 : 0x1000)};
    f.status = statusBits[Pick(rng, 0, 4)];
    g.readable = !f.encrypt;
    g.mutagenReads = g.readable && !f.group;
  }
  // Version 2.4's whole-tag flag: every frame is unsynchronised on its own.
  t.frames = std::move(frames);
  return t;
}

// What we read of a tag, in the lines of mutagen's listing.
std::vector<std::string> OurListing(CID3V2Tag& tag, const TempDir& dir) {
  std::vector<std::string> lines;
  auto text = [](const std::u16string& s) {
    std::string u = Utf8(s);
    std::replace(u.begin(), u.end(), '\0', '/');
    return u;
  };
  auto packed = [](const std::string& id) {
    return static_cast<int32_t>((uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
                                (uint32_t(uint8_t(id[2])) << 8) | (id.size() > 3 ? uint32_t(uint8_t(id[3])) : 0x20u));
  };
  const bool v2 = tag.Version() == 2;
  std::vector<Ids> textIds(std::begin(kTextIds), std::end(kTextIds));
  textIds.push_back({"TYER", "TYE"});
  textIds.push_back({"TDRC", "TDRC"});  // read only in the versions that have it
  for (const Ids& ids : textIds) {
    if (v2 && std::string(ids.v34) == "TDRC") continue;
    const std::u16string v = tag.GetTextFrame(packed(v2 ? ids.v2 : ids.v34));
    if (!v.empty()) lines.push_back(std::string(ids.v34) + "|" + text(v));
  }
  for (const Ids& ids : kUrlIds) {
    const std::u16string v = tag.GetURLFrame(packed(v2 ? ids.v2 : ids.v34));
    if (!v.empty()) lines.push_back(std::string(ids.v34) + "|" + text(v));
  }
  for (int n = 1; n <= tag.GetUserTextCount(); ++n)
    lines.push_back("TXXX|" + text(tag.GetUserTextDescription(n)) + "|" + text(tag.GetUserText(n)));
  for (int n = 1; n <= tag.GetCommentCount(); ++n)
    lines.push_back("COMM|" + text(tag.GetCommentLanguage(n)) + "|" + text(tag.GetCommentDescription(n)) + "|" +
                    text(tag.GetComment(n)));
  for (int n = 1; n <= tag.GetUserURLCount(); ++n)
    lines.push_back("WXXX|" + text(tag.GetUserURLDescription(n)) + "|" + text(tag.GetUserURL(n)));
  for (int n = 1; n <= tag.GetPictureCount(); ++n) {
    const std::string out = dir.file("picture.out");
    std::string crc = "unreadable";
    if (tag.GetPicture(n, FromUtf8(out))) {
      const auto d = TempDir::Read(out);
      crc = id3build::Crc(std::string(d.begin(), d.end()));
    }
    lines.push_back("APIC|" + text(tag.GetPictureMime(n)) + "|" + std::to_string(tag.GetPictureType(n)) + "|" +
                    text(tag.GetPictureDescription(n)) + "|" + crc);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

bool ReadTag(CID3V2Tag& tag, const std::string& path) {
  TagFile f;
  return f.Open(path, TagFile::Mode::Read) && tag.Read(f);
}

// The listing after the save of a case: the title replaced, or a user text added.
std::vector<std::string> Changed(std::vector<std::string> lines, int saveKind) {
  if (saveKind == 2) {
    lines.push_back("TXXX|generated|value");
  } else {
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("TIT2|", 0) == 0; }),
                lines.end());
    lines.push_back("TIT2|Generated title");
  }
  return Sorted(lines);
}

}  // namespace

TEST(Id3v2Generated, TagsFromTheGrammarAgainstMutagen) {
  const int cases = EnvInt("DJVP_ID3V2_CASES", std::getenv("FUZZ_LONG") ? 1500 : 60);
  const int seed = EnvInt("DJVP_ID3V2_SEED", 1);
  const std::string audio = [] {
    const auto d = TempDir::Read(DJVP_TEST_FIXTURES "/mpeg/cbr128_joint.mp3");
    return std::string(d.begin(), d.end());
  }();
  // Batches of tags share one run of mutagen before and one after the saves.
  const int kBatch = 100;
  int checked = 0, failed = 0, frames = 0, packedFrames = 0, largest = 0;
  int versions[5] = {};
  for (int first = 0; first < cases; first += kBatch) {
    const int count = std::min(kBatch, cases - first);
    TempDir dir;
    std::vector<GenTag> tags;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      Rng rng(static_cast<uint32_t>(seed) * 1000003u + static_cast<uint32_t>(first + i));
      tags.push_back(Generate(rng));
      paths.push_back(dir.file("g" + std::to_string(i) + ".mp3"));
      TempDir::Write(paths.back(), tags.back().Bytes() + audio);
    }
    auto before = id3build::MutagenMany(paths);
    std::vector<bool> ok(static_cast<size_t>(count), true);
    auto fail = [&](int i, const std::string& what) {
      if (ok[static_cast<size_t>(i)]) {
        ++failed;
        ADD_FAILURE() << what << "\nseed " << seed << ", tag " << first + i << ": " << tags[static_cast<size_t>(i)].Describe();
      }
      ok[static_cast<size_t>(i)] = false;
    };
    for (int i = 0; i < count; ++i) {
      const GenTag& g = tags[static_cast<size_t>(i)];
      const std::string& path = paths[static_cast<size_t>(i)];
      ++versions[g.version];
      frames += static_cast<int>(g.frames.size());
      largest = std::max(largest, static_cast<int>(g.frames.size()));
      std::vector<std::string> ours, theirs;
      for (const auto& f : g.frames) {
        packedFrames += f.Packed() ? 1 : 0;
        if (f.readable) ours.push_back(f.line);
        if (f.mutagenReads) theirs.push_back(f.line);
      }
      ours = Sorted(ours);
      theirs = Sorted(theirs);
      // Before the save: we read what was generated, and so does mutagen
      // of the frames it reads.
      CID3V2Tag tag;
      if (!ReadTag(tag, path)) fail(i, "no tag read");
      if (OurListing(tag, dir) != ours) fail(i, "our reading differs from the tag's frames");
      if (Sorted(before[path]) != theirs) fail(i, "mutagen's reading differs from the tag's frames");
      // The save of one field.
      const auto audioBefore = AudioOf(path);
      bool saved = false;
      if (g.saveKind == 1) {
        CSonavexCtrl c;
        c.AUDIOAnalyzeFile(FromUtf8(path));
        c.SetAUDIOTitle(u"Generated title");
        saved = c.AUDIOSaveChangesToFile(FromUtf8(path));
      } else {
        const bool set = g.saveKind == 0 ? tag.SetTitle(u"Generated title")
                                         : tag.SetUserText(tag.GetUserTextCount() + 1, u"generated", u"value");
        saved = set && tag.WriteToFile(FromUtf8(path));
      }
      if (!saved) {
        fail(i, "the save failed");
        continue;
      }
      if (AudioOf(path) != audioBefore) fail(i, "the audio changed");
      CID3V2Tag again;
      if (!ReadTag(again, path) || OurListing(again, dir) != Changed(ours, g.saveKind))
        fail(i, "our reading after the save differs");
      // Frames we do not read, or read from another form, go back as they were.
      const auto d = TempDir::Read(path);
      const std::string tagBytes(d.begin(), d.begin() + static_cast<long>(TagSizeOf(d)));
      for (const auto& f : g.frames) {
        if (!f.Packed() || (f.name == "TIT2" && g.saveKind != 2)) continue;
        Frame plain = f.frame;
        plain.unsync = false;
        if (tagBytes.find(id3build::FrameBytes(g.version, plain)) == std::string::npos)
          fail(i, f.frame.id + " was not written back as it was");
      }
    }
    auto after = id3build::MutagenMany(paths);
    for (int i = 0; i < count; ++i) {
      const std::string& path = paths[static_cast<size_t>(i)];
      if (ok[static_cast<size_t>(i)] && Sorted(after[path]) != Changed(before[path], tags[static_cast<size_t>(i)].saveKind))
        fail(i, "mutagen's reading after the save differs");
      if (ok[static_cast<size_t>(i)]) ++checked;
    }
  }
  std::printf("seed %d: %d tags (2.2: %d, 2.3: %d, 2.4: %d), %d frames (%d compressed, grouped or encrypted), up to %d in "
              "a tag: %d agree, %d fail\n",
              seed, cases, versions[2], versions[3], versions[4], frames, packedFrames, largest, checked, failed);
  EXPECT_EQ(failed, 0);
}
