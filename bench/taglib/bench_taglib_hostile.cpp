// What one read of a song whose ID3v2 tag holds hostile compressed frames
// costs, against plain reads of songs of the same size: the same audio with
// a tag of a title, an artist and a cover picture as large as the hostile
// tag ("plain"), and with the hostile tag's frames not compressed, each of
// the same length, a text of letters ("twin"). A read is what the program
// does when a song is added to a playlist and its tags are opened in the tag
// editor: AUDIOAnalyzeFile through the automation ABI, then the title, the
// comment and the first 64 user texts with their descriptions.
//
// The songs (a 10-second MP3 behind each tag; every stream inflates to
// zeros, the slowest output to make):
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
//
//   bench_taglib_hostile                  makes the songs in a temporary folder,
//                                         times reads of each, a process each, and
//                                         prints the CPU time of one read of each
//                                         hostile song and of its plain songs
//   bench_taglib_hostile make FOLDER      makes the songs in FOLDER: KIND.mp3,
//                                         KIND.plain.mp3 and KIND.twin.mp3 for
//                                         each kind
//   bench_taglib_hostile read [--library LIBRARY] FILE [N]
//                                         reads FILE N times (default 1) in this
//                                         process, through LIBRARY (a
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
// A version-2.3 compressed frame giving `stated` as its inflated size.
std::string Compressed23(const std::string& id, uint32_t stated, const std::string& stream) {
  return Frame(3, id, 0x0080, BE32(stated) + stream);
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

struct Kind {
  std::string name;
  int version;
  std::vector<std::string> frames;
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
    uLongf n = compressBound(static_cast<uLong>(picture.size()));
    std::string packed(n, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(picture.data()),
              static_cast<uLong>(picture.size()), 6);
    packed.resize(n);
    for (int i = 0; i < 9; ++i) k.frames.push_back(Compressed23("APIC", static_cast<uint32_t>(picture.size()), packed));
    const std::string text = ZeroStream(UserTextHead(0), 64 * 1024 - UserTextHead(0).size());
    for (int i = 0; i < 64; ++i) k.frames.push_back(Compressed23("TXXX", 64 * 1024, text));
    kinds.push_back(k);
  }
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
  for (const Kind& k : Kinds()) {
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

// Reads the file n times; false when the control could not be created or
// the file was not read.
bool Read(const std::string& library, const std::string& path, int n) {
  automation::DispatchPtr c;
  if (!benchsongs::CreateControl(library, c)) return false;
  const automation::Variant file = automation::Variant::Str(std::u16string(path.begin(), path.end()));
  for (int i = 0; i < n; ++i) {
    automation::Variant format, title, comment, texts;
    c.Invoke(SX_AUDIOAnalyzeFile, AUTO_INVOKE_METHOD, {file}, &format);
    if (format.raw().u.i2 == 0) {
      std::fprintf(stderr, "not read: %s\n", path.c_str());
      return false;
    }
    c.Invoke(SX_AUDIOTitle, AUTO_INVOKE_PROPERTYGET, {}, &title);
    c.Invoke(SX_AUDIOComment, AUTO_INVOKE_PROPERTYGET, {}, &comment);
    c.Invoke(SX_ID3V2GetUserTexts, AUTO_INVOKE_METHOD, {}, &texts);
    const int count = std::min<int>(texts.raw().u.i2, 64);
    for (int k = 1; k <= count; ++k) {
      automation::Variant text, description;
      c.Invoke(SX_ID3V2GetUserText, AUTO_INVOKE_METHOD, {automation::Variant::I2(static_cast<int16_t>(k))}, &text);
      c.Invoke(SX_ID3V2GetUserTextDescription, AUTO_INVOKE_METHOD, {automation::Variant::I2(static_cast<int16_t>(k))},
               &description);
    }
  }
  return true;
}

// The median CPU time of `runs` processes reading the file n times.
double MedianCpu(const std::string& self, const std::string& path, int n, int runs) {
  std::vector<double> cpu;
  for (int r = 0; r < runs; ++r) {
    const benchutil::ChildResult c = benchutil::RunChild({self, "read", path, std::to_string(n)});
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
    const std::string path = argv[i];
    const int n = i + 1 < argc ? std::atoi(argv[i + 1]) : 1;
    return Read(library, path, n) ? 0 : 1;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [make FOLDER | read [--library LIBRARY] FILE [N]]\n", argv[0]);
    return 2;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "djvp-hostile-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  Make(dir);
  // Each figure is the median of 5 processes less that of a process that
  // reads nothing, per read: hostile songs are read 5 times a process, the
  // plain ones 200 times.
  const int kRuns = 5, kHostileReads = 5, kPlainReads = 200;
  const double start = MedianCpu(argv[0], dir + "/past-1.plain.mp3", 0, kRuns);
  for (const Kind& k : Kinds()) {
    const std::string base = dir + "/" + k.name;
    const double h = std::max(0.0, MedianCpu(argv[0], base + ".mp3", kHostileReads, kRuns) - start) / kHostileReads;
    const double p = std::max(1e-7, MedianCpu(argv[0], base + ".plain.mp3", kPlainReads, kRuns) - start) / kPlainReads;
    const double t = std::max(1e-7, MedianCpu(argv[0], base + ".twin.mp3", kHostileReads, kRuns) - start) / kHostileReads;
    std::printf("%-16s %5.2f MB: a read %7.2f ms of CPU; plain %6.2f ms (%5.0fx, %6.2f ms more); twin %7.2f ms (%5.1fx)\n",
                k.name.c_str(), static_cast<double>(std::filesystem::file_size(base + ".mp3")) / kMB, h * 1e3, p * 1e3,
                h / p, (h - p) * 1e3, t * 1e3, h / t);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
