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
#include <iterator>
#include <string>
#include <vector>

namespace enginetest {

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
