// A song's bytes as opened (SongBytes): once held in memory, what its file
// becomes changes nothing of what the decoders read. Before that, each read
// from the file looks at its size and modification time: where another
// program changed the file since, the song is looked for by the bytes the
// last read gave, at their place or moved by the change of the file's size
// (a tag before the sound); where found, it reads on from there; where not,
// the file is no longer read (its reads fail, so that no decoder takes the
// new bytes for the song's; the decoder opens the file anew, Anew). A copy
// into memory stops at the first change it meets (it could mix two
// versions of the song).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "engine/decode/FileView.h"

using engine::decode::SongBytes;

namespace {

// Bytes that repeat nowhere (a song's bytes are found again by their
// content).
std::vector<unsigned char> Random(size_t n, uint32_t seed) {
  std::vector<unsigned char> b(n);
  for (unsigned char& c : b) c = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  return b;
}

std::vector<unsigned char> Slice(const std::vector<unsigned char>& b, size_t from, size_t to) {
  return std::vector<unsigned char>(b.begin() + static_cast<std::ptrdiff_t>(from),
                                    b.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<unsigned char> ReadOf(const SongBytes& bytes, int64_t at, size_t n) {
  std::vector<unsigned char> out;
  EXPECT_TRUE(bytes.ReadAll(at, n, out));
  return out;
}

// Sets the file's modification time `seconds` after what it is now, as a
// save some time after the open leaves it.
void Later(const std::string& path, int seconds) {
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The song at path as it is now; null when it cannot be opened.
std::shared_ptr<SongBytes> BytesOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto bytes = SongBytes::Of(fd);
  close(fd);
  return bytes;
}

}  // namespace

TEST(SongBytes, AHeldSongReadsAsOpenedWhateverItsFileBecomes) {
  TempDir dir;
  const std::string path = dir.file("song");
  const auto original = Random(10000, 1);
  TempDir::Write(path, original);
  const auto bytes = BytesOf(path);
  ASSERT_TRUE(bytes);
  // The tags before byte 1000 are read only while opening: not held.
  bytes->NeedFrom(1000);
  bytes->Hold();
  ASSERT_TRUE(bytes->held());

  // Another program's save writes the file anew, longer; then cuts it.
  TempDir::Write(path, Random(20000, 77));
  EXPECT_EQ(ReadOf(*bytes, 1000, 9000), Slice(original, 1000, 10000));
  EXPECT_EQ(ReadOf(*bytes, 9990, 100).size(), 10u) << "nothing past the size at the open";
  // Before the copy the bytes come from the file (only the open reads
  // there), which is another file now.
  std::vector<unsigned char> out;
  EXPECT_FALSE(bytes->ReadAll(990, 20, out)) << "the part before the copy, from a file changed since";
  EXPECT_EQ(errno, ESTALE);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(ReadOf(*bytes, 5000, 100), Slice(original, 5000, 5100));
  EXPECT_TRUE(bytes->held());
}

// Every way another program changes a file, seen at the next read from it
// (or by the copy), after a read 70 KB into the sound and one up to byte
// 150000; the song's sound ends 1000 bytes before its end (a tag follows
// it). Where the song's bytes, its sound's end included, are still there,
// at their place (a file made longer, touched, changed in its tags) or
// moved by the change of the file's size (a tag before the sound grown or
// shrunk), the song reads on from where they are, to its size at the open
// at most. Where they are not (another file copied over it, another
// version of the song that begins as it does, the song rewritten with its
// sound moved otherwise, a file cut, before the place read or after it,
// written over from its start up to before the last place read), its
// reads fail from then on, and the file as it is now opens anew. Either
// way nothing is held (bytes of the song other than those looked at may
// have changed). A new file renamed over the song, or a delete, leaves the
// song's own bytes, which are held.
TEST(SongBytes, AChangedFileReadsOnWhereItStillHoldsTheSong) {
  constexpr int64_t kSize = 200000, kEarly = 80000, kRead = 150000, kSound = kSize - 1000;
  using Song = std::vector<unsigned char>;
  struct Change {
    const char* name;
    std::function<void(const std::string&, const Song&)> make;
    bool gone;
    bool held;
  };
  // The song with its first 1000 bytes (its tag) `change` bytes longer.
  auto front = [](const Song& song, int64_t change) {
    Song b = Random(static_cast<size_t>(1000 + change), 5);
    b.insert(b.end(), song.begin() + 1000, song.end());
    return b;
  };
  auto inPlace = [](const std::string& p, const Song& b) {
    const int out = open(p.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(pwrite(out, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    close(out);
    Later(p, 2);
  };
  const Change changes[] = {
      {"made longer", [](const std::string& p, const Song&) { ASSERT_EQ(truncate(p.c_str(), kSize + 5000), 0); },
       false, false},
      {"touched", [](const std::string& p, const Song&) { Later(p, 3); }, false, false},
      {"changed in its tag, same size",
       [&](const std::string& p, const Song& song) {
         Song b = song;
         std::fill(b.begin() + 10, b.begin() + 900, 'y');
         inPlace(p, b);
       },
       false, false},
      {"changed in its tag after the sound, same size",
       [&](const std::string& p, const Song& song) {
         Song b = song;
         std::fill(b.begin() + kSound, b.end(), 'y');
         inPlace(p, b);
       },
       false, false},
      {"its tag after the sound grown",
       [&](const std::string& p, const Song& song) {
         Song b(song.begin(), song.begin() + kSound);
         b.resize(kSize + 3000, 'y');
         TempDir::Write(p, b);
       },
       false, false},
      {"copied over with its tag grown",
       [&](const std::string& p, const Song& song) { TempDir::Write(p, front(song, 3000)); }, false, false},
      {"copied over with its tag shrunk",
       [&](const std::string& p, const Song& song) { TempDir::Write(p, front(song, -700)); }, false, false},
      {"copied over by another file", [](const std::string& p, const Song&) { TempDir::Write(p, Random(kSize, 77)); },
       true, false},
      {"copied over by another version of it, the same up to after the place read",
       [](const std::string& p, const Song& song) {
         Song b(song.begin(), song.begin() + 170000);
         const Song ending = Random(40000, 79);
         b.insert(b.end(), ending.begin(), ending.end());
         TempDir::Write(p, b);
       },
       true, false},
      {"copied over with its tag grown and its end cut",
       [&](const std::string& p, const Song& song) {
         Song b = front(song, 3000);
         b.resize(b.size() - 10000);
         TempDir::Write(p, b);
       },
       true, false},
      {"rewritten in place, its sound moved, same size",
       [&](const std::string& p, const Song& song) {
         Song b = song;
         std::rotate(b.begin() + 1000, b.begin() + 1100, b.end());
         inPlace(p, b);
       },
       true, false},
      {"written over from its start to before the last place read",
       [&](const std::string& p, const Song& song) {
         Song b = Random(120000, 78);
         b.insert(b.end(), song.begin() + 120000, song.end());
         inPlace(p, b);
       },
       true, false},
      {"cut after the places read", [](const std::string& p, const Song&) { ASSERT_EQ(truncate(p.c_str(), 170000), 0); },
       true, false},
      {"cut before the place read", [](const std::string& p, const Song&) { ASSERT_EQ(truncate(p.c_str(), 100000), 0); },
       true, false},
      {"replaced",
       [](const std::string& p, const Song&) {
         TempDir::Write(p + ".new", Random(kSize, 77));
         ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
       },
       false, true},
      {"deleted", [](const std::string& p, const Song&) { ASSERT_EQ(unlink(p.c_str()), 0); }, false, true},
  };
  for (const Change& c : changes) {
    for (const bool holdFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (holdFirst ? ", then held" : ", then read"));
      TempDir dir;
      const std::string path = dir.file("song");
      const Song original = Random(kSize, 1);
      TempDir::Write(path, original);
      const auto bytes = BytesOf(path);
      ASSERT_TRUE(bytes);
      bytes->NeedFrom(1000);  // the sound, after its tag, to the tag at its end
      bytes->SoundIn(1000, kSound);
      EXPECT_EQ(ReadOf(*bytes, kEarly - 8192, 8192), Slice(original, kEarly - 8192, kEarly));
      EXPECT_EQ(ReadOf(*bytes, kRead - 8192, 8192), Slice(original, kRead - 8192, kRead));
      c.make(path, original);
      if (holdFirst) bytes->Hold();
      std::vector<unsigned char> out;
      if (c.gone) {
        EXPECT_FALSE(bytes->ReadAll(kRead, 9900, out)) << "a read of the changed file";
        EXPECT_TRUE(bytes->changed());
        bytes->Hold();
        EXPECT_FALSE(bytes->held());
        const auto now = bytes->Anew();
        ASSERT_TRUE(now);
        EXPECT_FALSE(now->changed());
        EXPECT_EQ(ReadOf(*now, 0, 400000), TempDir::Read(path)) << "the file as it is now";
        continue;
      }
      EXPECT_EQ(ReadOf(*bytes, kRead, kSound - kRead), Slice(original, kRead, kSound)) << "the song's sound";
      EXPECT_FALSE(bytes->changed());
      bytes->Hold();
      EXPECT_EQ(bytes->held(), c.held);
      EXPECT_EQ(ReadOf(*bytes, kRead, kSound - kRead), Slice(original, kRead, kSound));
      EXPECT_EQ(ReadOf(*bytes, kRead, kSize).size(), static_cast<size_t>(kSize - kRead)) << "nothing past its size";
    }
  }
}

// A tagger that saves a larger tag in place first makes the file longer,
// then moves the sound back by as much, then writes the tag: the song is
// found at its place after the first step, and moved by what the file
// grew since the open after the second. Nothing past the song's size at
// the open is read.
TEST(SongBytes, ASongIsFoundThroughATaggersSaveInPlace) {
  TempDir dir;
  const std::string path = dir.file("song");
  constexpr size_t kGrown = 3000;
  const auto original = Random(200000, 6);
  TempDir::Write(path, original);
  const auto bytes = BytesOf(path);
  ASSERT_TRUE(bytes);
  bytes->NeedFrom(1000);
  EXPECT_EQ(ReadOf(*bytes, 70000, 8192), Slice(original, 70000, 78192));
  EXPECT_EQ(ReadOf(*bytes, 100000, 8192), Slice(original, 100000, 108192));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(original.size() + kGrown)), 0);
  Later(path, 1);
  EXPECT_EQ(ReadOf(*bytes, 108192, 8192), Slice(original, 108192, 116384)) << "made longer";
  const int out = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  ASSERT_EQ(pwrite(out, original.data() + 1000, original.size() - 1000, 1000 + kGrown),
            static_cast<ssize_t>(original.size() - 1000));
  const auto tag = Random(1000 + kGrown, 9);
  ASSERT_EQ(pwrite(out, tag.data(), tag.size(), 0), static_cast<ssize_t>(tag.size()));
  close(out);
  Later(path, 2);
  EXPECT_EQ(ReadOf(*bytes, 116384, 8192), Slice(original, 116384, 124576)) << "its sound moved";
  // Later a download appends to it, and another save (a copy over it)
  // grows its tag again: the sound moves by what the tag grew, not by
  // what the file did since the open.
  const auto more = Random(5000, 10);
  {
    const int end = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(end, 0);
    ASSERT_EQ(write(end, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    close(end);
  }
  EXPECT_EQ(ReadOf(*bytes, 124576, 8192), Slice(original, 124576, 132768)) << "made longer at its end";
  auto saved = Random(1000 + kGrown + 2000, 11);
  saved.insert(saved.end(), original.begin() + 1000, original.end());
  saved.insert(saved.end(), more.begin(), more.end());
  TempDir::Write(path, saved);
  EXPECT_EQ(ReadOf(*bytes, 132768, 80000), Slice(original, 132768, original.size())) << "its tag grown again";
  EXPECT_FALSE(bytes->changed());
}

// Reads made aside from where the decoder reads on (a scan of the whole
// file) leave no mark: a change where only they read (the song written
// over there) leaves the song found where the decoder reads.
TEST(SongBytes, ReadsAsideLeaveNoMark) {
  TempDir dir;
  const std::string path = dir.file("song");
  const auto original = Random(200000, 4);
  TempDir::Write(path, original);
  const auto bytes = BytesOf(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(ReadOf(*bytes, 10000, 8192), Slice(original, 10000, 18192));
  {
    const SongBytes::ReadsAside aside;
    EXPECT_EQ(ReadOf(*bytes, 90000, 8192), Slice(original, 90000, 98192));
  }
  auto b = original;
  std::fill(b.begin() + 80000, b.begin() + 100000, 'z');
  TempDir::Write(path, b);
  EXPECT_EQ(ReadOf(*bytes, 18192, 8192), Slice(original, 18192, 26384));
  EXPECT_FALSE(bytes->changed());
}

// Bytes all of one value (digital silence) tell nothing of where they lie:
// a read of them leaves no mark. A change after a read of them finds the
// song by the last read that told where it lies; with none (the file's
// first bytes silent too), the song is taken to be gone.
TEST(SongBytes, ASongLastReadInSilenceIsFoundByWhatWasReadBefore) {
  TempDir dir;
  const std::string path = dir.file("song");
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "read before the silence" : "nothing read before the silence");
    auto original = Random(30000, 3);
    std::fill(original.begin() + (before ? 10000 : 0), original.begin() + 20000, 0);
    TempDir::Write(path, original);
    const auto bytes = BytesOf(path);
    ASSERT_TRUE(bytes);
    if (before) {
      EXPECT_EQ(ReadOf(*bytes, 2000, 4096), Slice(original, 2000, 6096));
    }
    EXPECT_EQ(ReadOf(*bytes, 12000, 4096), Slice(original, 12000, 16096));
    Later(path, 1);
    std::vector<unsigned char> out;
    EXPECT_EQ(bytes->ReadAll(16096, 1000, out), before);
    EXPECT_EQ(bytes->changed(), !before);
  }
}

namespace {

// Frames of CBR MP3 digital silence: every frame the same but for its
// padding. At 44.1 kHz and 128 kbit/s a frame is 417 bytes, 418 with
// padding, which 47 of every 49 frames have (the sizes repeat every 20,480
// bytes); at 48 kHz 384 bytes, none padded.
std::vector<unsigned char> SilentMp3Frames(size_t count, bool at48k) {
  const auto body = Random(at48k ? 380 : 413, 21);
  std::vector<unsigned char> b;
  for (size_t k = 0; k < count; ++k) {
    const bool padded = !at48k && (k + 1) * 47 / 49 - k * 47 / 49 == 1;
    const unsigned char head[4] = {0xFF, 0xFB, static_cast<unsigned char>((at48k ? 0x94 : 0x90) | (padded ? 2 : 0)),
                                   0x44};
    b.insert(b.end(), head, head + 4);
    b.insert(b.end(), body.begin(), body.end());
    if (padded) b.push_back(0);
  }
  return b;
}

std::vector<unsigned char> Joined(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> b;
  for (const auto& part : parts) b.insert(b.end(), part.begin(), part.end());
  return b;
}

}  // namespace

// Songs whose bytes repeat where the decoder's reads leave their marks
// (digital silence in MP3 frames of one size, constant samples, a looped
// beat), the stretch before their sound changed by as many bytes as they
// repeat after: the marks match at their old place and at the moved one
// alike. Every read after the change gives the song's own bytes: where the
// song's end is found at one place alone, from there on, gap-free; where
// it repeats too (silence to the end), the song cannot be told from the
// same bytes moved, and it is taken to be gone (the decoder goes over to
// the file as it has become, at the same time).
TEST(SongBytes, ASongWhoseBytesRepeatWhereItsMarksLieIsFoundOnlyWhereItCanBeAlone) {
  using Song = std::vector<unsigned char>;
  struct Row {
    const char* name;
    Song song;
    size_t sound;  // where its sound begins
    Song front;    // what stands before its sound after the change
    bool found;
  };
  const Song tag = Random(1000, 31);
  // A WAV's header (the format chunk, the data chunk's header), and the
  // same with a 10-byte chunk before the data.
  const Song header = Random(44, 32);
  Song chunked(header.begin(), header.begin() + 36);
  chunked.insert(chunked.end(), {'J', 'U', 'N', 'K', 2, 0, 0, 0, 0, 0});
  chunked.insert(chunked.end(), header.begin() + 36, header.end());
  Song constant;  // 16-bit stereo, both channels one value
  for (int i = 0; i < 80000; ++i) constant.insert(constant.end(), {0x23, 0x01});
  const Song beat = Random(35280, 33);  // 0.2 s of 16-bit stereo at 44.1 kHz
  Song beats;
  for (int i = 0; i < 6; ++i) beats.insert(beats.end(), beat.begin(), beat.end());
  const Song sound = Random(100000, 34);
  const Song silence = SilentMp3Frames(400, false);
  const Row rows[] = {
      {"an MP3 that begins in silence, its tag 418 bytes longer", Joined({tag, silence, sound}), tag.size(),
       Random(tag.size() + 418, 35), true},
      {"an MP3 that begins in silence, its tag 836 bytes shorter", Joined({tag, silence, sound}), tag.size(),
       Random(tag.size() - 836, 35), true},
      {"an MP3 that begins in silence, its tag 20,480 bytes longer", Joined({tag, silence, sound}), tag.size(),
       Random(tag.size() + 20480, 35), true},
      {"an MP3 at 48 kHz that begins in silence, its tag 3,072 bytes longer",
       Joined({tag, SilentMp3Frames(400, true), sound}), tag.size(), Random(tag.size() + 3072, 35), true},
      {"an MP3 that begins and ends in silence, its tag 20,480 bytes longer",
       Joined({tag, silence, Random(20000, 36), SilentMp3Frames(200, false)}), tag.size(),
       Random(tag.size() + 20480, 35), false},
      {"a WAV that begins with constant samples, a 10-byte chunk added before its data",
       Joined({header, constant, sound}), header.size(), chunked, true},
      {"a WAV of a 0.2 s beat looped, then its end, grown by one beat", Joined({header, beats, sound}),
       header.size(), Joined({header, beat}), true},
  };
  constexpr size_t kChunk = 8192, kReadBefore = 11;  // the reads before the change: 90,112 bytes into the sound
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string path = dir.file("song");
    TempDir::Write(path, r.song);
    const auto bytes = BytesOf(path);
    ASSERT_TRUE(bytes);
    bytes->NeedFrom(static_cast<int64_t>(r.sound));
    size_t at = r.sound;
    for (size_t i = 0; i < kReadBefore; ++i, at += kChunk)
      ASSERT_EQ(ReadOf(*bytes, static_cast<int64_t>(at), kChunk), Slice(r.song, at, at + kChunk));
    Song changed = r.front;
    changed.insert(changed.end(), r.song.begin() + static_cast<std::ptrdiff_t>(r.sound), r.song.end());
    TempDir::Write(path, changed);
    Later(path, 2);  // seen whatever the clock's tick
    int wrong = 0;
    bool gone = false;
    std::string first;
    std::vector<unsigned char> out;
    for (; at < r.song.size(); at += kChunk) {
      errno = 0;
      if (!bytes->ReadAll(static_cast<int64_t>(at), kChunk, out)) {
        EXPECT_EQ(errno, ESTALE);
        gone = true;
        break;
      }
      if (out == Slice(r.song, at, std::min(at + kChunk, r.song.size()))) continue;
      if (wrong++ == 0) first = std::to_string(at - r.sound) + " bytes into the sound";
    }
    EXPECT_EQ(wrong, 0) << "reads that gave other bytes than the song's, the first " << first;
    EXPECT_EQ(gone, !r.found) << (gone ? "taken to be gone" : "read on");
    EXPECT_EQ(bytes->changed(), gone);
  }
}

// A writer that moves the song in its file again and again, each move
// seen by the read that follows it (a tag grown, then shrunk again): a
// read made again where the song moved finds it moved once more. A read
// follows the song through a few such moves, but not forever: after 16
// within one read the song is taken to be gone (the decoder then goes
// over to the file once it stands still).
TEST(SongBytes, AReadFollowsASongThatKeepsMovingOnlySoFar) {
  using Song = std::vector<unsigned char>;
  const Song sound = Random(200000, 41);
  auto version = [&sound](size_t tag) {
    Song b = Random(tag, 42);
    b.insert(b.end(), sound.begin(), sound.end());
    return b;
  };
  for (const int moves : {1, 5, 40}) {
    SCOPED_TRACE(testing::Message() << "moved " << moves << " times");
    TempDir dir;
    const std::string path = dir.file("song");
    TempDir::Write(path, version(1000));
    const auto bytes = BytesOf(path);
    ASSERT_TRUE(bytes);
    bytes->NeedFrom(1000);
    EXPECT_EQ(ReadOf(*bytes, 1000, 8192), Slice(sound, 0, 8192));
    EXPECT_EQ(ReadOf(*bytes, 70000, 8192), Slice(sound, 69000, 77192));
    int moved = 0;
    SongBytes::SetFileReadHookForTest([&] {
      if (moved >= moves) return;
      TempDir::Write(path, version(moved % 2 == 0 ? 3000 : 1000));
      Later(path, ++moved);
    });
    std::vector<unsigned char> out;
    errno = 0;
    const bool read = bytes->ReadAll(78192, 8192, out);
    SongBytes::SetFileReadHookForTest({});
    if (moves < 16) {
      EXPECT_TRUE(read);
      EXPECT_EQ(out, Slice(sound, 77192, 85384));
      EXPECT_FALSE(bytes->changed());
    } else {
      EXPECT_FALSE(read) << "the read went on with the song through " << moved << " moves";
      EXPECT_EQ(errno, ESTALE);
      EXPECT_TRUE(bytes->changed());
      EXPECT_LT(moved, moves) << "the read followed the song until its writer stopped";
    }
  }
}

// A change before the first read from the file: the file's first bytes at
// the open find the song where it was after a download appended to it or a
// touch, and tell another song copied over it, same size, from it.
TEST(SongBytes, AChangeBeforeTheFirstReadIsToldByTheFilesFirstBytes) {
  using Song = std::vector<unsigned char>;
  const Song original = Random(100000, 13);
  struct Change {
    const char* name;
    std::function<void(const std::string&)> make;
    bool gone;
  };
  const Change changes[] = {
      {"appended to",
       [](const std::string& p) {
         const auto more = Random(50000, 14);
         const int out = open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         ASSERT_GE(out, 0);
         ASSERT_EQ(write(out, more.data(), more.size()), static_cast<ssize_t>(more.size()));
         close(out);
       },
       false},
      {"touched", [](const std::string& p) { Later(p, 1); }, false},
      {"copied over by another song, same size",
       [](const std::string& p) {
         TempDir::Write(p, Random(100000, 15));
         Later(p, 1);  // seen whatever the clock's tick
       },
       true},
  };
  for (const Change& c : changes) {
    for (const int64_t at : {int64_t{0}, int64_t{60000}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", first read at " << at);
      TempDir dir;
      const std::string path = dir.file("song");
      TempDir::Write(path, original);
      const auto bytes = BytesOf(path);
      ASSERT_TRUE(bytes);
      c.make(path);
      std::vector<unsigned char> out;
      if (c.gone) {
        EXPECT_FALSE(bytes->ReadAll(at, 8192, out));
        EXPECT_TRUE(bytes->changed());
        continue;
      }
      EXPECT_EQ(ReadOf(*bytes, at, 200000), Slice(original, static_cast<size_t>(at), original.size()));
      EXPECT_FALSE(bytes->changed());
    }
  }
}

// A download that appends to the file while the song opens (between the
// open's reads of the file's first and last bytes and its look at the
// file): the open looks again, and takes the song as the file then is,
// marks and end, so that the download's further appends are followed.
TEST(SongBytes, AFileThatGrowsWhileItOpensIsFollowedAfter) {
  TempDir dir;
  const std::string path = dir.file("song");
  const auto original = Random(100000, 51), more = Random(5000, 52);
  TempDir::Write(path, original);
  auto append = [&path](const std::vector<unsigned char>& b) {
    const int out = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    close(out);
  };
  bool appended = false;
  SongBytes::SetFileReadHookForTest([&] {
    if (!std::exchange(appended, true)) append(more);
  });
  const auto bytes = BytesOf(path);
  SongBytes::SetFileReadHookForTest({});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 105000) << "the file as the open found it standing still";
  append(Random(5000, 53));
  Later(path, 1);
  auto song = original;
  song.insert(song.end(), more.begin(), more.end());
  EXPECT_EQ(ReadOf(*bytes, 0, 200000), song);
  EXPECT_FALSE(bytes->changed());
}

// Where a song's sound lies, as its view finds it (its early mark is taken
// in it, the last bytes of it are its end mark): it ends before the tags
// at the end of an MP3 or of another file without chunks (ID3v1, APE), at
// the end of a WAV's data chunk or an AIFF's sound chunk (an ID3 chunk may
// follow either), at the end of an MP4's media data (its movie header may
// follow it), and at the file's end where the data chunk claims more than
// the file holds (a download) or where there is nothing after the sound;
// it begins with the data chunk, the sound chunk, the media data, or after
// a WMA's header (where its tags are, which its decoder reads).
TEST(FileView, TellsWhereTheSoundLies) {
  using Bytes = std::vector<unsigned char>;
  auto le32 = [](uint32_t v) {
    return Bytes{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
                 static_cast<unsigned char>(v >> 24)};
  };
  auto be32 = [](uint32_t v) {
    return Bytes{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                 static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  };
  auto text = [](const char* t) { return Bytes(t, t + std::strlen(t)); };
  const Bytes frames = Joined({Bytes{0xFF, 0xFB, 0x90, 0x44}, Random(4996, 61)});
  Bytes id3v1 = text("TAG");
  id3v1.resize(128, 'x');
  const Bytes ape = Joined({Random(100, 62), text("APETAGEX"), le32(2000), le32(132), le32(1), le32(0), Bytes(8, 0)});
  const Bytes fmt = Joined({text("fmt "), le32(16), Random(16, 63)});
  auto wav = [&](uint32_t claimed, size_t held, const Bytes& after) {
    return Joined({text("RIFF"), le32(0), text("WAVE"), fmt, text("data"), le32(claimed), Random(held, 64), after});
  };
  const Bytes id3Chunk = Joined({text("id3 "), le32(200), Random(200, 65)});
  const Bytes aiff = Joined({text("FORM"), be32(0), text("AIFF"), text("COMM"), be32(18), Random(18, 66), text("SSND"),
                             be32(1000), Random(1000, 67), text("ID3 "), be32(200), Random(200, 68)});
  const Bytes mp4 = Joined({be32(16), text("ftypM4A "), be32(0), be32(1008), text("mdat"), Random(1000, 69), be32(508),
                            text("moov"), Random(500, 70)});
  const Bytes wma = Joined({Bytes{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62,
                                  0xCE, 0x6C},
                            le32(100000), le32(0), Random(100000 - 24, 71), Random(3000, 72)});
  const struct {
    const char* name;
    Bytes file;
    size_t start, end;
  } cases[] = {
      {"an MP3 with ID3v1 at its end", Joined({frames, id3v1}), 0, 5000},
      {"an MP3 with APE and ID3v1 at its end", Joined({frames, ape, id3v1}), 0, 5000},
      {"an MP3 with no tags at its end", frames, 0, 5000},
      {"a WAV with an ID3 chunk after its data", wav(1000, 1000, id3Chunk), 44, 44 + 1000},
      {"a WAV whose data the file holds only part of", wav(100000, 2000, {}), 44, 44 + 2000},
      {"an AIFF with an ID3 chunk after its sound", aiff, 12 + 26 + 8, 12 + 26 + 1008},
      {"an MP4 whose movie header follows its media data", mp4, 16 + 8, 16 + 1008},
      {"a WMA with a header of 100 KB", wma, 100000, 103000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("song");
    TempDir::Write(path, c.file);
    const auto bytes = BytesOf(path);
    ASSERT_TRUE(bytes);
    const engine::decode::FileView view(bytes);
    EXPECT_EQ(view.soundStart(), static_cast<int64_t>(c.start));
    EXPECT_EQ(view.soundEnd(), static_cast<int64_t>(c.end));
  }
}

// Another program appends to the file while the song is read, as a
// download does: every read gives the song's bytes, none past its size at
// the open.
TEST(SongBytes, ReadsWhileTheFileGrowsGiveTheSong) {
  TempDir dir;
  const std::string path = dir.file("song");
  const auto original = Random(1 << 20, 11);
  TempDir::Write(path, original);
  const auto bytes = BytesOf(path);
  ASSERT_TRUE(bytes);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const auto chunk = Random(4096, 12);
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      const int out = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (out < 0) return;
      const ssize_t wrote = write(out, chunk.data(), chunk.size());
      close(out);
      if (wrote != static_cast<ssize_t>(chunk.size())) return;
      std::this_thread::yield();
    }
  });
  int wrong = 0;
  std::string first;
  std::vector<unsigned char> out;
  constexpr size_t kChunk = 16384;
  for (size_t at = 0; at < original.size(); at += kChunk) {
    errno = 0;
    const bool read = bytes->ReadAll(static_cast<int64_t>(at), kChunk, out);
    if (read && out.size() == kChunk &&
        std::equal(out.begin(), out.end(), original.begin() + static_cast<std::ptrdiff_t>(at)))
      continue;
    if (wrong++ == 0)
      first = "at " + std::to_string(at) + ": " + (read ? std::to_string(out.size()) + " bytes" : std::strerror(errno));
  }
  done.store(true);
  writer.join();
  EXPECT_EQ(wrong, 0) << "the first wrong read " << first;
  EXPECT_FALSE(bytes->changed());
  EXPECT_EQ(ReadOf(*bytes, static_cast<int64_t>(original.size()) - 10, 100).size(), 10u) << "nothing past its size";
}

