// What the decoders share: the refusal they report, a descriptor that
// closes itself, a copy of one for a decoder to keep, the try of one
// decoder on a file, and the engine thread that makes a decoder of a
// changed file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/Decoder.h"

namespace engine::decode {

inline void Fail(OpenFailure* why, OpenError error, int64_t detail = 0) {
  if (why) *why = OpenFailure{error, detail};
}

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A copy of `fd` for a decoder to keep, read from the file's start.
inline Fd Duplicate(int fd) {
  Fd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (copy.get() >= 0) lseek(copy.get(), 0, SEEK_SET);
  return copy;
}

// Runs a decoder's going over to its changed file on an engine thread of
// its own (Background.cpp), off the thread that decodes for the deck.
void RunDecoderJob(std::function<void()> job);

template <typename T, typename Source, typename... Options>
std::unique_ptr<Decoder> Try(const Source& source, const std::string& path, OpenFailure* why, Options... options) {
  try {
    auto d = std::make_unique<T>();
    if (d->Open(source, path, why, options...)) return d;
  } catch (const std::exception&) {
    Fail(why, OpenError::kFormat);
  }
  return nullptr;
}

}  // namespace engine::decode
