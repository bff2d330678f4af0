// Byte builders of compressed ID3v2 frames as hostile writers make them:
// a zlib stream of any content with any inflated size given for it (past,
// short of or exactly what it inflates to), streams cut short, frames
// without a data length indicator, and long runs deflated quickly.
#pragma once

#include "Id3v2Build.h"
#include "RunStream.h"

#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace id3hostile {


// A compressed frame: its id, the zlib stream, the inflated size it gives
// (-1: none, a version-2.4 frame without a data length indicator) and
// the other flags it may carry. Version 2.3 always gives the size (4 bytes);
// version 2.4 gives it syncsafe, which holds at most 2^28 - 1, or with
// plainLength as a plain 32-bit number (as eyeD3 writes it).
struct Compressed {
  std::string id;
  std::string stream;
  int64_t stated = -1;
  bool encrypt = false, group = false;
  uint16_t status = 0;
  bool plainLength = false;
};

// A data length of version 2.4 read both ways: what the bytes of n as a
// plain 32-bit number give when read 7 bits a byte, and what the bytes of
// n written 7 bits a byte give when read as a plain number.
inline int64_t SyncsafeReading(uint32_t n) {
  return int64_t((n >> 24) & 0x7F) << 21 | int64_t((n >> 16) & 0x7F) << 14 | int64_t((n >> 8) & 0x7F) << 7 | (n & 0x7F);
}
inline int64_t PlainReading(uint32_t n) {
  return int64_t((n >> 21) & 0x7F) << 24 | int64_t((n >> 14) & 0x7F) << 16 | int64_t((n >> 7) & 0x7F) << 8 | (n & 0x7F);
}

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
    if (c.stated >= 0) {
      const auto n = static_cast<uint32_t>(c.stated);
      body += c.plainLength ? id3build::BE32(n) : id3build::Syncsafe(n);
      flags |= 0x0001;
    }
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
