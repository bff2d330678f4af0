// zlib streams for the tests and benchmarks of inflation limits: the
// compression of any bytes, and a stream of long runs of one byte, made
// quickly.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace id3hostile {

// zlib's compression of the bytes.
inline std::string Deflate(const std::string& s) {
  uLongf n = compressBound(static_cast<uLong>(s.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
            static_cast<uLong>(s.size()), 6);
  out.resize(n);
  return out;
}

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

}  // namespace id3hostile
