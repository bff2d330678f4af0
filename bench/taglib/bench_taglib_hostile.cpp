// What one read of a song whose tag holds hostile frames or texts costs,
// against plain reads of songs of the same size: the same audio with a tag
// of a title, an artist and a cover picture as large as the hostile tag
// ("plain"), and with the hostile tag's frames not compressed, each of the
// same length, a text of letters ("twin"). A read is what the tag library
// does when a song is added to a playlist, through the automation ABI:
// AUDIOAnalyzeFile and the fields a playlist row shows (the comments'
// languages, and the texts of those that hold a stored value); then the
// first 64 user texts with their descriptions. A row is what the program
// itself does then (with the program built): the playlist row made from the
// song, its getters' texts taken over at the boundary, the values of a field
// put apart for the row's cells and the marker lines of a comment looked
// up. The opening of the tag editor on the song is timed as well: with the
// program built, the editor's own loading of the song (its fields, the
// first item of each list and the first picture); else the same members
// called through the ABI.
//
// The songs (a 10-second MP3 behind each tag; the streams of the bombs
// inflate to zeros, the slowest output to make):
//   past-1, past-8, past-32   1, 8 or 32 user texts, each giving 64 MB - 2 as
//                             its inflated size and inflating one byte past it
//   cut-8                     8 user texts giving 64 MB whose streams are cut
//                             short before their end
//   exact-8                   8 user texts inflating to exactly the 64 MB - 1
//                             they give
//   chapters-8                8 compressed chapter frames of 64 MB - 1 each
//   nolength                  one version-2.4 user text without a data length
//                             indicator, inflating to 1 GB
//   nolength-64mb             the same, inflating to 64 MB, in a song under 1 MB
//   past-64x1mb               64 user texts, each giving 1 MB - 2 and
//                             inflating one byte past it
//   exact-20000x64kb          20,000 user texts, each giving and inflating to
//                             64 KB
//   past-10mb                 a song under 10 MB whose tag is nine frames, each a
//                             zlib stream of 1 MB that inflates to 1 GB, past the
//                             2 MB - 2 it gives (9.6 MB): the most the tag of a
//                             song under 10 MB can have inflated
//   read-10mb                 a song under 10 MB whose tag is nine pictures of
//                             1 MB that compression does not shrink and 64 user
//                             texts inflating to the 64 KB they give: as much as
//                             the budget lets through, all of it read and kept
//   values-4mb                an artist inflating to 4 MB of one-letter values
//                             ("a", "a", ... 2 million of them)
//   comment-values            a comment holding a stored gain ("PEA"), which a
//                             row, the analysis and the tag editor each read,
//                             inflating to the whole budget of one-letter values
//   each-values               every text frame a row shows (title, artist,
//                             album, genre, year, BPM, the three comments of
//                             stored values) inflating to one-letter values,
//                             together the whole budget
//   each-long                 the same frames each holding one long value
//   comments-32k              32,767 comments of one letter (the most a list
//                             numbers), each of whose languages a row reads
//   values-10mb               a song under 10 MB: a plain comment holding a
//                             stored gain of 9.2 MB of one-letter values and
//                             an artist inflating to the whole budget of them
//   dates-700k                a version-2.4 recording time of 700,000 dates
//                             ("1900-01-01", "1901-02-02", ...), a song of
//                             7.9 MB: the row asks for the year of each
//   lines-4m                  a FLAC song whose comment is 4 million line
//                             feeds, then the stored gain "PEA" and its value
//                             (4.8 MB): the row looks for its marker lines
//   values-4mb (above)        the row takes the 2 million values of the
//                             artist over the boundary and puts them apart
//
//   bench_taglib_hostile                  makes the songs in a temporary folder,
//                                         times reads of each, a process each, and
//                                         prints the CPU time of one read of each
//                                         hostile song and of its plain songs, and
//                                         of an opening of the tag editor on the
//                                         hostile song and on its plain one
//   bench_taglib_hostile make FOLDER      makes the songs in FOLDER: KIND.mp3,
//                                         KIND.plain.mp3 and KIND.twin.mp3 for
//                                         each kind (.flac for a FLAC song)
//   bench_taglib_hostile read [--library LIBRARY] [--editor | --row] FILE [N]
//                                         reads FILE N times (default 1) in this
//                                         process (--editor: opens the tag editor
//                                         on it; --row: makes the playlist row of
//                                         it), through LIBRARY (a
//                                         libSonavex2.so; this build's when not
//                                         given); N = 0 gives what a process costs
//                                         without a read
#include "../BenchUtil.h"
#include "Control.h"
#include "tests/taglib/RunStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef DJVP_HOSTILE_PROGRAM
#include "platform/Grid.h"
#include "platform/MessageBox.h"
#include "playlists/TrackRow.h"
#include "tageditor/TagEditor.h"
#include "ui/MainState.h"
#include "ui/TrackColumns.h"

