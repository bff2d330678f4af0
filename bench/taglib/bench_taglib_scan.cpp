// A scan of a music library as the program makes one after its start: one
// process that reads the tags and the duration of every song of a folder
// once, through the automation ABI (a control created by its ProgID;
// AUDIOAnalyzeFile, then the title and the duration). Each process meets
// each folder for the first time, so what a read costs the first time and
// every time is in the figures. Timed as whole processes, 1,000 songs of
// each format (Songs.h):
//
//   bench_taglib_scan                    makes the songs in a temporary folder,
//                                        scans each format's folder 5 times, each
//                                        in a process of its own, and prints the
//                                        median time of a scan
//   bench_taglib_scan make FOLDER        makes the songs in FOLDER/mp3, /flac, /ogg
//   bench_taglib_scan scan [--library LIBRARY] FOLDER...
//                                        one scan of each FOLDER in turn (the same
//                                        one again for more work: each read after
//                                        the first of a folder costs what a read
//                                        costs every time), through LIBRARY (a
//                                        libSonavex2.so; this build's when not
//                                        given, another build's to compare with)
#include "../BenchUtil.h"
#include "Songs.h"
#include "Control.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kSongs = 1000;
constexpr int kRuns = 5;

// Reads every file of each folder once; the number read, or -1 when a
// file was not read.
int Scan(const std::vector<std::string>& folders, const std::string& library) {
  automation::DispatchPtr c;
  if (!benchsongs::CreateControl(library, c)) return -1;
  std::vector<std::string> paths;
  for (const std::string& folder : folders) {
    std::vector<std::string> songs;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.is_regular_file()) songs.push_back(e.path().string());
    std::sort(songs.begin(), songs.end());
    paths.insert(paths.end(), songs.begin(), songs.end());
  }
  for (const std::string& path : paths) {
    automation::Variant format, title, duration;
    c.Invoke(SX_AUDIOAnalyzeFile, AUTO_INVOKE_METHOD, {automation::Variant::Str(std::u16string(path.begin(), path.end()))},
             &format);
    c.Invoke(SX_AUDIOTitle, AUTO_INVOKE_PROPERTYGET, {}, &title);
    c.Invoke(SX_AUDIOGetDuration, AUTO_INVOKE_METHOD, {}, &duration);
    if (format.raw().u.i2 == 0 || title.str().empty() || duration.raw().u.r4 <= 0) {
      std::fprintf(stderr, "not read: %s\n", path.c_str());
      return -1;
    }
  }
  return static_cast<int>(paths.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0) {
    std::filesystem::create_directories(argv[2]);
    benchsongs::MakeSongs(argv[2], kSongs);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "scan") == 0) {
    std::string library = SONAVEX_LIBRARY_PATH;
    std::vector<std::string> folders;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) library = argv[++i];
      else folders.emplace_back(argv[i]);
    }
    const int n = Scan(folders, library);
    if (n < 0) return 1;
    std::printf("%d songs read\n", n);
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [make FOLDER | scan [--library LIBRARY] FOLDER...]\n", argv[0]);
    return 2;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "djvp-scan-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  benchsongs::MakeSongs(dir, kSongs);
  int status = 0;
  for (const char* format : {"mp3", "flac", "ogg"}) {
    std::vector<double> seconds;
    for (int run = 0; run < kRuns && status == 0; ++run) {
      const benchutil::ChildResult r = benchutil::RunChild({argv[0], "scan", dir + "/" + format});
      if (r.status != 0) status = 1;
      seconds.push_back(r.wallSeconds);
    }
    std::sort(seconds.begin(), seconds.end());
    if (status == 0)
      std::printf("scan of %d %s songs, a process each: median %.1f ms (of %d runs; fastest %.1f ms)\n", kSongs,
                  format, seconds[seconds.size() / 2] * 1e3, kRuns, seconds.front() * 1e3);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
