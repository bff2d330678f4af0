// Saves of a song's tags in a folder of few and of many entries: what a
// save costs must not grow with what else its folder holds. One process
// makes 100 saves of one song (a new title each time, through the
// automation ABI), in a folder of 100 entries and in one of 10,000 (the
// song and empty files beside it), for an MP3 and a FLAC song:
//
//   bench_taglib_save                     makes the folders in a temporary
//                                         folder, runs each case 5 times, each
//                                         in a process of its own, and prints
//                                         the median time and the ratio of the
//                                         large folder to the small one
//   bench_taglib_save make FOLDER         makes FOLDER/{mp3,flac}-{100,10000}
//   bench_taglib_save save [--library LIBRARY] SONG [SAVES]
//                                         SAVES saves (100 when not given) of
//                                         SONG in one process, through LIBRARY
//                                         (a libSonavex2.so; this build's when
//                                         not given)
#include "../BenchUtil.h"
#include "Control.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr int kSaves = 100;

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// FOLDER/<format>-<entries>: the song and empty files, `entries` in all.
void Make(const std::string& dir) {
  const std::string q = "'" + dir + "'";
  std::filesystem::create_directories(dir);
  Shell("sox -R -n -r 44100 -c 2 -b 16 " + q + "/song.wav synth 10 pluck C3 pluck E3 pluck G3 tremolo 2 60 2>/dev/null");
  Shell("lame --quiet -V 2 " + q + "/song.wav " + q + "/song.mp3");
  Shell("flac --silent -5 -o " + q + "/song.flac " + q + "/song.wav");
  for (const char* format : {"mp3", "flac"}) {
    for (const int entries : {100, 10000}) {
      const std::string folder = dir + "/" + format + "-" + std::to_string(entries);
      std::filesystem::create_directories(folder);
      std::filesystem::copy_file(dir + "/song." + format, folder + "/song." + format,
                                 std::filesystem::copy_options::overwrite_existing);
      for (int i = 1; i < entries; ++i) std::ofstream(folder + "/other-" + std::to_string(i) + "." + format);
    }
  }
  for (const char* name : {"song.wav", "song.mp3", "song.flac"}) std::filesystem::remove(dir + "/" + name);
}

// `saves` saves of the song, each giving it another title; false when one failed.
bool Save(const std::string& song, int saves, const std::string& library) {
  automation::DispatchPtr c;
  if (!benchsongs::CreateControl(library, c)) return false;
  const std::u16string path(song.begin(), song.end());
  for (int i = 0; i < saves; ++i) {
    automation::Variant format, saved;
    c.Invoke(SX_AUDIOAnalyzeFile, AUTO_INVOKE_METHOD, {automation::Variant::Str(path)}, &format);
    // Every other save gives the song a title too long for the room its
    // tag has: the song is rewritten (a new file replaces it); the others
    // fit in place.
    const std::string title = "Title of save " + std::to_string(i) + std::string(i % 2 ? 9000 : 0, 't');
    c.Invoke(SX_AUDIOTitle, AUTO_INVOKE_PROPERTYPUT, {automation::Variant::Str(std::u16string(title.begin(), title.end()))},
             nullptr);
    c.Invoke(SX_AUDIOSaveChangesToFile, AUTO_INVOKE_METHOD, {automation::Variant::Str(path)}, &saved);
    if (!saved.boolean()) {
      std::fprintf(stderr, "save %d of %s failed\n", i, song.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0) {
    Make(argv[2]);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "save") == 0) {
    std::string library = SONAVEX_LIBRARY_PATH;
    std::vector<std::string> rest;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) library = argv[++i];
      else rest.emplace_back(argv[i]);
    }
    if (rest.empty()) return 2;
    return Save(rest[0], rest.size() > 1 ? std::atoi(rest[1].c_str()) : kSaves, library) ? 0 : 1;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [make FOLDER | save [--library LIBRARY] SONG [SAVES]]\n", argv[0]);
    return 2;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "djvp-save-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  Make(dir);
  int status = 0;
  for (const char* format : {"mp3", "flac"}) {
    double median[2] = {};
    int k = 0;
    for (const int entries : {100, 10000}) {
      const std::string song = dir + "/" + format + "-" + std::to_string(entries) + "/song." + format;
      std::vector<double> seconds;
      for (int run = 0; run < kRuns && status == 0; ++run) {
        const benchutil::ChildResult r = benchutil::RunChild({argv[0], "save", song});
        if (r.status != 0) status = 1;
        seconds.push_back(r.wallSeconds);
      }
      std::sort(seconds.begin(), seconds.end());
      median[k++] = seconds[seconds.size() / 2];
      if (status == 0)
        std::printf("%d saves of an %s song in a folder of %d entries, a process: median %.1f ms (of %d runs)\n",
                    kSaves, format, entries, median[k - 1] * 1e3, kRuns);
    }
    if (status == 0) std::printf("  folder of 10,000 against folder of 100: %.2fx\n", median[1] / median[0]);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
