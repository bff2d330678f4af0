// The open: a regular file, recognised by its content, goes to the decoder
// of its format, and what that one cannot open to FFmpeg.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/decode/Common.h"
#include "engine/decode/Decoders.h"
#include "engine/decode/FrameMap.h"

namespace engine {

namespace decode {
namespace {

// Opens `path` for reading, never waiting on it: the open does not block
// (a FIFO without a writer, a device) and whatever is not a regular file of
// at least one byte is refused before anything reads from it.
Fd OpenChecked(const std::string& path, OpenFailure* why, struct stat* info = nullptr) {
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    Fail(why, OpenError::kSystem, errno);
    return Fd();
  }
  struct stat st{};
  if (fstat(fd.get(), &st) != 0) {
    Fail(why, OpenError::kSystem, errno);
    return Fd();
  }
  if (!S_ISREG(st.st_mode)) {
    Fail(why, OpenError::kNotRegular);
    return Fd();
  }
  if (st.st_size == 0) {
    Fail(why, OpenError::kEmpty);
    return Fd();
  }
  // A regular file reads the same either way; the decoders get a plain one.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (info) *info = st;
  return fd;
}

enum class Kind { kMpeg, kVorbis, kFlac, kOther };

// Recognises the format from the first bytes, past a leading ID3v2 tag.
Kind Sniff(const SongBytes& bytes) {
  unsigned char head[16] = {};
  ssize_t n = bytes.Read(head, sizeof head, 0);
  if (n >= 10 && std::memcmp(head, "ID3", 3) == 0) {
    const off_t size = (off_t(head[6] & 0x7f) << 21) | (off_t(head[7] & 0x7f) << 14) |
                       (off_t(head[8] & 0x7f) << 7) | off_t(head[9] & 0x7f);
    const off_t offset = 10 + size + ((head[5] & 0x10) ? 10 : 0);
    n = bytes.Read(head, sizeof head, offset);
    if (n >= 4 && std::memcmp(head, "fLaC", 4) == 0) return Kind::kFlac;
    return Kind::kMpeg;  // an ID3v2 tag in front: MPEG audio
  }
  if (n >= 4 && std::memcmp(head, "fLaC", 4) == 0) return Kind::kFlac;
  if (n >= 4 && std::memcmp(head, "OggS", 4) == 0) {
    // Ogg Vorbis (its first page holds the identification header alone);
    // other Ogg streams (Opus, FLAC) are FFmpeg's.
    unsigned char page[27 + 255 + 7];
    const ssize_t got = bytes.Read(page, sizeof page, 0);
    const size_t body = got >= 27 ? 27 + size_t{page[26]} : sizeof page;
    if (got >= 0 && body + 7 <= static_cast<size_t>(got) && std::memcmp(page + body, "\x01vorbis", 7) != 0)
      return Kind::kOther;
    return Kind::kVorbis;
  }
  // An MPEG audio frame header: 11 sync bits, a known version and layer.
  if (n >= 4 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && (head[1] & 0x18) != 0x08 &&
      (head[1] & 0x06) != 0 && (head[2] & 0xF0) != 0xF0 && (head[2] & 0x0C) != 0x0C)
    return Kind::kMpeg;
  return Kind::kOther;
}

// Whether the file starts with the mark of a container or format that is
// not MPEG audio (which FFmpeg then reads).
bool ContainerMark(const SongBytes& bytes) {
  unsigned char head[16] = {};
  const ssize_t n = bytes.Read(head, sizeof head, 0);
  if (n < 12) return false;
  static constexpr const char* kMarks[] = {"RIFF", "FORM", "OggS", "fLaC", "MAC ", "wvpk", "MPCK", "MP+",
                                           "TTA1", ".snd", "#!AMR", "caff", "DSD ", "FRM8", "RF64", "BW64"};
  for (const char* mark : kMarks)
    if (std::memcmp(head, mark, std::strlen(mark)) == 0) return true;
  static constexpr unsigned char kAsf[4] = {0x30, 0x26, 0xB2, 0x75}, kMatroska[4] = {0x1A, 0x45, 0xDF, 0xA3};
  return std::memcmp(head, kAsf, 4) == 0 || std::memcmp(head, kMatroska, 4) == 0 || std::memcmp(head + 4, "ftyp", 4) == 0;
}

// A refusal that says more than "not sound" wins over one that does not.
bool Telling(const OpenFailure& f) { return f.error != OpenError::kNone && f.error != OpenError::kFormat; }

// The libraries say nothing on the terminal: what goes wrong reaches the
// caller as the open's refusal or the end of reading. FFmpeg's messages
// (its decoders' and its resampler's, which every format's conversion
// uses) are switched off here, once; libmpg123's by each handle's flags,
// and the one it gives whatever it is told, for an output format it cannot
// make, by never asking for one; libFLAC's go to a callback; libvorbisfile
// has none.
void QuietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::unique_ptr<Decoder> OpenFrom(const SongRef& bytes, const std::string& path, OpenFailure* why, bool analysis);

// The song's file as a decoder's open found it (see Decoder::Source).
class FileSource final : public Decoder::Source {
 public:
  FileSource(SongRef bytes, std::string path, bool analysis)
      : bytes_(std::move(bytes)), path_(std::move(path)), analysis_(analysis) {}
  bool Changed() const override { return bytes_->stale(); }
  std::unique_ptr<Decoder> Reopen(double seconds) const override;
  void Hold() override {
    if (!analysis_) bytes_->Hold();
  }

