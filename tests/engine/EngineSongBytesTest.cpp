// A song's bytes as opened (SongBytes): once held in memory, what its file
// becomes changes nothing of what the decoders read. Before that, each read
// from the file checks its size and modification time: a file another
// program changed since the open is no longer read (its reads fail, so
// that no decoder takes the new bytes for the song's; the decoder opens the
// file anew, Anew), and it is not held (the copy could mix two versions of
// the song). A small song in the page cache is held at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "engine/decode/FileView.h"

using engine::decode::SongBytes;

namespace {

std::vector<unsigned char> Counting(size_t n, unsigned char first) {
  std::vector<unsigned char> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
  return b;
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
  const auto original = Counting(10000, 1);
  TempDir::Write(path, original);
  const auto bytes = BytesOf(path);
  ASSERT_TRUE(bytes);
  // The tags before byte 1000 are read only while opening: not held.
  bytes->NeedFrom(1000);
  bytes->Hold();
  ASSERT_TRUE(bytes->held());

  // Another program's save writes the file anew, longer; then cuts it.
  TempDir::Write(path, Counting(20000, 77));
  EXPECT_EQ(ReadOf(*bytes, 1000, 9000), std::vector<unsigned char>(original.begin() + 1000, original.end()));
  EXPECT_EQ(ReadOf(*bytes, 9990, 100).size(), 10u) << "nothing past the size at the open";
  // Before the copy the bytes come from the file (only the open reads
  // there), which is another file now.
  std::vector<unsigned char> out;
  EXPECT_FALSE(bytes->ReadAll(990, 20, out)) << "the part before the copy, from a file changed since";
  EXPECT_EQ(errno, ESTALE);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(ReadOf(*bytes, 5000, 100), std::vector<unsigned char>(original.begin() + 5000, original.begin() + 5100));
  EXPECT_TRUE(bytes->held());
}

// Every way another program changes a file, seen at the next read from it
// (or by the copy): the reads fail from then on and nothing is held; the
// file as it is now opens anew. A new file renamed over the song, or a
// delete, leaves the song's own bytes, which read and are held as before.
TEST(SongBytes, AFileChangedSinceItsOpenIsNoLongerReadNorHeld) {
  struct Change {
    const char* name;
    std::function<void(const std::string&)> make;
    bool seen;
  };
  const auto saved = Counting(10000, 50);
  const Change changes[] = {
      {"saved in place, same size, later", [&](const std::string& p) {
         const int out = open(p.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(pwrite(out, saved.data(), saved.size(), 0), static_cast<ssize_t>(saved.size()));
         close(out);
         Later(p, 2);
       }, true},
      {"copied over (cut to nothing, then written)", [&](const std::string& p) { TempDir::Write(p, saved); }, true},
      {"cut", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 4000), 0); }, true},
      {"made longer", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 12000), 0); }, true},
      {"touched", [](const std::string& p) { Later(p, 3); }, true},
      {"replaced", [&](const std::string& p) {
         TempDir::Write(p + ".new", saved);
         ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
       }, false},
      {"deleted", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, false},
  };
  for (const Change& c : changes) {
    for (const bool holdFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (holdFirst ? ", then held" : ", then read"));
      TempDir dir;
      const std::string path = dir.file("song");
      const auto original = Counting(10000, 1);
      TempDir::Write(path, original);
      const auto bytes = BytesOf(path);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(ReadOf(*bytes, 0, 100), std::vector<unsigned char>(original.begin(), original.begin() + 100));
      c.make(path);
      if (holdFirst) bytes->Hold();
      std::vector<unsigned char> out;
      if (c.seen) {
        EXPECT_FALSE(bytes->ReadAll(100, 9900, out)) << "a read of the changed file";
        EXPECT_TRUE(bytes->changed());
        bytes->Hold();
        EXPECT_FALSE(bytes->held());
        const auto now = bytes->Anew();
        ASSERT_TRUE(now);
        EXPECT_FALSE(now->changed());
        EXPECT_EQ(ReadOf(*now, 0, 20000), TempDir::Read(path)) << "the file as it is now";
      } else {
        EXPECT_EQ(ReadOf(*bytes, 100, 9900), std::vector<unsigned char>(original.begin() + 100, original.end()));
        EXPECT_FALSE(bytes->changed());
        bytes->Hold();
        EXPECT_TRUE(bytes->held());
      }
    }
  }
}