// The copy reads in pieces; a song above the most held is not copied.
TEST(SongBytes, ASongIsCopiedInPiecesUpToTheMostHeld) {
  TempDir dir;
  const std::string path = dir.file("song");
  const auto original = Random(3 * SongBytes::kPiece + 1000, 7);
  TempDir::Write(path, original);
  auto open = [&] {
    auto bytes = BytesOf(path);
    if (bytes) bytes->NeedFrom(1000);
    return bytes;
  };
  std::vector<int64_t> pieces;
  SongBytes::SetCopyHookForTest([&](int64_t done, int64_t count) {
    pieces.push_back(done);
    EXPECT_EQ(count, 3 * SongBytes::kPiece);
  });
  const auto bytes = open();
  ASSERT_TRUE(bytes);
  bytes->Hold();
  SongBytes::SetCopyHookForTest({});
  EXPECT_TRUE(bytes->held());
  EXPECT_EQ(pieces, (std::vector<int64_t>{0, SongBytes::kPiece, 2 * SongBytes::kPiece, 3 * SongBytes::kPiece}));
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(ReadOf(*bytes, 1000, original.size() - 1000), Slice(original, 1000, original.size()));

  TempDir::Write(path, original);
  for (const int64_t most : {3 * SongBytes::kPiece - 1, 3 * SongBytes::kPiece}) {
    SCOPED_TRACE(testing::Message() << "the most held " << most);
    SongBytes::SetMostHeldForTest(most);
    const auto larger = open();
    ASSERT_TRUE(larger);
    larger->Hold();
    EXPECT_EQ(larger->held(), most >= 3 * SongBytes::kPiece);
    SongBytes::SetMostHeldForTest(-1);
  }
}

