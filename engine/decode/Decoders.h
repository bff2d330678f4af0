// The decoders the open chooses among, each in a file of its own. Each
// returns null when it cannot read the file, with `why` telling why. Each
// reads the song through `bytes` only, from the open on.
#pragma once

#include <memory>
#include <string>

#include "engine/Decoder.h"
#include "engine/decode/FileView.h"

namespace engine::decode {

// A song's bytes, shared by its decoder and the jobs that work on it.
using SongRef = std::shared_ptr<SongBytes>;

// MPEG audio layers 1-3 through libmpg123 (Mpeg.cpp); for analysis, mono
// and, with `halve`, at half the rate.
std::unique_ptr<Decoder> OpenMpeg(const SongRef& bytes, const std::string& path, OpenFailure* why, bool analysis, bool halve);
// Ogg Vorbis through libvorbisfile (Vorbis.cpp).
std::unique_ptr<Decoder> OpenVorbis(const SongRef& bytes, const std::string& path, OpenFailure* why);
// FLAC through libFLAC (Flac.cpp).
std::unique_ptr<Decoder> OpenFlac(const SongRef& bytes, const std::string& path, OpenFailure* why);
// Everything else FFmpeg reads (Ffmpeg.cpp). Where the MPEG frame walk has
// looked at the file already and found no sound (`walkedFrom`, the end of
// the tags at its start, is not negative), FFmpeg looks only at the first
// bytes after the tags for another format, and its word that the file is
// MPEG audio is not taken.
std::unique_ptr<Decoder> OpenFfmpeg(const SongRef& bytes, const std::string& path, OpenFailure* why, int64_t walkedFrom = -1);

}  // namespace engine::decode