 private:
  SongRef bytes_;
  std::string path_;
  bool analysis_;
};

std::mutex gReopenHookMutex;
std::function<void(int)>& ReopenHook() {
  static auto* hook = new std::function<void(int)>;
  return *hook;
}

void CallReopenHook(int tries) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> lock(gReopenHookMutex);
    hook = ReopenHook();
  }
  if (hook) hook(tries);
}

std::function<void(int64_t)>& ReopenPause() {
  static auto* hook = new std::function<void(int64_t)>;
  return *hook;
}

// Waits `pause` (or has the test's call stand in for the wait).
void PauseAfterTry(std::chrono::milliseconds pause) {
  std::function<void(int64_t)> hook;
  {
    std::lock_guard<std::mutex> lock(gReopenHookMutex);
    hook = ReopenPause();
  }
  if (hook)
    hook(pause.count());
  else
    std::this_thread::sleep_for(pause);
}

// The file as it is now, opened and sought to `seconds`, a try at a time.
// A try during which the file changed, or a moment after it (another
// program still writes it: a copy over it, a save in place, a download;
// a writer writes more often than that), is made again with the file as
// it is then, until one finds the file standing still, or until the tries
// run out (a file that never stops changing: what the last try found).
std::unique_ptr<Decoder> FileSource::Reopen(double seconds) const {
  constexpr int kMostTries = 250;
  constexpr auto kPause = std::chrono::milliseconds(20);
  for (int tries = 0;; ++tries) {
    const SongRef now = bytes_->Anew();
    std::unique_ptr<Decoder> d = now ? OpenFrom(now, path_, nullptr, analysis_) : nullptr;
    CallReopenHook(tries);
    if (d) {
      const auto at = static_cast<int64_t>(std::llround(seconds * d->rate()));
      // A length the header only estimates, short of the place, is made
      // exact first (a scan of the file, as the seek walks it anyway).
      if (at > d->lengthFrames() && !d->lengthExact()) d->SettleLength();
      if (at > 0 && !d->Seek(at)) d.reset();
    }
    PauseAfterTry(kPause);
    if ((now && now->AsOpened()) || tries + 1 >= kMostTries) {
      if (d) d->SetSource(std::make_unique<FileSource>(now, path_, analysis_));
      return d;
    }
  }
}

