// Seeded ID3v2 tags of hostile compressed frames mixed with honest frames,
// against mutagen, beside the tags generated from the grammar
// (Id3v2GeneratedTest.cpp). Versions 2.3 and 2.4; compressed frames that
// inflate past, short of or exactly to the size they give, or give none
// (2.4), their data length written 7 bits a byte or as a plain number (2.4,
// as eyeD3 writes it), streams cut short, encrypted ones, many small bombs
// and a few large ones, chapters holding compressed frames and compressed
// chapters, among plain frames and honest compressed ones (text, and
// pictures that compression does not shrink). The text frames a playlist
// row shows (title, artist, album, genre, year, BPM, comments of stored
// values) and others hold a few letters, many short values (up to tens of
// thousands) or one long value, in Latin-1, UTF-16 or UTF-8. Every other
// tag holds honest frames only. For each tag:
//   - the read's budget is the bytes of the tag's compressed frames (not
//     the encrypted ones) plus the allowance, and it inflates no more, as
//     zlib counts what it inflates (ZlibCount.h) and as the read counts it;
//   - what the read keeps in memory is no more than the tag and what it
//     inflated, and no frame's block much more than its content;
//   - a frame that goes past its size or is cut short never reads; every
//     other frame reads as generated and as mutagen reads it, unless it is
//     compressed and the budget had too little left for it; in a tag of
//     honest frames, exactly those read that the budget's rule lets through,
//     and the read inflates exactly their bytes;
//   - a save of the title (through the tag or the generic save) writes every
//     compressed, encrypted and chapter frame back byte for byte, and leaves
//     mutagen's reading and ours as they were but for the title.
// The test command runs DJVP_ID3V2_HOSTILE_CASES tags (default 30, 12 under
// the sanitizers, which read megabytes of text many times slower; 600 with
// FUZZ_LONG set, with larger bombs) from seed DJVP_ID3V2_HOSTILE_SEED
// (default 1). A failing tag is printed frame by frame with its seed and
// number.
#include "ID3V2Tag.h"
#include "Id3v2Build.h"
#include "Id3v2Hostile.h"
#include "Id3v2TestSupport.h"
#include "SonavexCtrl.h"
#include "ZlibCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace sonavex;
using namespace id3test;
using id3hostile::Compressed;
using namespace std::string_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kBoundedCases = 12;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kBoundedCases = 12;
#else
constexpr int kBoundedCases = 30;
#endif
#else
constexpr int kBoundedCases = 30;
#endif

using Rng = std::mt19937;
int64_t Pick(Rng& rng, int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
bool Chance(Rng& rng, double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}
constexpr int64_t kKB = 1 << 10, kMB = 1 << 20;

// How a value shows in a listing: as it is when short, else its length in
// UTF-8 and its CRC-32.
std::string Shown(const std::string& utf8) {
  if (utf8.size() <= 64) return utf8;
  return "len " + std::to_string(utf8.size()) + " crc " + id3build::Crc(utf8);
}

// A picture's data: always its length and CRC-32.
std::string ShownData(const std::string& data) {
  return "len " + std::to_string(data.size()) + " crc " + id3build::Crc(data);
}

int32_t PackedId(const std::string& id) {
  return static_cast<int32_t>((uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
                              (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3])));
}

