// Small steps shared by the batch runs: the depth changes of the retry loops
// and the accounting of an image whose output could not be written.
#pragma once

#include <algorithm>

#include "Platform.h"
#include "Settings.h"
#include "TextureClass.h"

namespace runsteps {

constexpr int MinDepth = 1;
constexpr int MaxDepth = 8;

// One step down or up, held within 1..8. A depth below the bound (a 0 alpha)
// is lifted to it by a lowering, as a clamp does.
template <class T>
void LowerDepth(T& Depth) {
  Depth = static_cast<T>(std::max(static_cast<int>(Depth) - 1, MinDepth));
}
template <class T>
void RaiseDepth(T& Depth) {
  Depth = static_cast<T>(std::min(static_cast<int>(Depth) + 1, MaxDepth));
}

// The run-wide depth that change number Narrow acts on: blue, green, red, alpha.
inline unsigned char& RunWideDepth(int Narrow) {
  switch (Narrow % 4) {
    case 0: return DepthBlue;
    case 1: return DepthGreen;
    case 2: return DepthRed;
    default: return DepthAlpha;
  }
}

// Working depths of the shared-palette loops.
struct WorkingDepths {
  int Red = 0, Green = 0, Blue = 0, Alpha = 0;

  // Component k in the order blue, green, red, alpha.
  int& Select(int k) {
    switch (k) {
      case 0: return Blue;
      case 1: return Green;
      case 2: return Red;
      default: return Alpha;
    }
  }
  int ColourSum() const { return Red + Green + Blue; }
};

// Writes the record's 8-bit map; a failed write counts for the exit status and
// leaves no empty probed file behind.
inline bool WriteOutput(Texture& Tex) {
  if (Tex.WriteBit8Map()) return true;
  NoteImageFailure();
  RemoveProbedFileIfUnwritten(Tex.OutFileName);
  return false;
}

// An image that could not be read: its maps go and it counts for the exit status.
inline void NoteUnreadImage(Texture& Tex) {
  Tex.SleepTexture();
  NoteImageFailure();
}

}  // namespace runsteps
