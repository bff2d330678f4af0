#include "ZlibCount.h"

#include <dlfcn.h>
#include <zlib.h>

#include <atomic>

namespace {
std::atomic<int64_t> g_made{0};
}  // namespace

int64_t zlibcount::Made() { return g_made.load(); }

// The library's calls of zlib's inflate() come here (the program's own
// definition goes before the shared zlib's), and go on to zlib's.
extern "C" int inflate(z_streamp stream, int flush) {
  using Inflate = int (*)(z_streamp, int);
  static const auto zlibInflate = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
  const uInt room = stream->avail_out;
  const int rc = zlibInflate(stream, flush);
  g_made += room - stream->avail_out;
  return rc;
}