std::string Letters(Rng& rng, int64_t n) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-";
  std::string s(static_cast<size_t>(n), ' ');
  for (char& c : s) c = kLetters[Pick(rng, 0, sizeof kLetters - 2)];
  return s;
}
std::string Bytes(Rng& rng, int64_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// What a compressed frame's stream does against the size it gives.
enum class Kind { kPlain, kExact, kShort, kNoLength, kPlainLength, kPast, kCut, kEncrypted };
const char* Name(Kind k) {
  static const char* const kNames[] = {"plain",         "exact",         "short of its size", "no size",
                                       "exact, a plain data length", "past its size", "cut short", "encrypted"};
  return kNames[static_cast<int>(k)];
}

struct GenFrame {
  std::string bytes;  // as the tag holds it
  std::string key;    // what names it in a listing: "TXXX|desc", "APIC|desc", "COMM|eng|desc", "TIT2", "CHAP|id"
  std::string line;   // its line when read, ours and mutagen's (empty for a chapter, which we do not read)
  Kind kind = Kind::kPlain;
  int64_t stated = -1;    // the size a compressed frame gives (-1: none), read 7 bits a byte in version 2.4
  int64_t plain = -1;     // in version 2.4, that size read as a plain number where that differs (-1: none)
  int64_t content = 0;    // what its stream inflates to, whole
  int64_t counted = 0;    // the bytes of its stream the budget counts
  int64_t values = 1;     // the values of its text
  bool plainLength = false;  // its data length written as a plain number (2.4)
  bool IsCompressed() const { return kind != Kind::kPlain; }
  // Whether a reader may read it: a whole stream that inflates to no more
  // than the size the frame gives, or to exactly its plain reading.
  bool Honest() const {
    if (kind == Kind::kCut || kind == Kind::kEncrypted) return false;
    return stated < 0 || content <= stated || content == plain;
  }
  // What the budget must have left for it to be read.
  int64_t Need() const { return stated < 0 ? content : content > stated ? plain : stated; }
  bool Chapter() const { return key.rfind("CHAP|", 0) == 0 || key.rfind("CTOC|", 0) == 0; }
  bool Packed() const { return kind != Kind::kPlain || Chapter(); }
};

struct GenTag {
  int version = 3;
  bool honestOnly = false;
  int saveKind = 0;  // 0 the title through the tag, 1 through the generic save
  std::vector<GenFrame> frames;
  std::string Bytes() const {
    std::string b;
    for (const auto& f : frames) b += f.bytes;
    return id3build::Tag(version, b, 16);
  }
  std::string Describe() const {
    std::ostringstream o;
    o << "version 2." << version << (honestOnly ? ", honest frames only" : "") << ", " << frames.size()
      << " frames, save " << saveKind << "\n";
    size_t shown = 0;
    for (const auto& f : frames) {
      if (f.kind == Kind::kPlain && !f.Chapter()) continue;
      if (++shown > 60) {
        o << "  ...\n";
        break;
      }
      o << "  " << f.key << ": " << Name(f.kind) << ", gives " << f.stated << ", inflates to " << f.content << ", "
        << f.counted << " bytes of stream\n";
    }
    return o.str();
  }
};

// The frame of a content: plain, or compressed the kind's way.
GenFrame Make(Rng& rng, int version, const std::string& id, const std::string& content, Kind kind,
              bool runs = false) {
  GenFrame g;
  g.kind = kind;
  g.content = static_cast<int64_t>(content.size());
  if (kind == Kind::kPlain) {
    g.bytes = id3build::FrameBytes(version, {id, content});
    return g;
  }
  Compressed c{id, runs ? std::string() : id3build::Deflate(content), g.content};
  c.plainLength = version == 4 && (kind == Kind::kPlainLength ||
                                   ((kind == Kind::kShort || kind == Kind::kPast) && Chance(rng, 0.3)));
  if (runs) {
    // A content of a head and a run of one byte, deflated as runs.
    size_t head = content.size();
    while (head > 0 && content[head - 1] == content.back()) --head;
    c.stream = id3hostile::RunStream(content.substr(0, head), content.back(), content.size() - head);
  }
  switch (kind) {
    case Kind::kShort: c.stated = g.content + Pick(rng, 1, Chance(rng, 0.5) ? 16 : 4 * kMB); break;
    case Kind::kNoLength: c.stated = -1; break;
    case Kind::kPast: c.stated = std::max<int64_t>(0, g.content - Pick(rng, 1, Chance(rng, 0.5) ? 4 : g.content)); break;
    case Kind::kCut: c.stream.resize(static_cast<size_t>(Pick(rng, 0, static_cast<int64_t>(c.stream.size()) - 1))); break;
    case Kind::kEncrypted: c.encrypt = true; break;
    default: break;
  }
  if (version == 3 && c.stated < 0) c.stated = g.content;  // version 2.3 always gives it
  g.stated = c.stated;
  g.plainLength = c.plainLength;
  if (version == 4 && c.stated >= 0) {
    // What the library reads of the four bytes, either way.
    const auto n = static_cast<uint32_t>(c.stated);
    g.stated = c.plainLength ? id3hostile::SyncsafeReading(n) : c.stated;
    const int64_t plain = c.plainLength ? c.stated : id3hostile::PlainReading(n);
    if (plain != g.stated) g.plain = plain;
  }
  g.counted = c.encrypt ? 0 : static_cast<int64_t>(c.stream.size());
  g.bytes = id3hostile::FrameBytes(version, c);
  return g;
}

Kind HonestKind(Rng& rng, int version) {
  const int k = static_cast<int>(Pick(rng, 0, version == 4 ? 3 : 1));
  return k == 0 ? Kind::kExact : k == 1 ? Kind::kShort : k == 2 ? Kind::kNoLength : Kind::kPlainLength;
}
Kind AnyKind(Rng& rng, int version) {
  if (Chance(rng, 0.4)) return HonestKind(rng, version);
  const int k = static_cast<int>(Pick(rng, 0, 4));
  return k <= 1 ? Kind::kPast : k <= 3 ? Kind::kCut : Kind::kEncrypted;
}

// A text frame's content (its encoding byte, then its values) and how
// mutagen shows it (the values with "/" between them).
struct TextValue {
  std::string bytes, shown;
  bool runs = false;  // a long run of one letter, deflated as runs
  int64_t values = 1;
};
TextValue Text(Rng& rng, int version, bool longRun) {
  TextValue t;
  const int what = static_cast<int>(Pick(rng, 0, 9));
  if (what >= 8) {
    // One long value of one letter, in Latin-1.
    t.shown = std::string(static_cast<size_t>(Pick(rng, 64 * kKB, (longRun ? 2 * kMB : 256 * kKB))), 'a');
    t.bytes = "\0"s + t.shown;
    t.runs = true;
    return t;
  }
  // A few letters, or many short values; in an encoding of the version
  // (UTF-16 with a byte-order mark before each value, as writers make it).
  const int encoding = static_cast<int>(version == 4 ? std::vector<int>{0, 1, 2, 3}[Pick(rng, 0, 3)] : Pick(rng, 0, 1));
  std::vector<std::string> values;
  if (what >= 5) {
    // (At most 30,000: mutagen takes seconds to read a text of twice as
    // many values, minutes for ten times as many.)
    for (int64_t n = Pick(rng, 2, Chance(rng, 0.5) ? 20 : 30000); n > 0; --n) {
      std::string value;
      for (int64_t k = Pick(rng, 1, 3); k > 0; --k) value += static_cast<char>('a' + Pick(rng, 0, 25));
      values.push_back(value);
    }
  } else {
    std::string value = Letters(rng, Pick(rng, 1, Chance(rng, 0.2) ? 5000 : 40));
    // Characters beyond ASCII where the encoding holds them.
    if (encoding != 0 && Chance(rng, 0.5)) value += "\u00e9\u00df\u20ac";
    else if (Chance(rng, 0.5)) value += "\u00e9\u00df";
    values.push_back(value);
  }
  t.bytes = std::string(1, static_cast<char>(encoding));
  const std::string terminator(encoding == 1 || encoding == 2 ? 2 : 1, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      t.bytes += terminator;
      t.shown += "/";
    }
    t.bytes += id3build::Encode(sonavex::FromUtf8(values[i]), encoding);
    t.shown += values[i];
  }
  if (Chance(rng, 0.3)) t.bytes += terminator;
  t.values = static_cast<int64_t>(values.size());
  return t;
}

