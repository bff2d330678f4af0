// What zlib inflates in the tag library's tests, counted apart from the
// library: the test program puts its own inflate() in front of zlib's
// (ZlibCount.cpp), which adds up the bytes zlib makes, so that a read that
// stopped counting what it inflates, or counted short, shows.
#pragma once

#include <cstdint>

namespace zlibcount {

// The bytes zlib has inflated in this program so far.
int64_t Made();

// What zlib inflated while f ran.
template <class F>
int64_t MadeBy(F&& f) {
  const int64_t before = Made();
  f();
  return Made() - before;
}

}  // namespace zlibcount
