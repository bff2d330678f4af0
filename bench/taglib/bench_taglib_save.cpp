// Saves of a song's tags in a folder of few and of many entries: what a
// save costs must not grow with what else its folder holds, nor with what
// other programs do there. One process makes 100 saves of one song (a new
// title each time, through the automation ABI), in a folder of 100 entries,
// in one of 10,000 (the song and empty files beside it), and in one of
// 10,000 that another process changes between the saves (a file made and
// removed, as a download or a second tagger does), for an MP3 and a FLAC
// song:
//
//   bench_taglib_save                     makes the folders in a temporary
//                                         folder, runs each case 5 times, each
//                                         in a process of its own, and prints
//                                         the median time and the ratios of the
//                                         large folders to the small one
//   bench_taglib_save make FOLDER         makes FOLDER/{mp3,flac}-{100,10000}
//   bench_taglib_save save [--library LIBRARY] [--outside-changes] SONG [SAVES]
//                                         SAVES saves (100 when not given) of
//                                         SONG in one process, through LIBRARY
//                                         (a libSonavex2.so; this build's when
//                                         not given); with --outside-changes a
//                                         process of its own makes and removes
//                                         a file in SONG's folder before each
//                                         save
#include "../BenchUtil.h"
#include "Control.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

// Another program in the song's folder: a process that, at each byte it
// reads from the pipe, makes a file there and removes it again, and then
// answers with a byte.
class OutsideChanges {
 public:
  explicit OutsideChanges(const std::string& folder) {
    int ask[2], answer[2];
    if (pipe(ask) != 0 || pipe(answer) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ask[1]);
      close(answer[0]);
      const std::string file = folder + "/download.part";
      char c;
      while (read(ask[0], &c, 1) == 1) {
        std::ofstream(file) << "part";
        std::filesystem::remove(file);
        if (write(answer[1], &c, 1) != 1) break;
      }
      _exit(0);
    }
    close(ask[0]);
    close(answer[1]);
    ask_ = ask[1];
    answer_ = answer[0];
  }
  ~OutsideChanges() {
    if (ask_ >= 0) close(ask_);
    if (answer_ >= 0) close(answer_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  // The folder changed once more; false when the other process is gone.
  bool Change() {
    char c = 'c';
    return ask_ >= 0 && write(ask_, &c, 1) == 1 && read(answer_, &c, 1) == 1;
  }

 private:
  pid_t child_ = -1;
  int ask_ = -1, answer_ = -1;
};

// `saves` saves of the song, each giving it another title (each after an
// outside change of its folder where `outside`); false when one failed.
bool Save(const std::string& song, int saves, const std::string& library, bool outside) {
  automation::DispatchPtr c;
  if (!benchsongs::CreateControl(library, c)) return false;
  const std::u16string path(song.begin(), song.end());
  std::unique_ptr<OutsideChanges> others;
  if (outside) others = std::make_unique<OutsideChanges>(std::filesystem::path(song).parent_path().string());
  for (int i = 0; i < saves; ++i) {
    if (others && !others->Change()) {
      std::fprintf(stderr, "the outside changes stopped\n");
      return false;
    }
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
    bool outside = false;
    std::vector<std::string> rest;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) library = argv[++i];
      else if (std::strcmp(argv[i], "--outside-changes") == 0) outside = true;
      else rest.emplace_back(argv[i]);
    }
    if (rest.empty()) return 2;
    return Save(rest[0], rest.size() > 1 ? std::atoi(rest[1].c_str()) : kSaves, library, outside) ? 0 : 1;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [make FOLDER | save [--library LIBRARY] [--outside-changes] SONG [SAVES]]\n",
                 argv[0]);
    return 2;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "djvp-save-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  Make(dir);
  int status = 0;
  for (const char* format : {"mp3", "flac"}) {
    // The folder of 100, the quiet one of 10,000, the one of 10,000 that
    // another process changes between the saves.
    const struct {
      int entries;
      bool outside;
    } kCases[] = {{100, false}, {10000, false}, {10000, true}};
    double median[3] = {};
    int k = 0;
    for (const auto& c : kCases) {
      const std::string song = dir + "/" + format + "-" + std::to_string(c.entries) + "/song." + format;
      std::vector<std::string> args = {argv[0], "save"};
      if (c.outside) args.emplace_back("--outside-changes");
      args.push_back(song);
      std::vector<double> seconds;
      for (int run = 0; run < kRuns && status == 0; ++run) {
        const benchutil::ChildResult r = benchutil::RunChild(args);
        if (r.status != 0) status = 1;
        seconds.push_back(r.wallSeconds);
      }
      std::sort(seconds.begin(), seconds.end());
      median[k++] = seconds[seconds.size() / 2];
      if (status == 0)
        std::printf("%d saves of an %s song in a folder of %d entries%s, a process: median %.1f ms (of %d runs)\n",
                    kSaves, format, c.entries, c.outside ? " that another process changes between them" : "",
                    median[k - 1] * 1e3, kRuns);
    }
    if (status == 0) {
      std::printf("  folder of 10,000 against folder of 100: %.2fx\n", median[1] / median[0]);
      std::printf("  folder of 10,000 changed by another process against folder of 100: %.2fx, against the quiet "
                  "one of 10,000: %.2fx\n",
                  median[2] / median[0], median[2] / median[1]);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