GenTag Generate(Rng& rng, bool honestOnly, bool longRun) {
  GenTag t;
  t.version = static_cast<int>(Pick(rng, 3, 4));
  t.honestOnly = honestOnly;
  t.saveKind = static_cast<int>(Pick(rng, 0, 1));
  const int v = t.version;
  int serial = 0;
  auto kind = [&] { return t.honestOnly ? HonestKind(rng, v) : AnyKind(rng, v); };
  // A user text of a value; its description names it.
  auto userText = [&](const std::string& value, Kind k, bool runs) {
    const std::string desc = "u" + std::to_string(serial++);
    GenFrame g = Make(rng, v, "TXXX", id3hostile::UserText(desc, value), k, runs);
    g.key = "TXXX|" + desc;
    g.line = g.key + "|" + Shown(value);
    t.frames.push_back(std::move(g));
  };
  auto picture = [&](const std::string& data, Kind k, bool runs) {
    const std::string desc = "p" + std::to_string(serial++);
    GenFrame g = Make(rng, v, "APIC", id3hostile::PictureHead(desc) + data, k, runs);
    g.key = "APIC|" + desc;
    g.line = g.key + "|" + ShownData(data);
    t.frames.push_back(std::move(g));
  };
  // Text frames and comments (among them those a playlist row shows),
  // plain or compressed.
  static const char* const kTextIds[] = {"TIT2", "TPE1", "TALB", "TCON", "TYER", "TBPM", "TCOM", "TPE2"};
  for (const char* id : kTextIds) {
    if (!Chance(rng, 0.5)) continue;
    const TextValue value = Text(rng, v, longRun);
    GenFrame g = Make(rng, v, id, value.bytes, Chance(rng, 0.5) ? Kind::kPlain : kind(), value.runs);
    g.key = id;
    g.line = g.key + "|" + Shown(value.shown);
    g.values = value.values;
    t.frames.push_back(std::move(g));
  }
  for (int64_t n = Pick(rng, 0, 3); n > 0; --n) {
    static const char* const kLanguages[] = {"eng", "PEA", "SMP", "EMP"};
    const std::string language = kLanguages[Pick(rng, 0, 3)];
    const std::string desc = "c" + std::to_string(serial++);
    const TextValue value = Text(rng, v, longRun);
    // The description in the text's encoding, then its values.
    const std::string head = value.bytes.substr(0, 1) + language +
                             id3build::Encode(sonavex::FromUtf8(desc), value.bytes[0]) +
                             std::string(value.bytes[0] == 1 || value.bytes[0] == 2 ? 2 : 1, '\0');
    const Kind k = Chance(rng, 0.5) ? Kind::kPlain : kind();
    GenFrame g = Make(rng, v, "COMM", head + value.bytes.substr(1), k, value.runs);
    g.key = "COMM|" + language + "|" + desc;
    g.line = g.key + "|" + Shown(value.shown);
    g.values = value.values;
    t.frames.push_back(std::move(g));
  }
  // (Each draw in a statement of its own, so that a seed makes the same tag
  // whatever order a compiler evaluates arguments in.)
  for (int64_t n = Pick(rng, 0, 3); n > 0; --n) {
    const std::string value = Letters(rng, Pick(rng, 1, 2000));
    userText(value, Chance(rng, 0.4) ? Kind::kPlain : kind(), false);
  }
  if (Chance(rng, 0.4)) {
    const std::string data = Bytes(rng, Pick(rng, 10, 20 * kKB));
    picture(data, Chance(rng, 0.5) ? Kind::kPlain : kind(), false);
  }
  // Large honest frames: a picture that compression does not shrink, or a
  // text of one letter.
  if (Chance(rng, 0.2)) {
    const std::string data = Bytes(rng, Pick(rng, 256 * kKB, (longRun ? 6 : 1) * kMB));
    picture(data, HonestKind(rng, v), false);
  }
  if (Chance(rng, 0.2)) {
    const std::string value(static_cast<size_t>(Pick(rng, 64 * kKB, (longRun ? 3 : 1) * kMB)), 'a');
    userText(value, HonestKind(rng, v), true);
  }
  // Many small bombs: runs of a few kilobytes each.
  if (Chance(rng, 0.35)) {
    const int64_t each = Pick(rng, 1 * kKB, 64 * kKB);
    for (int64_t n = Pick(rng, 10, t.honestOnly ? 60 : 300); n > 0; --n) {
      const std::string value(static_cast<size_t>(each + Pick(rng, 0, 100)), 'b');
      userText(value, kind(), true);
    }
  }
  // A few large bombs: runs of megabytes, as texts or as pictures (zeros).
  if (!t.honestOnly && Chance(rng, 0.35)) {
    for (int64_t n = Pick(rng, 1, 2); n > 0; --n) {
      const int64_t size = Pick(rng, 1 * kMB, (longRun ? 48 : 12) * kMB);
      if (Chance(rng, 0.5)) {
        userText(std::string(static_cast<size_t>(size), 'z'), AnyKind(rng, v), true);
      } else {
        // A first byte that is not zero: mutagen reads the data of a version
        // 2.3 picture that is nothing but zeros as empty.
        picture("\1"s + std::string(static_cast<size_t>(size - 1), '\0'), AnyKind(rng, v), true);
      }
    }
  }
  // A chapter holding a compressed title (and, in a hostile tag, a
  // compressed bomb), and a table of contents naming it and holding a
  // compressed title; each plain or compressed itself.
  if (Chance(rng, 0.3)) {
    const std::string element = "ch" + std::to_string(serial++);
    std::string sub = id3hostile::FrameBytes(v, Compressed{"TIT2", id3build::Deflate("\0Chapter title"s), 14});
    if (!t.honestOnly)
      sub += id3hostile::FrameBytes(v, Compressed{"TXXX", id3hostile::RunStream(id3hostile::UserText("in"), 'c', 200 * kKB), 100});
    const bool compressed = Chance(rng, 0.5);
    GenFrame g = Make(rng, v, "CHAP", element + "\0"s + std::string(16, '\0') + sub, compressed ? kind() : Kind::kPlain);
    g.key = "CHAP|" + element;
    t.frames.push_back(std::move(g));
    const std::string toc = "toc" + std::to_string(serial++);
    const std::string tocTitle = id3hostile::FrameBytes(v, Compressed{"TIT2", id3build::Deflate("\0Contents"s), 9});
    const bool tocCompressed = Chance(rng, 0.5);
    GenFrame c = Make(rng, v, "CTOC", toc + "\0\3\1"s + element + "\0"s + tocTitle, tocCompressed ? kind() : Kind::kPlain);
    c.key = "CTOC|" + toc;
    t.frames.push_back(std::move(c));
  }
  std::shuffle(t.frames.begin(), t.frames.end(), rng);
  return t;
}