// A small song that the page cache holds is copied at once, on the calling
// thread; one still on the disk, one above the size for that, or above the
// most held, is not (the engine's thread copies the first two); the copy
// reads in pieces.
TEST(SongBytes, ASmallSongInThePageCacheIsHeldAtOnce) {
  TempDir dir;
  const std::string path = dir.file("song");
  const auto original = Counting(3 * SongBytes::kPiece + 1000, 7);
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
  if (!bytes->HoldAtOnce()) {
    SongBytes::SetCopyHookForTest({});
    GTEST_SKIP() << "the temporary folder's file system does not tell what its page cache holds";
  }
  EXPECT_TRUE(bytes->held());
  EXPECT_EQ(pieces, (std::vector<int64_t>{0, SongBytes::kPiece, 2 * SongBytes::kPiece, 3 * SongBytes::kPiece}));
  SongBytes::SetCopyHookForTest({});
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(ReadOf(*bytes, 1000, original.size() - 1000),
            std::vector<unsigned char>(original.begin() + 1000, original.end()));

  // A song the page cache does not hold (its pages dropped, where the file
  // system lets them go) waits for the engine's thread.
  TempDir::Write(path, original);
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fsync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    void* map = mmap(nullptr, original.size(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    std::vector<unsigned char> resident((original.size() + 4095) / 4096);
    const bool dropped = mincore(map, original.size(), resident.data()) == 0 &&
                         std::none_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
    munmap(map, original.size());
    close(fd);
    if (dropped) {
      const auto cold = open();
      ASSERT_TRUE(cold);
      EXPECT_FALSE(cold->HoldAtOnce());
      cold->Hold();
      EXPECT_TRUE(cold->held());
    }
  }
  for (const auto& [most, atOnce] : {std::pair<int64_t, int64_t>{-1, 3 * SongBytes::kPiece - 1},
                                     std::pair<int64_t, int64_t>{3 * SongBytes::kPiece - 1, -1}}) {
    SCOPED_TRACE(testing::Message() << "the most held " << most << ", at once " << atOnce);
    SongBytes::SetSizesForTest(most, atOnce);
    const auto larger = open();
    ASSERT_TRUE(larger);
    EXPECT_FALSE(larger->HoldAtOnce());
    larger->Hold();
    EXPECT_EQ(larger->held(), most < 0) << "the engine's thread copies what is not above the most held";
    SongBytes::SetSizesForTest(-1, -1);
  }
}

// A change while the copy reads, at each of its pieces and before its
// check: nothing is held.
TEST(SongBytes, ACopyThatMeetsAChangeHoldsNothing) {
  const auto original = Counting(3 * SongBytes::kPiece, 9);
  for (int at = 0; at <= 3; ++at) {
    SCOPED_TRACE(testing::Message() << "changed before piece " << at);
    TempDir dir;
    const std::string path = dir.file("song");
    TempDir::Write(path, original);
    const auto bytes = BytesOf(path);
    ASSERT_TRUE(bytes);
    int step = 0;
    SongBytes::SetCopyHookForTest([&](int64_t, int64_t) {
      if (step++ == at) Later(path, 1);
    });
    bytes->Hold();
    SongBytes::SetCopyHookForTest({});
    EXPECT_FALSE(bytes->held());
    EXPECT_TRUE(bytes->changed());
  }
}

// The copy is made on an engine thread while the decoder reads on: every
// read gives the song's bytes, before the copy, during it and after.
TEST(SongBytes, ReadsWhileTheCopyIsMadeGiveTheSong) {
  TempDir dir;
  const std::string path = dir.file("song");
  const auto original = Counting(1 << 20, 3);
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
