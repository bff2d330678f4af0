// Fields of several values against mutagen, generated. Seeded random value
// lists (one to three values a field: ";", "/" and "\" inside values, astral
// and right-to-left text, accents, blanks at either end, empty values, texts
// of up to 4,000 characters) go three ways in every format that keeps
// several values:
//   ours    we write; we and mutagen read (and ffprobe, for a WMA file's
//           title and author, which it shows one each of);
//   theirs  mutagen writes; we read;
//   mixed   mutagen writes, we change one other field; mutagen reads, and
//           every field we did not touch reads exactly as it did before.
// The ID3v2 tags carry a year besides (a year or none), which version 2.3
// keeps in its year frame and version 2.4 in its timestamp.
// What is compared is the values a reader gives, with the library's
// documented rules applied: empty values are left out, a WMA field holds
// each value once, an APE item loses the blanks at its end. A failing case
// is shrunk (values dropped and shortened while it still fails) and printed
// short enough to become a table row.
//
// The test command runs a bounded sweep; DJVP_INTEROP_FILES (files per
// format, seed and way; default 12), DJVP_INTEROP_SEEDS (how many seeds;
// default 2) and DJVP_INTEROP_SEED (the first seed; default 1) make a longer
// one.
#include "RunCommand.h"
#include "SonavexCtrl.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace sonavex;

