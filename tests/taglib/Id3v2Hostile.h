// Byte builders of compressed ID3v2 frames as hostile writers make them:
// a zlib stream of any content with any inflated size given for it (past,
// short of or exactly what it inflates to), streams cut short, frames
// without a data length indicator, and long runs deflated quickly.
#pragma once

#include "Id3v2Build.h"

#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace id3hostile {

// A zlib stream of head, then `count` copies of the byte `run`, then tail.
// Deflated as runs (distance-one matches, the slowest output for an
// inflater to make), which takes a moment even for hundreds of megabytes.
inline std::string RunStream(const std::string& head, char run, uint64_t count, const std::string& tail = "") {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) std::abort();
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  std::vector<unsigned char> in(static_cast<size_t>(std::min<uint64_t>(count + 1, 1 << 20)), static_cast<unsigned char>(run));
  auto feed = [&](const unsigned char* p, size_t n, int flush) {
    z.next_in = const_cast<unsigned char*>(p);
    z.avail_in = static_cast<uInt>(n);
    int rc;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  feed(reinterpret_cast<const unsigned char*>(head.data()), head.size(), Z_NO_FLUSH);
  for (uint64_t left = count; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
    left -= n;
    feed(in.data(), n, Z_NO_FLUSH);
  }
  feed(reinterpret_cast<const unsigned char*>(tail.data()), tail.size(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A compressed frame: its id, the zlib stream, the inflated size it gives
// (-1: none, a version-2.4 frame without a data length indicator) and
// the other flags it may carry. Version 2.3 always gives the size (4 bytes);
// version 2.4 gives it syncsafe, which holds at most 2^28 - 1.
struct Compressed {
  std::string id;
  std::string stream;
  int64_t stated = -1;
  bool encrypt = false, group = false;
  uint16_t status = 0;
};

// The frame's bytes, header included, and the bytes of its zlib stream the
// frame holds (what the tag's budget counts for it: none when encrypted).
inline std::string FrameBytes(int version, const Compressed& c) {
  uint16_t flags = c.status;
  std::string body;
  if (version == 3) {
    flags |= 0x0080;
    body += id3build::BE32(static_cast<uint32_t>(c.stated < 0 ? 0 : c.stated));
    if (c.encrypt) body += '\x81', flags |= 0x0040;
    if (c.group) body += '\x91', flags |= 0x0020;
  } else {
    flags |= 0x0008;
    if (c.group) body += '\x91', flags |= 0x0040;
    if (c.encrypt) body += '\x81', flags |= 0x0004;
    if (c.stated >= 0) body += id3build::Syncsafe(static_cast<uint32_t>(c.stated)), flags |= 0x0001;
  }
  body += c.stream;
  const auto n = static_cast<uint32_t>(body.size());
  return c.id + (version == 4 ? id3build::Syncsafe(n) : id3build::BE32(n)) +
         std::string{char(flags >> 8), char(flags & 0xFF)} + body;
}

// A user text's content: Latin-1, the description, then the value.
inline std::string UserText(const std::string& description, const std::string& value = "") {
  return std::string(1, '\0') + description + std::string(1, '\0') + value;
}
// A picture frame's content in front of its data: Latin-1, the MIME type,
// the type byte, the description.
inline std::string PictureHead(const std::string& description) {
  return std::string(1, '\0') + "image/png" + std::string(1, '\0') + '\3' + description + std::string(1, '\0');
}

}  // namespace id3hostile