std::unique_ptr<Decoder> OpenFrom(const SongRef& bytes, const std::string& path, OpenFailure* why, bool analysis) {
  QuietLibraries();
  OpenFailure first, second;
  std::unique_ptr<Decoder> d;
  // Damage or junk at the start of an MPEG file hides what it is: the
  // frame walk finds its frames, at memory speed, where no other format's
  // mark stands at the start.
  const Kind kind = Sniff(*bytes);
  const bool mpeg = kind == Kind::kMpeg || (kind == Kind::kOther && !ContainerMark(*bytes));
  if (analysis && mpeg) {
    // Half the rate keeps what tempo detection listens to (up to 8 kHz and
    // more) only from 32 kHz files up (mpg123 has no half of the lowest).
    d = OpenMpeg(bytes, path, &first, true, false);
    if (d && d->rate() >= 32000) {
      if (auto half = OpenMpeg(bytes, path, &first, true, true)) d = std::move(half);
    }
  }
  if (!d) {
    switch (kind) {
      case Kind::kMpeg:
        if (!analysis) d = OpenMpeg(bytes, path, &first, false, false);
        break;
      case Kind::kVorbis: d = OpenVorbis(bytes, path, &first); break;
      case Kind::kFlac: d = OpenFlac(bytes, path, &first); break;
      case Kind::kOther:
        if (mpeg && !analysis) d = OpenMpeg(bytes, path, &first, false, false);
        break;
    }
  }
  // Whatever the first choice could not open (Ogg FLAC, Opus, WMA, WAV,
  // MPEG audio behind other junk, AAC without a container) goes to FFmpeg.
  if (!d) {
    const int64_t walkedFrom = mpeg ? LeadingTagsEnd(*bytes, bytes->size()) : -1;
    d = OpenFfmpeg(bytes, path, &second, walkedFrom);
  }
  if (!d) {
    OpenFailure f = Telling(first) ? first : second;
    if (f.error == OpenError::kNone) f.error = OpenError::kFormat;
    if (why) *why = f;
    return nullptr;
  }
  return d;
}

// Opens the song at `fd`. From here on the decoders read it through its
// bytes as they are now (SongBytes), never through the file's name. A file
// that another program changed while it opened is opened anew, as it is
// then, a few times at most.
std::unique_ptr<Decoder> OpenSong(int fd, const std::string& path, OpenFailure* why, bool analysis) {
  constexpr int kTries = 3;
  for (int tries = 1;; ++tries) {
    const SongRef bytes = SongBytes::Of(fd);
    if (!bytes) {
      Fail(why, OpenError::kSystem, errno);
      return nullptr;
    }
    std::unique_ptr<Decoder> d = OpenFrom(bytes, path, why, analysis);
    if (!bytes->changed() || tries == kTries) {
      if (d) d->SetSource(std::make_unique<FileSource>(bytes, path, analysis));
      return d;
    }
  }
}

}  // namespace
}  // namespace decode

void Decoder::SetReopenHookForTest(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> lock(decode::gReopenHookMutex);
  decode::ReopenHook() = std::move(hook);
}

void Decoder::SetReopenPauseForTest(std::function<void(int64_t)> hook) {
  std::lock_guard<std::mutex> lock(decode::gReopenHookMutex);
  decode::ReopenPause() = std::move(hook);
}

std::unique_ptr<Decoder> OpenDecoder(const std::string& path, OpenFailure* why) {
  const decode::Fd fd = decode::OpenChecked(path, why);
  if (fd.get() < 0) return nullptr;
  return decode::OpenSong(fd.get(), path, why, false);
}

std::unique_ptr<Decoder> OpenAnalysisDecoder(const std::string& path, OpenFailure* why) {
  const decode::Fd fd = decode::OpenChecked(path, why);
  if (fd.get() < 0) return nullptr;
  return decode::OpenSong(fd.get(), path, why, true);
}

}  // namespace engine
