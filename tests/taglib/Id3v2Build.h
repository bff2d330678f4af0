// Byte builders of ID3v2 tags for the tests: frames of every version with
// the flags a frame can carry (compression, encryption, grouping, data
// length indicator, unsynchronisation), texts in each encoding, and a batch
// reading of many files' tags through mutagen in one process.
#pragma once

#include "RunCommand.h"
#include "RunStream.h"
#include "TempDir.h"
#include "WString.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace id3build {

using id3hostile::Deflate;

// The unsynchronisation scheme: a zero byte after every FF (a reader drops
// each zero that follows an FF, so this always reads back).
inline std::string Unsync(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (static_cast<uint8_t>(c) == 0xFF) out += '\0';
  }
  return out;
}

inline std::string BE32(uint32_t n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }
inline std::string Syncsafe(uint32_t n) {
  return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}

// A text in an ID3v2 encoding: 0 Latin-1, 1 UTF-16 with a byte-order mark
// (big-endian when bigEndianMark), 2 UTF-16 big-endian, 3 UTF-8; without
// its terminator.
inline std::string Encode(const std::u16string& text, int encoding, bool bigEndianMark = false) {
  std::string out;
  if (encoding == 0) {
    for (char16_t c : text) out += static_cast<char>(c);
    return out;
  }
  if (encoding == 3) return sonavex::ToUtf8(text);
  const bool big = encoding == 2 || bigEndianMark;
  if (encoding == 1) out += big ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  }
  return out;
}
inline std::string Terminator(int encoding) { return encoding == 1 || encoding == 2 ? std::string(2, '\0') : std::string(1, '\0'); }

// One frame and what its flags do to its body.
struct Frame {
  std::string id;       // four characters, three in a version-2 tag
  std::string content;  // what a reader takes the frame's content to be
  bool compress = false, encrypt = false, group = false, lengthIndicator = false, unsync = false;
  uint8_t groupId = 0x90, method = 0x81;
  uint16_t status = 0;  // the status byte, in the high byte
};

// The frame's body as the file holds it, and its format flags.
inline std::string Body(int version, const Frame& f, uint16_t& flags) {
  flags = f.status;
  std::string data = f.compress ? Deflate(f.content) : f.content;
  if (f.encrypt) data = std::string(1, '\x5A') + data;  // what an encryption made of it: not readable
  std::string body;
  if (version == 3) {
    if (f.compress) body += BE32(static_cast<uint32_t>(f.content.size())), flags |= 0x0080;
    if (f.encrypt) body += char(f.method), flags |= 0x0040;
    if (f.group) body += char(f.groupId), flags |= 0x0020;
    return body + data;
  }
  if (f.group) body += char(f.groupId), flags |= 0x0040;
  if (f.encrypt) body += char(f.method), flags |= 0x0004;
  if (f.compress) flags |= 0x0008;
  if (f.lengthIndicator || f.compress) body += Syncsafe(static_cast<uint32_t>(f.content.size())), flags |= 0x0001;
  body += data;
  if (f.unsync) body = Unsync(body), flags |= 0x0002;
  return body;
}

// The frame with its header, as a tag of the version holds it.
inline std::string FrameBytes(int version, const Frame& f) {
  uint16_t flags = 0;
  const std::string body = Body(version, f, flags);
  const auto n = static_cast<uint32_t>(body.size());
  if (version == 2) return f.id.substr(0, 3) + std::string{char(n >> 16), char(n >> 8), char(n)} + body;
  return f.id + (version == 4 ? Syncsafe(n) : BE32(n)) + std::string{char(flags >> 8), char(flags & 0xFF)} + body;
}

// A tag of the version around the frames (bytes), padded; headerFlags 0x80
// unsynchronises the whole tag in versions 2 and 3 (the frames of a
// version-4 tag must be built unsynchronised themselves).
inline std::string Tag(int version, const std::string& frames, size_t padding = 32, uint8_t headerFlags = 0) {
  std::string inner = frames + std::string(padding, '\0');
  if (version != 4 && (headerFlags & 0x80)) inner = Unsync(inner);
  return std::string("ID3") + char(version) + '\0' + char(headerFlags) + Syncsafe(static_cast<uint32_t>(inner.size())) +
         inner;
}

// CRC-32 of bytes, as mutagen's listing gives a picture's.
inline std::string Crc(const std::string& data) {
  const uLong c = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(c));
  return buf;
}

// Runs a Python script (with Debian's python3, which has mutagen) over many
// files in one process: the script gets a file listing the paths, one per
// line, and prints "=== <path>" before each file's lines. For each path,
// its lines.
inline std::map<std::string, std::vector<std::string>> LinesPerPath(const char* script,
                                                                    const std::vector<std::string>& paths) {
  TempDir dir;
  const std::string file = dir.file("script.py"), list = dir.file("paths.txt");
  TempDir::Write(file, std::string(script));
  std::string joined;
  for (const auto& p : paths) joined += p + "\n";
  TempDir::Write(list, joined);
  const std::string out = RunCommand("/usr/bin/python3 '" + file + "' '" + list + "' 2>&1");
  std::map<std::string, std::vector<std::string>> result;
  std::vector<std::string>* current = nullptr;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.rfind("=== ", 0) == 0) current = &result[line.substr(4)];
    else if (current) current->push_back(line);
  }
  return result;
}

// Reads the tags of many files with mutagen in one process: for each path
// its lines, one per frame mutagen reads: "ID|values" (values joined by
// "/"), "TXXX|desc|values", "COMM|lang|desc|values", "APIC|mime|type|desc|crc32",
// "WXXX|desc|url", "Wxxx|url", else the id; version-2.2 frames under their
// version-2.3 names; CR and LF shown as \r and \n. A file mutagen refuses
// gives "error|<message>".
inline std::map<std::string, std::vector<std::string>> MutagenMany(const std::vector<std::string>& paths) {
  static const char* const kScript = R"PY(
import sys, zlib
from mutagen.id3 import ID3
def esc(s): return str(s).replace('\r', '\\r').replace('\n', '\\n')
for path in open(sys.argv[1], encoding='utf-8').read().split('\n'):
    if not path: continue
    print('=== ' + path)
    try:
        t = ID3(path, translate=False)
    except Exception as e:
        print('error|' + esc(e)); continue
    for f in t.values():
        n = f.FrameID
        if n == 'COMM':
            print('|'.join([n, f.lang, esc(f.desc), esc('/'.join(f.text))]))
        elif n == 'TXXX':
            print('|'.join([n, esc(f.desc), esc('/'.join(f.text))]))
        elif n == 'WXXX':
            print('|'.join([n, esc(f.desc), f.url]))
        elif n == 'APIC':
            print('|'.join([n, f.mime, str(int(f.type)), esc(f.desc), '%08x' % (zlib.crc32(f.data) & 0xffffffff)]))
        elif n.startswith('W'):
            print('|'.join([n, f.url]))
        elif n.startswith('T'):
            print('|'.join([n, esc('/'.join(str(x) for x in f.text))]))
        else:
            print(n)
)PY";
  return LinesPerPath(kScript, paths);
}

}  // namespace id3build
