// Deterministic noise for generated images: the same seed gives the same
// pixels on every machine, so outputs made from them can be compared by hash.
#pragma once

#include <cstdint>

struct Noise {
  uint32_t State;
  explicit Noise(uint32_t Seed) : State(Seed) {}
  uint32_t Next() {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return State;
  }
  int Range(int Lo, int Hi) { return Lo + int(Next() % uint32_t(Hi - Lo + 1)); }
};
