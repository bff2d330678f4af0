// The songs the tag library's benchmarks read: a 10-second stereo song
// encoded by lame (VBR, with its Xing and LAME headers), flac and oggenc,
// copied `count` times per format into <folder>/mp3, <folder>/flac and
// <folder>/ogg, each copy tagged by mutagen (ID3v2.4 for MP3, Vorbis
// comments) with the usual fields and a cover picture: every MP3 a 100 KB
// one, as most collections have, every tenth FLAC and Ogg file a 40 KB one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace benchsongs {

inline void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
}

// Makes the songs in folder (which exists); the paths by extension.
inline std::map<std::string, std::vector<std::string>> MakeSongs(const std::string& dir, int count) {
  const std::string q = "'" + dir + "'";
  // A song-like signal: chords over a beat and some noise, so that the
  // encoders give real bitrates.
  Shell("sox -R -n -r 44100 -c 2 -b 16 " + q + "/tones.wav synth 10 pluck C3 pluck E3 pluck G3 pluck C4 "
        "tremolo 2 60 2>/dev/null");
  Shell("sox -R -n -r 44100 -c 2 -b 16 " + q + "/noise.wav synth 10 pinknoise vol 0.15 2>/dev/null");
  Shell("sox -R -m " + q + "/tones.wav " + q + "/noise.wav " + q + "/song.wav");
  Shell("lame --quiet -V 2 " + q + "/song.wav " + q + "/song.mp3");
  Shell("flac --silent -5 -o " + q + "/song.flac " + q + "/song.wav");
  Shell("oggenc --quiet -q 5 -o " + q + "/song.ogg " + q + "/song.wav");
  Shell("ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=500x500 -frames:v 1 -q:v 3 " + q + "/cover.jpg");
  Shell("ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=1200x1200 -frames:v 1 -q:v 2 " + q + "/cover100.jpg");
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string ext : {"mp3", "flac", "ogg"}) {
    const std::string sub = dir + "/" + ext;
    std::filesystem::create_directory(sub);
    for (int i = 0; i < count; ++i) {
      const std::string path = sub + "/song" + std::to_string(i) + "." + ext;
      std::filesystem::copy_file(dir + "/song." + ext, path);
      out[ext].push_back(path);
    }
  }
  // One mutagen run tags every copy as taggers do.
  const std::string script = dir + "/tag.py";
  FILE* f = std::fopen(script.c_str(), "w");
  if (!f) std::abort();
  std::fputs(R"PY(import sys, glob, base64
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON, TBPM, COMM, APIC
from mutagen.flac import FLAC, Picture
from mutagen.oggvorbis import OggVorbis
d = sys.argv[1]
cover = open(d + "/cover.jpg", "rb").read()
cover100 = open(d + "/cover100.jpg", "rb").read()
def fields(i):
    return {"TITLE": "Title of song %d" % i, "ARTIST": "Artist %d" % (i % 50), "ALBUM": "Album %d" % (i % 80),
            "TRACKNUMBER": str(i % 12 + 1), "DATE": "2019", "GENRE": "House", "BPM": "128"}
for i in range(int(sys.argv[2])):
    f = fields(i)
    t = ID3()
    t.add(TIT2(encoding=3, text=f["TITLE"])); t.add(TPE1(encoding=3, text=f["ARTIST"]))
    t.add(TALB(encoding=3, text=f["ALBUM"])); t.add(TRCK(encoding=3, text=f["TRACKNUMBER"]))
    t.add(TDRC(encoding=3, text=f["DATE"])); t.add(TCON(encoding=3, text=f["GENRE"]))
    t.add(TBPM(encoding=3, text=f["BPM"]))
    t.add(COMM(encoding=3, lang="eng", desc="", text="A comment"))
    t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="Cover", data=cover100))
    t.save("%s/mp3/song%d.mp3" % (d, i), v2_version=4)
    p = Picture(); p.type = 3; p.mime = "image/jpeg"; p.desc = "Cover"; p.data = cover
    fl = FLAC("%s/flac/song%d.flac" % (d, i))
    for k, v in f.items(): fl[k] = v
    if i % 10 == 0: fl.add_picture(p)
    fl.save()
    og = OggVorbis("%s/ogg/song%d.ogg" % (d, i))
    for k, v in f.items(): og[k] = v
    if i % 10 == 0: og["METADATA_BLOCK_PICTURE"] = base64.b64encode(p.write()).decode("ascii")
    og.save()
)PY",
             f);
  std::fclose(f);
  Shell("/usr/bin/python3 " + script + " " + q + " " + std::to_string(count));
  for (const char* name : {"tones.wav", "noise.wav", "song.wav", "song.mp3", "song.flac", "song.ogg", "tag.py"})
    std::filesystem::remove(dir + "/" + name);
  return out;
}

}  // namespace benchsongs
