// What a power cut leaves of a save. A kill keeps every write in the page
// cache; a power cut keeps only what was synced, and of the rest any part
// may have reached the disk. The test records a save as it runs: at each of
// the layer's steps and at each sync it takes the folder's names and every
// file's content and mark, and each sync tells what became durable (the
// file synced, or the names of the folder synced). For every such moment it
// builds the states a power cut there can leave, under two rules:
//  - plain POSIX: what was synced stays; of the rest each name of the
//    folder, each file's length and mark, and each 4 KB block of a file's
//    content independently takes its value at the last sync or at any later
//    moment (so a length may come without its data, and a write without
//    its length);
//  - ext4 with data=ordered: the names, lengths and marks of all files
//    together take their values at one moment since the last sync of any
//    file (the file system's journal commits them in order); the blocks of
//    each file, as above.
// In both, a block takes its bytes from a moment at which the file held
// them: a write that lengthens a file brings its bytes with the length
// (ext4 orders them so; a lengthening by a cut shows its zeros as a moment
// of its own). Each state is made in a folder of its own, and read there as
// after a restart: the read must not fail (never 215 for a song whose old
// content it can put back), the song must then be the old or the new one,
// whole, and nothing of the save may be left beside it. Each state is also
// made again and met, after the restart and before the read, by another
// program's change of the song (a byte in its last block, an ID3v1 title
// edited, a tag grown in place, another file copied over it, the song cut
// short): their change must stay (the read done, the song as they made it,
// nothing of the save left beside it, nor past its end: the bytes that only
// the save put past the content's end, where their change kept them at the
// song's end, go), and only over a song beneath it that is whole, the old
// or the new one, never a torn one; or the read is refused with 215 and the
// song left as they made it; only a change that leaves a state of the save's own (each
// byte old or new) may get the old song back.
//
// Every kind of save is recorded: replacing saves of the tag library and of
// the layer, the one-page save, lengthening and shrinking rewrites in place
// of songs with two names (songs with a tag at their end among them), the
// put-back after a save that failed midway, and the put-backs that reads
// make after a save that was killed.
// Each moment also gets states whose last writes were torn amid a block (see
// Tear): at a sector boundary and at an odd byte.
// DJVP_POWERCUT_STATES sets how many random states are built at each moment
// under each rule (default 3, beside six fixed picks); DJVP_POWERCUT_TEARS
// how many rounds of torn states (default 1: three states a moment);
// DJVP_POWERCUT_CHANGES how many of the other program's changes each state
// meets, in turn (default 2; 7 is all of them); DJVP_POWERCUT_SEED the seed.
#include "SafeWrite.h"
#include "SaveKinds.h"
#include "SaveTestSupport.h"
#include "SonavexCtrl.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using savetest::InChild;
using savetest::TakesUserAttributes;

namespace {

constexpr char kMark[] = "user.sonavex.rewrite";
constexpr size_t kBlock = 4096;

int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  return bytes;
}

// One file as a moment left it.
struct Image {
  std::string bytes;
  std::string mark;  // empty: none
  bool operator==(const Image&) const = default;
};

Image ImageOf(int fd) {
  Image image;
  struct stat st;
  if (fstat(fd, &st) != 0) return image;
  image.bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < image.bytes.size()) {
    const ssize_t n = pread(fd, image.bytes.data() + got, image.bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  image.bytes.resize(got);
  char mark[1024];
  const ssize_t m = fgetxattr(fd, kMark, mark, sizeof mark);
  if (m > 0) image.mark.assign(mark, static_cast<size_t>(m));
  return image;
}

// The folder at one moment: which name leads to which file, and the files.
struct Moment {
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, Image> files;
};

// A moment at which the power may go: the moments it can see, and what was
// durable then.
struct Cut {
  std::string what;     // the step or sync it comes at
  size_t upTo = 0;      // moments [0, upTo) had happened
  size_t anyFrom = 0;   // the moment of the last sync of anything
  size_t namesFrom = 0; // the moment of the last sync of the folder
  std::map<uint64_t, std::pair<Image, size_t>> durable;  // a file's image at its last sync, and the first moment after
};

// The recording of one save (the hooks are plain functions: one at a time).
struct Recorder {
  std::filesystem::path folder;
  uint64_t folderInode = 0;
  uint64_t failSyncOf = 0;  // a file whose next syncs after the writes began fail (EIO), 0: none
  int failSyncs = 0;        // how many of them
  bool writing = false;
  std::vector<Moment> moments;
  std::vector<Cut> cuts;
  size_t anyFrom = 0, namesFrom = 0;
  std::map<uint64_t, std::pair<Image, size_t>> durable;

  void Snap() {
    Moment m;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      struct stat st;
      const std::string path = e.path().string();
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const uint64_t ino = st.st_ino;
      m.names[e.path().filename().string()] = ino;
      if (m.files.count(ino)) continue;
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      m.files[ino] = ImageOf(fd);
      close(fd);
    }
    moments.push_back(std::move(m));
  }
  void PushCut(const std::string& what) {
    Cut c;
    c.what = what;
    c.upTo = moments.size();
    c.anyFrom = anyFrom;
    c.namesFrom = namesFrom;
    c.durable = durable;
    cuts.push_back(std::move(c));
  }
  // Everything as it stands is durable (before the recorded operation).
  void Start(const std::filesystem::path& at) {
    folder = at;
    struct stat st;
    stat(folder.c_str(), &st);
    folderInode = st.st_ino;
    moments.clear();
    cuts.clear();
    durable.clear();
    Snap();
    anyFrom = namesFrom = 0;
    for (const auto& [ino, image] : moments[0].files) durable[ino] = {image, 1};
    PushCut("start");
  }
};

Recorder g_rec;

const char* StepName(safefile::Step s) {
  using S = safefile::Step;
  switch (s) {
    case S::kTempCreated: return "temp created";
    case S::kCopied: return "copied";
    case S::kWritten: return "written";
    case S::kSynced: return "synced";
    case S::kLinked: return "linked";
    case S::kRenamed: return "renamed";
    case S::kInPlaceWrite: return "in-place write";
    case S::kInPlaceWritten: return "in-place written";
    case S::kJournalNamed: return "journal named";
    case S::kOldKept: return "old kept";
    case S::kOverwrite: return "overwrite";
    case S::kOverwriting: return "overwriting";
    case S::kOverwritten: return "overwritten";
    case S::kUnmarked: return "unmarked";
    case S::kOldDropped: return "old dropped";
    case S::kPutBackMarked: return "put-back marked";
    case S::kPuttingBack: return "putting back";
    case S::kPutBack: return "put back";
  }
  return "?";
}

