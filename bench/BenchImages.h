// Generated inputs shared by the benchmarks, and the program's default settings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "shared/Noise.h"
#include "driver/Switches.h"
#include "base/ProgramSettings.h"
#include "TextureClass/TextureClass.h"

namespace bench {

using Xorshift = ::Noise;

inline unsigned char Clamp(int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

// A noisy two-way gradient with a soft alpha band: a texture with many nearby colours.
inline std::vector<Pixel32> NoisyGradient(int W, int H, uint32_t Seed) {
  std::vector<Pixel32> px(size_t(W) * H);
  Xorshift n(Seed);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Pixel32& p = px[size_t(y) * W + x];
      p.r = Clamp(x * 255 / std::max(1, W - 1) + n.Range(-16, 16));
      p.g = Clamp(y * 255 / std::max(1, H - 1) + n.Range(-16, 16));
      p.b = Clamp(((x + y) * 3) % 256 + n.Range(-8, 8));
      p.a = y < H / 8 ? Clamp(y * 255 / std::max(1, H / 8)) : 255;
    }
  return px;
}

// A texture of 4x4 blocks, each a colour drawn from a pool of PoolSize noisy
// gradient colours: enough colours to fill the bin table without overflowing it.
inline std::vector<Pixel32> PooledTexture(int W, int H, int PoolSize, uint32_t Seed) {
  std::vector<Pixel32> pool = NoisyGradient(PoolSize, 1, Seed);
  Xorshift n(Seed + 1);
  for (Pixel32& p : pool) p.g = Clamp(n.Range(0, 255));
  std::vector<Pixel32> px(size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t h = uint32_t(x / 4) * 2654435761u ^ uint32_t(y / 4) * 40503u;
      px[size_t(y) * W + x] = pool[(h ^ (h >> 15)) % uint32_t(PoolSize)];
    }
  return px;
}

// Puts every run setting to what a bare command line gives.
inline void UseDefaultSettings() {
  ResetAllSettings();
  char program[] = "bench";
  char* argv[] = {program, nullptr};
  parse_switches(ProgramSettings(), 1, argv);
}

}  // namespace bench