// The budget's rule applied to a tag of honest frames: which compressed
// frames read, and what the read inflates.
int64_t Model(const GenTag& t, int64_t budget, std::set<std::string>& unread) {
  int64_t left = budget;
  for (const GenFrame& f : t.frames) {
    if (!f.IsCompressed()) continue;
    if (f.stated >= 0 && f.stated > left) {
      unread.insert(f.key);  // gives more than is left: not inflated
      continue;
    }
    // The plain reading of its size counts where what is left holds it; the
    // frame inflates to one byte past the larger size, or to what is left.
    const int64_t exact = f.plain > f.stated && f.plain <= left ? f.plain : -1;
    const int64_t most = std::max(f.stated, exact);
    const int64_t cap = f.stated < 0 || most >= left ? left : most + 1;
    left -= std::min(f.content, cap);
    if (f.content > cap || (f.stated >= 0 && f.content > f.stated && f.content != exact)) unread.insert(f.key);
  }
  return budget - left;
}

// mutagen's reading: one line per frame of the kinds listed, values shown
// as Shown() does.
std::map<std::string, std::vector<std::string>> MutagenListing(const std::vector<std::string>& paths) {
  static const char* const kScript = R"PY(
import sys, zlib
from mutagen.id3 import ID3
def shown(b):
    if len(b) <= 64: return b.decode('utf-8')
    return 'len %d crc %08x' % (len(b), zlib.crc32(b) & 0xffffffff)
def text(t): return shown('/'.join(str(x) for x in t).encode('utf-8'))
for path in open(sys.argv[1], encoding='utf-8').read().split('\n'):
    if not path: continue
    print('=== ' + path)
    try:
        t = ID3(path, translate=False)
    except Exception as e:
        print('error|%s' % e); continue
    for f in t.values():
        n = f.FrameID
        if n == 'TXXX': print('|'.join([n, f.desc, text(f.text)]))
        elif n == 'COMM': print('|'.join([n, f.lang, f.desc, text(f.text)]))
        elif n == 'APIC': print('|'.join([n, f.desc, 'len %d crc %08x' % (len(f.data), zlib.crc32(f.data) & 0xffffffff)]))
        elif n in ('CHAP', 'CTOC'): print('|'.join([n, f.element_id] + sorted(x.FrameID for x in f.sub_frames.values())))
        elif n.startswith('T'): print('|'.join([n, text(f.text)]))
)PY";
  return id3build::LinesPerPath(kScript, paths);
}

