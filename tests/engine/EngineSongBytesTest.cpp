// A song's bytes as opened (SongBytes): once held in memory, what its file
// becomes changes nothing of what the decoders read; a file that changed
// between the open and the copy is not held (the copy could mix two
// versions of the song), and is read from the file as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

}  // namespace

TEST(SongBytes, AHeldSongReadsAsOpenedWhateverItsFileBecomes) {
  TempDir dir;
  const std::string path = dir.file("song");
  const auto original = Counting(10000, 1);
  TempDir::Write(path, original);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto bytes = SongBytes::Of(fd);
  close(fd);
  ASSERT_TRUE(bytes);
  // The tags before byte 1000 are read only while opening: not held.
  bytes->NeedFrom(1000);
  bytes->Hold();
  ASSERT_TRUE(bytes->held());

  // Another program's save writes the file anew, longer; then cuts it.
  TempDir::Write(path, Counting(20000, 77));
  EXPECT_EQ(ReadOf(*bytes, 1000, 9000), std::vector<unsigned char>(original.begin() + 1000, original.end()));
  EXPECT_EQ(ReadOf(*bytes, 9990, 100).size(), 10u) << "nothing past the size at the open";
  // Before the copy, the file as it is (the open read it there already).
  const auto straddling = ReadOf(*bytes, 990, 20);
  ASSERT_EQ(straddling.size(), 20u);
  EXPECT_EQ(straddling[0], static_cast<unsigned char>(77 + 990)) << "from the file";
  EXPECT_EQ(straddling[10], original[1000]) << "from the copy";
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(ReadOf(*bytes, 5000, 100), std::vector<unsigned char>(original.begin() + 5000, original.begin() + 5100));
}

TEST(SongBytes, AFileChangedBeforeTheCopyIsReadFromTheFile) {
  TempDir dir;
  const std::string path = dir.file("song");
  TempDir::Write(path, Counting(10000, 1));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto bytes = SongBytes::Of(fd);
  ASSERT_TRUE(bytes);
  // Saved in place, to the same size, after the open and before the copy.
  const auto saved = Counting(10000, 50);
  close(fd);
  const int out = open(path.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(out, saved.data(), saved.size(), 0), static_cast<ssize_t>(saved.size()));
  close(out);
  Later(path, 2);
  bytes->Hold();
  EXPECT_FALSE(bytes->held());
  EXPECT_EQ(ReadOf(*bytes, 0, 10000), saved);
  // Cut since the open: nothing is held either, and reading ends where the
  // file does.
  ASSERT_EQ(truncate(path.c_str(), 4000), 0);
  EXPECT_EQ(ReadOf(*bytes, 3000, 2000).size(), 1000u);
}

// The copy is made on an engine thread while the decoder reads on: every
// read gives the song's bytes, before the copy, during it and after.
TEST(SongBytes, ReadsWhileTheCopyIsMadeGiveTheSong) {
  TempDir dir;
  const std::string path = dir.file("song");
  const auto original = Counting(1 << 20, 3);
  TempDir::Write(path, original);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto bytes = SongBytes::Of(fd);
  close(fd);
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