namespace {

using Values = std::vector<std::u16string>;

// --- the formats --------------------------------------------------------------

struct FieldDef {
  const char* key;  // mutagen's key
  std::u16string (*get)(CSonavexCtrl&);
  void (*set)(CSonavexCtrl&, const std::u16string&);
  // The values the field is given; random texts when none.
  Values (*values)(std::mt19937&) = nullptr;
};

struct FormatDef {
  const char* name;  // printed
  const char* kind;  // the helper script's kind
  const char* base;  // the fixture a file starts as
  const char* ext;
  std::vector<FieldDef> fields;
  bool (*save)(CSonavexCtrl&, const std::u16string&);  // nullptr: read only
  bool once = false;      // a field holds each value once
  bool trimEnd = false;   // an item loses the blanks at its end when read
  bool id3 = false;       // frames get an encoding each
  int id3Version = 0;
};

#define SONAVEX_FIELD(key, Member)                                                         \
  FieldDef {                                                                               \
    key, [](CSonavexCtrl& c) { return c.Get##Member(); },                                  \
        [](CSonavexCtrl& c, const std::u16string& v) { c.Set##Member(v); }                 \
  }

std::vector<FieldDef> VorbisFields(bool flac) {
  if (flac)
    return {SONAVEX_FIELD("TITLE", FLACTitle), SONAVEX_FIELD("ARTIST", FLACArtist), SONAVEX_FIELD("ALBUM", FLACAlbum),
            SONAVEX_FIELD("GENRE", FLACGenre), SONAVEX_FIELD("COMMENT", FLACComment)};
  return {SONAVEX_FIELD("TITLE", OGGTitle), SONAVEX_FIELD("ARTIST", OGGArtist), SONAVEX_FIELD("ALBUM", OGGAlbum),
          SONAVEX_FIELD("GENRE", OGGGenre), SONAVEX_FIELD("COMMENT", OGGComment)};
}

std::vector<FieldDef> ApeFields() {
  return {SONAVEX_FIELD("Title", APETitle), SONAVEX_FIELD("Artist", APEArtist), SONAVEX_FIELD("Album", APEAlbum),
          SONAVEX_FIELD("Genre", APEGenre), SONAVEX_FIELD("Comment", APEComment)};
}

// A year as taggers write it, or none.
Values RandomYear(std::mt19937& rng) {
  if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) return {};
  return {FromUtf8(std::to_string(std::uniform_int_distribution<int>(1900, 2099)(rng)))};
}

// The year is the year frame of a version-2.3 tag and the timestamp of a
// version-2.4 tag.
std::vector<FieldDef> Id3Fields(int version) {
  FieldDef year = SONAVEX_FIELD(version == 3 ? "TYER" : "TDRC", ID3V2Year);
  year.values = RandomYear;
  return {SONAVEX_FIELD("TIT2", ID3V2Title), SONAVEX_FIELD("TPE1", ID3V2Artist), SONAVEX_FIELD("TALB", ID3V2Album),
          SONAVEX_FIELD("TCON", ID3V2Genre),
          FieldDef{"COMM", [](CSonavexCtrl& c) { return c.ID3V2GetComment(1); },
                   [](CSonavexCtrl& c, const std::u16string& v) { c.ID3V2SetComment(1, u"eng", u"", v); }},
          year};
}

const std::vector<FormatDef>& Formats() {
  static const std::vector<FormatDef> formats = [] {
    std::vector<FormatDef> f;
    f.push_back({"FLAC", "flac", "flac/padded.flac", ".flac", VorbisFields(true),
                 [](CSonavexCtrl& c, const std::u16string& p) { return c.FLACSaveChangesToFile(p); }});
    f.push_back({"Ogg Vorbis", "ogg", "ogg/short.ogg", ".ogg", VorbisFields(false),
                 [](CSonavexCtrl& c, const std::u16string& p) { return c.OGGSaveChangesToFile(p); }});
    f.push_back({"APE in MP3", "ape", "mpeg/cbr128_joint.mp3", ".mp3", ApeFields(),
                 [](CSonavexCtrl& c, const std::u16string& p) { return c.APESaveChangesToFile(p); }, false, true});
    f.push_back({"Monkey's Audio", "ape", "monkey/new_3990_extra_high.ape", ".ape", ApeFields(),
                 [](CSonavexCtrl& c, const std::u16string& p) { return c.APESaveChangesToFile(p); }, false, true});
    for (int version : {3, 4}) {
      FormatDef d{version == 3 ? "ID3v2.3" : "ID3v2.4", version == 3 ? "id3v23" : "id3v24", "mpeg/cbr128_joint.mp3",
                  ".mp3", Id3Fields(version),
                  [](CSonavexCtrl& c, const std::u16string& p) { return c.ID3V2SaveChangesToFile(p); }};
      d.id3 = true;
      d.id3Version = version;
      f.push_back(d);
    }
    // WMA files as ffmpeg makes them (with its copies of the fields), as
    // mutagen retags them with typed attributes, and with records that
    // carry a language or a stream.
    for (const char* base : {"wma/plain.wma", "wma/typed.wma", "wma/library.wma"}) {
      const std::string b = base;
      f.push_back({b == "wma/plain.wma" ? "WMA" : b == "wma/typed.wma" ? "WMA, typed" : "WMA, library", "wma", base,
                   ".wma",
                   {SONAVEX_FIELD("Title", WMATitle), SONAVEX_FIELD("Author", WMAArtist),
                    SONAVEX_FIELD("WM/AlbumTitle", WMAAlbum), SONAVEX_FIELD("WM/Genre", WMAGenre),
                    SONAVEX_FIELD("Description", WMAComment), SONAVEX_FIELD("WM/Composer", WMAComposer)},
                   [](CSonavexCtrl& c, const std::u16string& p) { return c.WMASaveChangesToFile(p); }, true});
    }
    f.push_back({"MP4", "mp4", "mp4/ffmpeg.m4a", ".m4a",
                 {SONAVEX_FIELD("\xC2\xA9nam", MP4Title), SONAVEX_FIELD("\xC2\xA9" "ART", MP4Artist),
                  SONAVEX_FIELD("\xC2\xA9" "alb", MP4Album), SONAVEX_FIELD("\xC2\xA9gen", MP4Genre),
                  SONAVEX_FIELD("\xC2\xA9" "cmt", MP4Comment)},
                 nullptr});
    return f;
  }();
  return formats;
}

#undef SONAVEX_FIELD

// --- cases ---------------------------------------------------------------------

enum class Way { kOurs, kTheirs, kMixed };
const char* WayName(Way w) { return w == Way::kOurs ? "ours" : w == Way::kTheirs ? "theirs" : "mixed"; }

struct Case {
  std::vector<Values> fields;  // one list per field of the format
  std::vector<int> encodings;  // ID3: the encoding of each field's frame when mutagen writes it
  int change = -1;             // mixed: the field we change
  Values changeTo;
};

// Pieces that values are made of.
const std::vector<std::u16string>& Pieces() {
  static const std::vector<std::u16string> pieces = {
      u"Alpha", u"beta", u"Gamma Ray", u"AC/DC", u"1/12", u"a;b", u"back\\slash", u"; ", u" / ", u"\\",
      u"\u00c9t\u00e9", u"Stra\u00dfe", u"\u0416\u0443\u043a", u"\u4e2d\u6587", u"\U0001F3B5", u"\U0001D11E",
      u"\u05e9\u05dc\u05d5\u05dd", u"\u0645\u0631\u062d\u0628\u0627", u"\u200f", u"x", u"7", u"(13)", u"O'Neil"};
  return pieces;
}

std::u16string RandomValue(std::mt19937& rng) {
  std::uniform_int_distribution<int> pct(0, 99);
  const int roll = pct(rng);
  if (roll < 10) return u"";
  const auto& pieces = Pieces();
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::u16string v;
  if (roll < 14) {  // a long text, up to 4,000 characters
    const size_t target = std::uniform_int_distribution<size_t>(300, 4000)(rng);
    while (v.size() < target) v += pieces[pick(rng)];
    v.resize(target);
    // A surrogate pair cut in two is no text: end on a whole character.
    if (!v.empty() && v.back() >= 0xD800 && v.back() <= 0xDBFF) v.back() = u'z';
  } else {
    const int n = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int i = 0; i < n; ++i) v += (i ? u" " : u"") + pieces[pick(rng)];
  }
  if (pct(rng) < 6) v = u" " + v;
  if (pct(rng) < 6) v += u" ";
  return v;
}

Values RandomList(std::mt19937& rng) {
  const int n = std::uniform_int_distribution<int>(1, 3)(rng);
  Values v;
  for (int i = 0; i < n; ++i) v.push_back(RandomValue(rng));
  return v;
}

bool Latin1(const Values& values) {
  for (const auto& v : values)
    for (char16_t c : v)
      if (c > 0xFF) return false;
  return true;
}

int RandomEncoding(std::mt19937& rng, const FormatDef& f, const Values& values) {
  std::vector<int> choice;
  if (Latin1(values)) choice.push_back(0);
  choice.push_back(1);
  if (f.id3Version == 4) {
    choice.push_back(2);
    choice.push_back(3);
  }
  return choice[std::uniform_int_distribution<size_t>(0, choice.size() - 1)(rng)];
}

Values RandomValues(std::mt19937& rng, const FieldDef& field) {
  return field.values ? field.values(rng) : RandomList(rng);
}

Case RandomCase(std::mt19937& rng, const FormatDef& f, Way way) {
  Case c;
  for (const FieldDef& field : f.fields) c.fields.push_back(RandomValues(rng, field));
  if (f.id3)
    for (const auto& v : c.fields) c.encodings.push_back(RandomEncoding(rng, f, v));
  if (way == Way::kMixed) {
    c.change = std::uniform_int_distribution<int>(0, static_cast<int>(f.fields.size()) - 1)(rng);
    c.changeTo = RandomValues(rng, f.fields[static_cast<size_t>(c.change)]);
  }
  return c;
}

// --- values in text ------------------------------------------------------------

Values Split(const std::u16string& joined) {
  Values v;
  size_t start = 0;
  for (;;) {
    const size_t zero = joined.find(u'\0', start);
    v.push_back(joined.substr(start, zero == std::u16string::npos ? std::u16string::npos : zero - start));
    if (zero == std::u16string::npos) break;
    start = zero + 1;
  }
  return v;
}

std::u16string Join(const Values& v) {
  std::u16string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? std::u16string(1, u'\0') : u"") + v[i];
  return s;
}

bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// The values a reader gives under the library's documented rules.
Values Norm(const Values& in, const FormatDef& f) {
  Values out;
  for (const auto& v : in) {
    if (v.empty()) continue;
    if (f.once && std::find(out.begin(), out.end(), v) != out.end()) continue;
    out.push_back(v);
  }
  if (f.trimEnd && !out.empty()) {
    while (!out.back().empty() && Blank(out.back().back())) out.back().pop_back();
    if (out.back().empty()) out.pop_back();
  }
  return out;
}

// A value as a C++ literal: ASCII as it is, the rest escaped, a long run of
// one piece shortened to a note.
std::string Literal(const std::u16string& v) {
  std::string s = "u\"";
  for (size_t i = 0; i < v.size(); ++i) {
    char32_t c = v[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < v.size()) c = 0x10000 + ((c - 0xD800) << 10) + (v[++i] - 0xDC00);
    char buf[16];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else if (c > 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
      s += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      s += buf;
    }
  }
  return s + "\"";
}

std::string Show(const Values& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    s += i ? ", " : "";
    s += v[i].size() > 60 ? Literal(v[i].substr(0, 20)) + "+(" + std::to_string(v[i].size()) + " chars)" : Literal(v[i]);
  }
  return s + "}";
}

std::string ShowCase(const FormatDef& f, Way way, const Case& c) {
  std::string s = std::string(f.name) + ", " + WayName(way) + ":";
  for (size_t i = 0; i < c.fields.size(); ++i) {
    s += std::string("\n    ") + f.fields[i].key + " = " + Show(c.fields[i]);
    if (!c.encodings.empty()) s += " (encoding " + std::to_string(c.encodings[i]) + ")";
  }
  if (c.change >= 0) s += std::string("\n    then we set ") + f.fields[static_cast<size_t>(c.change)].key + " = " + Show(c.changeTo);
  return s;
}