#include <QApplication>
#endif

namespace {

constexpr uint64_t kMB = 1 << 20;

std::string BE32(uint32_t n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }
std::string Syncsafe(uint32_t n) {
  return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}

// A zlib stream of prefix followed by `zeros` zero bytes, deflated as runs
// (quick to make, and the slowest output for an inflater to make), without
// its last `cut` bytes.
std::string ZeroStream(const std::string& prefix, uint64_t zeros, size_t cut = 0) {
  std::string out = id3hostile::RunStream(prefix, 0, zeros);
  out.resize(out.size() - std::min(cut, out.size()));
  return out;
}

// A frame of the version: its id, its format flags and its body.
std::string Frame(int version, const std::string& id, uint16_t flags, const std::string& body) {
  const auto n = static_cast<uint32_t>(body.size());
  return id + (version == 4 ? Syncsafe(n) : BE32(n)) + std::string{char(flags >> 8), char(flags & 0xFF)} + body;
}
// A user text's content up to its value: Latin-1, the description.
std::string UserTextHead(int n) { return std::string(1, '\0') + "d" + std::to_string(n) + std::string(1, '\0'); }
// A comment's content up to its text: Latin-1, the language, no description.
std::string CommentHead(const std::string& language) { return std::string(1, '\0') + language + std::string(1, '\0'); }
// n one-letter values, a zero byte after each (as Latin-1 text).
std::string OneLetterValues(uint64_t n) {
  std::string s(2 * n, '\0');
  for (uint64_t i = 0; i < n; ++i) s[2 * i] = 'a';
  return s;
}

// A version-2.3 compressed frame giving `stated` as its inflated size.
std::string Compressed23(const std::string& id, uint32_t stated, const std::string& stream) {
  return Frame(3, id, 0x0080, BE32(stated) + stream);
}
// A version-2.3 frame of the content, compressed as an honest writer does it.
std::string Packed23(const std::string& id, const std::string& content) {
  return Compressed23(id, static_cast<uint32_t>(content.size()), id3hostile::Deflate(content));
}
std::string Tag(int version, const std::string& frames) {
  const std::string inner = frames + std::string(64, '\0');
  return std::string("ID3") + char(version) + '\0' + '\0' + Syncsafe(static_cast<uint32_t>(inner.size())) + inner;
}

// The twin of a frame: the same id, body length and size field, its body a
// text of letters.
std::string Twin(int version, const std::string& frame) {
  const size_t body = frame.size() - 10;
  std::string content = UserTextHead(0);
  content += std::string(body - std::min(body, content.size()), 'x');
  content.resize(body);
  return Frame(version, frame.substr(0, 4), 0, content);
}

// The plain tag of the same size as a hostile one: a title, an artist and a
// cover picture (bytes of every value) that takes the rest.
std::string PlainTag(int version, size_t size) {
  const std::string texts =
      Frame(version, "TIT2", 0, std::string(1, '\0') + "Plain song") + Frame(version, "TPE1", 0, std::string(1, '\0') + "Artist");
  const std::string pictureHead = std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + '\3' + std::string(1, '\0');
  const size_t empty = texts.size() + 10 + pictureHead.size() + 10 + 64;
  std::string picture(size - std::min(size, empty), '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return Tag(version, texts + Frame(version, "APIC", 0, pictureHead + picture));
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// A FLAC song: "fLaC", the stream's own information block, the blocks
// given (the last marked so) and the audio frames of `flac` (a FLAC file
// whose other blocks are left out).
std::string LE32(uint32_t n) { return {char(n), char(n >> 8), char(n >> 16), char(n >> 24)}; }
std::string FlacBlock(int type, const std::string& body, bool last) {
  const auto n = static_cast<uint32_t>(body.size());
  return std::string{char((last ? 0x80 : 0) | type), char(n >> 16), char(n >> 8), char(n)} + body;
}
std::string FlacSong(const std::string& flac, const std::vector<std::pair<int, std::string>>& blocks) {
  if (flac.compare(0, 4, "fLaC") != 0) std::abort();
  size_t at = 4;
  std::string info;
  for (bool last = false; !last && at + 4 <= flac.size();) {
    const auto* b = reinterpret_cast<const uint8_t*>(flac.data() + at);
    last = (b[0] & 0x80) != 0;
    const size_t n = size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3];
    if ((b[0] & 0x7F) == 0) info = flac.substr(at + 4, n);
    at += 4 + n;
  }
  std::string out = "fLaC" + FlacBlock(0, info, false);
  for (size_t i = 0; i < blocks.size(); ++i) out += FlacBlock(blocks[i].first, blocks[i].second, i + 1 == blocks.size());
  return out + flac.substr(at);
}
// A Vorbis comment block's body of the fields ("TITLE=...").
std::string VorbisComment(const std::vector<std::string>& fields) {
  const std::string vendor = "bench";
  std::string out = LE32(static_cast<uint32_t>(vendor.size())) + vendor + LE32(static_cast<uint32_t>(fields.size()));
  for (const std::string& f : fields) out += LE32(static_cast<uint32_t>(f.size())) + f;
  return out;
}
// The FLAC songs of a comment: the hostile one, the plain one of its size (a
// title, an artist and a cover picture that takes the rest) and the twin
// (the comment's length in letters, then the same last line).
struct FlacSongs {
  std::string hostile, plain, twin;
};
FlacSongs FlacSongsOf(const std::string& flac, const std::string& comment) {
  const std::vector<std::string> names = {"TITLE=Title", "ARTIST=Artist"};
  std::vector<std::string> fields = names;
  fields.push_back("COMMENT=" + comment);
  FlacSongs songs;
  songs.hostile = FlacSong(flac, {{4, VorbisComment(fields)}});
  std::string letters(comment.size(), 'x');
  const size_t lastLine = comment.find_last_of('\n', comment.find_last_of('\n') - 1);
  letters.replace(lastLine, std::string::npos, comment.substr(lastLine));
  fields.back() = "COMMENT=" + letters;
  songs.twin = FlacSong(flac, {{4, VorbisComment(fields)}});
  const std::string head = BE32(3) + BE32(10) + "image/jpeg" + BE32(0) + BE32(0) + BE32(0) + BE32(0) + BE32(0);
  const size_t empty = FlacSong(flac, {{4, VorbisComment(names)}, {6, head + BE32(0)}}).size();
  std::string picture(songs.hostile.size() - std::min(songs.hostile.size(), empty), '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  songs.plain = FlacSong(flac, {{4, VorbisComment(names)}, {6, head + BE32(static_cast<uint32_t>(picture.size())) + picture}});
  return songs;
}

struct Kind {
  std::string name;
  int version;
  std::vector<std::string> frames;
  // A FLAC song's comment: the song is a FLAC song of it, not an MP3 song.
  std::string flacComment = {};
  std::string Ext() const { return flacComment.empty() ? ".mp3" : ".flac"; }
};

std::vector<Kind> Kinds() {
  std::vector<Kind> kinds;
  const uint32_t big = 64 * kMB;
  // The same stream for every frame of a song: what costs is inflating it.
  const std::string past = ZeroStream(UserTextHead(0), big - 1 - UserTextHead(0).size());
  for (int n : {1, 8, 32}) {
    Kind k{"past-" + std::to_string(n), 3, {}};
    for (int i = 0; i < n; ++i) k.frames.push_back(Compressed23("TXXX", big - 2, past));
    kinds.push_back(k);
  }
  {
    const std::string cut = ZeroStream(UserTextHead(0), big - UserTextHead(0).size(), 16);
    Kind k{"cut-8", 3, {}};
    for (int i = 0; i < 8; ++i) k.frames.push_back(Compressed23("TXXX", big, cut));
    kinds.push_back(k);
  }
  {
    Kind k{"exact-8", 3, {}};
    for (int i = 0; i < 8; ++i) k.frames.push_back(Compressed23("TXXX", big - 1, past));
    kinds.push_back(k);
  }
  {
    // A chapter's element id, its times and offsets, then its sub-frames:
    // zeros where the sub-frames would be.
    const std::string head = std::string("ch") + std::string(1, '\0') + std::string(16, '\0');
    const std::string stream = ZeroStream(head, big - 1 - head.size());
    Kind k{"chapters-8", 4, {}};
    for (int i = 0; i < 8; ++i) k.frames.push_back(Frame(4, "CHAP", 0x0009, Syncsafe(big - 1) + stream));
    kinds.push_back(k);
  }
  kinds.push_back({"nolength", 4, {Frame(4, "TXXX", 0x0008, ZeroStream(UserTextHead(0), 1024 * kMB))}});
  kinds.push_back({"nolength-64mb", 4, {Frame(4, "TXXX", 0x0008, ZeroStream(UserTextHead(0), 64 * kMB))}});
  {
    const std::string stream = ZeroStream(UserTextHead(0), kMB - 1 - UserTextHead(0).size());
    Kind k{"past-64x1mb", 3, {}};
    for (int i = 0; i < 64; ++i) k.frames.push_back(Compressed23("TXXX", kMB - 2, stream));
    kinds.push_back(k);
  }
  {
    Kind k{"exact-20000x64kb", 3, {}};
    const std::string stream = ZeroStream(UserTextHead(0), 64 * 1024 - UserTextHead(0).size());
    for (int i = 0; i < 20000; ++i) k.frames.push_back(Compressed23("TXXX", 64 * 1024, stream));
    kinds.push_back(k);
  }
  {
    // About 1 MB of stream for each 1 GB of zeros.
    const std::string stream = ZeroStream(UserTextHead(0), 1024 * kMB);
    Kind k{"past-10mb", 3, {}};
    for (int i = 0; i < 9; ++i) k.frames.push_back(Compressed23("TXXX", 2 * kMB - 2, stream));
    kinds.push_back(k);
  }
  {
    Kind k{"read-10mb", 3, {}};
    std::string picture = std::string(1, '\0') + "image/png" + std::string(1, '\0') + '\3' + std::string(1, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < kMB; ++i) picture += static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::string packed = Packed23("APIC", picture);
    for (int i = 0; i < 9; ++i) k.frames.push_back(packed);
    const std::string text = ZeroStream(UserTextHead(0), 64 * 1024 - UserTextHead(0).size());
    for (int i = 0; i < 64; ++i) k.frames.push_back(Compressed23("TXXX", 64 * 1024, text));
    kinds.push_back(k);
  }
  const std::string latin(1, '\0');
  kinds.push_back(
      {"values-4mb", 3, {Frame(3, "TIT2", 0, latin + "Title"), Packed23("TPE1", latin + OneLetterValues(2 * kMB))}});
  // What a budget holds: the allowance and the bytes of the streams (about
  // 1 KB for each 1 MB of one-letter values).
  const uint64_t budget = 4 * kMB + 4 * 1024;
  kinds.push_back({"comment-values", 3, {Packed23("COMM", CommentHead("PEA") + OneLetterValues(budget / 2 - 4))}});
  {
    Kind values{"each-values", 3, {}}, one{"each-long", 3, {}};
    const uint64_t each = budget / 9 - 8;
    for (const char* id : {"TIT2", "TPE1", "TALB", "TCON", "TYER", "TBPM"}) {
      values.frames.push_back(Packed23(id, latin + OneLetterValues(each / 2)));
      one.frames.push_back(Packed23(id, latin + std::string(each, 'a')));
    }
    for (const char* language : {"PEA", "SMP", "EMP"}) {
      values.frames.push_back(Packed23("COMM", CommentHead(language) + OneLetterValues(each / 2)));
      one.frames.push_back(Packed23("COMM", CommentHead(language) + std::string(each, 'a')));
    }
    kinds.push_back(values);
    kinds.push_back(one);
  }
  {
    Kind k{"comments-32k", 3, {}};
    for (int i = 0; i < 32767; ++i) k.frames.push_back(Frame(3, "COMM", 0, CommentHead("eng") + "x"));
    kinds.push_back(k);
  }
  kinds.push_back({"values-10mb", 3,
                   {Frame(3, "COMM", 0, CommentHead("PEA") + OneLetterValues(4700 * 1024)),
                    Packed23("TPE1", latin + OneLetterValues(budget / 2))}});
  {
    // 700,000 dates of every year, month and day, a zero byte between them.
    std::string dates;
    for (int i = 0; i < 700000; ++i) {
      char date[16];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + i % 120, 1 + i % 12, 1 + i % 28);
      if (i) dates += '\0';
      dates += date;
    }
    kinds.push_back({"dates-700k", 4, {Frame(4, "TIT2", 0, latin + "Title"), Frame(4, "TDRC", 0, latin + dates)}});
  }
  kinds.push_back({"lines-4m", 0, {}, std::string(4000000, '\n') + "PEA\n7"});
  return kinds;
}

void Make(const std::string& dir) {
  const std::string song = benchutil::MakeSong(10);
  if (song.empty()) {
    std::fprintf(stderr, "sox and lame are needed to make the song\n");
    std::exit(1);
  }
  std::ifstream in(song, std::ios::binary);
  const std::string audio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string flacPath = (std::filesystem::path(song).parent_path() / "song10.flac").string();
  if (!std::filesystem::exists(flacPath) &&
      std::system(("sox -q -n -r 44100 -c 2 -b 16 '" + flacPath + "' synth 10 pinknoise sine 220 vol 0.4").c_str()) != 0) {
    std::fprintf(stderr, "sox is needed to make the FLAC song\n");
    std::exit(1);
  }
  std::ifstream flacIn(flacPath, std::ios::binary);
  const std::string flac((std::istreambuf_iterator<char>(flacIn)), std::istreambuf_iterator<char>());
  for (const Kind& k : Kinds()) {
    if (!k.flacComment.empty()) {
      const FlacSongs songs = FlacSongsOf(flac, k.flacComment);
      Write(dir + "/" + k.name + ".flac", songs.hostile);
      Write(dir + "/" + k.name + ".plain.flac", songs.plain);
      Write(dir + "/" + k.name + ".twin.flac", songs.twin);
      continue;
    }
    std::string frames, twins;
    for (const std::string& f : k.frames) {
      frames += f;
      twins += Twin(k.version, f);
    }
    const std::string hostile = Tag(k.version, frames);
    Write(dir + "/" + k.name + ".mp3", hostile + audio);
    Write(dir + "/" + k.name + ".plain.mp3", PlainTag(k.version, hostile.size()) + audio);
    Write(dir + "/" + k.name + ".twin.mp3", Tag(k.version, twins) + audio);
  }
}

// What a read does: the tag library's reads of a playlist row, the
// program's own row, or the opening of the tag editor.
enum class Mode { kRead, kRow, kEditor };

#ifdef DJVP_HOSTILE_PROGRAM
// Reads the file n times as the program does when it adds the song to a
// deck's playlist (kRow) or opens the tag editor on it (kEditor).
bool ReadAsProgram(const std::string& library, const std::string& path, int n, Mode mode) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "bench_taglib_hostile";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  djvp::SetMsgBoxHook([](const QString& text, djvp::MsgButtons) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return djvp::MsgResult::Ok;
  });
  djvp::MainState s;
  if (!benchsongs::CreateControl(library, s.Sonavex1)) return false;
  djvp::Grid& grid = *s.PlayListView[0];
  djvp::ui::InitPlaylistColumns(grid);
  const QString file = QString::fromStdString(path);
  for (int i = 0; i < n; ++i) {
    if (mode == Mode::kEditor) {
      tageditor::TagEditorState editor(s);
      if (!tageditor::LoadSong(editor, file)) return false;
      continue;
    }
    playlists::AddTrackRow(s, file, grid);
    if (grid.RowCount() != 1) {
      std::fprintf(stderr, "not read: %s\n", path.c_str());
      return false;
    }
    grid.DeleteAllRows();
  }
  return true;
}
#endif