void OnStep(safefile::Step s, int64_t offset, int64_t length) {
  if (s == safefile::Step::kOverwriting) g_rec.writing = true;
  // The pieces copied into a new file that has no name yet change nothing
  // a power cut can show.
  if (s == safefile::Step::kCopied) return;
  g_rec.Snap();
  g_rec.PushCut(std::string(StepName(s)) + " " + std::to_string(offset) + "+" + std::to_string(length));
}

int OnSync(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  g_rec.Snap();
  const bool dir = S_ISDIR(st.st_mode);
  g_rec.PushCut(dir ? "before the folder's sync" : "before a file's sync");
  if (!dir && g_rec.writing && g_rec.failSyncOf == st.st_ino && g_rec.failSyncs > 0) {
    --g_rec.failSyncs;
    return EIO;  // nothing of it became durable
  }
  const size_t now = g_rec.moments.size() - 1;
  // The file system's journal commits every name, length and mark so far.
  g_rec.anyFrom = now;
  if (dir) {
    if (st.st_ino == g_rec.folderInode) g_rec.namesFrom = now;
  } else {
    // The descriptor may be open for writing only: the file is read anew.
    const int again = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    g_rec.durable[st.st_ino] = {again >= 0 ? ImageOf(again) : Image{}, now + 1};
    if (again >= 0) close(again);
  }
  g_rec.PushCut(dir ? "after the folder's sync" : "after a file's sync");
  return 0;
}

int NoSync(int) { return 0; }

struct ResetHooks {
  ~ResetHooks() { safefile::Hooks() = safefile::TestHooks{}; }
};

// Records `save` (which works in the folder) from the state the folder is in.
void Record(const std::filesystem::path& folder, const std::function<void()>& save, uint64_t failSyncOf = 0,
            bool failFirstSync = false) {
  g_rec.Start(folder);
  g_rec.failSyncOf = failSyncOf;
  g_rec.failSyncs = failFirstSync ? 1000 : 1;
  g_rec.writing = failFirstSync;
  safefile::Hooks().step = OnStep;
  safefile::Hooks().sync = OnSync;
  save();
  safefile::Hooks().step = nullptr;
  safefile::Hooks().sync = NoSync;
  g_rec.Snap();
  g_rec.PushCut("end");
}

enum class Rule { kPosix, kExt4 };

// How a state picks among the values a thing can have: the durable one,
// the latest one, or any at random.
enum class Pick { kDurable, kLatest, kRandom };

struct State {
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, Image> files;
  std::string Describe() const {
    std::ostringstream os;
    for (const auto& [name, ino] : names) {
      const Image& f = files.at(ino);
      os << name << "=" << ino % 1000 << "(" << f.bytes.size() << " bytes, mark "
         << (f.mark.size() > 2 ? f.mark.substr(2, 1) : std::string("-")) << ") ";
    }
    return os.str();
  }
};

template <class T>
const T& Choose(const std::vector<T>& options, Pick pick, std::mt19937& rng) {
  if (pick == Pick::kDurable) return options.front();
  if (pick == Pick::kLatest) return options.back();
  return options[std::uniform_int_distribution<size_t>(0, options.size() - 1)(rng)];
}

// The versions of a file a cut can show: its durable image, then the
// moments since.
std::vector<const Image*> Versions(const Cut& c, uint64_t ino) {
  static const Image kNothing;  // never synced: it may hold nothing
  std::vector<const Image*> v;
  size_t from = 0;
  if (const auto d = c.durable.find(ino); d != c.durable.end()) {
    v.push_back(&d->second.first);
    from = d->second.second;
  } else {
    v.push_back(&kNothing);
  }
  for (size_t j = from; j < c.upTo; ++j)
    if (const auto f = g_rec.moments[j].files.find(ino); f != g_rec.moments[j].files.end())
      if (!(f->second == *v.back())) v.push_back(&f->second);
  return v;
}

// A write torn amid a block, as a power cut leaves one (at a sector of 512
// bytes, the most a disk writes at once) or a write stopped short (at any
// byte): of the last write into each file before the cut (the bytes in
// which its last two versions differ), the part before a point stands and
// the rest holds what it held before.
enum class Tear {
  kNone,
  kSector,        // at the sector `sector` (1 to 7) of the write's first block
  kAnySector,     // at a sector boundary within the write, at random
  kOddByte,       // at a byte within the write that no sector boundary is, at random
};

