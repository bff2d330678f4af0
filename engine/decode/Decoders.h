// The decoders the open chooses among, each in a file of its own. Each
// returns null when it cannot read the file, with `why` telling why.
#pragma once

#include <memory>
#include <string>

#include "engine/Decoder.h"

namespace engine::decode {

// MPEG audio layers 1-3 through libmpg123 (Mpeg.cpp); for analysis, mono
// and, with `halve`, at half the rate.
std::unique_ptr<Decoder> OpenMpeg(int fd, const std::string& path, OpenFailure* why, bool analysis, bool halve);
// Ogg Vorbis through libvorbisfile (Vorbis.cpp).
std::unique_ptr<Decoder> OpenVorbis(int fd, const std::string& path, OpenFailure* why);
// FLAC through libFLAC (Flac.cpp).
std::unique_ptr<Decoder> OpenFlac(int fd, const std::string& path, OpenFailure* why);
// Everything else FFmpeg reads (Ffmpeg.cpp).
std::unique_ptr<Decoder> OpenFfmpeg(int fd, const std::string& path, OpenFailure* why);

}  // namespace engine::decode