// Reads the file n times as a playlist row does, or as the tag editor does
// when it opens (editor), through the ABI; false when the control could not
// be created or the file was not read.
bool Read(const std::string& library, const std::string& path, int n, Mode mode) {
#ifdef DJVP_HOSTILE_PROGRAM
  if (mode != Mode::kRead) return ReadAsProgram(library, path, n, mode);
#endif
  const bool editor = mode == Mode::kEditor;
  automation::DispatchPtr c;
  if (!benchsongs::CreateControl(library, c)) return false;
  const automation::Variant file = automation::Variant::Str(std::u16string(path.begin(), path.end()));
  // Where the tag editor's picture goes.
  const std::string out =
      (std::filesystem::temp_directory_path() / ("djvp-hostile-" + std::to_string(getpid()) + ".png")).string();
  const automation::Variant picture = automation::Variant::Str(std::u16string(out.begin(), out.end()));
  auto get = [&](int32_t dispid) {
    automation::Variant v;
    c.Invoke(dispid, AUTO_INVOKE_PROPERTYGET, {}, &v);
  };
  auto item = [&](int32_t dispid, int k) {
    automation::Variant v;
    c.Invoke(dispid, AUTO_INVOKE_METHOD, {automation::Variant::I2(static_cast<int16_t>(k))}, &v);
    return v.str();
  };
  auto count = [&](int32_t dispid) {
    automation::Variant v;
    c.Invoke(dispid, AUTO_INVOKE_METHOD, {}, &v);
    return static_cast<int>(v.raw().u.i2);
  };
  for (int i = 0; i < n; ++i) {
    automation::Variant format;
    c.Invoke(SX_AUDIOAnalyzeFile, AUTO_INVOKE_METHOD, {file}, &format);
    if (format.raw().u.i2 == 0) {
      std::fprintf(stderr, "not read: %s\n", path.c_str());
      return false;
    }
    if (editor) {
      // The fields of its first pages, the first item of each list and the
      // first picture.
      for (int32_t dispid :
           {SX_ID3V2Artist, SX_ID3V2Album, SX_ID3V2Title, SX_ID3V2Year, SX_ID3V2Genre, SX_ID3V2Track,
            SX_ID3V2RecordingTime, SX_ID3V2Category, SX_ID3V2Language, SX_ID3V2Encoder, SX_ID3V2Copyright,
            SX_ID3V2Composer, SX_ID3V2Orchestra, SX_ID3V2EncodingSettings, SX_ID3V2BeatsPerMinute,
            SX_ID3V2FileOwner, SX_ID3V2CommercialURL, SX_ID3V2CopyrightURL, SX_ID3V2AudiofileURL,
            SX_ID3V2ArtistURL, SX_ID3V2AudiosourceURL, SX_ID3V2RadiostationURL, SX_ID3V2PaymentURL,
            SX_ID3V2PublisherURL})
        get(dispid);
      for (int32_t dispid : {SX_ID3V2GetCommentLanguage, SX_ID3V2GetCommentDescription, SX_ID3V2GetComment,
                             SX_ID3V2GetLyricLanguage, SX_ID3V2GetLyricDescription, SX_ID3V2GetLyric,
                             SX_ID3V2GetUserURLDescription, SX_ID3V2GetUserURL, SX_ID3V2GetUserFrameLanguage,
                             SX_ID3V2GetUserFrame})
        item(dispid, 1);
      if (count(SX_ID3V2GetPictures) > 0) {
        automation::Variant saved;
        c.Invoke(SX_ID3V2GetPicture, AUTO_INVOKE_METHOD, {automation::Variant::I2(1), picture}, &saved);
      }
      continue;
    }
    // A playlist row (of a FLAC song: its comment, which holds the stored
    // values).
    for (int32_t dispid : {SX_ID3V2BeatsPerMinute, SX_AUDIOYear, SX_AUDIOArtist, SX_AUDIOTitle, SX_AUDIOAlbum,
                           SX_AUDIOGenre})
      get(dispid);
    if (format.raw().u.i2 == 4) get(SX_AUDIOComment);
    const int comments = count(SX_ID3V2GetComments);
    for (int k = 1; k > 0 && k <= comments; ++k) {
      const std::u16string language = item(SX_ID3V2GetCommentLanguage, k);
      if (language == u"PEA" || language == u"SMP" || language == u"EMP") item(SX_ID3V2GetComment, k);
    }
    const int texts = std::min(count(SX_ID3V2GetUserTexts), 64);
    for (int k = 1; k <= texts; ++k) {
      item(SX_ID3V2GetUserText, k);
      item(SX_ID3V2GetUserTextDescription, k);
    }
  }
  std::error_code ec;
  std::filesystem::remove(out, ec);
  return true;
}