// One state a power cut at c can leave under `rule`: metadata picked by
// `meta`, blocks by `data`, the last writes torn as `tear` says (`torn`
// tells whether one was).
State Build(const Cut& c, Rule rule, Pick meta, Pick data, std::mt19937& rng, Tear tear = Tear::kNone,
            size_t sector = 1, bool* torn = nullptr) {
  State s;
  if (torn) *torn = false;
  std::map<uint64_t, std::pair<size_t, std::string>> shape;  // length and mark
  if (rule == Rule::kExt4) {
    std::vector<size_t> ks;
    for (size_t k = c.anyFrom; k < c.upTo; ++k) ks.push_back(k);
    const Moment& m = g_rec.moments[Choose(ks, meta, rng)];
    s.names = m.names;
    for (const auto& [name, ino] : s.names) shape[ino] = {m.files.at(ino).bytes.size(), m.files.at(ino).mark};
  } else {
    std::set<std::string> all;
    for (size_t k = c.namesFrom; k < c.upTo; ++k)
      for (const auto& [name, ino] : g_rec.moments[k].names) all.insert(name);
    for (const auto& name : all) {
      std::vector<uint64_t> values;  // 0: absent
      for (size_t k = c.namesFrom; k < c.upTo; ++k) {
        const auto f = g_rec.moments[k].names.find(name);
        const uint64_t v = f == g_rec.moments[k].names.end() ? 0 : f->second;
        if (values.empty() || values.back() != v) values.push_back(v);
      }
      if (const uint64_t v = Choose(values, meta, rng)) s.names[name] = v;
    }
    for (const auto& [name, ino] : s.names) {
      if (shape.count(ino)) continue;
      const auto versions = Versions(c, ino);
      std::vector<size_t> lengths;
      std::vector<std::string> marks;
      for (const Image* v : versions) {
        lengths.push_back(v->bytes.size());
        marks.push_back(v->mark);
      }
      shape[ino] = {Choose(lengths, meta, rng), Choose(marks, meta, rng)};
    }
  }
  for (const auto& [ino, lm] : shape) {
    const auto versions = Versions(c, ino);
    Image image;
    image.mark = lm.second;
    const size_t length = lm.first;
    image.bytes.assign(length, '\0');
    for (size_t at = 0; at < length; at += kBlock) {
      const size_t end = std::min(length, at + kBlock);
      std::vector<const Image*> holding;
      for (const Image* v : versions)
        if (v->bytes.size() >= end) holding.push_back(v);
      if (holding.empty()) continue;
      const Image* from = Choose(holding, data, rng);
      std::copy(from->bytes.begin() + static_cast<std::ptrdiff_t>(at),
                from->bytes.begin() + static_cast<std::ptrdiff_t>(end), image.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // A write stopped short at an odd byte is one that a kill left of a
    // write of a rewrite in place or of its put-back (the layer refuses a
    // write of one page that a limit of the file's size would cut short).
    const bool rewritten = std::any_of(versions.begin(), versions.end(), [](const Image* v) { return !v->mark.empty(); });
    if (tear != Tear::kNone && versions.size() >= 2 && (tear != Tear::kOddByte || rewritten)) {
      const std::string& before = versions[versions.size() - 2]->bytes;
      const std::string& after = versions.back()->bytes;
      const size_t span = std::min({before.size(), after.size(), length});
      size_t from = 0, to = span;
      while (from < span && before[from] == after[from]) ++from;
      while (to > from && before[to - 1] == after[to - 1]) --to;
      size_t point = 0;
      if (tear == Tear::kSector) {
        point = from / kBlock * kBlock + 512 * sector;
      } else if (to - from > 2) {
        point = from + 1 + std::uniform_int_distribution<size_t>(0, to - from - 2)(rng);
        if (tear == Tear::kAnySector) point = point / 512 * 512;
        else if (point % 512 == 0) ++point;
      }
      if (point > from && point < to) {
        std::copy(after.begin() + static_cast<std::ptrdiff_t>(from), after.begin() + static_cast<std::ptrdiff_t>(point),
                  image.bytes.begin() + static_cast<std::ptrdiff_t>(from));
        std::copy(before.begin() + static_cast<std::ptrdiff_t>(point), before.begin() + static_cast<std::ptrdiff_t>(to),
                  image.bytes.begin() + static_cast<std::ptrdiff_t>(point));
        if (torn) *torn = true;
      }
    }
    s.files[ino] = std::move(image);
  }
  return s;
}

// The mark as it reads on the file made for a state: the device, inode and
// folder of the file and folder it now stands in.
std::string MoveMark(const std::string& mark, const struct stat& st, const std::string& folder) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (lines.size() < 10) {
    const size_t lf = mark.find('\n', at);
    if (lf == std::string::npos) return mark;
    lines.push_back(mark.substr(at, lf - at));
    at = lf + 1;
  }
  if (lines[0] != "3") return mark;
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(st.st_dev));
  lines[3] = hex;
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(st.st_ino));
  lines[4] = hex;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  // The fields after the folder (from a zero byte on) stay.
  const size_t zero = mark.find('\0', at);
  return out + folder + (zero == std::string::npos ? std::string() : mark.substr(zero));
}

void Make(const State& s, const std::filesystem::path& at) {
  std::filesystem::create_directories(at);
  const std::string folder = std::filesystem::canonical(at).string();
  std::map<uint64_t, std::string> first;
  for (const auto& [name, ino] : s.names) {
    const std::string path = (at / name).string();
    if (const auto f = first.find(ino); f != first.end()) {
      std::filesystem::create_hard_link(f->second, path);
      continue;
    }
    first[ino] = path;
    const Image& image = s.files.at(ino);
    TempDir::Write(path, image.bytes);
    if (!image.mark.empty()) {
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      const std::string mark = MoveMark(image.mark, st, folder);
      ASSERT_EQ(setxattr(path.c_str(), kMark, mark.data(), mark.size(), 0), 0);
    }
  }
}

// A read of the song at path, as the library's reader makes one: its error
// (-1 where the song is gone).
int ReadTheSong(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int e = safefile::HoldForReading(fd, path);
  safefile::ReleaseReading(fd);
  close(fd);
  return e;
}

std::string Failed(int e) {
  return e < 0 ? "the song is gone" : "the read failed: " + safefile::ErrorText(e) + " (" + std::to_string(e) + ")";
}

// What the save left beside the song at path, in the folder at, or on it. ""
// when nothing.
std::string LeftBehind(const std::filesystem::path& at, const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator(at))
    if (entry.path().filename().string().rfind(".sonavex-", 0) == 0)
      return "left beside it: " + entry.path().filename().string();
  if (getxattr(path.c_str(), kMark, nullptr, 0) >= 0) return "its mark is left";
  return "";
}

// The read after the restart, and what it must leave. "" when it holds.
std::string ReadAfter(const std::filesystem::path& at, const std::string& name, const std::set<std::string>& whole) {
  const std::string path = (at / name).string();
  if (const int e = ReadTheSong(path)) return Failed(e);
  if (!whole.count(ReadAll(path))) return "the song is neither the old nor the new one";
  return LeftBehind(at, path);
}

struct Tally {
  size_t states = 0, torn = 0, failures = 0, changed = 0, refused = 0;
  std::vector<std::string> first;
};

// Another program's change of the song after the restart, before our read:
// what it makes of the song's bytes (old: the song before the save), and
// where a byte of the song (at `at` of `length`) stands after it (-1 where
// their change wrote over it or took it away).
struct TheirChange {
  const char* name;
  std::string (*make)(const std::string& bytes, const std::string& old);
  long (*keeps)(size_t at, size_t length);
};