// A text of several values as mutagen shows it: "/" between them.
std::string Values(std::u16string text) {
  std::replace(text.begin(), text.end(), u'\0', u'/');
  return ToUtf8(text);
}

// Our reading, in the same lines.
std::map<std::string, std::string> OurListing(CID3V2Tag& tag, const TempDir& dir) {
  std::map<std::string, std::string> lines;  // key -> line
  for (const char* id : {"TIT2", "TPE1", "TALB", "TCON", "TYER", "TBPM", "TCOM", "TPE2"}) {
    const std::u16string v = tag.GetTextFrame(PackedId(id));
    if (!v.empty()) lines[id] = id + "|"s + Shown(Values(v));
  }
  for (int n = 1; n <= tag.GetUserTextCount(); ++n) {
    const std::string key = "TXXX|" + ToUtf8(tag.GetUserTextDescription(n));
    lines[key] = key + "|" + Shown(Values(tag.GetUserText(n)));
  }
  for (int n = 1; n <= tag.GetCommentCount(); ++n) {
    const std::string key = "COMM|" + ToUtf8(tag.GetCommentLanguage(n)) + "|" + ToUtf8(tag.GetCommentDescription(n));
    lines[key] = key + "|" + Shown(Values(tag.GetComment(n)));
  }
  for (int n = 1; n <= tag.GetPictureCount(); ++n) {
    const std::string key = "APIC|" + ToUtf8(tag.GetPictureDescription(n));
    const std::string out = dir.file("picture.out");
    std::string data = "unreadable";
    if (tag.GetPicture(n, FromUtf8(out))) {
      const auto d = TempDir::Read(out);
      data.assign(d.begin(), d.end());
    }
    lines[key] = key + "|" + ShownData(data);
  }
  return lines;
}