// The median CPU time of `runs` processes reading the file n times.
double MedianCpu(const std::string& self, const std::string& path, int n, int runs, Mode mode = Mode::kRead) {
  std::vector<double> cpu;
  for (int r = 0; r < runs; ++r) {
    std::vector<std::string> args{self, "read"};
    if (mode == Mode::kEditor) args.push_back("--editor");
    if (mode == Mode::kRow) args.push_back("--row");
    args.push_back(path);
    args.push_back(std::to_string(n));
    const benchutil::ChildResult c = benchutil::RunChild(args);
    if (c.status != 0) {
      std::fprintf(stderr, "the read of %s failed\n", path.c_str());
      std::exit(1);
    }
    cpu.push_back(c.cpuSeconds);
  }
  std::sort(cpu.begin(), cpu.end());
  return cpu[cpu.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) {
    std::filesystem::create_directories(argv[2]);
    Make(argv[2]);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "read") == 0) {
    std::string library = SONAVEX_LIBRARY_PATH;
    int i = 2;
    if (std::strcmp(argv[i], "--library") == 0 && i + 2 < argc) {
      library = argv[i + 1];
      i += 2;
    }
    Mode mode = Mode::kRead;
    if (i + 1 < argc && std::strcmp(argv[i], "--editor") == 0) mode = Mode::kEditor, ++i;
    else if (i + 1 < argc && std::strcmp(argv[i], "--row") == 0) mode = Mode::kRow, ++i;
    const std::string path = argv[i];
    const int n = i + 1 < argc ? std::atoi(argv[i + 1]) : 1;
    return Read(library, path, n, mode) ? 0 : 1;
  }
  // The kinds named (all when none is).
  std::vector<Kind> kinds;
  for (const Kind& k : Kinds())
    if (argc == 1 || std::find(argv + 1, argv + argc, k.name) != argv + argc) kinds.push_back(k);
  if (kinds.empty() || kinds.size() < static_cast<size_t>(argc - 1)) {
    std::fprintf(stderr, "usage: %s [KIND ... | make FOLDER | read [--library LIBRARY] [--editor | --row] FILE [N]]\n",
                 argv[0]);
    return 2;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "djvp-hostile-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  Make(dir);
  // Each figure is the median of 5 processes less the median of 5 that
  // read nothing in the same way, made right before them (a busy machine's
  // pace drifts), per read: hostile songs are read 5 times a process, the
  // plain ones 200 times (a row and the tag editor 50).
#ifdef DJVP_HOSTILE_PROGRAM
  const bool program = true;
#else
  const bool program = false;
#endif
  const int kRuns = 5, kHostileReads = 5, kPlainReads = 200, kPlainRows = 50;
  // CPU seconds of one read of the file in the mode.
  auto one = [&](const std::string& file, int reads, Mode mode) {
    const double zero = MedianCpu(argv[0], file, 0, kRuns, mode);
    return std::max(1e-7, MedianCpu(argv[0], file, reads, kRuns, mode) - zero) / reads;
  };
  for (const Kind& k : kinds) {
    const std::string base = dir + "/" + k.name;
    const std::string ext = k.Ext();
    const double h = one(base + ext, kHostileReads, Mode::kRead);
    const double p = one(base + ".plain" + ext, kPlainReads, Mode::kRead);
    const double t = one(base + ".twin" + ext, kHostileReads, Mode::kRead);
    const double e = one(base + ext, kHostileReads, Mode::kEditor) - one(base + ".plain" + ext, kPlainRows, Mode::kEditor);
    std::printf("%-16s %5.2f MB: a read %7.2f ms of CPU; plain %6.2f ms (%5.0fx, %6.2f ms more); "
                "twin %7.2f ms (%5.1fx); ",
                k.name.c_str(), static_cast<double>(std::filesystem::file_size(base + ext)) / kMB, h * 1e3, p * 1e3,
                h / p, (h - p) * 1e3, t * 1e3, h / t);
    // The README's bound on what a read (with the getters a row calls) may
    // cost beyond a plain song's of the size: 0.15 s under 1 MB, 0.4 s
    // under 10 MB.
    const double size = static_cast<double>(std::filesystem::file_size(base + ext));
    const double bound = size < kMB ? 0.15 : 0.4;
    double worst = h - p;
    if (program) {
      const double r = one(base + ext, kHostileReads, Mode::kRow);
      const double q = one(base + ".plain" + ext, kPlainRows, Mode::kRow);
      std::printf("a row %7.2f ms; plain %6.2f ms (%6.2f ms more); ", r * 1e3, q * 1e3, (r - q) * 1e3);
      worst = std::max(worst, r - q);
    }
    std::printf("the tag editor %6.2f ms more", e * 1e3);
    if (size < 10 * kMB) std::printf("; %s the bound of %.0f ms", worst <= bound ? "within" : "OVER", bound * 1e3);
    std::printf("\n");
    std::fflush(stdout);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