// Bytes of another file, as long as any song here.
const std::string& OtherBytes() {
  static const std::string bytes = Noise(256 * 1024, 99);
  return bytes;
}

// The song's last block, where the file ends within one (else its last whole one).
size_t LastBlockStart(size_t length) { return length == 0 ? 0 : (length - 1) / kBlock * kBlock; }
size_t ByteInTheLastBlock(size_t length) { return LastBlockStart(length) + (length - LastBlockStart(length)) / 2; }

long NoneKept(size_t, size_t) { return -1; }

const TheirChange kTheirChanges[] = {
    {"a byte in the last block",
     [](const std::string& b, const std::string&) {
       std::string s = b;
       if (!s.empty()) s[ByteInTheLastBlock(s.size())] = static_cast<char>(s[ByteInTheLastBlock(s.size())] ^ 0x5a);
       return s;
     },
     [](size_t at, size_t length) { return at == ByteInTheLastBlock(length) ? -1L : static_cast<long>(at); }},
    {"an ID3v1 title edited",
     [](const std::string& b, const std::string&) {
       std::string s = b;
       if (s.size() < 128) return s + "TAG";
       std::string tag = "TAG" + std::string("Their title");
       tag.resize(33, '\0');
       s.replace(s.size() - 128, tag.size(), tag);
       return s;
     },
     [](size_t at, size_t length) {
       return length >= 128 && at >= length - 128 && at < length - 95 ? -1L : static_cast<long>(at);
     }},
    {"a tag grown in place",
     [](const std::string& b, const std::string&) {
       return b.substr(0, std::min<size_t>(10, b.size())) + std::string(700, 'T') + b.substr(std::min<size_t>(10, b.size()));
     },
     [](size_t at, size_t) { return static_cast<long>(at < 10 ? at : at + 700); }},
    {"another version of the same length copied over",
     [](const std::string& b, const std::string&) { return OtherBytes().substr(0, b.size()); }, NoneKept},
    {"a shorter file copied over", [](const std::string& b, const std::string&) { return OtherBytes().substr(0, b.size() / 2 + 1); },
     NoneKept},
    {"the old song copied back from a backup", [](const std::string&, const std::string& old) { return old; }, NoneKept},
    {"the song cut one byte short",
     [](const std::string& b, const std::string&) { return b.empty() ? b : b.substr(0, b.size() - 1); },
     [](size_t at, size_t length) { return at + 1 == length ? -1L : static_cast<long>(at); }},
};

// Writes bytes over the file at path in place (its inode, names and mark
// kept, as a tagger or cp writes into a file), cut to their length.
void WriteOver(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  close(fd);
}

// Whether bytes are a state the stopped save itself can have left, or its
// put-back: every byte the old content's (followed by zeros) or the new
// content's (followed by the rest of the old) at its place, as a write of
// either torn amid a block leaves it, the file as long as the old or the
// new content (or one byte more, a zero), or a whole number of blocks
// between the two. Another program's change that happens to make such a
// state cannot be told from the save's own.
bool CouldBeOurs(const std::string& bytes, const std::string& old, const std::string& fresh) {
  const size_t n = bytes.size(), lo = std::min(old.size(), fresh.size()), hi = std::max(old.size(), fresh.size());
  if (n != old.size() && n != fresh.size() && n != fresh.size() + 1 && !(n % kBlock == 0 && n > lo && n < hi))
    return false;
  std::string oldPadded = old, freshOver = fresh;
  if (old.size() > fresh.size()) freshOver += old.substr(fresh.size());
  oldPadded.resize(std::max(n, oldPadded.size()), '\0');
  freshOver.resize(std::max(n, freshOver.size()), '\0');
  for (size_t at = 0; at < n; ++at)
    if (bytes[at] != oldPadded[at] && bytes[at] != freshOver[at]) return false;
  return true;
}

// Where a state the stopped save left whole ends its content: the bytes
// from there on are only the save's (the zero byte past a longer new
// content, the zeros that lengthened the file past the old one, the old
// content's tail past a shorter new one not yet cut). -1 where the state
// holds neither content whole.
long OwnTailFrom(const std::string& bytes, const std::string& old, const std::string& fresh) {
  const bool grows = fresh.size() >= old.size();
  const auto rest = [&](size_t from) { return std::string_view(bytes).substr(from); };
  if (bytes.size() >= fresh.size() && bytes.compare(0, fresh.size(), fresh) == 0) {
    const std::string_view tail = rest(fresh.size());
    const bool own = grows ? tail.empty() || tail == std::string_view("\0", 1)
                           : std::string_view(old).substr(fresh.size()).substr(0, tail.size()) == tail;
    if (own && (grows || tail.empty() || tail.size() == old.size() - fresh.size())) return static_cast<long>(fresh.size());
  }
  if (bytes.size() >= old.size() && bytes.compare(0, old.size(), old) == 0) {
    const std::string_view tail = rest(old.size());
    if (tail.empty() || (grows && bytes.size() <= fresh.size() + 1 &&
                         std::all_of(tail.begin(), tail.end(), [](char c) { return c == 0; })))
      return static_cast<long>(old.size());
  }
  return -1;
}