// --- mutagen ---------------------------------------------------------------------

// Reads and writes through mutagen, many files in one run. A plan line is
// path, kind, key, encoding ("-" when none) and the values ("-" for none,
// else each value as "x" and its UTF-8 bytes in hex, commas between); the
// answer gives the same for every field read, and "!" with the error for a
// file that failed.
const char* kHelper = R"PY(
import sys
from mutagen.flac import FLAC
from mutagen.oggvorbis import OggVorbis
from mutagen.apev2 import APEv2, APENoHeaderError
from mutagen.id3 import ID3, ID3NoHeaderError, Frames, COMM
from mutagen.asf import ASF
from mutagen.mp4 import MP4

def dec(s):
    return [] if s == '-' else [bytes.fromhex(x[1:]).decode('utf-8') for x in s.split(',')]

def enc(vs):
    return '-' if vs is None else ','.join('x' + v.encode('utf-8', 'surrogatepass').hex() for v in vs)

def load(kind, path):
    if kind == 'flac': return FLAC(path)
    if kind == 'ogg': return OggVorbis(path)
    if kind == 'wma': return ASF(path)
    if kind == 'mp4': return MP4(path)
    if kind == 'ape':
        try: return APEv2(path)
        except APENoHeaderError: return APEv2()
    # The frames as stored: no genre numbers turned into names.
    try: return ID3(path, translate=False)
    except ID3NoHeaderError: return ID3()

def put(kind, t, key, encoding, values):
    if kind in ('id3v23', 'id3v24'):
        if key == 'COMM':
            t.delall('COMM')
            t.add(COMM(encoding=encoding, lang='eng', desc='', text=values))
        else:
            t.add(Frames[key](encoding=encoding, text=values))
    else:
        t[key] = values

