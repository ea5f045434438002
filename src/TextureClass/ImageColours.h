// An image's samples as sampling takes them, apart from any bin table: the
// distinct colours (every fully transparent pixel made one), numbered in the
// order they first appear over the levels, and each sample's colour. None of
// it depends on the sample depths, so a batch run keeps it from pass to pass
// and only keys the colours afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ImageColours {
  struct Colour {
    uint32_t Rgba;         // the colour as sampled
    uint32_t FirstSample;  // where it first appears
    unsigned char Int[4];  // the components the keys are made of, 0..255
    float Sum[4];          // the values a sample adds to its bin's sums
  };
  int ColourSpace = -1;                     // the space the components are in
  std::vector<Colour> Colours;              // in order of first appearance
  std::vector<uint32_t> ColourOf;           // per sample, level after level
  std::vector<uint32_t> LevelEnds;          // samples up to the end of each level
  std::vector<uint32_t> ColoursAfterLevel;  // colours seen up to the end of each level
  // Finds a colour's number by its RGBA value while levels are appended.
  struct Slot {
    uint32_t Rgba = 0;
    uint32_t NumberPlusOne = 0;  // 0: empty
  };
  std::vector<Slot> Index;

  int Levels() const { return static_cast<int>(LevelEnds.size()); }
  size_t Bytes() const {
    return Colours.capacity() * sizeof(Colour) + ColourOf.capacity() * sizeof(uint32_t) +
           Index.capacity() * sizeof(Slot) + (LevelEnds.capacity() + ColoursAfterLevel.capacity()) * sizeof(uint32_t);
  }
  // Keeps the first Count levels.
  void KeepLevels(int Count) {
    if (Count >= Levels()) return;
    if (Count <= 0) {
      *this = ImageColours{};
      return;
    }
    const uint32_t Samples = LevelEnds[static_cast<size_t>(Count) - 1];
    const uint32_t Seen = ColoursAfterLevel[static_cast<size_t>(Count) - 1];
    ColourOf.resize(Samples);
    Colours.resize(Seen);
    LevelEnds.resize(static_cast<size_t>(Count));
    ColoursAfterLevel.resize(static_cast<size_t>(Count));
    Index.clear();  // rebuilt from Colours when a level is appended
  }
};