// A change while the copy reads, at each of its pieces and before its
// check: the copy stops there, reading no further piece (what it read may
// be of two versions of the file), and nothing is held; the song, which
// the change kept (a touch), reads on from the file.
TEST(SongBytes, ACopyThatMeetsAChangeStopsAndHoldsNothing) {
  const auto original = Random(3 * SongBytes::kPiece, 9);
  for (int at = 0; at <= 3; ++at) {
    SCOPED_TRACE(testing::Message() << "changed before piece " << at);
    TempDir dir;
    const std::string path = dir.file("song");
    TempDir::Write(path, original);
    const auto bytes = BytesOf(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(ReadOf(*bytes, 0, 8192), Slice(original, 0, 8192)) << "as the decoder's open reads";
    int step = 0, afterChange = 0;
    SongBytes::SetCopyHookForTest([&](int64_t, int64_t) {
      if (step > at) ++afterChange;
      if (step++ == at) Later(path, 1);
    });
    bytes->Hold();
    SongBytes::SetCopyHookForTest({});
    EXPECT_FALSE(bytes->held());
    EXPECT_EQ(afterChange, 0) << "steps of the copy after the change";
    EXPECT_EQ(ReadOf(*bytes, 8192, 5000), Slice(original, 8192, 13192));
    EXPECT_FALSE(bytes->changed());
  }
}

// The copy is made on an engine thread while the decoder reads on: every
// read gives the song's bytes, before the copy, during it and after.
TEST(SongBytes, ReadsWhileTheCopyIsMadeGiveTheSong) {
  TempDir dir;
  const std::string path = dir.file("song");
  const auto original = Random(1 << 20, 3);
  TempDir::Write(path, original);
  const auto bytes = BytesOf(path);
  ASSERT_TRUE(bytes);
  bytes->NeedFrom(4096);
  std::atomic<bool> done{false};
  int wrong = 0, reads = 0;
  std::thread reader([&] {
    uint32_t x = 1;
    std::vector<unsigned char> out(8192);
    while (!done.load() || reads < 100) {
      x = x * 1103515245u + 12345u;
      const int64_t at = (x >> 8) % (original.size() - out.size());
      const ssize_t got = bytes->Read(out.data(), out.size(), at);
      if (got != static_cast<ssize_t>(out.size()) ||
          !std::equal(out.begin(), out.end(), original.begin() + static_cast<std::ptrdiff_t>(at)))
        ++wrong;
      ++reads;
    }
  });
  bytes->Hold();
  done.store(true);
  reader.join();
  EXPECT_TRUE(bytes->held());
  EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
}