def save(kind, t, path):
    if kind == 'ape': t.save(path)
    elif kind == 'id3v23': t.save(path, v2_version=3, v23_sep=None)
    elif kind == 'id3v24': t.save(path, v2_version=4)
    else: t.save()

def get(kind, t, key):
    if kind in ('id3v23', 'id3v24'):
        frames = t.getall(key)
        return [str(v) for v in frames[0].text] if frames else None
    if kind == 'ape':
        return list(t[key]) if key in t else None
    if kind == 'mp4':
        return [str(v) for v in t.tags[key]] if t.tags is not None and key in t.tags else None
    if kind == 'wma':
        return [str(v) for v in t[key]] if key in t else None
    return list(t[key]) if key in t else None

mode = sys.argv[1]
files, order = {}, []
for line in open(sys.argv[2], encoding='utf-8'):
    path, kind, key, encoding, values = line.rstrip('\n').split('\t')
    if path not in files:
        files[path] = (kind, [])
        order.append(path)
    files[path][1].append((key, -1 if encoding == '-' else int(encoding), dec(values)))
for path in order:
    kind, items = files[path]
    try:
        t = load(kind, path)
        if mode == 'write':
            for key, encoding, values in items:
                put(kind, t, key, encoding, values)
            save(kind, t, path)
            t = load(kind, path)
        for key, encoding, values in items:
            print(path, kind, key, '-', enc(get(kind, t, key)), sep='\t')
    except Exception as e:
        print(path, '!', repr(e).replace('\n', ' '), sep='\t')
)PY";

std::string Hex(const std::u16string& v) {
  static const char* digits = "0123456789abcdef";
  std::string s = "x";
  for (unsigned char b : ToUtf8(v)) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string PlanValues(const Values& v) {
  if (v.empty()) return "-";
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + Hex(v[i]);
  return s;
}

Values ParseValues(const std::string& s) {
  Values v;
  if (s == "-") return v;
  std::istringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    std::string bytes;
    for (size_t i = 1; i + 1 < item.size(); i += 2) bytes += static_cast<char>(std::stoi(item.substr(i, 2), nullptr, 16));
    v.push_back(FromUtf8(bytes));
  }
  return v;
}

struct PlanLine {
  std::string path;
  std::string kind;
  std::string key;
  int encoding;
  Values values;
};

// path -> key -> the values mutagen gives (absent key: no entry); a file
// mutagen could not handle maps "!" to its error.
using MutagenView = std::map<std::string, std::map<std::string, Values>>;

MutagenView Mutagen(const TempDir& dir, const char* mode, const std::vector<PlanLine>& plan, std::string& errors) {
  if (plan.empty()) return {};
  const std::string script = dir.file("helper.py"), planFile = dir.file("plan.txt");
  if (!std::filesystem::exists(script)) TempDir::Write(script, std::string(kHelper));
  std::string text;
  for (const auto& p : plan)
    text += p.path + "\t" + p.kind + "\t" + p.key + "\t" + (p.encoding < 0 ? "-" : std::to_string(p.encoding)) + "\t" +
            PlanValues(p.values) + "\n";
  TempDir::Write(planFile, text);
  int status = -1;
  const std::string out =
      RunCommand("/usr/bin/python3 '" + script + "' " + mode + " '" + planFile + "' 2>&1", &status);
  MutagenView view;
  if (status != 0) errors += "mutagen failed: " + out;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::istringstream l(line);
    std::string col;
    while (std::getline(l, col, '\t')) cols.push_back(col);
    if (cols.size() == 3 && cols[1] == "!") {
      view[cols[0]]["!"] = {FromUtf8(cols[2])};
    } else if (cols.size() == 5) {
      if (cols[4] != "-") view[cols[0]][cols[2]] = ParseValues(cols[4]);
      else view[cols[0]];
    }
  }
  return view;
}

