// The bytes of a 16-bit PCM WAV file whose samples a function gives, for
// tests that need a song of a known sound without an encoder.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

// sample(frame, channel) is the sample in [-1, 1].
inline std::string WavBytes(uint32_t rate, uint16_t channels, uint32_t frames,
                            const std::function<double(uint32_t, uint16_t)>& sample) {
  std::string b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint32_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const uint32_t block = 2u * channels;
  b += "RIFF";
  u32(36 + frames * block);
  b += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(channels);
  u32(rate);
  u32(rate * block);
  u16(block);
  u16(16);
  b += "data";
  u32(frames * block);
  for (uint32_t i = 0; i < frames; ++i)
    for (uint16_t c = 0; c < channels; ++c)
      u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(sample(i, c) * 32767))));
  return b;
}