// The read after another program's change of a state the stopped save left
// (`state`, before their change; `marked`: the song carries the mark of a
// rewrite in place; `whole`: the songs the save may leave whole): their
// change must stay (the read done, the song as they left it, nothing of the
// stopped save left beside it or past the song's end: the bytes that only
// the save put past the content's end, where their change kept them at its
// end, go), and only where what lies beneath it is a whole song, old or new
// (never one the stopped save left torn); or the read is refused with
// kErrUnfinished and the song left as they made it. Only where their
// change left a state of the save's own may the old song come back
// instead. "" when it holds.
std::string ReadAfterTheirs(const std::filesystem::path& at, const std::string& name, const std::string& state,
                            bool marked, const TheirChange& change, const std::string& theirs,
                            const std::set<std::string>& whole, const std::string& old, const std::string& fresh,
                            bool& refused) {
  const std::string path = (at / name).string();
  const int e = ReadTheSong(path);
  refused = e == safefile::kErrUnfinished;
  if (e != 0 && !refused) return Failed(e);
  const std::string now = ReadAll(path);
  if (refused) return now == theirs ? "" : "refused, but the song changed";
  if (now == old && CouldBeOurs(theirs, old, fresh)) return "";
  // Their change is kept: what lies beneath it (the bytes of the state that
  // it kept) must be a song, the old or the new one, never one the stopped
  // save left torn.
  bool beneath = false;
  for (size_t b = 0; b < state.size() && !beneath; ++b) beneath = change.keeps(b, state.size()) >= 0;
  if (beneath && !whole.count(state) && OwnTailFrom(state, old, fresh) < 0) return "their change kept over a torn song";
  // Their change as it must stay: without the save's own bytes that it
  // kept at its end. Where it kept some of them elsewhere, the read must
  // be refused.
  std::set<long> own;
  if (const long from = marked ? OwnTailFrom(state, old, fresh) : -1; from >= 0)
    for (size_t b = static_cast<size_t>(from); b < state.size(); ++b)
      if (const long to = change.keeps(b, state.size()); to >= 0) own.insert(to);
  std::string expected = theirs;
  if (!own.empty()) {
    if (*own.rbegin() + 1 != static_cast<long>(theirs.size()) ||
        *own.begin() + static_cast<long>(own.size()) != static_cast<long>(theirs.size()))
      return now == theirs ? "the stopped save's bytes are left in the song" : "their change is gone";
    expected.resize(static_cast<size_t>(*own.begin()));
  }
  if (now != expected) return now == theirs ? "the stopped save's bytes are left past the song's end" : "their change is gone";
  return LeftBehind(at, path);
}

// Builds and reads the states of every cut of the recording; each state
// also with some of another program's changes made to it after the restart
// (old and fresh: the song before the save and the content it wrote).
void TryEveryCut(const std::filesystem::path& scratch, const std::string& kind, const std::string& name,
                 const std::set<std::string>& whole, const std::string& old, const std::string& fresh,
                 std::mt19937& rng, Tally& tally) {
  safefile::Hooks().bootId = "the boot after a power cut";
  const int randoms = EnvNumber("DJVP_POWERCUT_STATES", 3);
  const int tears = EnvNumber("DJVP_POWERCUT_TEARS", 1);
  const int changes = std::clamp(EnvNumber("DJVP_POWERCUT_CHANGES", 2), 0, static_cast<int>(std::size(kTheirChanges)));
  std::set<size_t> seen;
  // Each state in a folder of its own name: a process looks at a folder's
  // leftovers once.
  static size_t n = 0;
  for (size_t ci = 0; ci < g_rec.cuts.size(); ++ci) {
    const Cut& c = g_rec.cuts[ci];
    for (const Rule rule : {Rule::kPosix, Rule::kExt4}) {
      struct Picks {
        Pick meta, data;
        Tear tear = Tear::kNone;
      };
      std::vector<Picks> picks = {{Pick::kDurable, Pick::kDurable}, {Pick::kDurable, Pick::kLatest},
                                  {Pick::kLatest, Pick::kDurable},  {Pick::kLatest, Pick::kLatest},
                                  {Pick::kRandom, Pick::kLatest},   {Pick::kDurable, Pick::kRandom}};
      for (int r = 0; r < randoms; ++r) picks.push_back({Pick::kRandom, Pick::kRandom});
      // The last writes torn amid a block (a matter of the data, not of the
      // rule): under one rule at each sector boundary in turn from moment to
      // moment and at an odd byte, under the other at a sector at random.
      for (int r = 0; r < tears; ++r) {
        if (rule == Rule::kExt4) {
          picks.push_back({Pick::kLatest, Pick::kLatest, Tear::kSector});
          picks.push_back({r % 2 ? Pick::kRandom : Pick::kLatest, Pick::kLatest, Tear::kOddByte});
        } else {
          picks.push_back({Pick::kRandom, Pick::kLatest, Tear::kAnySector});
        }
      }
      for (const auto& [meta, data, tear] : picks) {
        bool torn = false;
        const State s = Build(c, rule, meta, data, rng, tear, 1 + (ci + tally.states) % 7, &torn);
        size_t key = 0;
        for (const auto& [nm, ino] : s.names) {
          const Image& f = s.files.at(ino);
          for (const size_t h : {std::hash<std::string>()(nm), std::hash<uint64_t>()(ino),
                                 std::hash<std::string>()(f.mark), std::hash<std::string>()(f.bytes)})
            key = key * 1000003 ^ h;
        }
        if (!seen.insert(key).second) continue;
        if (!s.names.count(name)) {
          ++tally.failures;
          if (tally.first.size() < 5) tally.first.push_back(kind + ": the song's name is gone at " + c.what);
          continue;
        }
        const auto at = scratch / ("state-" + std::to_string(n++));
        Make(s, at);
        ++tally.states;
        if (torn) ++tally.torn;
        const std::string fault = ReadAfter(at, name, whole);
        if (!fault.empty()) {
          ++tally.failures;
          if (tally.first.size() < 5)
            tally.first.push_back(kind + " (" + (rule == Rule::kPosix ? "POSIX" : "ext4") + (torn ? ", torn" : "") +
                                  "), cut " + std::to_string(ci) + " at " + c.what + ": " + fault +
                                  "; state: " + s.Describe());
        }
        std::filesystem::remove_all(at);
        // Some of another program's changes, in turn from state to state.
        for (int j = 0; j < changes; ++j) {
          const TheirChange& change = kTheirChanges[(tally.states * changes + j) % std::size(kTheirChanges)];
          const auto where = scratch / ("state-" + std::to_string(n++));
          Make(s, where);
          const std::string path = (where / name).string();
          const std::string state = ReadAll(path), theirs = change.make(state, old);
          WriteOver(path, theirs);
          ++tally.changed;
          bool refused = false;
          const bool marked = !s.files.at(s.names.at(name)).mark.empty();
          const std::string wrong = ReadAfterTheirs(where, name, state, marked, change, theirs, whole, old, fresh, refused);
          if (refused) ++tally.refused;
          if (!wrong.empty()) {
            ++tally.failures;
            if (tally.first.size() < 5)
              tally.first.push_back(kind + " (" + (rule == Rule::kPosix ? "POSIX" : "ext4") + (torn ? ", torn" : "") +
                                    "), cut " + std::to_string(ci) + " at " + c.what + ", then " + change.name +
                                    ": " + wrong + "; state: " + s.Describe());
          }
          std::filesystem::remove_all(where);
        }
      }
    }
  }
  safefile::Hooks().bootId = nullptr;
}