// ffprobe's title and artist of a file.
std::pair<std::string, std::string> ProbeTitleArtist(const std::string& path) {
  const std::string out =
      RunCommand("ffprobe -v error -show_entries format_tags=title,artist -of default=nw=1 '" + path + "' 2>/dev/null");
  std::string title = "<none>", artist = "<none>";
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TAG:title=", 0) == 0) title = line.substr(10);
    if (line.rfind("TAG:artist=", 0) == 0) artist = line.substr(11);
  }
  return {title, artist};
}

// --- a batch ---------------------------------------------------------------------

// One file of a batch: a case of a format, gone one way.
struct Job {
  const FormatDef* format;
  Way way;
  Case c;
};

std::string Mismatch(const std::string& who, const char* key, const Values& got, const Values& want) {
  return who + " " + key + ": " + Show(got) + ", expected " + Show(want) + "\n";
}

// Runs the jobs, all formats and ways at once: one run of mutagen writes
// every file it writes, our saves follow, one run reads every file it
// reads. Answers for each job what went wrong ("" when nothing did).
std::vector<std::string> RunBatch(const std::vector<Job>& jobs) {
  TempDir dir;
  const size_t n = jobs.size();
  std::vector<std::string> out(n), paths(n);
  for (size_t i = 0; i < n; ++i) {
    paths[i] = dir.file("f" + std::to_string(i) + jobs[i].format->ext);
    std::filesystem::copy_file(std::string(DJVP_TEST_FIXTURES) + "/" + jobs[i].format->base, paths[i]);
  }
  // The plan of a job's fields; with values, mutagen writes them.
  const auto plan = [&](size_t i, bool withValues, std::vector<PlanLine>& lines) {
    const FormatDef& f = *jobs[i].format;
    for (size_t k = 0; k < f.fields.size(); ++k)
      lines.push_back({paths[i], f.kind, f.fields[k].key, jobs[i].c.encodings.empty() ? -1 : jobs[i].c.encodings[k],
                       withValues ? jobs[i].c.fields[k] : Values{}});
  };
  const auto our = [&](size_t i) {
    CSonavexCtrl c;
    c.AUDIOAnalyzeFile(FromUtf8(paths[i]));
    std::vector<Values> v;
    for (const auto& field : jobs[i].format->fields) v.push_back(Split(field.get(c)));
    return v;
  };
  const auto save = [&](size_t i, const std::function<void(CSonavexCtrl&)>& change) {
    CSonavexCtrl c;
    c.AUDIOAnalyzeFile(FromUtf8(paths[i]));
    change(c);
    if (!jobs[i].format->save(c, FromUtf8(paths[i])))
      out[i] += "our save failed: error " + std::to_string(c.AUDIOGetLastErrorNumber()) + "\n";
  };
  const auto view = [&](const MutagenView& m, size_t i, const char* key) -> Values {
    auto file = m.find(paths[i]);
    if (file == m.end()) return {};
    auto it = file->second.find(key);
    return it == file->second.end() ? Values{} : it->second;
  };
  const auto failed = [&](const MutagenView& m, size_t i) {
    auto file = m.find(paths[i]);
    if (file == m.end()) {
      out[i] += "mutagen gave nothing\n";
      return true;
    }
    auto it = file->second.find("!");
    if (it == file->second.end()) return false;
    out[i] += "mutagen: " + ToUtf8(it->second[0]) + "\n";
    return true;
  };

  // mutagen writes: the files of the other ways, and for ID3 a tag of the
  // version to test, which our save keeps.
  std::string errors;
  std::vector<PlanLine> writes;
  for (size_t i = 0; i < n; ++i) {
    if (jobs[i].way != Way::kOurs) plan(i, true, writes);
    else if (jobs[i].format->id3) writes.push_back({paths[i], jobs[i].format->kind, "TSSE", 1, {u"base"}});
  }
  const MutagenView before = Mutagen(dir, "write", writes, errors);

  // Our saves, then mutagen reads.
  std::vector<PlanLine> reads;
  for (size_t i = 0; i < n; ++i) {
    const FormatDef& f = *jobs[i].format;
    const Case& c = jobs[i].c;
    if (jobs[i].way == Way::kOurs) {
      save(i, [&](CSonavexCtrl& ctrl) {
        for (size_t k = 0; k < f.fields.size(); ++k) f.fields[k].set(ctrl, Join(c.fields[k]));
      });
    } else if (jobs[i].way == Way::kMixed && !failed(before, i)) {
      save(i, [&](CSonavexCtrl& ctrl) { f.fields[static_cast<size_t>(c.change)].set(ctrl, Join(c.changeTo)); });
    }
    if (jobs[i].way != Way::kTheirs) plan(i, false, reads);
  }
  const MutagenView after = Mutagen(dir, "read", reads, errors);

  for (size_t i = 0; i < n; ++i) {
    const FormatDef& f = *jobs[i].format;
    const Case& c = jobs[i].c;
    // We write the values given, empty ones left out (and, in a WMA field,
    // each once); the blanks at an APE item's end are ours to drop when we
    // read it, not when we write it.
    FormatDef writer = f;
    writer.trimEnd = false;
    if (jobs[i].way == Way::kOurs) {
      const auto back = our(i);
      const bool mutagenFailed = failed(after, i);
      for (size_t k = 0; k < f.fields.size(); ++k) {
        const char* key = f.fields[k].key;
        const Values want = Norm(c.fields[k], writer);
        if (Norm(back[k], f) != Norm(want, f)) out[i] += Mismatch("we read", key, back[k], Norm(want, f));
        if (!mutagenFailed && Norm(view(after, i, key), writer) != want)
          out[i] += Mismatch("mutagen read", key, view(after, i, key), want);
      }
      if (std::string(f.kind) == "wma" && i % 2 == 0) {
        // ffprobe shows one title and one artist: the first value.
        const auto [title, artist] = ProbeTitleArtist(paths[i]);
        const Values t = Norm(c.fields[0], f), a = Norm(c.fields[1], f);
        if (title != (t.empty() ? "<none>" : ToUtf8(t[0]))) out[i] += "ffprobe title: " + title + "\n";
        if (artist != (a.empty() ? "<none>" : ToUtf8(a[0]))) out[i] += "ffprobe artist: " + artist + "\n";
      }
      continue;
    }
    if (failed(before, i)) continue;
    const auto back = our(i);
    if (jobs[i].way == Way::kTheirs) {
      for (size_t k = 0; k < f.fields.size(); ++k) {
        const Values want = Norm(view(before, i, f.fields[k].key), f);
        if (Norm(back[k], f) != want) out[i] += Mismatch("we read", f.fields[k].key, back[k], want);
      }
      continue;
    }
    if (!out[i].empty() || failed(after, i)) continue;
    for (size_t k = 0; k < f.fields.size(); ++k) {
      const char* key = f.fields[k].key;
      if (static_cast<int>(k) == c.change) {
        const Values want = Norm(c.changeTo, writer);
        if (Norm(view(after, i, key), writer) != want)
          out[i] += Mismatch("mutagen read the changed", key, view(after, i, key), want);
        if (Norm(back[k], f) != Norm(want, f)) out[i] += Mismatch("we read the changed", key, back[k], Norm(want, f));
      } else {
        // Untouched: every reader reads it as before, mutagen to the byte.
        if (view(after, i, key) != view(before, i, key))
          out[i] += Mismatch("mutagen read the untouched", key, view(after, i, key), view(before, i, key));
        if (Norm(back[k], f) != Norm(view(before, i, key), f))
          out[i] += Mismatch("we read the untouched", key, back[k], Norm(view(before, i, key), f));
      }
    }
  }
  if (!errors.empty())
    for (auto& o : out) o += errors;
  return out;
}

