// Helpers of the tests that damage songs: how loud a song plays, and what
// the process says on stderr meanwhile.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace enginetest {

// Decodes the first audio stream of a file with FFmpeg, as another player
// would, handing each decoded frame to `take`; false when FFmpeg cannot open
// the file or its decoder. With `broken`, also whether FFmpeg found the data
// broken: a packet its demuxer marks as corrupt, or one its decoder refuses.
inline bool FfmpegDecode(const std::string& path, const std::function<void(const AVFrame&)>& take,
                         bool* broken = nullptr) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  const AVCodec* codec = nullptr;
  const int stream = avformat_find_stream_info(format, nullptr) >= 0
                         ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                         : -1;
  AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const bool opened = context && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0 &&
                      avcodec_open2(context, codec, nullptr) >= 0;
  if (opened) {
    auto drain = [&] {
      while (avcodec_receive_frame(context, frame) >= 0) take(*frame);
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == stream) {
        if (broken && (packet->flags & AV_PKT_FLAG_CORRUPT) != 0) *broken = true;
        const int rc = avcodec_send_packet(context, packet);
        if (rc >= 0) drain();
        else if (broken && rc != AVERROR(EAGAIN)) *broken = true;
      }
      av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return opened;
}

// The loudest stretch of a song: the highest RMS over blocks of 1152 samples.
inline double Loudest(const std::vector<int16_t>& samples) {
  constexpr size_t kBlock = 1152;
  double loudest = 0;
  for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
    double sum = 0;
    for (size_t i = at; i < at + kBlock; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    loudest = std::max(loudest, std::sqrt(sum / kBlock) / 32768.0);
  }
  return loudest;
}

// The same of float samples as they are heard (at most full scale).
inline double Loudest(const std::vector<float>& samples) {
  constexpr size_t kBlock = 1152;
  double loudest = 0;
  for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
    double sum = 0;
    for (size_t i = at; i < at + kBlock; ++i) {
      const double v = std::clamp(samples[i], -1.0f, 1.0f);
      sum += v * v;
    }
    loudest = std::max(loudest, std::sqrt(sum / kBlock));
  }
  return loudest;
}

// Collects what the process writes on stderr while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(std::filesystem::temp_directory_path() / ("djvp-stderr-" + std::to_string(getpid()))) {
    fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { Stop(); }
  std::string Stop() {
    if (saved_ < 0) return text_;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    std::ifstream in(path_);
    text_.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(path_);
    return text_;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
  std::string text_;
};

}  // namespace enginetest