void Report(const Tally& t, const char* what) {
  std::printf(
      "%s: %zu states (%zu with a write torn amid a block), and %zu with another program's change after the restart "
      "(%zu refused); %zu faults\n",
      what, t.states, t.torn, t.changed, t.refused, t.failures);
  for (const auto& f : t.first) ADD_FAILURE() << f;
  EXPECT_EQ(t.failures, 0u);
  EXPECT_GT(t.states, 0u);
}

// The layer's own saves of bytes.
struct ByteKind {
  const char* name;
  bool twoNames;
  size_t oldSize, newSize;
  enum What { kReplace, kOnePage, kFailingRewrite, kKilledThenRead, kKilledThenStoppedRead } what;
  safefile::Step killAt = safefile::Step::kOverwriting;
  int64_t chunk = 0;  // bytes a rewrite writes between two steps (0: the normal amount)
};

const ByteKind kByteKinds[] = {
    {"a replacing save", false, 20 * 1024 + 123, 26 * 1024 + 9, ByteKind::kReplace},
    {"a lengthening rewrite in place", true, 20 * 1024 + 123, 29 * 1024 + 77, ByteKind::kReplace},
    {"a lengthening rewrite in place, whole blocks", true, 20 * 1024, 28 * 1024, ByteKind::kReplace},
    {"a shrinking rewrite in place", true, 29 * 1024 + 77, 20 * 1024 + 123, ByteKind::kReplace},
    {"a one-page write", false, 20 * 1024 + 123, 0, ByteKind::kOnePage},
    {"a one-page write into a song with two names", true, 20 * 1024 + 123, 0, ByteKind::kOnePage},
    {"the put-back of a lengthening rewrite that failed", true, 20 * 1024 + 123, 29 * 1024 + 77,
     ByteKind::kFailingRewrite},
    {"the put-back of a shrinking rewrite that failed", true, 29 * 1024 + 77, 20 * 1024 + 123,
     ByteKind::kFailingRewrite},
    {"a read's put-back of a lengthening rewrite killed amid its writes", true, 20 * 1024 + 123, 29 * 1024 + 77,
     ByteKind::kKilledThenRead},
    {"a read's put-back of a shrinking rewrite killed amid its writes", true, 29 * 1024 + 77, 20 * 1024 + 123,
     ByteKind::kKilledThenRead},
    {"a read's put-back of a lengthening rewrite killed once written", true, 20 * 1024 + 123, 29 * 1024 + 77,
     ByteKind::kKilledThenRead, safefile::Step::kOverwritten},
    {"a put-back whose mark could not be synced, then the next read's", true, 20 * 1024 + 123, 29 * 1024 + 77,
     ByteKind::kKilledThenStoppedRead},
    // Larger songs, written in pieces: many moments, many blocks.
    {"a lengthening rewrite in place of a larger song", true, 60 * 1024 + 5, 72 * 1024 + 3001, ByteKind::kReplace,
     safefile::Step::kOverwriting, 12 * 1024},
    {"a shrinking rewrite in place of a larger song", true, 72 * 1024 + 3001, 60 * 1024 + 5, ByteKind::kReplace,
     safefile::Step::kOverwriting, 12 * 1024},
    {"a read's put-back of a larger song killed amid its writes", true, 60 * 1024 + 5, 72 * 1024 + 3001,
     ByteKind::kKilledThenRead, safefile::Step::kOverwriting, 12 * 1024},
};