// Makes a failing job smaller while it still fails: drops values, then
// shortens them, a bounded number of tries.
Job Shrink(Job job, std::string& why) {
  int tries = 0;
  const auto fails = [&](const Job& candidate) {
    ++tries;
    const std::string w = RunBatch({candidate})[0];
    if (w.empty()) return false;
    why = w;
    return true;
  };
  const size_t lists = job.c.fields.size() + (job.way == Way::kMixed ? 1 : 0);
  const auto list = [&](Job& j, size_t l) -> Values& { return l < j.c.fields.size() ? j.c.fields[l] : j.c.changeTo; };
  // A field of given values (a year) keeps them whole.
  const auto whole = [&](size_t l) {
    return job.format->fields[l < job.c.fields.size() ? l : static_cast<size_t>(job.c.change)].values != nullptr;
  };
  bool progress = true;
  while (progress && tries < 40) {
    progress = false;
    for (size_t l = 0; l < lists && !progress && tries < 40; ++l) {
      for (size_t v = 0; v < list(job, l).size() && !progress && tries < 40; ++v) {
        Job t = job;
        Values& values = list(t, l);
        if (values.size() > 1) {
          values.erase(values.begin() + static_cast<long>(v));
        } else if (values[v].size() > 1 && !whole(l)) {
          values[v].resize(values[v].size() / 2);
          if (values[v].back() >= 0xD800 && values[v].back() <= 0xDBFF) values[v].pop_back();
        } else {
          continue;
        }
        if (fails(t)) {
          job = t;
          progress = true;
        }
      }
    }
  }
  return job;
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

}  // namespace