bool ReadTag(CID3V2Tag& tag, const std::string& path) {
  TagFile f;
  return f.Open(path, TagFile::Mode::Read) && tag.Read(f);
}

}  // namespace

TEST(Id3v2HostileGenerated, CompressedFramesAgainstMutagenAndTheBudget) {
  const bool longRun = std::getenv("FUZZ_LONG") != nullptr;
  const int cases = EnvInt("DJVP_ID3V2_HOSTILE_CASES", longRun ? 600 : kBoundedCases);
  const int seed = EnvInt("DJVP_ID3V2_HOSTILE_SEED", 1);
  const std::string audio = [] {
    const auto d = TempDir::Read(DJVP_TEST_FIXTURES "/mpeg/cbr128_joint.mp3");
    return std::string(d.begin(), d.end());
  }();
  const int kBatch = 30;
  int checked = 0, failed = 0, frames = 0, compressed = 0, hostile = 0, honestTags = 0, unreadByBudget = 0;
  int manyValues = 0, plainLengths = 0;
  int64_t mostInflated = 0;
  for (int first = 0; first < cases; first += kBatch) {
    const int count = std::min(kBatch, cases - first);
    TempDir dir;
    std::vector<GenTag> tags;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      Rng rng(static_cast<uint32_t>(seed) * 1000003u + static_cast<uint32_t>(first + i));
      tags.push_back(Generate(rng, (first + i) % 2 == 1, longRun));
      paths.push_back(dir.file("h" + std::to_string(i) + ".mp3"));
      TempDir::Write(paths.back(), tags.back().Bytes() + audio);
    }
    auto before = MutagenListing(paths);
    std::vector<bool> ok(static_cast<size_t>(count), true);
    auto fail = [&](int i, const std::string& what) {
      if (ok[static_cast<size_t>(i)]) {
        ++failed;
        ADD_FAILURE() << what << "\nseed " << seed << ", tag " << first + i << ": " << tags[static_cast<size_t>(i)].Describe();
      }
      ok[static_cast<size_t>(i)] = false;
    };
    std::vector<std::map<std::string, std::string>> ours(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const GenTag& g = tags[static_cast<size_t>(i)];
      const std::string& path = paths[static_cast<size_t>(i)];
      honestTags += g.honestOnly ? 1 : 0;
      int64_t budget = CID3V2Tag::kInflateAllowance;
      for (const GenFrame& f : g.frames) {
        ++frames;
        compressed += f.IsCompressed() ? 1 : 0;
        hostile += f.Honest() ? 0 : 1;
        manyValues += f.values > 100 ? 1 : 0;
        plainLengths += f.plainLength ? 1 : 0;
        budget += f.counted;
      }
      CID3V2Tag tag;
      bool read = false;
      const int64_t made = zlibcount::MadeBy([&] { read = ReadTag(tag, path); });
      if (!read) {
        fail(i, "no tag read");
        continue;
      }
      // The budget and what the read inflated and keeps.
      if (tag.InflateBudget() != budget)
        fail(i, "the budget is " + std::to_string(tag.InflateBudget()) + ", not " + std::to_string(budget));
      if (made > tag.InflateBudget() || tag.InflatedBytes() != made)
        fail(i, "zlib inflated " + std::to_string(made) + ", the read counted " + std::to_string(tag.InflatedBytes()));
      mostInflated = std::max(mostInflated, tag.InflatedBytes());
      int64_t held = 0;
      for (int s = 0; s < tag.SlotsInUse(); ++s) {
        const ID3V2_FRAME& f = tag.Slot(s);
        held += f.payload.GetLength() + f.stored.GetLength();
        // A frame inflated short of the size it gives keeps a block of no
        // more than twice its content, or 64 KB more (a block is rounded up
        // to 256 bytes, with two to spare).
        if (f.payload.GetCapacity() > 2 * int64_t(f.payload.GetLength()) + 65536 + 258)
          fail(i, "a frame of " + std::to_string(f.payload.GetLength()) + " bytes keeps " +
                      std::to_string(f.payload.GetCapacity()));
      }
      const int64_t tagBytes = static_cast<int64_t>(g.Bytes().size());
      if (held > tagBytes + tag.InflatedBytes()) fail(i, "the read keeps " + std::to_string(held) + " bytes");
      // What reads.
      std::set<std::string> unread;
      if (g.honestOnly) {
        const int64_t inflated = Model(g, budget, unread);
        if (tag.InflatedBytes() != inflated)
          fail(i, "inflated " + std::to_string(tag.InflatedBytes()) + ", the rule gives " + std::to_string(inflated));
      }
      ours[static_cast<size_t>(i)] = OurListing(tag, dir);
      const auto& mine = ours[static_cast<size_t>(i)];
      const std::set<std::string> theirs(before[path].begin(), before[path].end());
      for (const GenFrame& f : g.frames) {
        if (f.line.empty()) continue;  // a chapter
        const auto it = mine.find(f.key);
        const bool read = it != mine.end();
        if (!f.Honest()) {
          if (read) fail(i, f.key + " (" + Name(f.kind) + ") was read: " + it->second);
          continue;
        }
        if (read) {
          if (it->second != f.line) fail(i, f.key + " reads as " + it->second);
          if (!theirs.count(f.line)) fail(i, f.key + ": mutagen does not read " + f.line);
        } else if (!f.IsCompressed()) {
          fail(i, f.key + " (plain) was not read");
        } else if (g.honestOnly ? !unread.count(f.key) : f.Need() <= tag.InflateBudget() - tag.InflatedBytes()) {
          fail(i, f.key + " (" + Name(f.kind) + ", needs " + std::to_string(f.Need()) + ") was not read within the budget");
        } else {
          ++unreadByBudget;
        }
      }
      // A save of the title.
      bool saved;
      if (g.saveKind == 1) {
        CSonavexCtrl c;
        c.AUDIOAnalyzeFile(FromUtf8(path));
        c.SetAUDIOTitle(u"Saved title");
        saved = c.AUDIOSaveChangesToFile(FromUtf8(path));
      } else {
        saved = tag.SetTitle(u"Saved title") && tag.WriteToFile(FromUtf8(path));
      }
      if (!saved) {
        fail(i, "the save failed");
        continue;
      }
      const auto d = TempDir::Read(path);
      const std::string tagAfter(d.begin(), d.begin() + static_cast<long>(TagSizeOf(d)));
      for (const GenFrame& f : g.frames)
        if (f.Packed() && f.key != "TIT2" && tagAfter.find(f.bytes) == std::string::npos)
          fail(i, f.key + " was not written back as it was");
      // Every frame read before reads the same; the title is the new one. A
      // compressed frame the budget left unread before may read now (the
      // title no longer takes from it), as it was generated.
      CID3V2Tag again;
      if (!ReadTag(again, path)) {
        fail(i, "no tag read after the save");
        continue;
      }
      const auto now = OurListing(again, dir);
      if (!now.count("TIT2") || now.at("TIT2") != "TIT2|Saved title") fail(i, "the saved title does not read");
      for (const auto& [key, line] : mine)
        if (key != "TIT2" && (!now.count(key) || now.at(key) != line)) fail(i, key + " reads otherwise after the save");
      for (const auto& entry : now) {
        const std::string& key = entry.first;
        if (key == "TIT2" || mine.count(key)) continue;
        const auto f = std::find_if(g.frames.begin(), g.frames.end(), [&](const GenFrame& x) { return x.key == key; });
        if (f == g.frames.end() || !f->Honest() || f->line != entry.second)
          fail(i, key + " reads after the save as " + entry.second);
      }
    }
    auto after = MutagenListing(paths);
    for (int i = 0; i < count; ++i) {
      const std::string& path = paths[static_cast<size_t>(i)];
      auto withoutTitle = [](std::vector<std::string> lines) {
        lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("TIT2|", 0) == 0; }),
                    lines.end());
        std::sort(lines.begin(), lines.end());
        return lines;
      };
      if (ok[static_cast<size_t>(i)] && withoutTitle(after[path]) != withoutTitle(before[path]))
        fail(i, "mutagen's reading after the save differs");
      if (ok[static_cast<size_t>(i)] &&
          std::count(after[path].begin(), after[path].end(), std::string("TIT2|Saved title")) != 1)
        fail(i, "mutagen does not read the saved title");
      if (ok[static_cast<size_t>(i)]) ++checked;
    }
  }
  std::printf("seed %d: %d tags (%d of honest frames only), %d frames (%d compressed, %d hostile, %d with a plain "
              "data length, %d texts of over 100 values), %d honest frames left unread by the budget, at most %lld "
              "bytes inflated by a read: %d agree, %d fail\n",
              seed, cases, honestTags, frames, compressed, hostile, plainLengths, manyValues, unreadByBudget,
              static_cast<long long>(mostInflated), checked, failed);
  EXPECT_EQ(failed, 0);
}