// The layer's inode of a file.
uint64_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(PowerCut, EveryStateOfTheLayersSavesReadsOldOrNew) {
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  ResetHooks reset;
  std::mt19937 rng(static_cast<unsigned>(EnvNumber("DJVP_POWERCUT_SEED", 61)));
  Tally tally;
  unsigned seed = 1;
  for (const ByteKind& kind : kByteKinds) {
    const auto folder = dir.path() / ("song-" + std::to_string(seed));
    std::filesystem::create_directories(folder);
    const std::string song = (folder / "song.bin").string();
    const std::string old = Noise(kind.oldSize, seed++);
    std::string fresh = Noise(kind.newSize, seed++);
    // A new content that keeps most blocks of the old one, as a tag save does.
    if (kind.newSize > 0) {
      const size_t kept = std::min(kind.oldSize, kind.newSize) / 2;
      std::copy(old.end() - static_cast<std::ptrdiff_t>(kept), old.end(), fresh.end() - static_cast<std::ptrdiff_t>(kept));
    }
    TempDir::Write(song, old);
    if (kind.twoNames) std::filesystem::create_hard_link(song, folder / "other.bin");
    safefile::Hooks().sync = NoSync;
    safefile::Hooks().copyChunk = kind.chunk;
    std::set<std::string> whole = {old};
    switch (kind.what) {
      case ByteKind::kReplace:
        Record(folder, [&] { EXPECT_EQ(safefile::WriteWholeFile(song, fresh.data(), fresh.size()), 0) << kind.name; });
        whole.insert(fresh);
        break;
      case ByteKind::kOnePage: {
        const std::string bytes = "a new title of the song";
        Record(folder, [&] { EXPECT_EQ(safefile::WriteInPlace(song, 8190, bytes.data(), 2), 0); });
        std::string changed = old;
        changed.replace(8190, 2, bytes.substr(0, 2));
        whole.insert(changed);
        break;
      }
      case ByteKind::kFailingRewrite:
        Record(
            folder, [&] { EXPECT_EQ(safefile::WriteWholeFile(song, fresh.data(), fresh.size()), EIO) << kind.name; },
            InodeOf(song));
        EXPECT_TRUE(ReadAll(song) == old) << kind.name;
        break;
      case ByteKind::kKilledThenRead:
      case ByteKind::kKilledThenStoppedRead: {
        static safefile::Step killAt;
        killAt = kind.killAt;
        ASSERT_EQ(InChild([&] {
                    safefile::Hooks().step = [](safefile::Step s, int64_t, int64_t) {
                      if (s == killAt) raise(SIGKILL);
                    };
                    return safefile::WriteWholeFile(song, fresh.data(), fresh.size());
                  }),
                  -SIGKILL)
            << kind.name;
        whole.insert(fresh);
        const bool stopped = kind.what == ByteKind::kKilledThenStoppedRead;
        Record(
            folder,
            [&] {
              // Where the first read's sync of the put-back's mark fails,
              // the put-back stops before its first write; the next read
              // takes it up.
              for (const int expected : stopped ? std::vector<int>{EIO, 0} : std::vector<int>{0}) {
                const int fd = open(song.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(safefile::HoldForReading(fd, song), expected) << kind.name;
                safefile::ReleaseReading(fd);
                close(fd);
                g_rec.failSyncs = 0;
              }
            },
            stopped ? InodeOf(song) : 0, stopped);
        EXPECT_TRUE(ReadAll(song) == old) << kind.name;
        break;
      }
    }
    TryEveryCut(dir.path() / "states", kind.name, "song.bin", whole, old, fresh, rng, tally);
  }
  Report(tally, "the layer's saves");
}

// The tag library's saves of each format, of songs with one name and two.
TEST(PowerCut, EveryStateOfTheTagLibrarysSavesReadsOldOrNew) {
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  ResetHooks reset;
  std::mt19937 rng(static_cast<unsigned>(EnvNumber("DJVP_POWERCUT_SEED", 61)) + 1);
  Tally tally;
  // Songs with a tag at their end (APE, Lyrics3, ID3v1) among them.
  const std::set<std::string> kinds = {"FlacRewrite",  "OggRewrite",   "Id3v2Rewrite", "Id3v2Removal",
                                       "WmaRewrite",   "Id3v2InPlace", "Id3v1Append",  "FlacCommentInPlace",
                                       "ApeSave",      "ApeRemoval",   "Lyrics3Save",  "Lyrics3Removal"};
  int n = 0;
  for (const auto& kind : savekinds::kKinds) {
    if (!kinds.count(kind.name)) continue;
    for (const bool twoNames : {false, true}) {
      const auto folder = dir.path() / ("song-" + std::to_string(n++));
      std::filesystem::create_directories(folder);
      const std::string song = (folder / kind.as).string();
      safefile::Hooks().sync = NoSync;
      savekinds::MakeSong(kind, song);
      if (twoNames) std::filesystem::create_hard_link(song, folder / ("other-" + std::string(kind.as)));
      const std::string old = ReadAll(song);
      sonavex::CSonavexCtrl c;
      c.AUDIOAnalyzeFile(mpegtest::W(song));
      Record(folder, [&] { EXPECT_TRUE(kind.save(c, mpegtest::W(song))) << kind.name; });
      const std::string fresh = ReadAll(song);
      EXPECT_TRUE(fresh != old) << kind.name;
      TryEveryCut(dir.path() / "states", std::string(kind.name) + (twoNames ? ", two names" : ""), kind.as,
                  {old, fresh}, old, fresh, rng, tally);
    }
  }
  Report(tally, "the tag library's saves");
}

namespace {

// Where the lengthening rewrite below is killed: at the first report of
// `step` (with `offset` when it is not -1).
struct KillPoint {
  const char* what;
  safefile::Step step;
  int64_t offset = -1;
  int64_t chunk = 0;  // bytes written between two reports (0: the normal amount)
};

// A lengthening rewrite of `fresh` over `old` in <folder>/song.bin (which has
// a second name, other.bin), killed at `at`; then the song as a power cut
// leaves it where the longer length had not been synced before the writes:
// back at its old length. What it holds then.
std::string LeftAtItsOldLength(const std::filesystem::path& folder, const std::string& old, const std::string& fresh,
                               const KillPoint& at) {
  std::filesystem::create_directories(folder);
  const std::string song = (folder / "song.bin").string();
  TempDir::Write(song, old);
  std::filesystem::create_hard_link(song, folder / "other.bin");
  static KillPoint killAt;
  killAt = at;
  safefile::Hooks().copyChunk = at.chunk;
  EXPECT_EQ(InChild([&] {
              safefile::Hooks().step = [](safefile::Step s, int64_t offset, int64_t) {
                if (s == killAt.step && (killAt.offset < 0 || offset == killAt.offset)) raise(SIGKILL);
              };
              return safefile::WriteWholeFile(song, fresh.data(), fresh.size());
            }),
            -SIGKILL);
  safefile::Hooks().copyChunk = 0;
  EXPECT_EQ(truncate(song.c_str(), static_cast<off_t>(old.size())), 0);
  return ReadAll(song);
}

// The read after the restart: its error.
int ReadAfterTheRestart(const std::string& song) {
  safefile::Hooks().bootId = "the boot after a power cut";
  const int e = ReadTheSong(song);
  safefile::Hooks().bootId = nullptr;
  return e;
}

// Noise, then an ID3v1 tag with a title in its last 128 bytes.
std::string WithId3v1(std::string bytes, const std::string& title) {
  std::string tag = "TAG" + title;
  tag.resize(128, '\0');
  bytes.replace(bytes.size() - 128, 128, tag);
  return bytes;
}

}  // namespace

// A lengthening rewrite of a song with two names, killed amid its writes,
// once they were complete, or at its last cut, and then the song as a power
// cut leaves it where the longer length had not been synced before the
// writes (as an earlier version's save could leave it): back at its old
// length, its last block cut from a block of the new content (or only that
// block new). After the restart the read puts the old song back.
TEST(PowerCut, ALengtheningRewriteLeftAtItsOldLengthIsPutBack) {
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  ResetHooks reset;
  safefile::Hooks().sync = NoSync;
  const std::string fresh = Noise(29 * 1024 + 77, 8);
  // The new content's blocks go from its middle (block 4) on: with an old
  // content of four blocks and a part, the first block written is the one
  // the old length cuts.
  const struct {
    KillPoint at;
    std::string old;
  } kCases[] = {
      {{"amid the writes", safefile::Step::kOverwriting}, Noise(20 * 1024 + 123, 7)},
      {{"once written", safefile::Step::kOverwritten}, Noise(20 * 1024 + 123, 7)},
      {{"at the last cut", safefile::Step::kOverwrite, static_cast<int64_t>(fresh.size())}, Noise(20 * 1024 + 123, 7)},
      {{"after the cut block alone", safefile::Step::kOverwriting, -1, 4096}, Noise(16 * 1024 + 500, 9)},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at.what);
    const auto folder = dir.path() / ("song-" + std::to_string(n++));
    const std::string torn = LeftAtItsOldLength(folder, c.old, fresh, c.at);
    ASSERT_TRUE(torn != c.old);
    // The last block holds new bytes: neither the old content nor the new.
    ASSERT_TRUE(torn.substr(torn.size() - 50) != c.old.substr(c.old.size() - 50));
    const std::string song = (folder / "song.bin").string();
    EXPECT_EQ(ReadAfterTheRestart(song), 0);
    EXPECT_TRUE(ReadAll(song) == c.old) << "the old song is not back";
    EXPECT_LT(getxattr(song.c_str(), kMark, nullptr, 0), 0);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      EXPECT_NE(entry.path().filename().string().rfind(".sonavex-", 0), 0u) << entry.path();
  }
}