TEST(InteropRoundTrip, SeveralValuesReadAlikeByUsAndMutagen) {
  const int files = std::max(1, EnvInt("DJVP_INTEROP_FILES", 12));
  const int seeds = std::max(1, EnvInt("DJVP_INTEROP_SEEDS", 2));
  const int firstSeed = EnvInt("DJVP_INTEROP_SEED", 1);
  const Way ways[] = {Way::kOurs, Way::kTheirs, Way::kMixed};
  std::map<std::pair<size_t, int>, std::pair<int, int>> tally;  // (format, way) -> (agree, files)
  std::map<std::pair<size_t, int>, bool> shown;
  for (int s = 0; s < seeds; ++s) {
    const int seed = firstSeed + s;
    std::mt19937 rng(static_cast<uint32_t>(seed));
    std::vector<Job> jobs;
    for (const FormatDef& f : Formats())
      for (Way way : ways)
        if (f.save || way == Way::kTheirs)
          for (int i = 0; i < files; ++i) jobs.push_back({&f, way, RandomCase(rng, f, way)});
    const auto result = RunBatch(jobs);
    for (size_t i = 0; i < jobs.size(); ++i) {
      const auto key = std::make_pair(static_cast<size_t>(jobs[i].format - Formats().data()), static_cast<int>(jobs[i].way));
      ++tally[key].second;
      if (result[i].empty()) {
        ++tally[key].first;
        continue;
      }
      if (shown[key]) continue;
      shown[key] = true;
      std::string why = result[i];
      const Job small = Shrink(jobs[i], why);
      ADD_FAILURE() << "seed " << seed << ", shortest form found:\n  " << ShowCase(*small.format, small.way, small.c)
                    << "\n  " << why;
    }
  }
  std::printf("seeds %d..%d, %d files per format, seed and way:\n", firstSeed, firstSeed + seeds - 1, files);
  for (const auto& [key, count] : tally)
    std::printf("  %s, %s: %d/%d files agree\n", Formats()[key.first].name, WayName(static_cast<Way>(key.second)),
                count.first, count.second);
}