// The same torn song, its last block (which holds its ID3v1 tag) cut from a
// new one, changed by another program after the restart and before our
// read: another tagger edits its ID3v1 title, a byte of the last block
// changes, another file is copied over it, the song is cut one byte short.
// Their change stays: the read is refused (215) and the song left as they
// made it, the mark and the copy kept; or the read is done and the song is
// theirs.
TEST(PowerCut, AnotherProgramsChangeOfATornSongAfterTheRestartStays) {
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  ResetHooks reset;
  safefile::Hooks().sync = NoSync;
  // The old length ends 1,100 bytes into its last block: the ID3v1 tag lies
  // within it.
  const std::string old = WithId3v1(Noise(20 * 1024 + 1100, 17), "Old title");
  const std::string fresh = WithId3v1(Noise(29 * 1024 + 77, 18), "New title");
  std::vector<TheirChange> changes(std::begin(kTheirChanges), std::end(kTheirChanges));
  changes.insert(changes.begin(), {"another tagger's ID3v1 title",
                                   [](const std::string& b, const std::string&) { return WithId3v1(b, "Their title"); },
                                   [](size_t at, size_t length) { return at + 128 >= length ? -1L : long(at); }});
  int n = 0;
  for (const TheirChange& change : changes) {
    SCOPED_TRACE(change.name);
    const auto folder = dir.path() / ("song-" + std::to_string(n++));
    const std::string torn =
        LeftAtItsOldLength(folder, old, fresh, {"at the last cut", safefile::Step::kOverwrite, int64_t(fresh.size())});
    const std::string song = (folder / "song.bin").string();
    const std::string theirs = change.make(torn, old);
    WriteOver(song, theirs);
    const int e = ReadAfterTheRestart(song);
    EXPECT_TRUE(e == 0 || e == safefile::kErrUnfinished) << e;
    EXPECT_TRUE(ReadAll(song) == theirs) << "their change is gone";
    if (e == safefile::kErrUnfinished) {
      EXPECT_GT(getxattr(song.c_str(), kMark, nullptr, 0), 0);
      size_t journal = 0;
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        journal += entry.path().filename().string().rfind(".sonavex-", 0) == 0;
      EXPECT_EQ(journal, 3u);
    }
    // The ID3v1 edit, the byte and the version of the same length are
    // refused: the stopped save may have torn the song beneath them.
    const std::string name = change.name;
    if (name == "another tagger's ID3v1 title" || name == "a byte in the last block" ||
        name == "another version of the same length copied over") {
      EXPECT_EQ(e, safefile::kErrUnfinished);
    }
  }
}

// The same torn song where its journal is in the form an earlier version
// left, whose mark records no checksum of the new bytes in the last block
// and which keeps no file of the new content beside the copy: the read puts
// the old song back only where that block still holds the old bytes; where
// it holds new ones (or another program's), it cannot tell them from
// another program's and refuses the song (215), leaving it as it stands
// with the mark and the copy.
TEST(PowerCut, AnEarlierVersionsTornSongIsPutBackOnlyWhereItsLastBlockIsOld) {
  TempDir dir;
  if (!TakesUserAttributes(dir.path())) GTEST_SKIP() << "no user attributes here";
  ResetHooks reset;
  safefile::Hooks().sync = NoSync;
  const std::string old = Noise(20 * 1024 + 1100, 27), fresh = Noise(29 * 1024 + 77, 28);
  for (const bool lastBlockOld : {true, false}) {
    SCOPED_TRACE(lastBlockOld ? "the last block old" : "the last block new");
    const auto folder = dir.path() / (lastBlockOld ? "old" : "new");
    std::string torn =
        LeftAtItsOldLength(folder, old, fresh, {"at the last cut", safefile::Step::kOverwrite, int64_t(fresh.size())});
    const std::string song = (folder / "song.bin").string();
    if (lastBlockOld) {
      torn.replace(torn.size() / kBlock * kBlock, std::string::npos, old.substr(torn.size() / kBlock * kBlock));
      WriteOver(song, torn);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().rfind(".sonavex-new-", 0) == 0) std::filesystem::remove(entry.path());
    // The mark without the fields after the folder.
    char mark[2048];
    const ssize_t n = getxattr(song.c_str(), kMark, mark, sizeof mark);
    ASSERT_GT(n, 0);
    const std::string full(mark, static_cast<size_t>(n));
    const size_t zero = full.find('\0');
    ASSERT_NE(zero, std::string::npos) << "the mark records no checksum of the cut block";
    ASSERT_EQ(setxattr(song.c_str(), kMark, full.data(), zero, 0), 0);
    const int e = ReadAfterTheRestart(song);
    if (lastBlockOld) {
      EXPECT_EQ(e, 0);
      EXPECT_TRUE(ReadAll(song) == old) << "the old song is not back";
    } else {
      EXPECT_EQ(e, safefile::kErrUnfinished);
      EXPECT_TRUE(ReadAll(song) == torn) << "the song changed";
      EXPECT_GT(getxattr(song.c_str(), kMark, nullptr, 0), 0);
    }
  }
}
